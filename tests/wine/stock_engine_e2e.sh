#!/bin/bash
# The Windows stock engine (setup32-engine.exe) under Wine:
#   1. run directly on a hand-off file made here: a .bat as the command,
#      its working directory, arguments and exit status;
#   2. a program of the payload (tools\standin.exe) as the command;
#   3. no Run= in install.ini: the engine's own box and status 125; a Run=
#      that names no program: the system's reason with the file's name;
#   4. packed as inst32.exe into a setup made by quarry and run by setup32.exe;
#   5. the setup's own arguments, passed on exactly: to a program, to a batch
#      file, and one that a batch file cannot be given.
#   6. a setup made by make-setup from a tree installs it into
#      --install-to's %LOCALAPPDATA% folder: every name and size arrives
#      (links as copies); a damaged, unsealed one ends 125 and leaves nothing;
#   7. make-setup's refusals for a Windows setup, each with its message.
#
#   stock_engine_e2e.sh --bin DIR --quarry QUARRY --prefix WINEPREFIX --work DIR
# Exit status 0 passed, 1 failed, 77 skipped (no host quarry).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/case_common.sh"
crlf() { printf '%s\r\n' "$@"; }
wine_run() { "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 "$@"; }

dir=$work/stock-engine
rm -rf "$dir"
mkdir -p "$dir/payload/tools" "$dir/record"
# The author's files: a batch file that notes where it runs and what it
# got, a data file, a program in a subfolder.
crlf '@echo off' 'cd > "%E2E_RECORD%\cwd.txt"' 'echo %1^|%2> "%E2E_RECORD%\args.txt"' \
  'copy data.txt "%E2E_RECORD%\data.txt" > nul' 'exit /b 3' >"$dir/payload/install.bat"
printf 'payload data\r\n' >"$dir/payload/data.txt"
cp "$bin/standin_engine.exe" "$dir/payload/tools/standin.exe"
cp "$bin/args_recorder.exe" "$dir/payload/tools/args.exe"
crlf '@echo off' '>"%E2E_RECORD%\bat.txt" echo %1^|%2^|%3^|%4^|%5^|%6^|%7' >"$dir/payload/args.bat"
tar --format=pax -C "$dir/payload" -cf - install.bat args.bat data.txt tools | zstd -q -c >"$dir/payload.tar.zst"

# A work folder as setup32 leaves it (a blank in its path: the hand-off
# path reaches the engine unquoted), and a sealed setup that holds the
# payload (the engine acts only on a payload whose seal it checked).
mkdir -p "$dir/work dir" "$dir/archive0"
crlf '[General Settings]' 'Restart Windows=0' >"$dir/archive0/install.ini"
cp "$bin/setup32-engine.exe" "$dir/archive0/inst32.exe"
"$quarry" pack --prefix '<Temp>\' -C "$dir/archive0" "$dir/setup0.zolk" install.ini inst32.exe 2>/dev/null
"$quarry" make-setup --stub "$bin/setup32.exe" --archive "$dir/setup0.zolk" --payload "$dir/payload.tar.zst" \
  -o "$dir/handed-setup.exe"
start=$("$quarry" info "$dir/handed-setup.exe" | sed -n 's/^Payload start: *//p')
size=$(stat -c %s "$dir/payload.tar.zst")
crlf '[Params]' "Start=$start" "Size=$size" "Source=$(winpath "$dir/handed-setup.exe")" \
  "ReadMe=$(winpath "$dir/work dir/readme.txt")" "Temp=$(winpath "$dir/work dir/ZJW1.tmp")" >"$dir/work dir/ZJW1.ini"
engine_run() {  # RUN-LINE: runs the engine on the work folder, through the box driver
  rm -rf "$dir/work dir/payload" "$dir/record" "$dir/boxes.txt"
  mkdir -p "$dir/record"
  if [ -n "$1" ]; then crlf '[Stock Engine]' "Run=$1" >"$dir/work dir/install.ini"
  else crlf '[General Settings]' 'Restart Windows=0' >"$dir/work dir/install.ini"; fi
  status=0
  E2E_RECORD=$(winpath "$dir/record") STANDIN_RECORD=$(winpath "$dir/record") STANDIN_EXIT=7 \
    wine_run "$bin/wine_driver.exe" "$(winpath "$dir/boxes.txt")" "$bin/setup32-engine.exe" \
    "$(winpath "$dir/work dir/ZJW1.ini")" || status=$?
  boxes=$(cat "$dir/boxes.txt" 2>/dev/null || true)
}
lower() { tr -d '\r' | tr 'A-Z' 'a-z'; }

# --- 1. a .bat -------------------------------------------------------------------
engine_run 'install.bat first "second arg"'
[ "$status" = 3 ] && ok "a .bat: the engine ends with its status 3" || fail "a .bat: exit status $status, expected 3"
# The folder's path has a blank, which cmd.exe would split %~dp0 and %CD%
# at: the .bat runs from its short form (data.txt below shows the folder).
cwd=$(lower <"$dir/record/cwd.txt" 2>/dev/null || true)
[[ "$cwd" == *'\payload' && "$cwd" != *' '* ]] && ok "a .bat runs in the payload folder, by its short form" \
  || fail "a .bat ran in: ${cwd:-(not run)}"
[ "$(tr -d '\r' <"$dir/record/args.txt" 2>/dev/null)" = 'first|"second arg"' ] && ok "a .bat gets its arguments" \
  || fail "a .bat got: $(cat "$dir/record/args.txt" 2>/dev/null)"
cmp -s "$dir/payload/data.txt" "$dir/record/data.txt" && ok "the payload's files are there" || fail "data.txt"
[ -z "$boxes" ] && ok "no box" || fail "boxes: $boxes"

# --- 2. a program of the payload ---------------------------------------------------
engine_run 'tools\standin.exe hello'
[ "$status" = 7 ] && ok "a program: the engine ends with its status 7" || fail "a program: exit status $status, expected 7"
[ "$(sed -n 2p "$dir/record/args.txt" 2>/dev/null | tr -d '\r')" = hello ] && ok "a program gets its arguments" \
  || fail "a program got: $(cat "$dir/record/args.txt" 2>/dev/null || echo '(not run)')"

# --- 3. nothing to run ----------------------------------------------------------------
engine_run ''
[ "$status" = 125 ] && ok "no Run=: status 125" || fail "no Run=: exit status $status, expected 125"
[[ "$boxes" == "setup32-engine|"*"no Run= in section [Stock Engine]"* ]] && ok "no Run=: the engine's box" \
  || fail "no Run=: boxes: ${boxes:-(none)}"
[ ! -e "$dir/work dir/payload" ] && ok "no Run=: nothing expanded" || fail "no Run=: the payload was expanded"

# --- 3b. a command that is no program: the system's reason, its inserts filled ----------
engine_run 'data.txt'
[ "$status" = 125 ] && ok "no program: status 125" || fail "no program: exit status $status, expected 125"
[[ "$boxes" == "setup32-engine|cannot run data.txt: "*'\payload\data.txt'* && "$boxes" != *%1* ]] \
  && ok "no program: the system's reason names the file" || fail "no program: boxes: ${boxes:-(none)}"

# --- 4. inside a setup -----------------------------------------------------------------
mkdir -p "$dir/archive"
crlf '[Stock Engine]' 'Run=install.bat first second' >"$dir/archive/install.ini"
cp "$bin/setup32-engine.exe" "$dir/archive/inst32.exe"
"$quarry" pack --prefix '<Temp>\' -C "$dir/archive" "$dir/setup.zolk" install.ini inst32.exe 2>/dev/null
"$quarry" make-setup --stub "$bin/setup32.exe" --archive "$dir/setup.zolk" --payload "$dir/payload.tar.zst" \
  -o "$dir/setup.exe"
rm -rf "$dir/record" "$dir/boxes.txt"
mkdir -p "$dir/record"
status=0
E2E_RECORD=$(winpath "$dir/record") SETUP32_TEST_SESSION_RECORD=$(winpath "$dir/session.txt") \
  wine_run "$bin/wine_driver.exe" "$(winpath "$dir/boxes.txt")" "$(winpath "$dir/setup.exe")" || status=$?
echo "the setup ended with status $status"
cwd=$(lower <"$dir/record/cwd.txt" 2>/dev/null || true)
[[ "$cwd" =~ \\(setup32-[0-9a-f]{16})\\payload$ ]] \
  && ok "in a setup: the .bat runs in payload\\ of the setup's work directory" || fail "in a setup: ran in: ${cwd:-(not run)}"
cmp -s "$dir/payload/data.txt" "$dir/record/data.txt" && ok "in a setup: the payload's files are there" \
  || fail "in a setup: data.txt"
if [ -n "${BASH_REMATCH[1]:-}" ]; then
  left=$(find "$prefix/drive_c" -maxdepth 5 -iname "${BASH_REMATCH[1]}" 2>/dev/null)
  [ -z "$left" ] && ok "in a setup: the work directory with the payload is gone" || fail "in a setup: left: $left"
fi
[ -z "$(cat "$dir/boxes.txt" 2>/dev/null)" ] && ok "in a setup: no box" || fail "in a setup: boxes: $(cat "$dir/boxes.txt")"

# --- 5. the setup's own arguments ----------------------------------------------------
args_setup() {  # RUN-LINE: $dir/args-setup.exe, a setup whose engine runs RUN-LINE
  crlf '[Stock Engine]' "Run=$1" >"$dir/archive/install.ini"
  "$quarry" pack --prefix '<Temp>\' -C "$dir/archive" "$dir/args.zolk" install.ini inst32.exe 2>/dev/null
  rm -f "$dir/args-setup.exe"
  "$quarry" make-setup --stub "$bin/setup32.exe" --archive "$dir/args.zolk" --payload "$dir/payload.tar.zst" \
    -o "$dir/args-setup.exe"
}
args_run() {  # ARGS...: runs $dir/args-setup.exe with them
  rm -rf "$dir/record" "$dir/boxes.txt"
  mkdir -p "$dir/record"
  status=0
  LC_ALL=C.UTF-8 E2E_RECORD=$(winpath "$dir/record") \
    wine_run "$bin/wine_driver.exe" --any-box "$(winpath "$dir/boxes.txt")" "$(winpath "$dir/args-setup.exe")" "$@" \
    || status=$?
  boxes=$(cat "$dir/boxes.txt" 2>/dev/null || true)
}
tricky=(--prefix 'C:\Program Files\x y\' '' ' lead' 'trail ' '"quoted"' "it's" 'a=b' 'x;y' '#hash' \
  'back\slash\' '\"' '\\"' '%41' '%PATH%' '100%' '-' '-x' '/S' '/D=C:\x' 'a&b|c<d>e^f' '(p)' '!bang!' \
  $'tab\there' 'Zoë 日本語' '[Params]' 'Count=9')
args_setup 'tools\args.exe --own "word two"'
args_run "${tricky[@]}"
want=$(printf '%s\n' --own 'word two' "${tricky[@]}" | od -An -c)
got=$(tr '\0' '\n' <"$dir/record/argv.bin" 2>/dev/null | od -An -c)
[ "$status" = 0 ] && [ "$got" = "$want" ] && ok "a program gets the setup's arguments exactly, and a console" \
  || fail "a program got (status $status): $(tr '\0' '|' <"$dir/record/argv.bin" 2>/dev/null || echo '(not run)')"
[ -z "$boxes" ] && ok "arguments to a program: no box" || fail "arguments to a program: boxes: $boxes"

args_setup 'args.bat'
args_run 'a b' 'a&b' 'x=y' '(p)' -v '' 'x,1'
[ "$(tr -d '\r' <"$dir/record/bat.txt" 2>/dev/null)" = '"a b"|"a&b"|"x=y"|"(p)"|-v|""|"x,1"' ] \
  && ok "a batch file gets the setup's arguments, quoted where cmd.exe needs it" \
  || fail "a batch file got: $(cat "$dir/record/bat.txt" 2>/dev/null || echo '(not run)')"
args_run ok '100%'
[ "$status" = 125 ] && [[ "$boxes" == "setup32-engine|"*"the setup's argument 100% cannot be passed on to the batch file"* ]] \
  && ok "an argument cmd.exe cannot carry: the engine's box and status 125" \
  || fail "an argument cmd.exe cannot carry: status $status, boxes: ${boxes:-(none)}"
[ ! -e "$dir/record/bat.txt" ] && ok "an argument cmd.exe cannot carry: nothing run" || fail "the batch file ran"

# --- 6. a tree, installed straight into its folder ---------------------------------
tree=$dir/tree
src=$tree/payload
rm -rf "$tree"
mkdir -p "$src/bin" "$src/empty" "$src/nested/empty/deeper" "$src/日本語" "$src/Ελληνικά"
crlf '@echo off' 'echo installed> "%E2E_RECORD%\installed.txt"' >"$src/install.bat"
printf 'tool' >"$src/bin/tool.dat"; chmod 755 "$src/bin/tool.dat"
printf 'private' >"$src/secret.key"; chmod 600 "$src/secret.key"
printf 'latin' >"$src/Zoë.txt"
printf 'japanese' >"$src/日本語/データ.txt"
printf 'greek and cyrillic' >"$src/Ελληνικά/кириллица.txt"
printf 'blank' >"$src/with blank.txt"
printf 'dash' >"$src/-leading.txt"
: >"$src/zero.dat"
head -c 3145745 /dev/urandom >"$src/big.bin"
ln "$src/big.bin" "$src/big-again.bin"
ln -s ../Zoë.txt "$src/bin/link-to-file"
ln -s nested "$src/link-to-dir"
"$quarry" make-setup --stub "$bin/setup32.exe" --install-to '%LOCALAPPDATA%\w26 fidelity' --run install.bat \
  "$tree" -o "$dir/tree-setup.exe"
local_app=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n 1)
installed="$local_app/w26 fidelity"
rm -rf "$installed" "$dir/record" "$dir/boxes.txt"
mkdir -p "$dir/record"
status=0
E2E_RECORD=$(winpath "$dir/record") wine_run "$bin/wine_driver.exe" "$(winpath "$dir/boxes.txt")" \
  "$(winpath "$dir/tree-setup.exe")" || status=$?
listing() { (cd "$1" && find -L . -mindepth 1 \( -type f -printf 'f %p %s\n' \) -o \( -type d -printf 'd %p\n' \) | sort); }
[ "$status" = 0 ] && [ -f "$dir/record/installed.txt" ] && ok "a tree: installed, then Run= ran in it" \
  || fail "a tree: status $status, boxes: $(cat "$dir/boxes.txt" 2>/dev/null)"
if [ -d "$installed" ] && diff <(listing "$src") <(listing "$installed") >"$dir/record/diff.txt"; then
  ok "a tree: every name and size arrived in %LOCALAPPDATA% (links as copies)"
else
  fail "a tree: the trees differ:"; cat "$dir/record/diff.txt" 2>/dev/null || echo "(nothing at $installed)"
fi
cmp -s "$src/big.bin" "$installed/big.bin" && ok "a tree: the large file's bytes" || fail "a tree: big.bin differs"

# A damaged payload in a setup without its seal (with one, setup32 refuses
# it first): the engine acts only on a payload whose seal it checked. (A
# stream damaged under a seal that holds: stock_engine_test.)
"$quarry" make-setup --no-seal --stub "$bin/setup32.exe" --install-to '%LOCALAPPDATA%\w26 damaged' --run install.bat \
  "$tree" -o "$dir/damaged-setup.exe"
size=$(stat -c %s "$dir/damaged-setup.exe")
printf '\x5a' | dd of="$dir/damaged-setup.exe" bs=1 seek=$((size - 1000000)) conv=notrunc status=none
rm -rf "$local_app/w26 damaged" "$dir/record"
mkdir -p "$dir/record"
# The sweep answers the boxes of every process: this one is the engine's,
# which setup32 started.
printf '%s\t%s\tE2E_RECORD=%s\r\n' "$(winpath "$dir/record")" "$(winpath "$dir/damaged-setup.exe")" \
  "$(winpath "$dir/record")" >"$dir/sweep.txt"
wine_run "$bin/wine_driver.exe" --sweep "$(winpath "$dir/sweep.txt")" || true
[[ "$(cat "$dir/record/boxes.txt" 2>/dev/null)" == "setup32-engine|"*"carries no seal"* ]] \
  && ok "damaged, unsealed: the engine's box refuses it" \
  || fail "damaged: status $(cat "$dir/record/status.txt" 2>/dev/null), boxes: $(cat "$dir/record/boxes.txt" 2>/dev/null)"
[ ! -e "$local_app/w26 damaged" ] && [ ! -e "$dir/record/installed.txt" ] && ok "damaged: nothing left, nothing run" \
  || fail "damaged: left $(ls "$local_app/w26 damaged" 2>/dev/null | head -3), ran: $(ls "$dir/record")"

# --- 7. what make-setup refuses for Windows -------------------------------------------
checks=$dir/checks
check_case() {  # WHAT MESSAGE RUN [NAME...]: a payload of those names, --run RUN
  local what=$1 message=$2 run=$3; shift 3
  rm -rf "$checks"; mkdir -p "$checks/payload"
  local n
  for n in "$@"; do mkdir -p "$checks/payload/$(dirname "$n")"; printf 'x' >"$checks/payload/$n"; done
  local err
  if err=$("$quarry" make-setup --stub "$bin/setup32.exe" --run "$run" "$checks" -o "$dir/refused.exe" 2>&1); then
    fail "make-setup, $what: made"
  elif [[ "$err" == *"$message"* ]] && [ ! -e "$dir/refused.exe" ]; then
    ok "make-setup, $what: refused"
  else
    fail "make-setup, $what: $err"
  fi
}
check_case "a .sh" "install.sh is a shell script, and the setup is for Windows" install.sh install.sh
check_case "a typo" "tools\setup.exe is not in the payload" 'tools\setup.exe' install.bat
check_case "a device name" "'aux.txt' is a name Windows keeps for a device" install.bat install.bat docs/aux.txt
check_case "a backslash" "a '\' in a name" install.bat install.bat 'a\b.txt'
check_case "letter case" "names that differ only in letter case" install.bat install.bat Read.me READ.ME
err=$("$quarry" make-setup --stub "$bin/setup32.exe" --install-to '~/apps' "$tree" -o "$dir/refused.exe" 2>&1) \
  && fail "make-setup, a Linux install folder: made" \
  || { [[ "$err" == *"is no folder the Windows engine can take"* ]] && ok "make-setup, a Linux install folder: refused" \
       || fail "make-setup, a Linux install folder: $err"; }

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
