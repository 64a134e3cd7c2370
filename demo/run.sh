#!/usr/bin/env bash
# The built-in demo: pack the demo files into a setup archive with the
# names the bootstrapper asks for, then list, test and extract it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
quarry="${1:-$here/../build/bin/quarry}"
out="$here/out"
rm -rf "$out"
mkdir -p "$out"

echo "== quarry pack -m lh5 --prefix '<Temp>\\' (the names the bootstrapper asks for)"
"$quarry" pack -m lh5 --prefix '<Temp>\' -C "$here/files" "$out/setup.zolk" \
    install.ini inst32.exe readme.txt english.lng deutsch.lng
echo
echo "== quarry list"
"$quarry" list "$out/setup.zolk"
echo
echo "== quarry test"
"$quarry" test "$out/setup.zolk"
echo
echo "== quarry extract -C $out/extracted"
"$quarry" extract -C "$out/extracted" "$out/setup.zolk"
for f in install.ini inst32.exe readme.txt english.lng deutsch.lng; do
    cmp "$here/files/$f" "$out/extracted/<Temp>/$f"
done
echo "all five members extracted and identical to the originals"
