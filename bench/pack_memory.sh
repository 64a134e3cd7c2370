#!/usr/bin/env bash
# Peak memory of `quarry pack` on one large file: pack reads files a piece at
# a time, so its peak resident set must not grow with the file. Packs a
# PACK_MIB (default 1024) MiB file made of the machine's own binaries, once
# per method, and prints peak resident memory (KiB, from /usr/bin/time -v)
# and wall time; then tests each archive.
#
#   bench/pack_memory.sh [METHOD...]       (default: store rle lh5)
#   PACK_MIB=256 QUARRY=build/bin/quarry bench/pack_memory.sh lh5
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
QUARRY="${QUARRY:-$here/../build/bin/quarry}"
PACK_MIB="${PACK_MIB:-1024}"
WORK="${WORK:-$here/../build-bench/pack-memory}"
PY="${PYTHON:-python3}"
methods=("$@")
[ ${#methods[@]} -gt 0 ] || methods=(store rle lh5)
[ -x "$QUARRY" ] || { echo "pack_memory.sh: no quarry at $QUARRY (make build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "pack_memory.sh: needs /usr/bin/time (apt install time)" >&2; exit 1; }

mkdir -p "$WORK"
input="$WORK/input-${PACK_MIB}MiB.bin"
bytes=$((PACK_MIB * 1024 * 1024))
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" != "$bytes" ]; then
    echo "making $input ..."
    # Binaries and libraries repeated as needed: packable, not trivially.
    "$PY" - "$bytes" > "$input" <<'PY'
import glob, os, sys
want = int(sys.argv[1])
files = sorted(f for f in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") + glob.glob("/usr/bin/*")
               if os.path.isfile(f) and os.access(f, os.R_OK))
out = sys.stdout.buffer
while want > 0:
    for f in files:
        with open(f, "rb") as fh:
            data = fh.read(want)
        out.write(data)
        want -= len(data)
        if want <= 0:
            break
PY
fi

printf '%-6s %12s %10s %14s\n' method peak_KiB seconds archive_bytes
for m in "${methods[@]}"; do
    out="$WORK/packed-$m.zolk"
    /usr/bin/time -v -o "$WORK/time-$m.txt" "$QUARRY" pack -m "$m" -C "$WORK" "$out" "$(basename "$input")"
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time-$m.txt")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/time-$m.txt" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    printf '%-6s %12s %10s %14s\n' "$m" "$peak" "$wall" "$(stat -c %s "$out")"
    "$QUARRY" test "$out" >/dev/null
    rm -f "$out"
done
