#!/usr/bin/env bash
# Makes the LH5 interoperability fixtures in this directory:
#   originals/            small deterministic inputs
#   lh5_level{0,1,2}.lzh  the inputs packed by jlha (-lh5-) with LHA header
#                         levels 0, 1 and 2; members jlha chose to store are -lh0-
#   lh5_level{0,1,2}.zolk the same streams converted into our archive format
#   MANIFEST.txt          sizes and hashes of all of the above
# The outputs are committed, so the tests need neither Java nor jlha.
#
# jlha cannot write -lh1- members (every "o" option variant gives -lh5-,
# -lh6- or -lh7-), so there is no LZH fixture from it here; the LZH streams
# in ../lzh/ come from the algorithm's reference encoder instead.
#
# Re-runnable: the originals come from a fixed generator and get a fixed
# modification time, and TZ is pinned, so jlha writes the same headers.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
CONTAINER="$ROOT/tools/lha/lzh_container.py"
export TZ=UTC LC_ALL=C

# Debian's python3 (the scripts use only the standard library).
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

for tool in jlha lhasa "$PY" sha256sum; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_fixtures.sh: '$tool' is not installed (jlha: apt-get install jlha-utils;" \
             "lhasa: apt-get install lhasa)" >&2
        exit 1
    fi
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# --- originals ----------------------------------------------------------------
rm -rf "$HERE/originals"
mkdir -p "$HERE/originals/docs"
"$PY" - "$HERE/originals" <<'PY'
import os, struct, sys

out = sys.argv[1]


class Rng:
    """xorshift64: the same bytes on every machine and Python version."""
    def __init__(self, seed):
        self.s = seed

    def next(self):
        x = self.s
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        self.s = x
        return x

    def below(self, n):
        return self.next() % n


WORDS = ("the archive member stream packed window block table code length "
         "symbol literal match position distance header level checksum setup "
         "engine script language payload marker progress install file data "
         "of and a to in is for with from by that this each every one two "
         "three bytes bits tree node count size name date time read write").split()


def text(seed, size):
    r = Rng(seed)
    lines = []
    total = 0
    n = 1
    while total < size:
        words = [WORDS[r.below(len(WORDS))] for _ in range(4 + r.below(9))]
        line = "%04d %s." % (n, " ".join(words).capitalize())
        if r.below(7) == 0:
            line = "    " + line + " -- see line %d" % (1 + r.below(n))
        lines.append(line)
        total += len(line) + 1
        n += 1
    return ("\n".join(lines) + "\n").encode()[:size]


def binary(size):
    # Records of a made-up table: counters, a smooth curve, flags and a few
    # noisy bytes, then one of each byte value: all 256 literals occur.
    r = Rng(0x5EED)
    b = bytearray()
    i = 0
    while len(b) < size - 256:
        wave = int(20000 * (((i * 37) % 512) / 256.0 - 1.0) ** 3)
        b += struct.pack("<IhBB", 0x10000 + i * 12, wave, i & 0x0F, 0xFF if i % 5 else 0)
        b += bytes(r.below(16) for _ in range(4))
        i += 1
    b = b[:size - 256] + bytes(range(256))
    return bytes(b)


def repetitive():
    # Runs (distance 1, length 256), a repeated line, and an 8192-byte unit
    # repeated once, so the longest distance fits the window exactly.
    b = bytearray(b"=" * 6000 + b"\n")
    b += b"setup32 repeats itself; " * 600
    unit = text(99, 8192)
    b += unit + unit
    b += b"\0" * 3000
    return bytes(b)


def literal_heavy(size):
    # A de Bruijn sequence of order 3 over 21 letters: its period (9261)
    # exceeds the 8192-byte window, so no 3-byte string repeats within
    # reach and nearly every byte is a literal symbol. Every 1000 bytes a
    # copy of earlier bytes adds matches, so each block has both kinds.
    k, n = 21, 3
    a = [0] * k * n
    seq = []

    def db(t, p):
        if t > n:
            if n % p == 0:
                seq.extend(a[1:p + 1])
        else:
            a[t] = a[t - p]
            db(t + 1, p)
            for j in range(a[t - p] + 1, k):
                a[t] = j
                db(t + 1, t)

    db(1, 1)
    letters = b"abcdefghijklmnopqrstu"
    r = Rng(0xB10C)
    b = bytearray()
    i = 0
    while len(b) < size:
        if len(b) > 9000 and len(b) % 1000 < 1:
            dist = 100 + r.below(8000)
            length = 4 + r.below(40)
            for _ in range(length):
                b.append(b[-dist])
        b.append(letters[seq[i % len(seq)]])
        i += 1
    return bytes(b[:size])


