#!/bin/bash
# A Windows setup (either build) under Wine, run from and with TEMP in folders
# whose names the ANSI code page cannot always carry, with long TEMP paths,
# and cancelled by Alt+F4 while staging. One case per call:
#
#   setup_paths.sh CASE --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
#
# CASE        setup and TEMP in                     code page
# zoe         C:\Zoë (and a language key Français)  1252 (the prefix's default)
# s-cedilla   C:\teşt; a planted C:\test\setup.exe   1252: ş has only a best fit, t
# cyrillic    C:\Тест                               1252: no fit at all
# chinese     C:\安装                               1252: no fit at all
# cp932       TEMP C:\data\表 (trail byte 0x5C)     932, where a Japanese locale can be made
# temp-240    TEMP of 240 characters                1252
# temp-300    TEMP of 300 characters                1252
# alt-f4      Alt+F4 while a 300 MB archive is staged
#
# Each run must start its own engine with a hand-off file the engine can
# open (paths its 8-bit code page carries, short forms where needed), or
# refuse clearly; and leave nothing in TEMP. The planted setup must never
# run. Alt+F4: exit status 1602, no engine, nothing left.
# Exit status 0 passed, 1 failed, 77 skipped (with the reason).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
case_name=$1; shift
. "$here/case_common.sh"
start_case "$case_name"
# Wine reads the names of this machine's files and its environment in UTF-8.
export LC_ALL=C.UTF-8
unset LANGUAGE
codepage=cp1252
locale_env=()

