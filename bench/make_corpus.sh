#!/usr/bin/env bash
# Makes the benchmark corpus: about 64 MB taken from files on this machine,
#   text.dat    32 MiB of source text (/usr/include, then /usr/share/perl)
#   binary.dat  32 MiB of binaries (/usr/lib/x86_64-linux-gnu/*.so*, then /usr/bin/*)
# Each is the concatenation of the regular files of its sources in sorted
# order (byte order, LC_ALL=C), at most 1 MiB of each file so that one huge
# library does not make up the whole half, cut at the cap; every run on the
# same machine gives the same bytes. corpus.txt lists what went in.
#
# usage: bench/make_corpus.sh [OUTDIR]     (default: build-bench/corpus)
# Set CORPUS_MIB to change the size of each half (default 32).
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-bench/corpus}
CAP=$(( ${CORPUS_MIB:-32} * 1024 * 1024 ))

mkdir -p "$OUT"

PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

# Writes the first CAP bytes of the concatenation of (the first MiB of) the
# files listed in $2 (one per line) to $1, and the sizes and names of the files used to $1.files.
concat_capped() {
    "$PY" - "$1" "$2" "$CAP" <<'PY'
import os, stat, sys
out, listing, cap = sys.argv[1], sys.argv[2], int(sys.argv[3])
used = []
total = 0
with open(out + ".tmp", "wb") as dst:
    for line in open(listing, "rb"):
        path = line.rstrip(b"\n")
        try:
            st = os.lstat(path)
            if not stat.S_ISREG(st.st_mode) or st.st_size == 0:
                continue
            with open(path, "rb") as src:
                data = src.read(min(cap - total, 1 << 20))
        except OSError:
            continue
        dst.write(data)
        used.append(b"%d %s\n" % (len(data), path))
        total += len(data)
        if total >= cap:
            break
if total < cap:
    os.unlink(out + ".tmp")
    sys.exit("make_corpus.sh: only %d bytes found for %s, wanted %d" % (total, os.path.basename(out), cap))
os.replace(out + ".tmp", out)
with open(out + ".files", "wb") as f:
    f.writelines(used)
PY
}

text_sources() {
    for d in /usr/include /usr/share/perl /usr/share/perl5 /usr/share/doc; do
        [ -d "$d" ] && find "$d" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.pm' \
            -o -name '*.pl' -o -name '*.pod' -o -name '*.txt' -o -name '*.c' \) | sort
    done
}

binary_sources() {
    [ -d /usr/lib/x86_64-linux-gnu ] &&
        find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' | sort
    find /usr/bin -maxdepth 1 -type f | sort
}

# The listings are made in full before any file is read, so no pipe is cut
# short and the order does not depend on when reading stops.
text_sources >"$OUT/text.list"
binary_sources >"$OUT/binary.list"
concat_capped "$OUT/text.dat" "$OUT/text.list"
concat_capped "$OUT/binary.dat" "$OUT/binary.list"
rm -f "$OUT/text.list" "$OUT/binary.list"

{
    echo "# setup32 benchmark corpus (bench/make_corpus.sh)"
    (cd "$OUT" && sha256sum text.dat binary.dat)
    echo "# text.dat: $(wc -l <"$OUT/text.dat.files") files from $(head -n1 "$OUT/text.dat.files" | cut -d' ' -f2-) on"
    echo "# binary.dat: $(wc -l <"$OUT/binary.dat.files") files from $(head -n1 "$OUT/binary.dat.files" | cut -d' ' -f2-) on"
} >"$OUT/corpus.txt"
cat "$OUT/corpus.txt"
