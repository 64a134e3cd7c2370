#!/bin/sh
# Builds one libFuzzer target (clang, through CMake with SETUP32_FUZZ: ASan,
# UBSan, warnings as errors) in build-fuzz/ and runs it for a number of
# seconds on its seeds (fuzz/corpus/<target>) and past findings, keeping new
# inputs in build-fuzz/<target>-corpus and anything it finds in
# build-fuzz/findings/<target>/. Appends the run to fuzz/ledger.tsv:
#   date  target  seconds  executions  findings
# so that the time each target has run adds up across sessions.
# TARGET "all" builds and runs every target of CMakeLists.txt's FUZZ_TARGETS.
#
# usage: fuzz/run.sh TARGET SECONDS
set -eu
t=$1
seconds=$2
cd "$(dirname "$0")/.."
out=build-fuzz
if [ ! -f "$out/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSETUP32_FUZZ=ON -DSETUP32_SANITIZE=ON -DSETUP32_TESTS=OFF -DSETUP32_BENCH=OFF >/dev/null
fi
if [ "$t" = all ]; then
  cmake --build "$out"
  status=0
  for bin in "$out"/bin/*_fuzz; do
    "$0" "$(basename "$bin" _fuzz)" "$seconds" || status=1
  done
  exit $status
fi
cmake --build "$out" --target "${t}_fuzz"
bin="$out/bin/${t}_fuzz"
mkdir -p "$out/$t-corpus" "$out/findings/$t"

findings=fuzz/regressions/$t
[ "$t" = extract ] && findings=fuzz/extract-regressions
extra=
case $t in
  lh5|lzh) maxlen=70000 ;;
  payload) maxlen=8192 ;;
  tar) maxlen=16384 ;;
  # info's messages (one or more an input) would fill the log: libFuzzer
  # closes the target's standard error and keeps its own reports.
  info) maxlen=4096; extra=-close_fd_mask=2 ;;
  # The same for list, test and extract; a stored tar payload needs room.
  setup_read) maxlen=8192; extra=-close_fd_mask=2 ;;
  *) maxlen=4096 ;;
esac
log="$out/$t.log"
# libFuzzer exits non-zero on a finding; the ledger records the run either way.
set +e
"$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=$maxlen -print_final_stats=1 $extra \
  -artifact_prefix="$out/findings/$t/" "$out/$t-corpus" "fuzz/corpus/$t" "$findings" >"$log" 2>&1
rc=$?
set -e
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
found=$(find "$out/findings/$t" -type f | wc -l)
printf '%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$t" "$seconds" "${execs:-0}" "$found" >> fuzz/ledger.tsv
echo "$t: ${seconds}s, ${execs:-0} executions, $found findings (exit $rc; log $log)"
[ "$found" -eq 0 ]
