#!/usr/bin/env bash
# The x86_64 Windows setup against an NSIS installer (Debian's nsis package,
# amd64-unicode stub, zlib) under the same Wine, on the same files and the
# same engine: a 20 MiB read-me and bench_stamp_engine.exe, which notes the
# moment it starts. NSIS: SilentInstall silent, RequestExecutionLevel user,
# InitPluginsDir, both files into $PLUGINSDIR, ExecWait the engine. One
# persistent wineserver on one private X server; rounds alternate which of
# the two runs first.
#
# Prints the median time to the engine's start and of the whole run, the
# ratios NSIS/setup32 (above 1: setup32 is faster), and each one's overhead
# in bytes: the size of a setup that stores the same files uncompressed,
# minus the files' sizes.
#
# With --progress it measures instead a setup of a 420 MB stored read-me
# run with its window showing and with its window hidden as soon as it
# shows (wine_driver --hide), in alternating rounds.
#
# Usage: bench/setup_vs_nsis.sh [--progress] [ROUNDS]
#   BUILD (default build) holds the Linux quarry; WIN64_BUILD (default
#   build-win64) the x86_64 setup32.exe, bench_stamp_engine.exe and
#   wine_driver.exe.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
progress=0
if [ "${1:-}" = --progress ]; then progress=1; shift; fi
rounds="${1:-10}"
build="${BUILD:-$root/build}"
win="${WIN64_BUILD:-$root/build-win64}/bin"
quarry="$build/bin/quarry"
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
for f in "$quarry" "$win/setup32.exe" "$win/bench_stamp_engine.exe" "$win/wine_driver.exe" "$loader" "$server"; do
    [ -e "$f" ] || { echo "bench: $f is missing (make build build-win64; make deps)" >&2; exit 1; }
done
for tool in makensis xvfb-run python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool missing (make bench-deps)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/nsis-bench-XXXXXX")"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    "$server" -k 2>/dev/null || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
files="$work/files"
mkdir -p "$files"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

if [ $progress = 0 ]; then
    # The same text-like read-me as bench/setup_vs_makeself.sh.
    python3 "$(dirname "$0")/make_readme.py" "$files/readme.txt"
else
    head -c $((420 * 1000 * 1000)) /dev/urandom >"$files/readme.txt"
fi
cp "$win/bench_stamp_engine.exe" "$files/inst32.exe"
printf '[General Settings]\r\nRestart Windows=0\r\n' >"$files/install.ini"

# setup32: the archive of the engine, its script and the read-me.
make_ours() {  # METHOD OUT
    "$quarry" pack -m "$1" --prefix '<Temp>\' -C "$files" "$work/ours.zolk" install.ini inst32.exe readme.txt
    "$quarry" make-setup --stub "$win/setup32.exe" --archive "$work/ours.zolk" -o "$2" >/dev/null
}
# NSIS: the same two files into $PLUGINSDIR, the engine waited for.
make_nsis() {  # COMPRESS(on|off) OUT
    cat >"$work/bench.nsi" <<EOF
Unicode true
Target amd64-unicode
Name "bench"
OutFile "$2"
SilentInstall silent
RequestExecutionLevel user
SetCompress $1
Section
  InitPluginsDir
  SetOutPath "\$PLUGINSDIR"
  File "$files/readme.txt"
  File "$files/inst32.exe"
  ExecWait '"\$PLUGINSDIR\\inst32.exe"'
SectionEnd
EOF
    makensis -V1 "$work/bench.nsi" >/dev/null
}

if [ $progress = 0 ]; then
    make_ours lh5 "$work/ours.exe"
    make_nsis auto "$work/nsis.exe"
    make_ours store "$work/ours-stored.exe"
    make_nsis off "$work/nsis-stored.exe"
    carried=$(($(stat -c %s "$files/readme.txt") + $(stat -c %s "$files/inst32.exe")))
    ours_overhead=$(($(stat -c %s "$work/ours-stored.exe") - carried - $(stat -c %s "$files/install.ini")))
    nsis_overhead=$(($(stat -c %s "$work/nsis-stored.exe") - carried))
else
    make_ours store "$work/ours.exe"
fi

