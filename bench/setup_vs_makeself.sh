#!/usr/bin/env bash
# setup32 against makeself (Debian's package) on the same files and the same
# engine: a setup whose archive holds a 20 MiB read-me, the script, a
# language file and the engine. The engine (bench_stamp_engine) only notes
# the moment it starts. Rounds alternate which of the two runs first.
# Prints, for each, the median time from start to the engine's start and of
# the whole run, the ratios makeself/ours, and setup32's peak resident set
# (/usr/bin/time -v).
# Usage: bench/setup_vs_makeself.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../tools/run_setup.sh
source "$here/../tools/run_setup.sh"
find_programs "${1:-$here/../build}" bench quarry setup32 bench_stamp_engine
rounds="${2:-15}"

for tool in makeself /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool missing (make bench-deps)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/setup-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
files="$work/files"
mkdir -p "$files" "$work/tmp"

# The same files for both. The read-me is 20 MiB of text-like data from a
# fixed seed: words of a small vocabulary, so it packs like prose.
python3 "$(dirname "$0")/make_readme.py" "$files/readme.txt"
printf '[General Settings]\r\nTitle=Bench\r\nRestart Windows=0\r\n\r\n[Languages]\r\nenglish=English\r\n' \
    > "$files/install.ini"
printf '[Texts]\r\nWelcome=Welcome\r\n' > "$files/english.lng"
cp "$bin/bench_stamp_engine" "$files/inst32.exe"
members=(install.ini inst32.exe readme.txt english.lng)

"$bin/quarry" pack --prefix '<Temp>\' -C "$files" "$work/setup.zolk" "${members[@]}"
"$bin/quarry" make-setup --stub "$bin/setup32" --archive "$work/setup.zolk" -o "$work/ours"
# makeself with its defaults (gzip -9, CRC and MD5 checked at start), no
# terminal window; it runs the engine inside the directory it extracted.
makeself --quiet --nox11 "$files" "$work/makeself.run" "bench" ./inst32.exe >/dev/null

make_standins "$work/stand-ins" "$work/session-calls"
export BENCH_STAMP="$work/stamp"

# run_once NAME COMMAND...: one run; appends "start_us whole_us" to NAME.times.
run_once() {
    local name="$1"
    shift
    rm -f "$BENCH_STAMP"
    local t0=${EPOCHREALTIME/./}
    run_setup "$work/stand-ins" "$work/tmp" "$@" >/dev/null 2>&1
    local t1=${EPOCHREALTIME/./}
    [ -s "$BENCH_STAMP" ] || { echo "bench: $name did not start its engine" >&2; exit 1; }
    local started
    started=$(cat "$BENCH_STAMP")
    echo "$((started - t0)) $((t1 - t0))" >> "$work/$name.times"
    if [ -n "$(ls -A "$work/tmp")" ]; then
        echo "bench: $name left files in its TMPDIR" >&2
        exit 1
    fi
}

echo "setup32 vs makeself: 20 MiB read-me, $rounds rounds each, alternating"
echo "  setup32 setup:  $(stat -c %s "$work/ours") bytes"
echo "  makeself setup: $(stat -c %s "$work/makeself.run") bytes"
run_once warmup "$work/ours"
run_once warmup "$work/makeself.run" --quiet
for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
        run_once ours "$work/ours"
        run_once makeself "$work/makeself.run" --quiet
    else
        run_once makeself "$work/makeself.run" --quiet
        run_once ours "$work/ours"
    fi
done

run_setup "$work/stand-ins" "$work/tmp" /usr/bin/time -v "$work/ours" >/dev/null 2>"$work/time.txt"
peak_kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")

python3 - "$work/ours.times" "$work/makeself.times" "$peak_kib" <<'PY'
import statistics, sys
def load(path):
    rows = [tuple(map(int, l.split())) for l in open(path)]
    return statistics.median(r[0] for r in rows) / 1000, statistics.median(r[1] for r in rows) / 1000
ours, theirs, peak = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
print(f"{'':24}{'to engine start':>18}{'whole run':>14}")
print(f"{'setup32 (median)':24}{ours[0]:>15.1f} ms{ours[1]:>11.1f} ms")
print(f"{'makeself (median)':24}{theirs[0]:>15.1f} ms{theirs[1]:>11.1f} ms")
print(f"{'makeself / setup32':24}{theirs[0] / ours[0]:>18.2f}{theirs[1] / ours[1]:>14.2f}   (target >= 1.5)")
print(f"setup32 peak resident set: {peak / 1024:.2f} MiB (target < 4 MiB; /usr/bin/time -v, the engine included)")
PY
if [ -s "$work/session-calls" ]; then
    echo "bench: a setup asked to end the session: $(cat "$work/session-calls")" >&2
    exit 1
fi
