#!/usr/bin/env bash
# The Windows setup against NSIS installers (Debian's nsis package, zlib)
# under one Wine, like with like: each setup32 build against the NSIS stub of
# its machine (i686 against x86-unicode, x86_64 against amd64-unicode), and
# each NSIS installer twice, silent (SilentInstall silent: what a deployment
# tool runs) and with its window (Page instfiles, AutoCloseWindow true: what
# a user sees). Six setups, the same files and the same engine for each
# machine: a 20 MiB read-me and bench_stamp_engine.exe of that machine,
# which notes the moment it starts. NSIS: RequestExecutionLevel user,
# InitPluginsDir, both files into $PLUGINSDIR, ExecWait the engine. One
# 64-bit prefix, one persistent wineserver, one private X server; the i686
# programs run under the 32-bit loader. Each round runs every setup once,
# the order turned by one from round to round.
#
# Prints, for each setup, the median time to the engine's start and of the
# whole run; every ratio NSIS/setup32 of the same machine (above 1: setup32
# is faster); and each one's overhead in bytes: the size of a setup that
# stores the same files uncompressed, minus the files' sizes.
#
# With --progress it measures instead a setup of a 420 MB stored read-me
# (the x86_64 build) run with its window showing and with its window hidden
# as soon as it shows (wine_driver --hide), in alternating rounds.
#
# Usage: bench/setup_vs_nsis.sh [--progress] [ROUNDS]
#   BUILD (default build) holds the Linux quarry; WIN32_BUILD (default
#   build-win32) and WIN64_BUILD (default build-win64) setup32.exe and
#   bench_stamp_engine.exe, WIN64_BUILD also wine_driver.exe.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
progress=0
if [ "${1:-}" = --progress ]; then progress=1; shift; fi
rounds="${1:-12}"
build="${BUILD:-$root/build}"
win32="${WIN32_BUILD:-$root/build-win32}/bin"
win64="${WIN64_BUILD:-$root/build-win64}/bin"
quarry="$build/bin/quarry"
loader=/usr/lib/wine/wine64
loader32=/usr/lib/wine/wine
server=/usr/lib/wine/wineserver64
need=("$quarry" "$win64/setup32.exe" "$win64/bench_stamp_engine.exe" "$win64/wine_driver.exe" "$loader" "$server")
[ $progress = 1 ] || need+=("$win32/setup32.exe" "$win32/bench_stamp_engine.exe" "$loader32")
for f in "${need[@]}"; do
    [ -e "$f" ] || { echo "bench: $f is missing (make build build-win32 build-win64; make deps)" >&2; exit 1; }
done
for tool in makensis xvfb-run python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool missing (make bench-deps)" >&2; exit 1; }
done
if [ $progress = 0 ]; then
    # The kernel must run the 32-bit loader (IA32 emulation).
    case $(bash -c 'exec "$0" --version' "$loader32" 2>/dev/null || true) in
        wine-*) ;;
        *) echo "bench: this kernel cannot run 32-bit programs, so the i686 setups cannot run here" >&2; exit 1 ;;
    esac
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/nsis-bench-XXXXXX")"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    "$server" -k 2>/dev/null || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The files of each machine: the same read-me, that machine's engine.
machines=(x86 amd64)
[ $progress = 0 ] || machines=(amd64)
if [ $progress = 0 ]; then
    # The same text-like read-me as bench/setup_vs_makeself.sh.
    python3 "$here/make_readme.py" "$work/readme.txt"
else
    head -c $((420 * 1000 * 1000)) /dev/urandom >"$work/readme.txt"
fi
for m in "${machines[@]}"; do
    mkdir -p "$work/files-$m"
    ln "$work/readme.txt" "$work/files-$m/readme.txt"
    if [ $m = x86 ]; then cp "$win32/bench_stamp_engine.exe" "$work/files-$m/inst32.exe"
    else cp "$win64/bench_stamp_engine.exe" "$work/files-$m/inst32.exe"; fi
    chmod -x "$work/files-$m/inst32.exe"  # the archive keeps no mode: no warning
    printf '[General Settings]\r\nRestart Windows=0\r\n' >"$work/files-$m/install.ini"
done

# setup32: the archive of the engine, its script and the read-me.
make_ours() {  # MACHINE(x86|amd64) METHOD OUT
    local stub="$win64/setup32.exe"
    [ "$1" = amd64 ] || stub="$win32/setup32.exe"
    "$quarry" pack -m "$2" --prefix '<Temp>\' -C "$work/files-$1" "$work/ours.zolk" install.ini inst32.exe readme.txt
    "$quarry" make-setup --stub "$stub" --archive "$work/ours.zolk" -o "$3" >/dev/null
}
# NSIS: the same two files into $PLUGINSDIR, the engine waited for; silent,
# or with the window of its files page, closed by itself at the end.
make_nsis() {  # MACHINE(x86|amd64) silent|window COMPRESS(auto|off) OUT
    local ui="SilentInstall silent"
    [ "$2" = silent ] || ui=$'AutoCloseWindow true\nPage instfiles'
    cat >"$work/bench.nsi" <<NSI
Unicode true
Target $1-unicode
Name "bench"
OutFile "$4"
RequestExecutionLevel user
SetCompress $3
$ui
Section
  InitPluginsDir
  SetOutPath "\$PLUGINSDIR"
  File "$work/files-$1/readme.txt"
  File "$work/files-$1/inst32.exe"
  ExecWait '"\$PLUGINSDIR\\inst32.exe"'
SectionEnd
NSI
    makensis -V1 "$work/bench.nsi" >/dev/null
}

