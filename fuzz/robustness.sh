#!/bin/sh
# Remakes docs/robustness.md from the fault sweep of the built setup32 and
# from the fuzz ledger (fuzz/ledger.tsv, added to by every `make fuzz`).
#
# usage: fuzz/robustness.sh BUILD_DIR
set -eu
build=${1:-build}
cd "$(dirname "$0")/.."
doc=docs/robustness.md
mkdir -p docs
sweep=$(mktemp)
log=$(mktemp)
trap 'rm -f "$sweep" "$log"' EXIT

# The fault sweep, its tally written by the test itself.
SETUP32_FAULT_REPORT=$sweep "$build/bin/setup32_fault_test" >"$log" 2>&1 ||
  echo "**The fault sweep failed: run $build/bin/setup32_fault_test.**" >> "$sweep"
leftovers=$(grep -c 'files left in TMPDIR' "$log" || true)

{
  echo "# Robustness of setup32"
  echo
  echo "Remade by \`make robustness\` on $(date -u +%Y-%m-%d) (commit $(git rev-parse --short HEAD 2>/dev/null || echo '?'))."
  echo
  echo "## Fuzzing"
  echo
  echo "Each target runs under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer"
  echo "(\`make fuzz FUZZ_SECONDS=N\`, or \`fuzz/run.sh TARGET SECONDS\` for one). Every run is"
  echo "added to \`fuzz/ledger.tsv\`; the totals below add up all sessions. Seeds are in"
  echo "\`fuzz/corpus/<target>/\`, findings kept as regression inputs in \`fuzz/regressions/<target>/\`"
  echo "(\`fuzz/extract-regressions/\` for extract); \`make test\` replays both through every target."
  echo
  echo "| Target | What it feeds | Runs | Time in all | Executions | Findings |"
  echo "|---|---|---|---|---|---|"
  for t in lh5 lzh extract archive stream payload myini; do
    case $t in
      lh5) what="LH5 decoder, arbitrary sizes, read sizes, progress stops" ;;
      lzh) what="adaptive LZH decoder, the same" ;;
      extract) what="archive expanded to files with quarry's policy, in a trap sandbox" ;;
      archive) what="archive scan, test run and expansion into a private directory, from memory" ;;
      stream) what="each decoder through ExpandStream, any declared size, progress stops" ;;
      payload) what="FindPayload and the seal check on arbitrary executables" ;;
      myini) what="TMyIniFile on arbitrary scripts" ;;
    esac
    awk -F'\t' -v t="$t" -v what="$what" '
      $2 == t { runs++; secs += $3; execs += $4; found += $5 }
      END { printf "| %s | %s | %d | %dh %02dm %02ds | %d | %d |\n", t, what, runs,
                   secs / 3600, (secs % 3600) / 60, secs % 60, execs, found }' fuzz/ledger.tsv 2>/dev/null
  done
  echo
  echo "A finding is fixed and its input kept in the target's regressions folder, where"
  echo "\`make test\` replays it. No target has found anything yet."
  echo
  echo "## Faults found and mended"
  echo
  echo "- A damaged member of a few dozen bytes declaring a 2 GiB \`UnpackedSize\` made the LZH"
  echo "  and LH5 decoders expand zero bits to the full size before the checksum refused it."
  echo "  A decoder now gets at most 16 bytes beyond its packed input; asking for more ends the"
  echo "  member with \`EPackedDataEnded\` (\`CodecDriver.EndedInputStopsTheDecoderEarly\`)."
  echo "- Found by the sweep: a \`Languages\` key holding a path (\`..\\\\..\\\\x\`) made setup32"
  echo "  write that language file outside its work directory and delete it there at the end,"
  echo "  taking a user's file of that name with it. Such keys are now passed over"
  echo "  (\`SetupFaults.LyingLengthsAndHostileNames\`)."
  echo "- Not a fault of the code but of the format, shown by the sweep: a stored member's"
  echo "  checksum is never tested, the byte sum misses swapped bytes, and nothing covers the"
  echo "  payload. Unsealed setups therefore run damaged members and hand on damaged payloads"
  echo "  (\"caught by neither\" below); the seal catches every one of these."
  echo
  echo "## Fault sweep"
  echo
  echo "\`tests/e2e/setup32_fault_test.cpp\` runs the built setup32 on damaged setups (made by"
  echo "quarry, LH5 members, once sealed and once with \`--no-seal\`) and on a hostile machine."
  echo "Every run is checked for the right message and exit status, no crash or hang, no engine"
  echo "run on damaged input from a sealed setup, and an empty TMPDIR afterwards."
  echo "Reproduce one run: \`$build/bin/setup32_fault_test\` (all), with \`--gtest_filter=*Damaged*\`"
  echo "for the damaged setups."
  echo
  cat "$sweep"
  echo "### Leftovers"
  echo
  echo "Runs that left files in TMPDIR: $leftovers."
  echo
  echo "### The machine and the engine"
  echo
  echo "Engine killed by a signal, exiting non-zero, missing; script or language member missing;"
  echo "an engine that leaves files behind; the disk full while staging and during extraction"
  echo "(RLIMIT_FSIZE); TMPDIR not writable (skipped when run as root); a huge PayloadLength;"
  echo "members named to leave the work directory. Each is a case of"
  echo "\`SetupFaults.HostAndEngineFailuresEndCleanly\` or \`SetupFaults.LyingLengthsAndHostileNames\`."
} > "$doc"
echo "wrote $doc"
