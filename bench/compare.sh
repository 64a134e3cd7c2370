#!/usr/bin/env bash
# Speed of our decoders and of our LH5 packer against the LHA tools, on the
# same data in one run:
#   LH5 decode  jlha packs the corpus (-lh5-), lzh_container.py to-quarry
#               turns the very same streams into our archive; `quarry test`
#               is timed against `bsdtar -xOf X >/dev/null`, `lhasa t X` and
#               `7z t X`.
#   LZH decode  jlha cannot write -lh1-, so our encoder (`quarry pack -m lzh`)
#               makes the streams; they are cut out of our archive and wrapped
#               as -lh1- members; `quarry test` against `lhasa t`.
#   LH5 pack    `quarry pack -m lh5` (default and --level 9) against
#               `jlha a` on the corpus: each file's packed size against
#               jlha's, and time ratios.
#   LH5 bits    each file's stream, ours at level 9 and jlha's, taken apart
#               by lh5_bits (headers, literals, lengths, positions, extra
#               bits) with the size of our parse under ideal coding (each
#               block's symbols at their entropy, headers free): a floor no
#               choice of codes for those blocks reaches.
# A summary closes the run.
# Times are medians over --runs runs (hyperfine, or plain repeated runs);
# ratios are peer time / our time (above 1: we are faster). Our peak resident
# memory comes from /usr/bin/time -f %M.
#
# usage: bench/compare.sh [--runs N] [--quick]
#   QUARRY=path   the quarry binary (default build/bin/quarry, built if missing)
#   CORPUS=dir    the corpus (default build-bench/corpus, made if missing)
#   --quick       a 4 MiB corpus of each kind instead of 32 MiB
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=5
QUICK=0
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        --quick) QUICK=1; shift ;;
        -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "compare.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
CONTAINER="$ROOT/tools/lha/lzh_container.py"

die() { echo "compare.sh: $*" >&2; exit 1; }

# --- tools ----------------------------------------------------------------------
command -v "$PY" >/dev/null || die "python3 is not installed (apt-get install python3)"
command -v jlha >/dev/null || die "jlha is not installed (apt-get install jlha-utils); it makes the -lh5- streams"
declare -A PEER_PKG=([lhasa]=lhasa [bsdtar]=libarchive-tools [7z]=p7zip-full)
PEERS=()
for t in bsdtar lhasa 7z; do
    if command -v "$t" >/dev/null; then PEERS+=("$t"); else
        echo "compare.sh: '$t' is not installed (apt-get install ${PEER_PKG[$t]}); it is left out" >&2
    fi
done
HAVE_HYPERFINE=0
if command -v hyperfine >/dev/null; then HAVE_HYPERFINE=1; else
    echo "compare.sh: hyperfine is not installed; timing with repeated runs" >&2
fi
HAVE_TIME=0
[ -x /usr/bin/time ] && HAVE_TIME=1

if [ -z "${QUARRY:-}" ]; then
    QUARRY="$ROOT/build/bin/quarry"
    if [ ! -x "$QUARRY" ]; then
        echo "compare.sh: building $QUARRY" >&2
        if [ -f "$ROOT/Makefile" ]; then
            make -C "$ROOT" build >&2
        else
            cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
            cmake --build "$ROOT/build" --target quarry >&2
        fi
    fi
fi
[ -x "$QUARRY" ] || die "no quarry binary at $QUARRY"

if [ -z "${CORPUS:-}" ]; then
    if [ "$QUICK" = 1 ]; then
        CORPUS="$ROOT/build-bench/corpus-quick"
        [ -f "$CORPUS/binary.dat" ] || CORPUS_MIB=4 "$ROOT/bench/make_corpus.sh" "$CORPUS" >&2
    else
        CORPUS="$ROOT/build-bench/corpus"
        [ -f "$CORPUS/binary.dat" ] || "$ROOT/bench/make_corpus.sh" "$CORPUS" >&2
    fi
