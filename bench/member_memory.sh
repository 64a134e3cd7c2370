#!/usr/bin/env bash
# Peak memory against the member count: the stock engine (a sealed setup
# whose payload has MEMBERS one-byte stored members, expanded into its
# payload/ folder), `quarry test` and `quarry list` on that payload, and the
# engine on a small payload beside an INI_MIB MiB install.ini. Each is run
# once with a single member (or a one-line install.ini) as its own peer, so
# the ratio shows what grows; the engine and `quarry test` are meant to stay
# within 64 MiB at 1,000,000 members. Peak resident set in KiB from
# /usr/bin/time -v.
#
#   bench/member_memory.sh [BIN_DIR]     (default build/bin: quarry, setup32, setup32-engine)
#   MEMBERS=200000 INI_MIB=10 bench/member_memory.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
BIN="$(cd "${1:-$here/../build/bin}" && pwd)"
MEMBERS="${MEMBERS:-1000000}"
INI_MIB="${INI_MIB:-50}"
WORK="${WORK:-$here/../build-bench/member-memory}"
PY="${PYTHON:-python3}"
for p in quarry setup32 setup32-engine; do
    [ -x "$BIN/$p" ] || { echo "member_memory.sh: no $p in $BIN (make build)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "member_memory.sh: needs /usr/bin/time (apt install time)" >&2; exit 1; }
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"

# An archive of n one-byte stored members, d<k>\f<i> (a thousand a folder),
# written directly: packing a million files would measure the file system.
make_payload() {  # N OUT
    "$PY" - "$1" "$2" <<'PY'
import struct, sys
n, out = int(sys.argv[1]), sys.argv[2]
with open(out, "wb") as f:
    f.write(b"ZOLK\x1aNON" + struct.pack("<iBii", n, 1, 0, 0))
    for i in range(n):
        name = ("d%04d\\f%03d" % (i // 1000, i % 1000)).encode()
        data = bytes([0x41 + i % 26])
        f.write(struct.pack("<hihiiBii", len(name), 0x00210000, 0x20, 1, 1, 0, data[0], 0) + name + data)
PY
}

# A sealed setup of the built stub whose payload is PAYLOAD (the setup
# archive holds an install.ini and the engine), and a hand-off file for it
# in a fresh work folder with install.ini INI beside it.
prepare_engine_run() {  # NAME PAYLOAD INI
    local name=$1 payload=$2 ini=$3 dir="$WORK/$1"
    rm -rf "$dir"
    mkdir -p "$dir/archive" "$dir/work"
    printf '[Stock Engine]\r\nRun=true\r\n' >"$dir/archive/install.ini"
    cp "$BIN/setup32-engine" "$dir/archive/inst32.exe"
    "$BIN/quarry" pack --prefix '<Temp>\' -C "$dir/archive" "$dir/setup.zolk" install.ini inst32.exe 2>/dev/null
    "$BIN/quarry" make-setup --stub "$BIN/setup32" --archive "$dir/setup.zolk" --payload "$payload" \
        -o "$dir/setup" >/dev/null
    local start
    start=$("$BIN/quarry" info "$dir/setup" | sed -n 's/^Payload start: *//p')
    printf '[Params]\r\nStart=%s\r\nSize=%s\r\nSource=%s\r\nReadMe=%s\r\nTemp=%s\r\n' "$start" \
        "$(stat -c %s "$payload")" "$dir/setup" "$dir/work/readme.txt" "$dir/work/setup.tmp" >"$dir/work/setup.ini"
    cp "$ini" "$dir/work/install.ini"
}

# Prints the peak resident set (KiB) of a command; its output is dropped.
peak() {
    local t="$WORK/time.txt" status=0
    /usr/bin/time -v -o "$t" "$@" >/dev/null 2>"$WORK/stderr.txt" || status=$?
    [ "$status" = 0 ] || { echo "member_memory.sh: $* ended with $status: $(head -c 300 "$WORK/stderr.txt")" >&2; exit 1; }
    awk -F': ' '/Maximum resident set size/ {print $2}' "$t"
}

echo "making payloads of 1 and $MEMBERS members, and a $INI_MIB MiB install.ini ..."
make_payload 1 "$WORK/one.zolk"
make_payload "$MEMBERS" "$WORK/many.zolk"
printf '[Stock Engine]\r\nRun=true\r\n' >"$WORK/small.ini"
"$PY" - "$INI_MIB" "$WORK/large.ini" <<'PY'
import sys
want, out = int(sys.argv[1]) << 20, sys.argv[2]
with open(out, "wb") as f:
    f.write(b"[Stock Engine]\r\nRun=true\r\n\r\n[Notes]\r\n")
    i = 0
    while f.tell() < want:  # long values: few keys, much text
        f.write(b"note%07d=%s\r\n" % (i, b"the author's notes, kept in the script. " * 256))
        i += 1
PY
prepare_engine_run one "$WORK/one.zolk" "$WORK/small.ini"
prepare_engine_run many "$WORK/many.zolk" "$WORK/small.ini"
prepare_engine_run ini "$WORK/one.zolk" "$WORK/large.ini"

engine_peak() {  # NAME: the engine on that work folder, into a new payload/
    rm -rf "$WORK/$1/work/payload"
    peak "$BIN/setup32-engine" "$WORK/$1/work/setup.ini"
}
row() {  # WHAT PEER_KIB KIB
    awk -v w="$1" -v p="$2" -v k="$3" 'BEGIN { printf "%-28s %12d %12d %8.2f %10.1f\n", w, p, k, k / p, k / 1024 }'
}
printf '%-28s %12s %12s %8s %10s\n' "" "peer_KiB" "KiB" "ratio" "MiB"
row "engine, $MEMBERS members" "$(engine_peak one)" "$(engine_peak many)"
row "quarry test, $MEMBERS members" "$(peak "$BIN/quarry" test "$WORK/one.zolk")" \
    "$(peak "$BIN/quarry" test "$WORK/many.zolk")"
row "quarry list, $MEMBERS members" "$(peak "$BIN/quarry" list "$WORK/one.zolk")" \
    "$(peak "$BIN/quarry" list "$WORK/many.zolk")"
row "engine, $INI_MIB MiB install.ini" "$(engine_peak one)" "$(engine_peak ini)"
rm -rf "$WORK/one/work/payload" "$WORK/many/work/payload" "$WORK/ini/work/payload"
