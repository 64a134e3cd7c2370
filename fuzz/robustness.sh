#!/bin/sh
# Remakes docs/robustness.md from the fault sweep of the built setup32 and
# from the fuzz ledger (fuzz/ledger.tsv, added to by every `make fuzz`).
#
# With the x86_64 Windows build's directory as well, the Windows setup's
# sweep under Wine is added (build/bin/wine_fault_sweep drives it).
#
# usage: fuzz/robustness.sh BUILD_DIR [WIN64_BUILD_DIR]
set -eu
build=${1:-build}
win64=${2:-}
cd "$(dirname "$0")/.."
doc=docs/robustness.md
mkdir -p docs
sweep=$(mktemp)
log=$(mktemp)
wine=$(mktemp)
winelog=$(mktemp)
trap 'rm -f "$sweep" "$log" "$wine" "$winelog"' EXIT

# The fault sweep, its tally written by the test itself.
SETUP32_FAULT_REPORT=$sweep "$build/bin/setup32_fault_test" >"$log" 2>&1 ||
  echo "**The fault sweep failed: run $build/bin/setup32_fault_test.**" >> "$sweep"
leftovers=$(grep -c 'files left in TMPDIR' "$log" || true)

if [ -n "$win64" ] && [ -f "$win64/bin/setup32.exe" ]; then
  SETUP32_FAULT_REPORT=$wine "$build/bin/wine_fault_sweep" --bin "$win64/bin" --quarry "$build/bin/quarry" \
    --runner tests/wine/run-under-wine.sh --prefix "$win64/wineprefix" --work "$win64/wine-faults" \
    >"$winelog" 2>&1 || echo "**The sweep under Wine failed: see the command below.**" >> "$wine"
else
  echo "Not run this time: no x86_64 Windows build was given." > "$wine"
fi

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
  for t in lh5 lzh extract archive stream payload myini tar solid handoff handoff_arguments image_end \
           setup_checks info pe_manifest; do
    case $t in
      lh5) what="LH5 decoder, arbitrary sizes, read sizes, progress stops" ;;
      lzh) what="adaptive LZH decoder, the same" ;;
      extract) what="archive expanded to files under the extraction rule, in a trap sandbox" ;;
      archive) what="archive scan, test run and expansion into a private directory, from memory" ;;
      stream) what="each decoder through ExpandStream, any declared size, progress stops" ;;
      payload) what="FindPayload and the seal check on arbitrary executables" ;;
      myini) what="TMyIniFile on arbitrary scripts" ;;
      tar) what="the tar reader on arbitrary streams, read through" ;;
      solid) what="the zstd, xz and stored payload decoders, with their checks" ;;
      handoff) what="a hand-off file: its reading, the engine's INI text, the payload test in a sealed setup" ;;
      handoff_arguments) what="the [Arguments] escaping: decode(encode(x)) = x, any text decoded" ;;
      image_end) what="where an ELF or PE image ends: memory and both file streams must agree" ;;
      setup_checks) what="quarry's checks of a stub, its engine and install.ini's languages" ;;
      info) what="the whole of quarry info; status 0 only for a whole block whose seal is not bad" ;;
      pe_manifest) what="a Windows manifest's execution level read and rewritten in place" ;;
    esac
    awk -F'\t' -v t="$t" -v what="$what" '
      $2 == t { runs++; secs += $3; execs += $4; found += $5 }
      END { printf "| %s | %s | %d | %dh %02dm %02ds | %d | %d |\n", t, what, runs,
                   secs / 3600, (secs % 3600) / 60, secs % 60, execs, found }' fuzz/ledger.tsv 2>/dev/null
  done
  echo
  echo "Times are wall-clock. The runs shared their machine with builds, tests and each other,"
  echo "two or three at a time, so the executions show the work each got."
  echo
  echo "A finding is fixed and its input kept in the target's regressions folder, where"
  echo "\`make test\` replays it."
  echo
  echo "## Faults found and mended"
  echo
  echo "- A damaged member of a few dozen bytes declaring a 2 GiB \`UnpackedSize\` made the LZH"
  echo "  and LH5 decoders expand zero bits to the full size before the checksum refused it."
  echo "  A decoder now gets at most 16 bytes beyond its packed input; asking for more ends the"
  echo "  member with \`EPackedDataEnded\` (\`CodecDriver.EndedInputStopsTheDecoderEarly\`)."
  echo "- Found by the handoff target: \`Start + Size\` of a hand-off file overflowed in the"
  echo "  engine's bounds check, and a Release engine then read the payload from offset 0. The"
  echo "  check no longer adds (\`StockEngine.RefusesWithAMessageAndRunsNothing\`)."
  echo "- Found by the image_end target: an ELF header naming a far section-header offset gave a"
  echo "  seek error on the tools' file stream where the other streams gave no image; reads no"
  echo "  longer seek outside the stream"
  echo "  (\`ImageEnd.HeadersNamingOffsetsNoFileReachesGiveNoImageOnEveryStream\`)."
  echo "- Found by the sweep: a \`Languages\` key holding a path (\`..\\\\..\\\\x\`) made setup32"
  echo "  write that language file outside its work directory and delete it there at the end,"
  echo "  taking a user's file of that name with it. Such keys are now passed over"
  echo "  (\`SetupFaults.LyingLengthsAndHostileNames\`)."
  echo "- Found by the sweep under Wine: an engine that crashed left the run's work directory in"
  echo "  %TEMP%, because the system's crash report still held inst32.exe open when setup32"
  echo "  deleted it. The Windows removal now tries again for a few seconds while the directory"
  echo "  stands (\`WineFaults.TheWindowsSetupUnderWine\`, the access violation case)."
  echo "- Found with a small tmpfs: \"Unable to write to %s\" named the hand-off file in the"
  echo "  core's internal form (\`\\\\tmp\\\\...\`) on Linux; it now names the native path."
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
  echo "(RLIMIT_FSIZE, and TMPDIR on a small tmpfs above); TMPDIR read-only (a read-only tmpfs,"
  echo "which stops root too); a huge PayloadLength; members named to leave the work directory."
  echo "Each is a case of \`SetupFaults.HostAndEngineFailuresEndCleanly\`,"
  echo "\`SetupFaults.SmallAndReadOnlyTmpfs\` (skipped where no tmpfs can be mounted) or"
  echo "\`SetupFaults.LyingLengthsAndHostileNames\`."
  echo
  echo "## The Windows setup under Wine"
  echo
  echo "\`tests/wine/wine_fault_sweep.cpp\` runs the x86_64 setup32.exe under Wine on the same damaged"
  echo "setups (its own stub, the stand-in engine as inst32.exe), and on failing, crashing and missing"
  echo "engines, missing members, a TEMP that does not exist, a huge PayloadLength and hostile member"
  echo "names, all in one Wine session (\`wine_driver.exe --sweep\`, which answers every box and ends"
  echo "a run after 60 s). Each run is checked for the right box and exit status, no hang, no engine"
  echo "run from a damaged sealed setup, and nothing left in the temporary directory. A full disk is"
  echo "not tried under Wine (no file size limit reaches its writes); the Linux runs above cover it."
  echo "Reproduce: \`make build build-win64\`, then"
  echo "\`ctest --test-dir build-win64 -R wine_fault_sweep --output-on-failure\`."
  echo
  cat "$wine"
} > "$doc"
echo "wrote $doc"