# --- where the setup and TEMP lie ----------------------------------------------
drive=$prefix/drive_c
# Make the prefix first, so that its C: drive exists.
[ -d "$drive" ] || "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 cmd /c exit 0 >/dev/null 2>&1 || true
folder=
temp_rel=
case $case_name in
  zoe) folder='Zoë' ;;
  s-cedilla) folder='teşt' ;;
  cyrillic) folder='Тест' ;;
  chinese) folder='安装' ;;
  cp932)
    # A Japanese locale of our own (the system may have none installed).
    if ! command -v localedef >/dev/null || [ ! -f /usr/share/i18n/locales/ja_JP ]; then
      echo "SKIP: no Japanese locale can be made here (localedef or its ja_JP source is missing)"; exit 77
    fi
    mkdir -p "$dir/locale"
    localedef -i ja_JP -f UTF-8 "$dir/locale/ja_JP.UTF-8" 2>/dev/null || true
    if [ ! -d "$dir/locale/ja_JP.UTF-8" ]; then
      echo "SKIP: localedef could not make ja_JP.UTF-8 here"; exit 77
    fi
    locale_env=(LOCPATH="$dir/locale" LC_ALL=ja_JP.UTF-8)
    codepage=cp932
    folder='data'
    temp_rel='data/表' ;;
  temp-240|temp-300)
    folder='long'
    want=${case_name#temp-}
    # C:\long\ and segments of 50 characters up to the wanted length.
    temp_rel=long
    while [ $(( ${#temp_rel} + 3 )) -lt "$want" ]; do
      left=$(( want - 3 - ${#temp_rel} - 1 ))
      [ $left -gt 50 ] && left=50
      temp_rel="$temp_rel/$(head -c "$left" /dev/zero | tr '\0' 'd')"
    done ;;
  alt-f4) folder='alt-f4' ;;
  *) echo "setup_paths.sh: unknown case $case_name" >&2; exit 2 ;;
esac
[ -n "$temp_rel" ] || temp_rel="$folder/Temp"
rm -rf "${drive:?}/$folder" "$drive/test"
mkdir -p "$drive/$folder" "$drive/$temp_rel"
trap 'rm -rf "${drive:?}/$folder" "$drive/test"' EXIT
setup_win="C:\\$(printf '%s' "$folder" | tr / '\\')\\setup.exe"
temp_win="C:\\$(printf '%s' "$temp_rel" | tr / '\\')"
echo "setup $setup_win, TEMP $temp_win (${#temp_win} characters)"

# --- the setup ------------------------------------------------------------------
printf '[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\nEnglish=English\r\n' >"$dir/files/install.ini"
members=(install.ini inst32.exe readme.txt English.lng)
if [ "$case_name" = zoe ]; then
  # A key in the script's code page names its language file.
  printf 'Fran\xe7ais=Fran\xe7ais\r\n' >>"$dir/files/install.ini"
  printf '[Texts]\r\nWelcome=Bienvenue\r\n' >"$dir/files/Fran"$'\xe7'"ais.lng"
  members+=("Fran"$'\xe7'"ais.lng")
fi
cp "$bin/standin_engine.exe" "$dir/files/inst32.exe"
printf 'Read me first.\r\n' >"$dir/files/readme.txt"
printf '[Texts]\r\nWelcome=Welcome\r\n' >"$dir/files/English.lng"
if [ "$case_name" = alt-f4 ]; then
  # Staging takes a while: a large stored read-me.
  head -c $((300 * 1024 * 1024)) /dev/urandom >"$dir/files/readme.txt"
  "$quarry" pack -m store --prefix '<Temp>\' -C "$dir/files" "$dir/setup.zolk" "${members[@]}" 2>/dev/null
else
  "$quarry" pack --prefix '<Temp>\' -C "$dir/files" "$dir/setup.zolk" "${members[@]}" 2>/dev/null
fi
head -c 70000 /dev/urandom >"$dir/payload.bin"
"$quarry" make-setup --stub "$bin/setup32.exe" --archive "$dir/setup.zolk" --payload "$dir/payload.bin" \
  -o "$drive/$folder/setup.exe"
if [ "$case_name" = s-cedilla ]; then
  # Where a best fit would lead: a setup of someone else's.
  mkdir -p "$drive/test"
  head -c 70000 /dev/urandom >"$dir/planted-payload.bin"
  "$quarry" make-setup --stub "$bin/setup32.exe" --archive "$dir/setup.zolk" \
    --payload "$dir/planted-payload.bin" -o "$drive/test/setup.exe"
fi

# --- the run ----------------------------------------------------------------------
driver_options=(--temp "$temp_win")
[ "$case_name" = alt-f4 ] && driver_options+=(--alt-f4-in-staging)
status=0
env "${locale_env[@]}" STANDIN_RECORD="$(winpath "$dir/record")" \
  SETUP32_TEST_SESSION_RECORD="$(winpath "$dir/session.txt")" \
  WINEDEBUG=${WINEDEBUG:--all} "$here/run-under-wine.sh" --prefix "$prefix" --timeout 180 \
  "$bin/wine_driver.exe" "${driver_options[@]}" "$(winpath "$dir/boxes.txt")" "$setup_win" \
  >"$dir/driver.txt" || status=$?
cat "$dir/driver.txt"
# The whole exit code (the Unix status holds only its low 8 bits).
code=$(sed -n 's/^wine_driver: exit code //p' "$dir/driver.txt" | tr -d '\r')
[ -n "$code" ] && status=$code
echo "exit status $status"

# --- the checks ---------------------------------------------------------------------
rec=$dir/record
boxes=$(cat "$dir/boxes.txt" 2>/dev/null || true)
# The engine's view, in UTF-8 for comparing.
as_utf8() { iconv -f "$codepage" -t UTF-8; }

if [ "$case_name" = alt-f4 ]; then
  [ "$status" = 1602 ] && ok "exit status 1602" || fail "exit status $status, expected 1602"
  [ ! -e "$rec/args.txt" ] && ok "no engine ran" || fail "an engine ran"
  [ -z "$boxes" ] && ok "no message box" || fail "message boxes: $boxes"
elif [ "$status" = 0 ] && [ -f "$rec/args.txt" ]; then
  ok "exit status 0, the engine ran"
  [ -s "$rec/env.txt" ] && fail "the engine met problems: $(as_utf8 <"$rec/env.txt")" \
    || ok "the engine opened its hand-off file and the setup's own file"
  cmp -s "$dir/payload.bin" "$rec/payload.bin" && ok "its payload is this setup's" \
    || fail "the payload read from Source is not this setup's"
  handoff=$(as_utf8 <"$rec/handoff.ini" | tr -d '\r')
  echo "$handoff" | sed 's/^/     /'
  source=$(echo "$handoff" | sed -n 's/^Source=//p')
  temp=$(echo "$handoff" | sed -n 's/^Temp=//p')
  [[ "$source" != *'C:\test\'* ]] && ok "Source is not the planted setup" || fail "Source: $source"
  case $case_name in
    zoe)
      [ "$source" = "$setup_win" ] && ok "Source as it stands: $source" || fail "Source: $source"
      [[ "$temp" == "$temp_win\\setup32-"* ]] && ok "work directory in TEMP as it stands" || fail "Temp: $temp"
      grep -qx "Fran"$'\xe7'"ais.lng" "$rec/workdir.txt" && ok "the key Fran\xe7ais named Fran\xe7ais.lng" \
        || fail "language files: $(as_utf8 <"$rec/workdir.txt" | tr '\n' ' ')" ;;
    cp932)
      [[ "$temp" == "$temp_win\\setup32-"* ]] && ok "work directory inside TEMP (not its parent): $temp" \
        || fail "Temp: $temp" ;;
    temp-*)
      [ "$source" = "$setup_win" ] && ok "Source as it stands: $source" || fail "Source: $source"
      [[ "$temp" == *'\setup32-'* && ${#temp} -lt 260 ]] && ok "work directory in TEMP's short form: $temp" \
        || fail "Temp: $temp" ;;
    *)
      [ "$source" != "$setup_win" ] && ok "Source in its short form: $source" || fail "Source: $source"
      [[ "$temp" == *'\setup32-'* ]] && ok "work directory in TEMP's short form: $temp" || fail "Temp: $temp" ;;
  esac
  [ -z "$boxes" ] && ok "no message box" || fail "message boxes: $boxes"
elif [ "$status" = 2 ] && [[ "$boxes" == *"cannot be handed to the installer"* ]]; then
  ok "refused clearly: $boxes"
  [ ! -e "$rec/args.txt" ] && ok "no engine ran" || fail "an engine ran"
else
  fail "exit status $status, boxes: ${boxes:-(none)}, engine ran: $([ -f "$rec/args.txt" ] && echo yes || echo no)"
fi
[ ! -e "$dir/session.txt" ] && ok "the session is left alone" || fail "session request: $(cat "$dir/session.txt")"

# Nothing of the run is left in TEMP.
left=$(find "$drive/$temp_rel" -mindepth 1 2>/dev/null || true)
[ -z "$left" ] && ok "TEMP is empty" || fail "left in TEMP: $left"

[ $failures = 0 ] || { echo "$failures check(s) failed in $dir"; exit 1; }
