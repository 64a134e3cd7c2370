#!/usr/bin/env bash
# setup32's stock setups against the peers an installer author would try,
# in one run, on three payloads:
#   A      a copy of /usr/lib/python3.11 (a tree of many mid-sized files);
#   app    one program with its man page and docs (/usr/bin/zstd, ~1.3 MB);
#   small  SMALL_FILES (default 100,000) generated files of 62 bytes.
# Each payload folder also holds install.sh and install.bat, which only end
# with status 0: the timed run is the setup's own work (expand, run, clean up).
#
# Sizes: setup32 for Linux (default, --compress xz, --compress zstd), win32
# and win64; makeself --xz, --zstd and gzip; the 7-Zip SFX (7zCon.sfx, LZMA2
# -mx9); NSIS SetCompressor /SOLID lzma (x86-unicode stub); and the one-file
# setup of each setup32 target. Times (medians of ROUNDS runs, hyperfine):
# the whole Linux run of setup32 against makeself --zstd, and under Wine
# setup32 (win32 and win64) against NSIS silent (WINE_ROUNDS runs). System
# calls a file when expanding on Linux: strace -f over the setup, counted in
# the stock engine's own process, against tar -xf of the same tree.
#
# Each figure is printed with its ratio against setup32 and the target it
# is held to. setup32's setups are made as
#   quarry make-setup DIR --run ./install.sh --compress xz|zstd|none [--level N] -o OUT
# (DIR holds payload/, install.sh inside it); a quarry without --compress
# gives only its default setup, and the run ends with status 1 naming what
# it could not measure.
#
# Usage: bench/setup_peers.sh [--quick] [--no-wine]
#   --quick: SMALL_FILES=10000, ROUNDS=3, WINE_ROUNDS=1.
#   WINE_PAYLOADS (default "A small"): the payloads timed under Wine, where
#   100,000 files take minutes a run.
#   BUILD, WIN32_BUILD, WIN64_BUILD: the build folders (default build,
#   build-win32, build-win64 beside this script's folder).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
# shellcheck source=../tools/run_setup.sh
source "$root/tools/run_setup.sh"
quick=0 wine=1
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        --no-wine) wine=0 ;;
        *) echo "usage: bench/setup_peers.sh [--quick] [--no-wine]" >&2; exit 2 ;;
    esac
done
if [ $quick = 1 ]; then
    SMALL_FILES=${SMALL_FILES:-10000} ROUNDS=${ROUNDS:-3} WINE_ROUNDS=${WINE_ROUNDS:-1}
fi
small_files=${SMALL_FILES:-100000}
rounds=${ROUNDS:-5}
wine_rounds=${WINE_ROUNDS:-3}
wine_payloads=${WINE_PAYLOADS:-A small}
find_programs "${BUILD:-$root/build}" bench quarry setup32 setup32-engine
quarry="$bin/quarry"
win32="${WIN32_BUILD:-$root/build-win32}/bin"
win64="${WIN64_BUILD:-$root/build-win64}/bin"
tree_a=/usr/lib/python3.11
app_files=(/usr/bin/zstd /usr/share/man/man1/zstd.1.gz /usr/share/doc/zstd)
sfx=/usr/lib/p7zip/7zCon.sfx
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64

for tool in makeself makensis 7z hyperfine strace tar zstd xz python3 xvfb-run; do
    command -v "$tool" >/dev/null || { echo "bench: $tool missing (make bench-deps)" >&2; exit 1; }
done
for f in "$tree_a" "${app_files[@]}" "$sfx"; do
    [ -e "$f" ] || { echo "bench: $f missing (make bench-deps)" >&2; exit 1; }
done
if [ $wine = 1 ]; then
    for f in "$win32/setup32.exe" "$win32/setup32-engine.exe" "$win64/setup32.exe" "$win64/setup32-engine.exe" \
        "$loader" "$server"; do
        [ -e "$f" ] || { echo "bench: $f missing (make build-win32 build-win64, or --no-wine)" >&2; exit 1; }
    done
fi