fi
FILES=(text.dat binary.dat)
for f in "${FILES[@]}"; do [ -f "$CORPUS/$f" ] || die "corpus file $CORPUS/$f is missing"; done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# --- timing helpers ---------------------------------------------------------------
# median_seconds NAME COMMAND [PREPARE]: prints the median wall time of COMMAND
# (the median: the machine is shared, and a busy neighbour skews a mean).
median_seconds() {
    local name=$1 cmd=$2 prepare=${3:-true}
    if [ "$HAVE_HYPERFINE" = 1 ]; then
        hyperfine --style none --warmup 1 --runs "$RUNS" --prepare "$prepare" \
            --export-json "$WORK/$name.json" "$cmd" >/dev/null 2>"$WORK/$name.err" ||
            { cat "$WORK/$name.err" >&2; die "'$cmd' failed"; }
        "$PY" -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["median"])' \
            "$WORK/$name.json"
    else
        "$PY" - "$RUNS" "$cmd" "$prepare" <<'PY'
import statistics, subprocess, sys, time
runs, cmd, prepare = int(sys.argv[1]), sys.argv[2], sys.argv[3]
times = []
for i in range(runs + 1):              # the first run warms the caches
    subprocess.run(prepare, shell=True, check=True)
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
    if i:
        times.append(time.perf_counter() - t)
print("%.4f" % statistics.median(times))
PY
    fi
}

# peak_kib COMMAND: peak resident set of COMMAND in KiB.
peak_kib() {
    if [ "$HAVE_TIME" = 1 ]; then
        /usr/bin/time -f %M -o "$WORK/rss" sh -c "exec $1" >/dev/null 2>&1 || die "'$1' failed"
        tail -n1 "$WORK/rss"
    else
        "$PY" -c 'import resource,subprocess,sys
subprocess.run(sys.argv[1], shell=True, check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "exec $1"
    fi
}

# The summary printed at the end: one row per figure (what, value, target).
# A section adds its rows with summary_row; more figures are more rows.
SUMMARY=()
summary_row() { SUMMARY+=("$(printf '  %-44s %8s   %s' "$1" "$2" "${3:-}")"); }

# cut_members ARCHIVE PREFIX METHOD: writes each member's packed stream of
# our archive to PREFIX.<name>; every member must be packed with METHOD.
cut_members() {
    "$PY" - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = 21
while pos + 25 <= len(data):
    nlen, _date, _attr, usize, csize, method, _sum, _lock = struct.unpack_from("<hIhiiBIi", data, pos)
    name = data[pos + 25:pos + 25 + nlen].decode("latin-1")
    pos += 25 + nlen
    if method != int(sys.argv[3]):
        sys.exit("compare.sh: member %s is packed with method %d, not %s" % (name, method, sys.argv[3]))
    open("%s.%s" % (sys.argv[2], name), "wb").write(data[pos:pos + csize])
    pos += csize
PY
}

ratio() { "$PY" -c 'import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print("%.2f" % (a/b) if b else "n/a")' "$1" "$2"; }
mbps() { "$PY" -c 'import sys; print("%.1f" % (int(sys.argv[1])/1e6/float(sys.argv[2])))' "$1" "$2"; }

TOTAL=0
for f in "${FILES[@]}"; do TOTAL=$((TOTAL + $(stat -c %s "$CORPUS/$f"))); done
echo "corpus: $CORPUS (${FILES[*]}), $TOTAL bytes; quarry: $QUARRY; $RUNS runs each"
echo

# --- LH5: jlha's streams, decoded by everyone ----------------------------------------
LZH5="$WORK/lh5.lzh"
(cd "$CORPUS" && jlha a1o5q "$LZH5" "${FILES[@]}" >"$WORK/jlha.log" 2>&1) || true
[ -s "$LZH5" ] || { cat "$WORK/jlha.log" >&2; die "jlha did not write $LZH5"; }
"$PY" "$CONTAINER" list "$LZH5" >"$WORK/lh5.list"
if grep -qv '^-lh5- ' "$WORK/lh5.list"; then
    echo "compare.sh: note: jlha stored some members without -lh5-:" >&2
    cat "$WORK/lh5.list" >&2
fi
"$PY" "$CONTAINER" to-quarry --original-dir "$CORPUS" "$LZH5" -o "$WORK/lh5.zolk"
"$QUARRY" test "$WORK/lh5.zolk" >/dev/null || die "quarry test failed on the converted jlha archive"

echo "== LH5 decode (jlha -lh5- streams, $(stat -c %s "$WORK/lh5.zolk") bytes packed)"
OURS=$(median_seconds q5 "'$QUARRY' test '$WORK/lh5.zolk' >/dev/null")
printf '  %-34s %8.3f s  %7s MB/s\n' "quarry test X.zolk" "$OURS" "$(mbps "$TOTAL" "$OURS")"
for peer in "${PEERS[@]}"; do
    case $peer in
        bsdtar) label="bsdtar -xOf X.lzh >/dev/null" ;;
        lhasa) label="lhasa t X.lzh" ;;
        7z) label="7z t X.lzh" ;;
    esac
    q="'"
    cmd="${label//X.lzh/$q$LZH5$q}"
    [ "$peer" = bsdtar ] || cmd="$cmd >/dev/null"
    t=$(median_seconds "p5-$peer" "$cmd")
    r=$(ratio "$t" "$OURS")
    printf '  %-34s %8.3f s  %7s MB/s  peer/ours %s\n' "$label" "$t" "$(mbps "$TOTAL" "$t")" "$r"
    summary_row "LH5 decode, $peer time / quarry time" "$r" "$([ "$peer" = bsdtar ] && echo 'target >= 3.0 against the fastest peer')"
