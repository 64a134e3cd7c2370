#!/usr/bin/env bash
# The demo's Windows setup: the same files as demo/run.sh, the x86_64 Windows
# stub (build-win64) and the Windows demo engine, run under Wine.
#   1. packs the setup archive with the Windows engine as inst32.exe, and the
#      payload;
#   2. appends both to setup32.exe with quarry make-setup;
#   3. runs the setup under Wine on a private X display (a message box, if
#      one comes up, is answered and shown here); a request to end the
#      session is only written down (SETUP32_TEST_SESSION_RECORD);
#   4. shows that the Windows temporary directory holds nothing of the run.
# Usage: demo/run-windows.sh [BUILD_DIR] [WIN64_BUILD_DIR]  (default: build build-win64)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/.."
bin="$(cd "${1:-$root/build}" && pwd)/bin"
win="$(cd "${2:-$root/build-win64}" && pwd)"
winbin="$win/bin"
for tool in "$bin/quarry" "$winbin/setup32.exe" "$winbin/demo_engine.exe" "$winbin/wine_driver.exe"; do
    [ -f "$tool" ] || { echo "demo: $tool has not been built" >&2; exit 1; }
done
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

out="$here/out-windows"
rm -rf "$out"
mkdir -p "$out/archive"
cp "$here"/files/{install.ini,readme.txt,english.lng,deutsch.lng} "$out/archive/"
cp "$winbin/demo_engine.exe" "$out/archive/inst32.exe"

echo "== quarry pack: the setup archive, with the Windows engine as inst32.exe"
"$bin/quarry" pack --prefix '<Temp>\' -C "$out/archive" "$out/setup.zolk" \
    install.ini inst32.exe readme.txt english.lng deutsch.lng 2>/dev/null
"$bin/quarry" pack -C "$here/payload" "$out/payload.zolk" bin doc data 2>/dev/null
echo "== quarry make-setup: setup32.exe (x86_64) + block"
"$bin/quarry" make-setup --stub "$winbin/setup32.exe" --archive "$out/setup.zolk" \
    --payload "$out/payload.zolk" -o "$out/demo-setup.exe"
"$bin/quarry" info "$out/demo-setup.exe" | sed -n 1,5p
echo
prefix="$win/wineprefix"
echo "== running demo/out-windows/demo-setup.exe under Wine (prefix $prefix)"
status=0
INST32_TARGET="$(winpath "$out/installed")" SETUP32_TEST_SESSION_RECORD="$(winpath "$out/session.txt")" \
    "$root/tests/wine/run-under-wine.sh" --prefix "$prefix" --timeout 120 \
    "$winbin/wine_driver.exe" "$(winpath "$out/boxes.txt")" "$(winpath "$out/demo-setup.exe")" || status=$?
echo "setup32.exe ended with status $status"
[ -s "$out/boxes.txt" ] && echo "message boxes answered: $(cat "$out/boxes.txt")"
[ -s "$out/session.txt" ] && echo "the setup asked to end the session (recorded only): $(cat "$out/session.txt")"
echo
echo "== the Windows temporary directory afterwards"
left=$(find "$prefix"/drive_c/users/*/Temp -maxdepth 1 \( -name 'setup32-*' -o -name 'ZJW*' \) 2>/dev/null || true)
if [ -n "$left" ]; then
    echo "left behind: $left"
    exit 1
fi
echo "nothing of the run is left in $(echo "$prefix"/drive_c/users/*/Temp)"
echo
echo "== installed"
(cd "$out/installed" && find . -type f | sort)
exit "$status"