# One X server and one wineserver for every run.
"$loader" wineboot -i >/dev/null 2>&1
# As tests/wine/run-under-wine.sh: no window manager on the bare X server, so
# Wine draws the frames and hands no window to a manager (a hidden window
# would wait two seconds for one).
for value in Decorated Managed; do
    "$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v $value /t REG_SZ /d N /f >/dev/null 2>&1
done
"$server" -w
cat >"$work/runs.sh" <<'EOF'
#!/usr/bin/env bash
# Runs inside xvfb-run: $1 rounds, $2 work dir, $3 progress mode, $4 loader, $5 server, $6 driver
set -euo pipefail
rounds=$1 work=$2 progress=$3 loader=$4 server=$5 driver=$6
"$server" -p || true
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
export BENCH_STAMP
BENCH_STAMP=$(winpath "$work/stamp")
run_once() {  # NAME COMMAND...
    local name=$1
    shift
    rm -f "$work/stamp"
    local t0=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || true
    local t1=${EPOCHREALTIME/./}
    [ -s "$work/stamp" ] || { echo "bench: $name did not start its engine" >&2; exit 1; }
    local started
    started=$(tr -d '\r' <"$work/stamp")
    echo "$((started - t0)) $((t1 - t0))" >>"$work/$name.times"
}
if [ "$progress" = 0 ]; then
    a=(ours "$loader" "$(winpath "$work/ours.exe")")
    b=(nsis "$loader" "$(winpath "$work/nsis.exe")")
else
    a=(showing "$loader" "$driver" "$(winpath "$work/boxes.txt")" "$(winpath "$work/ours.exe")")
    b=(hidden "$loader" "$driver" --hide "$(winpath "$work/boxes.txt")" "$(winpath "$work/ours.exe")")
fi
run_once warmup "${a[@]:1}"
run_once warmup "${b[@]:1}"
for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then run_once "${a[@]}"; run_once "${b[@]}"
    else run_once "${b[@]}"; run_once "${a[@]}"; fi
done
"$server" -k
EOF
chmod +x "$work/runs.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/runs.sh" "$rounds" "$work" "$progress" "$loader" "$server" \
    "$win/wine_driver.exe"

if [ $progress = 0 ]; then
    echo "setup32 vs NSIS under Wine ($("$loader" --version)): 20 MiB read-me, $rounds rounds each, alternating"
    echo "  setup32 setup: $(stat -c %s "$work/ours.exe") bytes, NSIS setup: $(stat -c %s "$work/nsis.exe") bytes"
    python3 - "$work/ours.times" "$work/nsis.times" "$ours_overhead" "$nsis_overhead" <<'PY'
import statistics, sys
def load(path):
    rows = [tuple(map(int, l.split())) for l in open(path)]
    return statistics.median(r[0] for r in rows) / 1000, statistics.median(r[1] for r in rows) / 1000
ours, nsis = load(sys.argv[1]), load(sys.argv[2])
print(f"{'':22}{'to engine start':>18}{'whole run':>14}")
print(f"{'setup32 (median)':22}{ours[0]:>15.1f} ms{ours[1]:>11.1f} ms")
print(f"{'NSIS (median)':22}{nsis[0]:>15.1f} ms{nsis[1]:>11.1f} ms")
print(f"{'NSIS / setup32':22}{nsis[0] / ours[0]:>18.2f}{nsis[1] / ours[1]:>14.2f}   (target >= 1.0, aim 1.3)")
print(f"overhead (setup size minus what it carries, files stored): setup32 {sys.argv[3]} bytes, NSIS {sys.argv[4]} bytes")
PY
else
    echo "setup32 under Wine: a 420 MB stored read-me, window showing vs hidden, $rounds rounds each"
    python3 - "$work/showing.times" "$work/hidden.times" <<'PY'
import statistics, sys
def load(path):
    return statistics.median(int(l.split()[1]) for l in open(path)) / 1e6
showing, hidden = load(sys.argv[1]), load(sys.argv[2])
print(f"whole run (median): showing {showing:.2f} s, hidden {hidden:.2f} s, showing/hidden {showing / hidden:.2f} (target <= 1.3)")
PY
fi
