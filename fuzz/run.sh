#!/bin/sh
# Builds one libFuzzer target (clang) into build-fuzz/ and runs it for a
# number of seconds on its seeds (fuzz/corpus/<target>) and past findings,
# keeping new inputs in build-fuzz/<target>-corpus and anything it finds in
# build-fuzz/findings/<target>/. Appends the run to fuzz/ledger.tsv:
#   date  target  seconds  executions  findings
# so that the time each target has run adds up across sessions.
#
# usage: fuzz/run.sh TARGET SECONDS [JOBS]
set -eu
t=$1
seconds=$2
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out/$t-corpus" "$out/findings/$t"

flags="-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I."
lib="$out/libfuzzcore.a"
stale() { [ ! -e "$1" ] || [ -n "$(find fuzz format archive codecs bootstrap platform tools/quarry tests/support \
  -name '*.[ch]*' -newer "$1" | head -1)" ]; }
# The sources every target links, built once with the fuzzer's coverage.
if stale "$lib"; then
  rm -rf "$out/obj" && mkdir -p "$out/obj"
  for f in format/*.cpp archive/*.cpp codecs/*.cpp bootstrap/*.cpp platform/*.cpp platform/posix/*.cpp \
           fuzz/extract_sandbox.cpp tools/quarry/extract_policy.cpp; do
    # shellcheck disable=SC2086
    clang++ $flags -fsanitize=fuzzer-no-link -c "$f" -o "$out/obj/$(echo "$f" | tr / _).o"
  done
  rm -f "$lib" && ar rcs "$lib" "$out"/obj/*.o
fi
bin="$out/${t}_fuzz"
if stale "$bin"; then
  # shellcheck disable=SC2086
  clang++ $flags -fsanitize=fuzzer "fuzz/${t}_fuzz.cpp" "$lib" -lz -o "$bin"
fi

findings=fuzz/regressions/$t
[ "$t" = extract ] && findings=fuzz/extract-regressions
case $t in
  lh5|lzh) maxlen=70000 ;;
  payload) maxlen=8192 ;;
  *) maxlen=4096 ;;
esac
log="$out/$t.log"
# libFuzzer exits non-zero on a finding; the ledger records the run either way.
set +e
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=$maxlen -print_final_stats=1 \
  -artifact_prefix="$out/findings/$t/" "$out/$t-corpus" "fuzz/corpus/$t" "$findings" >"$log" 2>&1
rc=$?
set -e
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
found=$(find "$out/findings/$t" -type f | wc -l)
printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$t" "$seconds" "${execs:-0}" "$found" >> fuzz/ledger.tsv
echo "$t: ${seconds}s, ${execs:-0} executions, $found findings (exit $rc; log $log)"
[ "$found" -eq 0 ]