# The runs, one line each: its name and its command, tab-separated; and the
# table's rows: name, what it is, the setup's size.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
tab=$'\t'
: >"$work/runs.txt"
if [ $progress = 0 ]; then
    : >"$work/names.txt"
    overheads=()
    for m in x86 amd64; do
        if [ $m = x86 ]; then ours="setup32 i686 (shipped)" l=$loader32; else ours="setup32 x86_64" l=$loader; fi
        make_ours $m lh5 "$work/ours-$m.exe"
        make_nsis $m silent auto "$work/nsis-$m-silent.exe"
        make_nsis $m window auto "$work/nsis-$m-window.exe"
        for run in ours-$m nsis-$m-silent nsis-$m-window; do
            echo "$run$tab$l$tab$(winpath "$work/$run.exe")" >>"$work/runs.txt"
        done
        printf '%s\t%s\t%s\n' "ours-$m" "$ours" "$(stat -c %s "$work/ours-$m.exe")" \
            "nsis-$m-silent" "NSIS $m-unicode, silent" "$(stat -c %s "$work/nsis-$m-silent.exe")" \
            "nsis-$m-window" "NSIS $m-unicode, instfiles window" "$(stat -c %s "$work/nsis-$m-window.exe")" \
            >>"$work/names.txt"
        make_ours $m store "$work/stored-ours.exe"
        make_nsis $m silent off "$work/stored-nsis.exe"
        carried=$(($(stat -c %s "$work/files-$m/readme.txt") + $(stat -c %s "$work/files-$m/inst32.exe")))
        overheads+=("$ours $(($(stat -c %s "$work/stored-ours.exe") - carried - $(stat -c %s "$work/files-$m/install.ini"))) bytes"
                    "NSIS $m-unicode $(($(stat -c %s "$work/stored-nsis.exe") - carried)) bytes")
    done
else
    make_ours amd64 store "$work/ours.exe"
    driver=$(winpath "$win64/wine_driver.exe") boxes=$(winpath "$work/boxes.txt") ours=$(winpath "$work/ours.exe")
    echo "showing$tab$loader$tab$driver$tab$boxes$tab$ours" >>"$work/runs.txt"
    echo "hidden$tab$loader$tab$driver$tab--hide$tab$boxes$tab$ours" >>"$work/runs.txt"
fi

# One X server and one wineserver for every run.
. "$here/wine_boot.sh"
bench_wine_boot "$loader" "$server"
cat >"$work/runs.sh" <<'EOF'
#!/usr/bin/env bash
# Runs inside xvfb-run: $1 rounds, $2 work dir (runs.txt: NAME<tab>COMMAND...), $3 server
set -euo pipefail
rounds=$1 work=$2 server=$3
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
mapfile -t runs <"$work/runs.txt"
n=${#runs[@]}
# A warm-up run of each, then rounds of all, each round's order turned by one.
for ((j = 0; j < n; j++)); do
    IFS=$'\t' read -ra run <<<"${runs[j]}"
    run_once warmup "${run[@]:1}"
done
for ((i = 0; i < rounds; i++)); do
    for ((j = 0; j < n; j++)); do
        IFS=$'\t' read -ra run <<<"${runs[(i + j) % n]}"
        run_once "${run[@]}"
    done
done
"$server" -k
EOF
chmod +x "$work/runs.sh"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/runs.sh" "$rounds" "$work" "$server"

if [ $progress = 0 ]; then
    echo "setup32 vs NSIS under Wine ($("$loader" --version)): 20 MiB read-me, $rounds rounds of six, the order turned each round"
    python3 - "$work" "${overheads[@]}" <<'PY'
import statistics, sys
work = sys.argv[1]
rows = [l.rstrip("\n").split("\t") for l in open(f"{work}/names.txt")]
med = {}
for run, _, _ in rows:
    times = [tuple(map(int, l.split())) for l in open(f"{work}/{run}.times")]
    med[run] = tuple(statistics.median(t[k] for t in times) / 1000 for k in (0, 1))
print(f"{'setup (median)':36}{'to engine start':>17}{'whole run':>12}{'size':>13}")
for run, name, size in rows:
    print(f"{name:36}{med[run][0]:>14.1f} ms{med[run][1]:>9.1f} ms{int(size):>13,}")
print()
print(f"{'NSIS / setup32, same machine':36}{'to engine start':>17}{'whole run':>12}   target (whole run)")
for m, ours in (("x86", "i686"), ("amd64", "x86_64")):
    for ui, target in (("silent", ">= 1.0"), ("window", "> 1.2")):
        n, o = med[f"nsis-{m}-{ui}"], med[f"ours-{m}"]
        print(f"{f'{m}-unicode {ui} / {ours}':36}{n[0] / o[0]:>17.2f}{n[1] / o[1]:>12.2f}   {target}")
print()
print("overhead (setup size minus what it carries, files stored): " + ", ".join(sys.argv[2:]))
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
