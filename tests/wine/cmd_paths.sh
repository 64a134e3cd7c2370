#!/bin/bash
# TEMP paths that cmd.exe or the shell would read as more than a path, under
# Wine, with a setup of the stock engine whose batch file uses its folder
# (echo %~dp0> file, %CD%):
#   amp      TEMP C:\x&cd..&mkdir INJECTED&y: its short form keeps the '&',
#            so the engine refuses to run the batch file, saying why and
#            what to do (status 125); nothing is injected;
#   amp-cmd  the same TEMP, with Run=cmd /c install.bat: refused alike;
#   blank    TEMP C:\my temp;1: the batch file runs from the clean short
#            form of its folder and gets it in %~dp0 and %CD%;
#   percent  TEMP C:\a%OS%b, which the shell would expand when it starts
#            the engine: setup32 refuses, naming the folder.
#
#   cmd_paths.sh --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
# Exit status 0 passed, 1 failed, 77 skipped (no host quarry).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/case_common.sh"
crlf() { printf '%s\r\n' "$@"; }
drive=$prefix/drive_c
[ -d "$drive" ] || "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 cmd /c exit 0 >/dev/null 2>&1 || true
start_case cmd-paths
temps=('x&cd..&mkdir INJECTED&y' 'my temp;1' 'a%OS%b')
cleanup() {
  for t in "${temps[@]}" aWindows_NTb; do rm -rf "${drive:?}/$t"; done
  find "$drive" -maxdepth 4 -name INJECTED -exec rm -rf {} + 2>/dev/null || true
}
cleanup
trap cleanup EXIT

mkdir -p "$dir/files/payload"
crlf '@echo off' 'echo %~dp0> "%CMD_RECORD%\dp0.txt"' 'echo %CD%> "%CMD_RECORD%\cd.txt"' \
  'dir /b "%~dp0" > "%CMD_RECORD%\listing.txt"' 'exit /b 4' >"$dir/files/payload/install.bat"
"$quarry" make-setup --stub "$bin/setup32.exe" --run install.bat "$dir/files" -o "$dir/setup.exe"
"$quarry" make-setup --stub "$bin/setup32.exe" --run 'cmd /c install.bat' "$dir/files" -o "$dir/setup-cmd.exe"

run_case() {  # NAME TEMP [SETUP]: runs the setup with TEMP C:\TEMP
  name=$1 temp=$2 setup=${3:-$dir/setup.exe}
  rec=$dir/$name
  mkdir -p "$rec" "$drive/$temp"
  status=0
  CMD_RECORD=$(winpath "$rec") "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 \
    "$bin/wine_driver.exe" --temp "C:\\$temp" --any-box "$(winpath "$rec/boxes.txt")" "$(winpath "$setup")" \
    >"$rec/driver.txt" 2>&1 || status=$?
  code=$(sed -n 's/^wine_driver: exit code //p' "$rec/driver.txt" | tr -d '\r')
  [ -n "$code" ] && status=$code
  boxes=$(cat "$rec/boxes.txt" 2>/dev/null | tr -d '\r' || true)
  injected=$(find "$drive" -maxdepth 4 -name INJECTED 2>/dev/null || true)
  [ -z "$injected" ] && ok "$name: nothing injected" || fail "$name: made $injected"
  left=$(find "$drive/$temp" -mindepth 1 2>/dev/null || true)
  [ -z "$left" ] && ok "$name: TEMP is empty" || fail "$name: left in TEMP: $left"
}

run_case amp "${temps[0]}"
[ "$status" = 125 ] && ok "amp: status 125" || fail "amp: exit status $status, expected 125"
[[ "$boxes" == "setup32-engine|cannot run install.bat from C:\\x&cd..&mkdir INJECTED&y\\setup32-"*"\\payload: the path holds '&', which cmd.exe would read as part of a command"*"Set TEMP to a folder"* ]] \
  && ok "amp: the engine says why and what to do" || fail "amp: boxes: ${boxes:-(none)}"
[ ! -e "$rec/dp0.txt" ] && ok "amp: the batch file did not run" || fail "amp: the batch file ran"

run_case amp-cmd "${temps[0]}" "$dir/setup-cmd.exe"
[ "$status" = 125 ] && ok "amp-cmd: status 125" || fail "amp-cmd: exit status $status, expected 125"
[[ "$boxes" == "setup32-engine|cannot run cmd /c install.bat from "*"the path holds '&'"* ]] \
  && ok "amp-cmd: the engine says why" || fail "amp-cmd: boxes: ${boxes:-(none)}"
[ ! -e "$rec/dp0.txt" ] && ok "amp-cmd: the batch file did not run" || fail "amp-cmd: the batch file ran"

run_case blank "${temps[1]}"
[ "$status" = 4 ] && ok "blank: the batch file's status 4" || fail "blank: exit status $status, expected 4"
[ -z "$boxes" ] && ok "blank: no box" || fail "blank: boxes: $boxes"
dp0=$(tr -d '\r' <"$rec/dp0.txt" 2>/dev/null || true)
cd_=$(tr -d '\r' <"$rec/cd.txt" 2>/dev/null || true)
[[ "$dp0" == 'C:\'*'\payload\' && "$dp0" != *[' ;&|<>^%!()"']* ]] && ok "blank: %~dp0 is a plain path: $dp0" \
  || fail "blank: %~dp0 is '$dp0'"
[ "$cd_\\" = "$dp0" ] && ok "blank: %CD% is the same folder" || fail "blank: %CD% is '$cd_'"
grep -qx 'install.bat' <(tr -d '\r' <"$rec/listing.txt" 2>/dev/null) && ok "blank: it is the payload folder" \
  || fail "blank: the folder holds: $(cat "$rec/listing.txt" 2>/dev/null)"

run_case percent "${temps[2]}"
[ "$status" = 2 ] && ok "percent: status 2" || fail "percent: exit status $status, expected 2"
[[ "$boxes" == *'The folder C:\a%OS%b cannot be handed to the installer: its path holds a %NAME%'* ]] \
  && ok "percent: setup32 says why" || fail "percent: boxes: ${boxes:-(none)}"
[ ! -e "$drive/aWindows_NTb" ] && ok "percent: no expanded folder made" || fail "percent: C:\\aWindows_NTb made"

[ "$failures" = 0 ] || { echo "$failures check(s) failed in $dir"; exit 1; }
echo "all checks passed"
