#!/usr/bin/env bash
# Packing a tree of many files: `quarry pack -m lh5` against `jlha a` (LH5
# too) and `tar czf`, on the same tree in one run, and a tree of 100,000
# tiny files (`quarry pack` with lh5 and stored).
#   source tree   TREE (default /usr/include): headers, thousands of files
#   tiny files    TINY_FILES files of 62 bytes in directories of 1000
#                 (default 100000), made once in build-bench/tiny-N
# Each line: the median wall time over --runs runs (default 3), the median
# CPU time (user + system: on a busy shared machine the steadier figure),
# the archive's size, and peer/ours for both times (above 1: we are faster).
#
# usage: bench/pack_tree.sh [--runs N]
#   QUARRY=path   the quarry binary (default build/bin/quarry)
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=3
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "pack_tree.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
die() { echo "pack_tree.sh: $*" >&2; exit 1; }

QUARRY=${QUARRY:-$ROOT/build/bin/quarry}
[ -x "$QUARRY" ] || die "no quarry binary at $QUARRY (make build)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (apt-get install time)"
HAVE_JLHA=1
command -v jlha >/dev/null || { HAVE_JLHA=0; echo "pack_tree.sh: jlha is not installed (apt-get install jlha-utils); it is left out" >&2; }
TREE=${TREE:-/usr/include}
[ -d "$TREE" ] || die "no tree at $TREE"
TINY_FILES=${TINY_FILES:-100000}

TINY="$ROOT/build-bench/tiny-$TINY_FILES"
if [ ! -f "$TINY/.complete" ]; then
    echo "making $TINY_FILES files of 62 bytes in $TINY" >&2
    rm -rf "$TINY"
    mkdir -p "$TINY"
    python3 - "$TINY" "$TINY_FILES" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    d = os.path.join(root, "d%03d" % (n // 1000))
    if n % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    line = b"file %06d of the tiny tree: some words, digits %06d\n" % (n, n * 7919 % 1000000)
    with open(os.path.join(d, "f%04d.txt" % (n % 1000)), "wb") as f:
        f.write((line * 2)[:62])
PY
    touch "$TINY/.complete"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# measure NAME OUTPUT COMMAND: runs COMMAND --runs times (OUTPUT removed
# before each run); prints "wall cpu size" (medians, seconds; bytes).
measure() {
    local name=$1 out=$2 cmd=$3 i
    : >"$WORK/$name.times"
    for ((i = 0; i < RUNS; i++)); do
        rm -f "$out"
        /usr/bin/time -f '%e %U %S' -o "$WORK/$name.t" sh -c "$cmd" >/dev/null 2>"$WORK/$name.err" ||
            { cat "$WORK/$name.err" >&2; die "'$cmd' failed"; }
        tail -n1 "$WORK/$name.t" >>"$WORK/$name.times"
    done
    python3 - "$WORK/$name.times" "$(stat -c %s "$out")" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
wall = statistics.median(r[0] for r in rows)
cpu = statistics.median(r[1] + r[2] for r in rows)
print("%.3f %.3f %s" % (wall, cpu, sys.argv[2]))
PY
}

# line LABEL "wall cpu size" [OURS "wall cpu size"]
line() {
    local label=$1 w c s
    read -r w c s <<<"$2"
    if [ $# -ge 3 ]; then
        local ow oc os
        read -r ow oc os <<<"$3"
        printf '  %-30s %8.3f s %8.3f s cpu %11d bytes  peer/ours %s (cpu %s)\n' "$label" "$w" "$c" "$s" \
            "$(python3 -c "print('%.2f' % ($w / $ow))")" "$(python3 -c "print('%.2f' % ($c / $oc))")"
    else
        printf '  %-30s %8.3f s %8.3f s cpu %11d bytes\n' "$label" "$w" "$c" "$s"
    fi
}

FILES=$(find "$TREE" -type f | wc -l)
echo "== pack a source tree: $TREE ($FILES files, $(du -sb "$TREE" | cut -f1) bytes); $RUNS runs each"
parent=$(dirname "$TREE")
base=$(basename "$TREE")
OURS=$(measure q "$WORK/t.zolk" "'$QUARRY' pack -m lh5 -C '$parent' '$WORK/t.zolk' '$base'")
line "quarry pack -m lh5" "$OURS"
if [ "$HAVE_JLHA" = 1 ]; then
    J=$(measure j "$WORK/t.lzh" "cd '$parent' && jlha a1o5q '$WORK/t.lzh' '$base'")
    line "jlha a1o5q" "$J" "$OURS"
fi
T=$(measure tar "$WORK/t.tgz" "tar czf '$WORK/t.tgz' -C '$parent' '$base'")
line "tar czf" "$T" "$OURS"
echo

echo "== pack $TINY_FILES files of 62 bytes; $RUNS runs each"
parent=$(dirname "$TINY")
base=$(basename "$TINY")
OURS=$(measure q5 "$WORK/s.zolk" "'$QUARRY' pack -m lh5 -C '$parent' '$WORK/s.zolk' '$base'")
line "quarry pack -m lh5" "$OURS"
S=$(measure q0 "$WORK/s0.zolk" "'$QUARRY' pack -m store -C '$parent' '$WORK/s0.zolk' '$base'")
line "quarry pack -m store" "$S" "$OURS"
T=$(measure tar2 "$WORK/s.tgz" "tar czf '$WORK/s.tgz' -C '$parent' '$base'")
line "tar czf" "$T" "$OURS"
