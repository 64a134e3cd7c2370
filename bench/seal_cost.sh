#!/usr/bin/env bash
# What the seal costs at start: the same setup with a 200 MiB payload, once
# sealed and once made with --no-seal; the engine (bench_stamp_engine) notes
# the moment it starts. Rounds alternate which runs first. Prints the median
# time from start to the engine's start of each and the difference: the
# sealed setup reads the whole block once more (from the page cache: the
# setup has just been written) and takes its CRC-32.
# Usage: bench/seal_cost.sh [BUILD_DIR] [ROUNDS] [PAYLOAD_MIB]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../tools/run_setup.sh
source "$here/../tools/run_setup.sh"
find_programs "${1:-$here/../build}" bench quarry setup32 bench_stamp_engine
rounds="${2:-9}"
mib="${3:-200}"

work="$(mktemp -d "${TMPDIR:-/tmp}/seal-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
files="$work/files"
mkdir -p "$files" "$work/tmp"
printf '[General Settings]\r\nTitle=Bench\r\nRestart Windows=0\r\n\r\n[Languages]\r\nenglish=English\r\n' \
    > "$files/install.ini"
printf '[Texts]\r\nWelcome=Welcome\r\n' > "$files/english.lng"
cp "$bin/bench_stamp_engine" "$files/inst32.exe"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/payload.bin"

"$bin/quarry" pack --prefix '<Temp>\' -C "$files" "$work/setup.zolk" install.ini inst32.exe english.lng
"$bin/quarry" make-setup --stub "$bin/setup32" --archive "$work/setup.zolk" --payload "$work/payload.bin" \
    -o "$work/sealed"
"$bin/quarry" make-setup --no-seal --stub "$bin/setup32" --archive "$work/setup.zolk" \
    --payload "$work/payload.bin" -o "$work/unsealed"
rm "$work/payload.bin"

make_standins "$work/stand-ins" "$work/session-calls"
export BENCH_STAMP="$work/stamp"

run_once() {
    local name="$1"
    rm -f "$BENCH_STAMP"
    local t0=${EPOCHREALTIME/./}
    run_setup "$work/stand-ins" "$work/tmp" "$work/$name" >/dev/null 2>&1
    [ -s "$BENCH_STAMP" ] || { echo "bench: $name did not start its engine" >&2; exit 1; }
    echo "$(($(cat "$BENCH_STAMP") - t0))" >> "$work/$name.times"
    [ -z "$(ls -A "$work/tmp")" ] || { echo "bench: $name left files in its TMPDIR" >&2; exit 1; }
}

echo "seal cost: ${mib} MiB payload, $rounds rounds each, alternating"
run_once sealed
run_once unsealed
rm -f "$work"/*.times
for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then run_once sealed; run_once unsealed; else run_once unsealed; run_once sealed; fi
done

python3 - "$work/sealed.times" "$work/unsealed.times" "$mib" <<'PY'
import statistics, sys
sealed = statistics.median(int(l) for l in open(sys.argv[1])) / 1000
unsealed = statistics.median(int(l) for l in open(sys.argv[2])) / 1000
mib = int(sys.argv[3])
print(f"{'to engine start (median)':28}{'':>4}")
print(f"{'unsealed':28}{unsealed:>10.1f} ms")
print(f"{'sealed':28}{sealed:>10.1f} ms")
print(f"{'cost of the seal':28}{sealed - unsealed:>10.1f} ms  ({(sealed - unsealed) and mib / ((sealed - unsealed) / 1000):.0f} MiB/s checked)")
PY