done
PEAK=$(peak_kib "'$QUARRY' test '$WORK/lh5.zolk'")
echo "  quarry test peak resident memory: $PEAK KiB"
summary_row "LH5 decode, quarry peak memory (KiB)" "$PEAK" "target < 4096"
echo

# --- LZH: our encoder's streams as -lh1- members --------------------------------------
echo "== LZH decode (our -m lzh streams wrapped as -lh1-)"
"$QUARRY" pack -m lzh -C "$CORPUS" "$WORK/lzh.zolk" "${FILES[@]}" >/dev/null ||
    die "quarry pack -m lzh failed"
# Cut each member's stream out of our archive and wrap it as -lh1-.
cut_members "$WORK/lzh.zolk" "$WORK/lzh" 2
LZH1="$WORK/lh1.lzh"
: >"$LZH1.parts"
for f in "${FILES[@]}"; do
    "$PY" "$CONTAINER" wrap --method lh1 --level 1 --name "$f" --original "$CORPUS/$f" \
        --packed "$WORK/lzh.$f" -o "$WORK/lh1.$f.lzh"
    # One archive of all members: each wrapped file ends with the 0 end mark.
    head -c -1 "$WORK/lh1.$f.lzh" >>"$LZH1.parts"
done
printf '\0' >>"$LZH1.parts"
mv "$LZH1.parts" "$LZH1"
if command -v lhasa >/dev/null; then
    lhasa t "$LZH1" >/dev/null || die "lhasa cannot decode our -lh1- streams"
fi
OURS=$(median_seconds q1 "'$QUARRY' test '$WORK/lzh.zolk' >/dev/null")
printf '  %-34s %8.3f s  %7s MB/s\n' "quarry test X.zolk" "$OURS" "$(mbps "$TOTAL" "$OURS")"
if command -v lhasa >/dev/null; then
    t=$(median_seconds p1 "lhasa t '$LZH1' >/dev/null")
    r=$(ratio "$t" "$OURS")
    printf '  %-34s %8.3f s  %7s MB/s  peer/ours %s\n' "lhasa t X.lzh" "$t" "$(mbps "$TOTAL" "$t")" "$r"
    summary_row "LZH decode, lhasa time / quarry time" "$r" "target >= 2.5"
fi
echo "  quarry test peak resident memory: $(peak_kib "'$QUARRY' test '$WORK/lzh.zolk'") KiB"
echo

# --- LH5 packing ------------------------------------------------------------------------
echo "== LH5 pack"
PRUNS=$(( RUNS < 3 ? RUNS : 3 ))   # packing is slow; a few runs do
SAVED_RUNS=$RUNS
RUNS=$PRUNS
OURS=$(median_seconds pack-q "'$QUARRY' pack -m lh5 -C '$CORPUS' '$WORK/pack.zolk' ${FILES[*]} >/dev/null")
OURS9=$(median_seconds pack-q9 "'$QUARRY' pack -m lh5 --level 9 -C '$CORPUS' '$WORK/pack9.zolk' ${FILES[*]} >/dev/null")
JT=$(median_seconds pack-j "cd '$CORPUS' && jlha a1o5q '$WORK/pack.lzh' ${FILES[*]} >/dev/null 2>&1" \
    "rm -f '$WORK/pack.lzh'")
