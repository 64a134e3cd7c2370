#!/bin/bash
# End-to-end runs of a Windows setup (either build) under Wine, one case per call:
# makes a setup (the Windows stub + a block, by the host's quarry) whose
# engine is the stand-in (standin_engine.exe), runs it through wine_driver
# (which answers message boxes and records them) and checks what the engine
# was handed, the boxes, the session request and the temporary directory.
#
#   setup_e2e.sh CASE --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
#
# CASE: handoff no-readme no-engine corrupt restart-logoff restart-reboot signed
#       engine-exit-7
# The session is never ended: SETUP32_TEST_SESSION_RECORD makes the setup
# write its request into a file instead.
# Exit status 0 passed, 1 failed, 77 skipped (no host quarry, no signing tools).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
case_name=$1; shift
. "$here/case_common.sh"
start_case "$case_name"

# --- the setup ------------------------------------------------------------------
restart=0
# no-engine: the script asks for the session's end, which must not come
# when the engine never started.
case $case_name in restart-logoff|no-engine) restart=1 ;; restart-reboot) restart=2 ;; esac
engine_exit=0
[ "$case_name" = engine-exit-7 ] && engine_exit=7
# Upper-case header and member names in other cases than the setup asks for.
printf '[General Settings]\r\nRestart Windows=%s\r\n\r\n[LANGUAGES]\r\nEnglish=English\r\nDeutsch=Deutsch\r\n' \
  "$restart" >"$dir/files/Install.ini"
cp "$bin/standin_engine.exe" "$dir/files/INST32.EXE"
printf 'Read me first.\r\n' >"$dir/files/ReadMe.txt"
printf '[Texts]\r\nWelcome=Welcome\r\n' >"$dir/files/english.lng"
printf '[Texts]\r\nWelcome=Willkommen\r\n' >"$dir/files/DEUTSCH.LNG"
head -c 70000 /dev/urandom >"$dir/payload.bin"
members=(Install.ini INST32.EXE ReadMe.txt english.lng DEUTSCH.LNG)
case $case_name in
  no-readme) members=(Install.ini INST32.EXE english.lng DEUTSCH.LNG) ;;
  no-engine) members=(Install.ini ReadMe.txt english.lng DEUTSCH.LNG) ;;
esac
"$quarry" pack --prefix '<Temp>\' -C "$dir/files" "$dir/setup.zolk" "${members[@]}" 2>/dev/null
setup=$dir/setup.exe
if [ "$case_name" = corrupt ]; then
  # The stub and bytes that hold no block.
  cat "$bin/setup32.exe" "$dir/payload.bin" >"$setup"
else
  # The damaged cases are made on purpose: --force lets the checks warn.
  "$quarry" make-setup --force --stub "$bin/setup32.exe" --archive "$dir/setup.zolk" --payload "$dir/payload.bin" -o "$setup"
fi
if [ "$case_name" = signed ]; then
  status=0
  "$here/../win32/sign-check.sh" "$setup" "$dir/signed.exe" "$dir/signing" || status=$?
  [ $status = 77 ] && { echo "SKIP: no signing tools"; exit 77; }
  [ $status = 0 ] || { echo "FAIL signing"; exit 1; }
  [ "$(stat -c %s "$dir/signed.exe")" -gt "$(stat -c %s "$setup")" ] && ok "the signature lies behind the block"
  setup=$dir/signed.exe
fi

# --- the run ----------------------------------------------------------------------
begin=$(date +%s%N)
status=0
STANDIN_RECORD=$(winpath "$dir/record") STANDIN_EXIT=$engine_exit \
  SETUP32_TEST_SESSION_RECORD=$(winpath "$dir/session.txt") \
  "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 \
  "$bin/wine_driver.exe" "$(winpath "$dir/boxes.txt")" "$(winpath "$setup")" || status=$?
end=$(date +%s%N)
echo "run under Wine: $(( (end - begin) / 1000000 )) ms, exit status $status"

# --- the checks ---------------------------------------------------------------------
rec=$dir/record
boxes=$(cat "$dir/boxes.txt" 2>/dev/null || true)
session=
[ -f "$dir/session.txt" ] && session=$(tr -d '\r' <"$dir/session.txt")