files = {
    "text.txt": text(1, 20000),
    "binary.bin": binary(16384),
    "repeat.txt": repetitive(),
    "blocks.dat": literal_heavy(72000),
    "docs/notes.txt": text(2, 3000),
    "empty.txt": b"",
    "one.txt": b"Z",
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
find "$HERE/originals" -exec touch -h -d '2024-03-01 12:34:56' {} +

# --- pack with jlha, one archive per header level ------------------------------
pack() {   # level archive members...
    local level=$1 archive=$2
    shift 2
    rm -f "$WORK/$archive"
    # jlha exits 0 even when it could not write, so the result is checked below.
    (cd "$HERE/originals" && jlha "a${level}o5q" "$WORK/$archive" "$@" >"$WORK/jlha.log" 2>&1) || true
    if [ ! -s "$WORK/$archive" ]; then
        echo "make_fixtures.sh: jlha did not write $archive:" >&2
        cat "$WORK/jlha.log" >&2
        exit 1
    fi
    # The header level and member names must be what was asked for.
    "$PY" "$CONTAINER" list "$WORK/$archive" >"$WORK/$archive.list"
    local expect=("$@") i=0
    while read -r method lvl _packed _orig _crc name; do
        if [ "$lvl" != "$level" ] || [ "$name" != "${expect[$i]}" ]; then
            echo "make_fixtures.sh: $archive member $i is '$name' ($method, level $lvl)," \
                 "expected '${expect[$i]}' at level $level" >&2
            exit 1
        fi
        i=$((i + 1))
    done <"$WORK/$archive.list"
    [ "$i" = "${#expect[@]}" ] || { echo "make_fixtures.sh: $archive has $i members" >&2; exit 1; }
    # An independent decoder must give back every original.
    rm -rf "$WORK/check"
    mkdir "$WORK/check"
    lhasa tq "$WORK/$archive" || { echo "make_fixtures.sh: lhasa t failed on $archive" >&2; exit 1; }
    (cd "$WORK/check" && lhasa xq "$WORK/$archive")
    for m in "$@"; do
        cmp "$HERE/originals/$m" "$WORK/check/$m" ||
            { echo "make_fixtures.sh: lhasa gives back a different $m from $archive" >&2; exit 1; }
    done
}

pack 0 lh5_level0.lzh text.txt binary.bin empty.txt one.txt
pack 1 lh5_level1.lzh repeat.txt docs/notes.txt
pack 2 lh5_level2.lzh blocks.dat docs/notes.txt

for l in 0 1 2; do
    if ! grep -q '^-lh5- ' "$WORK/lh5_level$l.lzh.list"; then
        echo "make_fixtures.sh: jlha wrote no -lh5- member into lh5_level$l.lzh" >&2
        exit 1
    fi
done

# --- convert and install -------------------------------------------------------
for l in 0 1 2; do
    "$PY" "$CONTAINER" to-quarry --original-dir "$HERE/originals" \
        "$WORK/lh5_level$l.lzh" -o "$WORK/lh5_level$l.zolk"
    cp "$WORK/lh5_level$l.lzh" "$WORK/lh5_level$l.zolk" "$HERE/"
done

{
    echo "# Made by make_fixtures.sh with $(dpkg-query -W -f '${Package} ${Version}' jlha-utils 2>/dev/null || echo jlha)."
    echo "# originals/: sha256 and name"
    (cd "$HERE/originals" && find . -type f | sort | sed 's|^\./||' | xargs sha256sum)
    for l in 0 1 2; do
        echo "# lh5_level$l.lzh: method level packed original crc16 name"
        sed 's/^/#   /' "$WORK/lh5_level$l.lzh.list"
    done
    echo "# archives: sha256 and name"
    (cd "$HERE" && sha256sum lh5_level0.lzh lh5_level1.lzh lh5_level2.lzh \
        lh5_level0.zolk lh5_level1.zolk lh5_level2.zolk)
} >"$HERE/MANIFEST.txt"

echo "make_fixtures.sh: fixtures written to $HERE"
