#!/bin/bash
# Names Windows keeps for its devices (CON, NUL.txt, com1.log, ...), under
# Wine: the stock engine refuses payload members so named as it refuses a
# ".." name (status 125, the members named, nothing run), and setup32.exe
# passes over a [Languages] key whose language file would be a device as it
# passes over one that names a path (the run goes on, no box). COM1 is
# pointed at a file of this case (Wine's Ports key) so that a write to the
# device would show.
#
#   device_names.sh --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
# Exit status 0 passed, 1 failed, 77 skipped (no host quarry).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/case_common.sh"
crlf() { printf '%s\r\n' "$@"; }
wine_run() { "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 "$@"; }
start_case device-names

# COM1 is this case's file while it runs.
printf 'untouched' >"$dir/com1"
wine_run reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$dir/com1" /f >/dev/null
trap 'wine_run reg delete "HKLM\Software\Wine\Ports" /v COM1 /f >/dev/null 2>&1 || true' EXIT
check_com1() {
  [ "$(cat "$dir/com1" 2>/dev/null)" = untouched ] && ok "$1: nothing reached COM1" \
    || fail "$1: COM1's file is now: $(cat "$dir/com1" 2>/dev/null || echo '(gone)')"
}

# --- the stock engine, run on a hand-off file made here ---------------------------
devices=(NUL.txt aux COM1.log 'CONOUT$' CON sub/con.txt prn.txt lpt1 nul/x.txt 'con .' 'Com1 .txt')
engine_case() {  # NAME PREFIX MEMBER...: packs files/ of the case (a tar.zst), runs the engine on it
  local name=$1 member_prefix=$2; shift 2
  local w=$dir/$name
  mkdir -p "$w/work" "$w/record"
  crlf '@echo off' 'echo ran> "%E2E_RECORD%\ran.txt"' >"$w/files/install.bat"
  local names=(--format=pax -C "$w/files")
  [ -z "$member_prefix" ] || names+=(-P "--transform=s,^,$member_prefix,")
  tar "${names[@]}" -cf - "$@" | zstd -q -c >"$w/payload.tar.zst"
  # A sealed setup around it (the engine acts only on a payload whose seal
  # it checked); --force, as make-setup refuses these names.
  mkdir -p "$w/archive"
  crlf '[General Settings]' 'Restart Windows=0' >"$w/archive/install.ini"
  cp "$bin/setup32-engine.exe" "$w/archive/inst32.exe"
  "$quarry" pack --prefix '<Temp>\' -C "$w/archive" "$w/setup.zolk" install.ini inst32.exe 2>/dev/null
  "$quarry" make-setup --force --stub "$bin/setup32.exe" --archive "$w/setup.zolk" --payload "$w/payload.tar.zst" \
    -o "$w/setup.exe" 2>/dev/null
  local start size
  start=$("$quarry" info "$w/setup.exe" | sed -n 's/^Payload start: *//p')
  size=$(stat -c %s "$w/payload.tar.zst")
  crlf '[Params]' "Start=$start" "Size=$size" "Source=$(winpath "$w/setup.exe")" \
    "ReadMe=$(winpath "$w/work/readme.txt")" "Temp=$(winpath "$w/work/ZJW1.tmp")" >"$w/work/ZJW1.ini"
  crlf '[Stock Engine]' 'Run=install.bat' >"$w/work/install.ini"
  status=0
  E2E_RECORD=$(winpath "$w/record") wine_run "$bin/wine_driver.exe" "$(winpath "$w/boxes.txt")" \
    "$bin/setup32-engine.exe" "$(winpath "$w/work/ZJW1.ini")" 2>"$w/stderr.txt" || status=$?
  boxes=$(cat "$w/boxes.txt" 2>/dev/null | tr -d '\r' || true)
  # The box shows the start of the message; standard error has all of it.
  said=$(tr -d '\r' <"$w/stderr.txt")
  [ "$status" = 125 ] && ok "$name: status 125" || fail "$name: exit status $status, expected 125"
  [[ "$boxes" == "setup32-engine|the payload holds members that may not be written; nothing is run:"* ]] \
    && ok "$name: the engine's box says so" || fail "$name: boxes: ${boxes:-(none)}"
  [ ! -e "$w/record/ran.txt" ] && ok "$name: nothing run" || fail "$name: the command ran"
}

# A ".." name: the refusal every device name must meet too.
mkdir -p "$dir/dotdot/files"
engine_case dotdot '../' install.bat
[[ "$said" == *"../install.bat: unsafe member name"* ]] && ok "dotdot: the member named" || fail "dotdot: $said"

mkdir -p "$dir/devices/files"
for name in "${devices[@]}"; do
  mkdir -p "$(dirname "$dir/devices/files/$name")"
  printf '%s\r\n' "$name" >"$dir/devices/files/$name"
done
printf 'kept\r\n' >"$dir/devices/files/plain.txt"
engine_case devices '' install.bat plain.txt "${devices[@]}"
for name in "${devices[@]}"; do
  [[ "$said" == *"$name: may not be written here: '"*"' is a name Windows keeps for a device"* ]] \
    && ok "devices: $name refused" || fail "devices: $name not named as refused"
done
check_com1 "the engine"

# --- setup32.exe and its [Languages] keys ----------------------------------------
mkdir -p "$dir/setup/files" "$dir/setup/record"
keys=(English NUL AUX COM1 CON 'con .' '..\up')
{ crlf '[General Settings]' 'Restart Windows=0' '' '[Languages]'
  for k in "${keys[@]}"; do crlf "$k=$k"; done; } >"$dir/setup/files/install.ini"
cp "$bin/standin_engine.exe" "$dir/setup/files/inst32.exe"
members=(install.ini inst32.exe)
for k in "${keys[@]}"; do
  [ "$k" = '..\up' ] && continue
  printf '[Texts]\r\nName=%s\r\n' "$k" >"$dir/setup/files/$k.lng"
  members+=("$k.lng")
done
"$quarry" pack --prefix '<Temp>\' -C "$dir/setup/files" "$dir/setup/setup.zolk" "${members[@]}" >/dev/null 2>&1
head -c 1000 /dev/urandom >"$dir/setup/payload.bin"
refused=0
"$quarry" make-setup --stub "$bin/setup32.exe" --archive "$dir/setup/setup.zolk" --payload "$dir/setup/payload.bin" \
  -o "$dir/setup/setup.exe" 2>"$dir/setup/make.txt" || refused=$?
[ "$refused" = 1 ] && grep -q 'key CON names the language file CON.lng, which setup32 cannot make on Windows' \
  "$dir/setup/make.txt" && ok "make-setup refuses the keys" || fail "make-setup: $(cat "$dir/setup/make.txt")"
# Made on purpose: --force lets the checks warn.
"$quarry" make-setup --force --stub "$bin/setup32.exe" --archive "$dir/setup/setup.zolk" \
  --payload "$dir/setup/payload.bin" -o "$dir/setup/setup.exe" 2>/dev/null
status=0
STANDIN_RECORD=$(winpath "$dir/setup/record") STANDIN_EXIT=0 \
  wine_run "$bin/wine_driver.exe" "$(winpath "$dir/setup/boxes.txt")" "$(winpath "$dir/setup/setup.exe")" || status=$?
boxes=$(cat "$dir/setup/boxes.txt" 2>/dev/null | tr -d '\r' || true)
[ "$status" = 0 ] && ok "setup: the engine's status 0" || fail "setup: exit status $status, expected 0"
[ -z "$boxes" ] && ok "setup: no box" || fail "setup: boxes: $boxes"
[ -f "$dir/setup/record/workdir.txt" ] && ok "setup: the engine ran" || fail "setup: the engine did not run"
lng=$(grep -i '\.lng$' "$dir/setup/record/workdir.txt" 2>/dev/null | tr -d '\r' | tr '\n' ' ')
[ "$lng" = "English.lng " ] && ok "setup: only English.lng was made" || fail "setup: language files: $lng"
check_com1 "setup32"
left=$(find "$prefix"/drive_c/users/*/Temp -maxdepth 1 \( -name 'setup32-*' -o -name 'ZJW*' \) 2>/dev/null || true)
[ -z "$left" ] && ok "setup: temporary directory clean" || fail "setup: left behind: $left"

[ "$failures" = 0 ] || { echo "$failures check(s) failed in $dir"; exit 1; }
echo "all checks passed"