expect_status() { [ "$status" = "$1" ] && ok "exit status $1" || fail "exit status $status, expected $1"; }

check_engine_run() {
  [ -f "$rec/args.txt" ] || { fail "the engine did not run"; return; }
  mapfile -t args <"$rec/args.txt"
  [ "${#args[@]}" = 2 ] && ok "one parameter" || fail "parameters: ${args[*]}"
  local handoff=${args[1]}
  [[ "${args[0]}" == *" $handoff" ]] && ok "the parameter is the hand-off path, unquoted" \
    || fail "command line: ${args[0]}"
  local payload_start
  payload_start=$("$quarry" info "$dir/setup.exe" | sed -n 's/^Payload start: *//p')
  local work_dir=${handoff%\\*} base=${handoff##*\\}
  base=${base%.ini}
  [[ "${work_dir##*\\}" =~ ^setup32-[0-9a-f]{16}$ ]] && ok "private work directory ${work_dir##*\\}" \
    || fail "work directory $work_dir"
  [[ "$base" =~ ^ZJW[0-9A-Fa-f]{1,4}$ ]] && ok "staging name $base.tmp" || fail "staging name $base"
  local expected
  expected=$(printf '[Params]\r\nStart=%s\r\nSize=%s\r\nSource=%s\r\nReadMe=%s\r\nTemp=%s\r\n' \
    "$payload_start" 70000 "$(winpath "$setup")" \
    "$work_dir\\readme.txt" "$work_dir\\$base.tmp" | od -c)
  [ "$(od -c <"$rec/handoff.ini")" = "$expected" ] && ok "hand-off file, byte for byte" \
    || { fail "hand-off file"; od -c "$rec/handoff.ini" | head -20; }
  local want="Deutsch.lng English.lng $base.ini $base.tmp inst32.exe install.ini"
  [ "$case_name" = no-readme ] || want="$want readme.txt"
  want=$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')
  local got
  got=$(sort "$rec/workdir.txt" | tr '\n' ' ')
  [ "$got" = "$want" ] && ok "work directory holds: $got" || fail "work directory holds: $got; expected $want"
  cmp -s "$dir/payload.bin" "$rec/payload.bin" && ok "payload read from Source while the setup holds it" \
    || fail "payload bytes ($(cat "$rec/env.txt"))"
}

case $case_name in
  handoff|no-readme|signed|restart-logoff|restart-reboot)
    expect_status 0
    check_engine_run
    [ -z "$boxes" ] && ok "no message box" || fail "message boxes: $boxes" ;;
  engine-exit-7)
    # The engine's exit code is the setup's.
    expect_status 7
    check_engine_run
    [ -z "$boxes" ] && ok "no message box" || fail "message boxes: $boxes" ;;
  no-engine)
    # The engine could not be started: a failure, and the session stays.
    expect_status 126
    [ ! -f "$rec/args.txt" ] && ok "no engine ran" || fail "an engine ran"
    # The shell tells the user itself (its own box, in the system's words).
    [ -n "$boxes" ] && ok "the shell's box: $boxes" || fail "no box told the user" ;;
  corrupt)
    expect_status 1
    [ "$boxes" = "Error|Error reading data. Possible corrupt file." ] && ok "corrupt-file box" \
      || fail "boxes: ${boxes:-(none)}" ;;
esac

case $case_name in
  restart-logoff) want_session=LogOff ;;
  restart-reboot) want_session=Reboot ;;
  *) want_session= ;;
esac
[ "$session" = "$want_session" ] && ok "session request: ${session:-none} (recorded, not carried out)" \
  || fail "session request: '$session', expected '$want_session'"

# Nothing of the run is left in the user's temporary directory.
left=$(find "$prefix"/drive_c/users/*/Temp -maxdepth 1 \( -name 'setup32-*' -o -name 'ZJW*' \) 2>/dev/null || true)
[ -z "$left" ] && ok "temporary directory clean" || fail "left behind: $left"

[ $failures = 0 ] || { echo "$failures check(s) failed in $dir"; exit 1; }
