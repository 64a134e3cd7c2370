#!/usr/bin/env bash
# The built-in demo: makes a real setup from demo/ and runs it.
#   1. packs the setup archive (script, engine, read-me, two language files)
#      under the names the bootstrapper asks for, and the payload archive;
#   2. appends both to setup32 with quarry make-setup;
#   3. runs the setup with a fresh TMPDIR (and stand-ins for the commands
#      that end a session first on PATH); the demo engine prints what it was
#      given and installs the payload into demo/out/installed;
#   4. shows that TMPDIR holds nothing afterwards;
#   5. makes a setup for the stock engine from a folder in one step (its
#      payload one solid tar stream) and runs it: the engine installs the
#      payload straight into demo/out/installed-stock and runs install.sh
#      there.
# Usage: demo/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../tools/run_setup.sh
source "$here/../tools/run_setup.sh"
find_programs "${1:-$here/../build}" demo quarry setup32 demo_engine setup32-engine

out="$here/out"
rm -rf "$out"
mkdir -p "$out/archive" "$out/tmp"
cp "$here"/files/{install.ini,readme.txt,english.lng,deutsch.lng} "$out/archive/"
cp "$bin/demo_engine" "$out/archive/inst32.exe"

echo "== quarry pack: the setup archive, with the names the bootstrapper asks for"
"$bin/quarry" pack --prefix '<Temp>\' -C "$out/archive" "$out/setup.zolk" \
    install.ini inst32.exe readme.txt english.lng deutsch.lng
"$bin/quarry" list "$out/setup.zolk"
echo
echo "== quarry pack: the payload (the files the engine installs)"
"$bin/quarry" pack -C "$here/payload" "$out/payload.zolk" bin doc data
"$bin/quarry" list "$out/payload.zolk"
echo
echo "== quarry make-setup: setup32 + block (marker, lengths, archive, payload)"
"$bin/quarry" make-setup --stub "$bin/setup32" --archive "$out/setup.zolk" \
    --payload "$out/payload.zolk" -o "$out/demo-setup"
"$bin/quarry" info "$out/demo-setup" | sed -n 1,5p
echo
echo "== running demo/out/demo-setup with TMPDIR=$out/tmp"
make_standins "$out/stand-ins" "$out/session-calls"
status=0
INST32_TARGET="$out/installed" run_setup "$out/stand-ins" "$out/tmp" "$out/demo-setup" || status=$?
echo "setup32 ended with status $status"
echo
echo "== TMPDIR afterwards"
left="$(ls -A "$out/tmp")"
if [ -n "$left" ]; then
    echo "left behind in $out/tmp:"
    ls -lA "$out/tmp"
    exit 1
fi
echo "$out/tmp holds nothing: every file of the run is gone"
if [ -s "$out/session-calls" ]; then
    echo "the setup asked to end the session (stand-in only): $(cat "$out/session-calls")"
fi
echo
echo "== installed"
(cd "$out/installed" && find . -type f | sort)
[ "$status" = 0 ] || exit "$status"

echo
echo "== quarry make-setup DIR --install-to FOLDER --run CMD: a setup for the stock engine"
mkdir -p "$out/stock"
cp -R "$here/payload" "$out/stock/payload"
cp "$here/stock/install.sh" "$out/stock/payload/"
chmod 755 "$out/stock/payload/bin/hello"  # the tar payload keeps modes
"$bin/quarry" make-setup --stub "$bin/setup32" --install-to "$out/installed-stock" --run './install.sh --demo' \
    "$out/stock" -o "$out/stock-setup"
ls -l "$out/stock-setup"
echo
echo "== running demo/out/stock-setup"
status=0
run_setup "$out/stand-ins" "$out/tmp" "$out/stock-setup" || status=$?
echo "setup32 ended with status $status"
echo
echo "== installed by the stock engine"
(cd "$out/installed-stock" && find . | sort | sed 1d | while read -r f; do stat -c '%A %s %n' "$f"; done)
[ -z "$(ls -A "$out/tmp")" ] || { echo "left behind in $out/tmp"; exit 1; }
exit "$status"