# What this quarry's make-setup takes; a missing option is named at the end.
missing=()
help="$("$quarry" make-setup --help)"
has_option() { grep -q -- "$1" <<<"$help"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/setup-peers-XXXXXX")"
cleanup() {
    [ $wine = 0 ] || "$server" -k 2>/dev/null || true
    [ -n "${BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp"
make_standins "$work/stand-ins" "$work/session-calls"

# --- the payloads -----------------------------------------------------------------
# payload_dir NAME: $work/NAME/payload, with the two install scripts.
add_scripts() {
    printf '#!/bin/sh\nexit 0\n' >"$1/install.sh"
    chmod 755 "$1/install.sh"
    printf '@exit /b 0\r\n' >"$1/install.bat"
}
mkdir -p "$work/A/payload" "$work/app/payload/docs" "$work/small/payload" "$work/one/payload"
# Links are copied as what they lead to, so that every tool is given the
# same tree and none leads outside it (make-setup refuses such links).
cp -rL "$tree_a" "$work/A/payload/python3.11"
cp -a /usr/bin/zstd "$work/app/payload/"
cp -a /usr/share/man/man1/zstd.1.gz "$work/app/payload/"
cp -a /usr/share/doc/zstd/. "$work/app/payload/docs/"
python3 - "$work/small/payload" "$small_files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, f"d{i // 1000:03d}")
    if i % 1000 == 0:
        os.mkdir(d)
    with open(os.path.join(d, f"f{i:06d}.txt"), "w") as f:
        f.write(f"small file {i:06d} of the benchmark ".ljust(61, ".") + "\n")
PY
for p in A app small one; do add_scripts "$work/$p/payload"; done
count_files() { find "$1" -mindepth 1 | wc -l; }
tree_bytes() { du -sb "$1" | cut -f1; }

# --- the setups -------------------------------------------------------------------
# setup32 NAME TARGET COMPRESS OUT: a stock setup of $work/NAME; COMPRESS
# "" for the default. Empty OUT when this quarry cannot make it.
setup32() {
    local name=$1 target=$2 compress=$3 out=$4 run=./install.sh
    local args=(--target "$target")
    [ "$target" = linux ] || run=install.bat
    if [ -n "$compress" ]; then
        if ! has_option --compress; then
            missing+=("make-setup --compress $compress ($name, $target)")
            return 0
        fi
        args+=(--compress "$compress")
    fi
    "$quarry" make-setup -q "${args[@]}" --run "$run" -o "$out" "$work/$name" 2>"$work/make.err" ||
        { echo "bench: quarry make-setup ${args[*]} --run $run $work/$name failed:" >&2; cat "$work/make.err" >&2; exit 1; }
}
nsis() {  # NAME OUT
    cat >"$work/$1.nsi" <<EOF
Unicode true
Target x86-unicode
Name "bench"
OutFile "$2"
SilentInstall silent
RequestExecutionLevel user
SetCompressor /SOLID lzma
InstallDir "\$LOCALAPPDATA\\bench"
Section
  SetOutPath "\$INSTDIR"
  File /r "$work/$1/payload/*"
  ExecWait '"\$SYSDIR\\cmd.exe" /c "\$INSTDIR\\install.bat"'
SectionEnd
EOF
    makensis -V1 "$work/$1.nsi" >/dev/null
}

declare -A size
size_of() { if [ -e "$1" ]; then stat -c %s "$1"; else echo 0; fi; }
for p in A app small; do
    d="$work/$p"
    setup32 "$p" linux "" "$d/s32.run"
    setup32 "$p" linux xz "$d/s32-xz.run"
    setup32 "$p" linux zstd "$d/s32-zstd.run"
    if [ $wine = 1 ]; then
        setup32 "$p" win32 "" "$d/s32-win32.exe"
        setup32 "$p" win64 "" "$d/s32-win64.exe"
    fi
    makeself --quiet --nox11 --xz "$d/payload" "$d/ms-xz.run" bench ./install.sh >/dev/null
    makeself --quiet --nox11 --zstd "$d/payload" "$d/ms-zstd.run" bench ./install.sh >/dev/null
    makeself --quiet --nox11 "$d/payload" "$d/ms-gzip.run" bench ./install.sh >/dev/null
    (cd "$d/payload" && 7z a -bd -bso0 -t7z -m0=lzma2 -mx=9 -ms=on "-sfx$sfx" "$d/7z.sfx" . >/dev/null)
    nsis "$p" "$d/nsis.exe"
    for s in s32.run s32-xz.run s32-zstd.run s32-win32.exe s32-win64.exe ms-xz.run ms-zstd.run ms-gzip.run 7z.sfx nsis.exe; do
        size[$p/$s]=$(size_of "$d/$s")
    done
done
setup32 one linux "" "$work/one/s32.run"
size[one/s32.run]=$(size_of "$work/one/s32.run")
if [ $wine = 1 ]; then
    setup32 one win32 "" "$work/one/s32-win32.exe"
    setup32 one win64 "" "$work/one/s32-win64.exe"
    size[one/s32-win32.exe]=$(size_of "$work/one/s32-win32.exe")
    size[one/s32-win64.exe]=$(size_of "$work/one/s32-win64.exe")
fi
linux_stub=$(stat -c %s "$bin/setup32")

# --- Linux: whole runs --------------------------------------------------------------
# linux_times NAME: medians of the whole runs of setup32's default setup and
# makeself --zstd (hyperfine, ROUNDS runs after one warm-up) into ms[].
declare -A ms
linux_times() {
    local d="$work/$1"
    PATH="$work/stand-ins:$PATH" TMPDIR="$work/tmp" hyperfine -N -w 1 -r "$rounds" --export-json "$d/linux.json" \
        "$d/s32.run" "$d/ms-zstd.run --quiet" >/dev/null 2>"$d/hyperfine.err" ||
        { echo "bench: a Linux setup of $1 failed:" >&2; cat "$d/hyperfine.err" >&2; exit 1; }
    if [ -n "$(ls -A "$work/tmp")" ]; then echo "bench: a setup of $1 left files in TMPDIR" >&2; exit 1; fi
    local medians
    medians=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join(str(x["median"]*1000) for x in r))' \
        "$d/linux.json")
    ms[$1/s32]=${medians% *}
    ms[$1/ms-zstd]=${medians#* }
}
for p in A small; do linux_times "$p"; done

# --- Linux: system calls a file ----------------------------------------------------
# One run of the small-files setup under strace -f, its lines counted as they
# come (a log of every call takes hundreds of MB): the calls of the stock
# engine's own process (the one setup32 started as inst32.exe, by execveat
# on its open file) and its most frequent ones; then tar -xf of the same
# tree (strace -c).
cat >"$work/count_calls.awk" <<'AWK'
# "PID call(args) = result"; a "<... call resumed>" line continues a call counted already.
$2 ~ /^[a-z_0-9]+\(/ {
    name = $2; sub(/\(.*/, "", name)
    calls[$1]++; each[$1 " " name]++
    if ($0 ~ /^[0-9]+ +execve(at)?\(.*inst32\.exe/) engine = $1
}
END {
    if (engine == "") { print "none"; exit }
    printf "%d", calls[engine]
    for (k in each) { split(k, f, " "); if (f[1] == engine) printf " %s:%d", f[2], each[k] }
    print ""
}
AWK
PATH="$work/stand-ins:$PATH" TMPDIR="$work/tmp" \
    strace -f -s 256 -o "|awk -f '$work/count_calls.awk' >'$work/calls.txt'" "$work/small/s32.run" >/dev/null 2>&1
for _ in 1 2 3 4 5; do [ -s "$work/calls.txt" ] && break; sleep 1; done  # the counting pipe ends after strace
read -r engine_calls engine_each <"$work/calls.txt" || true
[ -n "${engine_calls:-}" ] && [ "$engine_calls" != none ] ||
    { echo "bench: no stock engine process found under strace" >&2; exit 1; }
engine_top=$(tr ' ' '\n' <<<"$engine_each" | sort -t: -k2 -rn | head -n 8 | tr '\n' ' ')
tar -C "$work/small/payload" -cf "$work/small/tree.tar" .
mkdir -p "$work/tar-out"
strace -f -c -o "$work/tar-calls.txt" tar -C "$work/tar-out" -xf "$work/small/tree.tar"
tar_calls=$(awk '$NF == "total" {print $(NF-2)}' "$work/tar-calls.txt")
rm -rf "$work/tar-out" "$work/small/tree.tar"
small_entries=$(count_files "$work/small/payload")

# --- Wine: whole runs ---------------------------------------------------------------
declare -A wms
if [ $wine = 1 ]; then
    export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    . "$here/wine_boot.sh"
    bench_wine_boot "$loader" "$server"
    cat >"$work/wine-runs.sh" <<'EOF'
#!/usr/bin/env bash
# Inside xvfb-run: ROUNDS WORK LOADER SERVER NAME...; appends each run's
# milliseconds to WORK/NAME/KIND.wine; NSIS installs into a fresh target.
set -euo pipefail
rounds=$1 work=$2 loader=$3 server=$4
shift 4
"$server" -p || true
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
run_once() {  # NAME KIND
    local d="$work/$1" status=0 args=()
    rm -rf "$d/nsis-target"  # also after the last run: the disk is shared
    [ "$2" = nsis.exe ] && args=(/S "/D=$(winpath "$d/nsis-target")")
    local t0=${EPOCHREALTIME/./}
    timeout 1200 "$loader" "$(winpath "$d/$2")" "${args[@]}" >/dev/null 2>&1 || status=$?
    local t1=${EPOCHREALTIME/./}
    [ $status = 0 ] || { echo "bench: $1/$2 under Wine ended with status $status" >&2; exit 1; }
    if [ "$2" = nsis.exe ] && [ ! -e "$d/nsis-target/install.bat" ]; then
        echo "bench: $1/nsis.exe installed nothing" >&2
        exit 1
    fi
    echo $(((t1 - t0) / 1000)) >>"$d/$2.wine"
}
for kind in s32-win32.exe s32-win64.exe nsis.exe; do run_once "$1" "$kind"; done  # warm-up
rm -f "$work/$1"/*.wine
for name in "$@"; do
    for ((i = 0; i < rounds; i++)); do
        for kind in s32-win32.exe s32-win64.exe nsis.exe; do run_once "$name" "$kind"; done
    done
    rm -rf "$work/$name/nsis-target"
done
"$server" -k
EOF
    chmod +x "$work/wine-runs.sh"
    # shellcheck disable=SC2086
    xvfb-run -a -s "-screen 0 1024x768x24" "$work/wine-runs.sh" "$wine_rounds" "$work" "$loader" "$server" $wine_payloads
    median() { sort -n "$1" | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
    for p in $wine_payloads; do
        for k in s32-win32.exe s32-win64.exe nsis.exe; do wms[$p/$k]=$(median "$work/$p/$k.wine"); done
    done
fi

# --- the report ----------------------------------------------------------------------
report="$work/report.txt"
{
    echo "payloads: A $(count_files "$work/A/payload") entries, $(tree_bytes "$work/A/payload") bytes;" \
        "app $(count_files "$work/app/payload") entries, $(tree_bytes "$work/app/payload") bytes;" \
        "small $small_entries entries ($small_files files of 62 bytes)"
    for k in "${!size[@]}"; do echo "size $k ${size[$k]}"; done
    for k in "${!ms[@]}"; do echo "ms $k ${ms[$k]}"; done
    for k in "${!wms[@]}"; do echo "wine $k ${wms[$k]}"; done
    echo "stub linux $linux_stub"
    [ $wine = 0 ] || echo "winstubs $(stat -c %s "$win32/setup32.exe") $(stat -c %s "$win64/setup32.exe")"
    echo "calls engine $engine_calls tar $tar_calls entries $small_entries"
    echo "top $engine_top"
    echo "rounds $rounds wine_rounds $wine_rounds wine $wine"
} >"$report"
python3 - "$report" <<'PY'
import sys
size, ms, wine, facts = {}, {}, {}, {}
lines = open(sys.argv[1]).read().splitlines()
print(lines[0])
for line in lines[1:]:
    f = line.split()
    if f[0] == "size": size[f[1]] = int(f[2])
    elif f[0] == "ms": ms[f[1]] = float(f[2])
    elif f[0] == "wine": wine[f[1]] = float(f[2])
    else: facts[f[0]] = f[1:]
failed = []
def verdict(ok, what):
    if ok is None: return "n/a"
    if not ok: failed.append(what)
    return "met" if ok else "NOT met"
names = [("s32.run", "setup32 Linux (default)"), ("s32-xz.run", "setup32 Linux --compress xz"),
         ("s32-zstd.run", "setup32 Linux --compress zstd"), ("s32-win32.exe", "setup32 win32"),
         ("s32-win64.exe", "setup32 win64"), ("ms-xz.run", "makeself --xz"), ("ms-zstd.run", "makeself --zstd"),
         ("ms-gzip.run", "makeself (gzip)"), ("7z.sfx", "7-Zip SFX (7zCon.sfx, LZMA2 -mx9)"),
         ("nsis.exe", "NSIS /SOLID lzma (x86-unicode)")]
for p in ("A", "app", "small"):
    base = size[f"{p}/s32.run"]
    print(f"\nsetup sizes, {p}{'':<35}{'bytes':>12}  ratio to setup32 (default)")
    for key, label in names:
        b = size.get(f"{p}/{key}", 0)
        print(f"  {label:<40}{b:>12,}  " + (f"{b / base:.3f}" if b else "not made"))
def s(p, k): return size.get(f"{p}/{k}", 0) or None
print("\ntargets")
xz, peers = s("A", "s32-xz.run"), [s("A", k) for k in ("ms-xz.run", "7z.sfx", "nsis.exe")]
smallest = min(x for x in peers if x)
print(f"  A, --compress xz <= 0.97 x smallest peer ({smallest:,}): "
      + (f"{xz:,} = {xz / smallest:.3f} x: {verdict(xz <= 0.97 * smallest, 'xz size')}" if xz else "not made: " + verdict(None, "")))
d, n = s("A", "s32.run"), s("A", "nsis.exe")
print(f"  A, default <= NSIS ({n:,}): {d:,} = {d / n:.3f} x: {verdict(d <= n, 'default size')}")
stub = int(facts["stub"][1])
one = s("one", "s32.run")
print(f"  one-file, Linux <= stub {stub:,} + 122,880 = {stub + 122880:,}: {one:,}: {verdict(one <= stub + 122880, 'one-file linux')}")
for i, t in enumerate(("win32", "win64")):
    o = s("one", f"s32-{t}.exe")
    print(f"  one-file, {t} <= 327,680: " + (f"{o:,}: {verdict(o <= 327680, 'one-file ' + t)}" if o else "not made"))
    # What the stock engine adds to the stub, on every target at most 120 KiB.
    if o and "winstubs" in facts:
        w = int(facts["winstubs"][i])
        print(f"  the engine's share, {t}: {o:,} - stub {w:,} = {o - w:,} <= 122,880: "
              + verdict(o - w <= 122880, "engine share " + t))
d, z = s("small", "s32.run"), s("small", "ms-zstd.run")
print(f"  small files, default <= makeself --zstd ({z:,}): {d:,} = {d / z:.3f} x: {verdict(d <= z, 'small size')}")
rounds = facts["rounds"]
print(f"\ninstall times (medians; Linux {rounds[0]} runs, Wine {rounds[2]} runs)")
for p in ("A", "small"):
    a, b = ms[f"{p}/s32"], ms[f"{p}/ms-zstd"]
    print(f"  {p}, Linux whole run: setup32 {a:.0f} ms, makeself --zstd {b:.0f} ms; makeself/setup32 {b / a:.2f}"
          f" (target >= 1): {verdict(a <= b, p + ' linux speed')}")
    if f"{p}/nsis.exe" in wine:
        n = wine[f"{p}/nsis.exe"]
        for t in ("win32", "win64"):
            w = wine[f"{p}/s32-{t}.exe"]
            print(f"  {p}, Wine: setup32 {t} {w:.0f} ms, NSIS {n:.0f} ms; NSIS/setup32 {n / w:.2f}"
                  f" (target >= 1): {verdict(w <= n, p + ' wine ' + t)}")
calls = facts["calls"]
engine, tar, entries = int(calls[1]), int(calls[3]), int(calls[5])
print(f"\nsystem calls a file, expanding {entries:,} entries on Linux (strace -f):")
print(f"  setup32 stock engine {engine / entries:.1f}, tar -xf {tar / entries:.1f}; engine/tar {engine / tar:.2f}"
      f" (target <= 8 a file): {verdict(engine / entries <= 8, 'system calls')}")
print("  the engine's most frequent calls (name:count): " + " ".join(facts["top"]))
if failed: print("\ntargets not met: " + ", ".join(failed))
PY
if [ ${#missing[@]} -gt 0 ]; then
    echo >&2
    echo "bench: this quarry cannot make every setup measured here; not measured:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
if [ -s "$work/session-calls" ]; then
    echo "bench: a setup asked to end the session: $(cat "$work/session-calls")" >&2
    exit 1
fi
