#!/bin/bash
# What killed setups leave in TEMP, under Wine (leftovers_test.exe runs the
# setups, kills them and checks their directories). Planted here beside
# them, and checked after: a link to a folder of the user's, a file and
# folders whose names are not a run's; none may be touched.
#
#   leftovers.sh --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
# Exit status 0 passed, 1 failed, 77 skipped (no host quarry).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/case_common.sh"
start_case leftovers

printf '[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\nEnglish=English\r\n' >"$dir/files/install.ini"
cp "$bin/standin_engine.exe" "$dir/files/inst32.exe"
printf '[Texts]\r\nWelcome=Welcome\r\n' >"$dir/files/English.lng"
head -c 1000 /dev/urandom >"$dir/payload.bin"
"$quarry" pack -q --prefix '<Temp>\' -C "$dir/files" "$dir/setup.zolk" install.ini inst32.exe English.lng
"$quarry" make-setup -q --stub "$bin/setup32.exe" --archive "$dir/setup.zolk" --payload "$dir/payload.bin" \
  -o "$dir/setup.exe"
# An archive that takes a while to stage: a large member before the others.
head -c $((48 << 20)) /dev/urandom >"$dir/files/big.bin"
"$quarry" pack -q -m store --prefix '<Temp>\' -C "$dir/files" "$dir/big.zolk" big.bin install.ini inst32.exe English.lng
"$quarry" make-setup -q --force --stub "$bin/setup32.exe" --archive "$dir/big.zolk" --payload "$dir/payload.bin" \
  -o "$dir/big.exe"

temp=$dir/temp
mkdir -p "$temp" "$dir/outside"
echo keep >"$dir/outside/file"
ln -s "$dir/outside" "$temp/setup32-1111111111111111"
echo keep >"$temp/setup32-2222222222222222"
for d in setup32-33333333333333zz setup32-test; do
  mkdir "$temp/$d"
  echo keep >"$temp/$d/file"
done

status=0
"$here/run-under-wine.sh" --prefix "$prefix" --timeout 240 "$bin/leftovers_test.exe" \
  "$(winpath "$temp")" "$(winpath "$dir/record")" "$(winpath "$dir/setup.exe")" "$(winpath "$dir/big.exe")" \
  "$(winpath "$dir/setup.exe")" || status=$?
[ $status = 0 ] && ok "leftovers_test.exe" || fail "leftovers_test.exe ended $status"

[ -L "$temp/setup32-1111111111111111" ] && ok "the link is left" || fail "the link went"
[ "$(cat "$dir/outside/file" 2>/dev/null)" = keep ] && ok "the folder it points to is whole" \
  || fail "the linked folder's file went"
[ "$(cat "$temp/setup32-2222222222222222" 2>/dev/null)" = keep ] && ok "the file is left" || fail "the file went"
for d in setup32-33333333333333zz setup32-test; do
  [ "$(cat "$temp/$d/file" 2>/dev/null)" = keep ] && ok "$d is left" || fail "$d was touched"
done

[ $failures = 0 ] || { echo "$failures check(s) failed in $dir"; exit 1; }
