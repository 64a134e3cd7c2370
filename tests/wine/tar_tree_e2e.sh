#!/bin/bash
# A tar payload packed on this machine (the host's tar_tree_tool, beside its
# quarry) and expanded by the Windows build under Wine, as the stock engine
# installs it: every name arrives as it was (UTF-8 in the stream, UTF-16 at
# the system), with its size and time; links become copies of what they lead
# to; names Windows keeps for devices are refused, not sent to the device.
#
#   tar_tree_e2e.sh --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
# Exit status 0 passed, 1 failed, 77 skipped (no host quarry).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/case_common.sh"
host_tool="$(dirname "$quarry")/tar_tree_tool"
[ -x "$host_tool" ] || { echo "SKIP: no $host_tool (build it in the host build)"; exit 77; }
wine_run() { "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 "$@"; }

start_case tar-tree
src=$dir/files/src
long="$(printf 'D%.0s' $(seq 60))/$(printf 'n%.0s' $(seq 90)).txt"
mkdir -p "$src/bin" "$src/docs" "$src/data" "$src/Ελληνικά" "$src/empty" "$src/nested/empty/deeper" \
  "$src/$(dirname "$long")"
printf '#!/bin/sh\n' >"$src/bin/tool"; chmod 755 "$src/bin/tool"
printf 'private' >"$src/secret.key"; chmod 600 "$src/secret.key"
printf '# docs\n' >"$src/docs/readme.md"
head -c 5000 /dev/zero | tr '\0' a >"$src/data/a.bin"; ln "$src/data/a.bin" "$src/data/b.bin"
printf 'latin' >"$src/Zoë.txt"
printf 'japanese' >"$src/日本語.txt"
printf 'greek and cyrillic' >"$src/Ελληνικά/кириллица.txt"
printf 'blank' >"$src/with blank.txt"
printf 'dash' >"$src/-leading.txt"
: >"$src/zero.dat"
head -c 3145745 /dev/urandom >"$src/big.bin"
printf 'long' >"$src/$long"
ln -s docs "$src/link-to-dir"
ln -s bin/tool "$src/link-to-file"
find "$src" -exec touch -h -d @1600000000 {} +
"$host_tool" pack "$src" "$dir/files/p.tar"

# What Windows should show: the tree with every link replaced by a copy.
listing() { (cd "$1" && find -L . -mindepth 1 \( -type f -printf 'f %p %s %TY-%Tm-%Td %TH:%TM\n' \) -o \
  \( -type d -printf 'd %p\n' \) | sort); }
out=$dir/files/out
status=0
wine_run "$bin/tar_tree_tool.exe" expand "$(winpath "$dir/files/p.tar")" "$(winpath "$out")" \
  >"$dir/record/stdout.txt" 2>"$dir/record/stderr.txt" || status=$?
[ "$status" = 0 ] && ok "expanded under Wine" || fail "expand: status $status: $(cat "$dir/record/stderr.txt")"
if diff <(listing "$src") <(listing "$out") >"$dir/record/diff.txt"; then
  ok "every name, size and time arrived (links as copies)"
else
  fail "the trees differ:"; cat "$dir/record/diff.txt"
fi
cmp -s "$src/big.bin" "$out/big.bin" && ok "the large file's bytes" || fail "big.bin differs"

# Device names and a name that is no UTF-8: refused by name, nothing sent
# to the device, the rest written.
mkdir -p "$dir/files/dev/sub" "$dir/files/dev/nul"
for n in NUL.txt aux COM1.log CONOUT\$ sub/con.txt prn.txt lpt1 nul/x.txt fine.txt; do printf x >"$dir/files/dev/$n"; done
printf x >"$dir/files/dev/"$'bad\xff.txt'  # no UTF-8: it would arrive as U+FFFD, another name
"$host_tool" pack "$dir/files/dev" "$dir/files/dev.tar"
status=0
wine_run "$bin/tar_tree_tool.exe" expand "$(winpath "$dir/files/dev.tar")" "$(winpath "$dir/files/dev-out")" \
  >"$dir/record/dev.txt" 2>&1 || status=$?
refused=$(grep -c '^refused: .*a name Windows keeps for a device' "$dir/record/dev.txt" || true)
utf8=$(LC_ALL=C grep -ac '^refused: bad.*not UTF-8' "$dir/record/dev.txt" || true)
# nul (the folder) and its member are refused each.
[ "$status" = 0 ] && [ "$refused" = 9 ] && [ "$utf8" = 1 ] && ok "device names and a name that is no UTF-8 refused" \
  || fail "device names: status $status, $refused refused: $(cat "$dir/record/dev.txt")"
[ -f "$dir/files/dev-out/fine.txt" ] && ok "the other member is written" || fail "fine.txt missing"
exit $((failures > 0))