RUNS=$SAVED_RUNS
OURSIZE=$(stat -c %s "$WORK/pack.zolk")
OURSIZE9=$(stat -c %s "$WORK/pack9.zolk")
JSIZE=$(stat -c %s "$WORK/pack.lzh")
printf '  %-34s %8.3f s  %10d bytes\n' "quarry pack -m lh5" "$OURS" "$OURSIZE"
printf '  %-34s %8.3f s  %10d bytes\n' "quarry pack -m lh5 --level 9" "$OURS9" "$OURSIZE9"
printf '  %-34s %8.3f s  %10d bytes\n' "jlha a1o5" "$JT" "$JSIZE"
# Each corpus file's packed size (the member's stream, no headers).
member_size() {  # ARCHIVE NAME: packed bytes of member NAME
    case $1 in
        *.zolk) "$QUARRY" list "$1" | awk -v n="$2" '$NF == n { print $3 }' ;;
        *) "$PY" "$CONTAINER" list "$1" | awk -v n="$2" '$NF == n { print $3 }' ;;
    esac
}
for f in "${FILES[@]}"; do
    o=$(member_size "$WORK/pack.zolk" "$f")
    o9=$(member_size "$WORK/pack9.zolk" "$f")
    j=$(member_size "$WORK/pack.lzh" "$f")
    r=$("$PY" -c "print('%.3f' % ($o / $j))")
    r9=$("$PY" -c "print('%.3f' % ($o9 / $j))")
    printf '  %-10s ours %10d  level 9 %10d  jlha %10d   ours/jlha %s  level 9/jlha %s\n' \
        "$f" "$o" "$o9" "$j" "$r" "$r9"
    summary_row "LH5 pack, quarry size / jlha size, $f" "$r" "level 9: $r9 (target <= 0.95 at the default or at level 9)"
done
echo "  time jlha/ours: $(ratio "$JT" "$OURS") (level 9: $(ratio "$JT" "$OURS9"))"
echo "  (jlha's time includes starting the Java VM; archive sizes include the headers)"
summary_row "LH5 pack, jlha time / quarry time" "$(ratio "$JT" "$OURS")" "level 9: $(ratio "$JT" "$OURS9") (target >= 1 at the default)"


# --- where the bits go ------------------------------------------------------------------
# Each file's stream, ours at level 9 and jlha's, taken apart by lh5_bits;
# its last line is the floor for that parse and those blocks: each block's
# symbols at their entropy, headers free.
LH5_BITS=${LH5_BITS:-$(dirname "$QUARRY")/lh5_bits}
if [ -x "$LH5_BITS" ]; then
    echo
    echo "== LH5 where the bits go (level 9 and jlha)"
    "$PY" "$CONTAINER" extract "$WORK/pack.lzh" "$WORK/jlha-streams" >/dev/null
    cut_members "$WORK/pack9.zolk" "$WORK/ours9" 4
    for f in "${FILES[@]}"; do
        size=$(stat -c %s "$CORPUS/$f")
        j=$("$PY" -c 'import glob, json, sys
for p in glob.glob(sys.argv[1] + "/*.json"):
    m = json.load(open(p))
    if m["name"] == sys.argv[2]: print(p[:-5] + ".packed")' "$WORK/jlha-streams" "$f")
        echo "  -- $f, quarry --level 9"
        "$LH5_BITS" "$WORK/ours9.$f" "$size" | tee "$WORK/bits.$f" | sed 1d
        echo "  -- $f, jlha"
        "$LH5_BITS" "$j" "$size" | sed 1d
        ideal=$(awk '/ideal coding/ { print $(NF-5) }' "$WORK/bits.$f")
        jsize=$(stat -c %s "$j")
        summary_row "LH5 level 9 entropy floor / jlha, $f" "$("$PY" -c "print('%.3f' % ($ideal / $jsize))")" \
            "level 9's blocks at their entropy, headers free"
    done
else
    echo "compare.sh: no $LH5_BITS (cmake --build build --target lh5_bits); the bits are not taken apart" >&2
fi

echo
echo "== Summary (ratios above 1: quarry is faster; sizes: below 1, quarry is smaller)"
printf '%s\n' "${SUMMARY[@]}"
