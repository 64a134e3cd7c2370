#!/bin/bash
# The installed tree: what `make install` put under a DESTDIR, used as an
# author would use it. Checks the layout (the Linux programs stripped, the
# manual pages readable), makes a Linux setup with the installed quarry,
# stub and stock engine and runs it, and makes a Windows setup from the
# installed Windows stub and engine. With a .deb given, checks that the
# package holds the same files under /usr.
#
#   installed_tree.sh ROOT WORK [PACKAGE.deb]
#     ROOT: the installed prefix inside the DESTDIR (…/usr); WORK: scratch.
# Exit status 0 passed, 1 failed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../tools/run_setup.sh
source "$here/../../tools/run_setup.sh"
root=$1 work=$2 deb=${3:-}
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

layout=(bin/quarry lib/setup32/setup32 lib/setup32/setup32-engine
        lib/setup32/setup32-win32.exe lib/setup32/setup32-win64.exe
        lib/setup32/setup32-engine-win32.exe lib/setup32/setup32-engine-win64.exe
        share/man/man1/quarry.1.gz share/man/man1/setup32.1.gz
        share/doc/setup32/copyright share/doc/setup32/changelog.gz)

# --- the layout ------------------------------------------------------------------
for f in "${layout[@]}"; do
  [ -f "$root/$f" ] && ok "$f" || fail "$f is missing"
done
for f in bin/quarry lib/setup32/setup32 lib/setup32/setup32-engine; do
  [ -x "$root/$f" ] || fail "$f is not executable"
  if readelf -S "$root/$f" | grep -q '\.symtab'; then fail "$f is not stripped"; else ok "$f is stripped"; fi
done
for f in lib/setup32/setup32-win32.exe lib/setup32/setup32-engine-win32.exe; do
  file -b "$root/$f" | grep -q 'PE32 executable.*Intel 80386' && ok "$f: i686" || fail "$f: $(file -b "$root/$f")"
done
for f in lib/setup32/setup32-win64.exe lib/setup32/setup32-engine-win64.exe; do
  file -b "$root/$f" | grep -q 'PE32+ executable.*x86-64' && ok "$f: x86_64" || fail "$f: $(file -b "$root/$f")"
done
for page in quarry setup32; do
  text=$(MANWIDTH=80 man -l "$root/share/man/man1/$page.1.gz" 2>&1 </dev/null) || true
  [[ "$text" == *"$page -"* && "$text" == *"EXIT STATUS"* ]] && ok "$page.1 reads as a manual page" \
    || fail "$page.1: $(printf '%s' "$text" | head -3)"
done
for f in share/man/man1/quarry.1.gz share/man/man1/setup32.1.gz share/doc/setup32/changelog.gz; do
  gzip -t "$root/$f" 2>/dev/null && ok "$f is gzipped" || fail "$f is not a gzip file"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/share/doc/setup32/copyright" && ok "copyright in Debian's machine-readable form" || fail "copyright's format"
for page in quarry setup32; do
  warnings=$(zcat "$root/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] && ok "$page.1: no roff warnings" || fail "$page.1: $warnings"
done
man -l "$root/share/man/man1/quarry.1.gz" 2>/dev/null </dev/null | grep -q 'quarry make-setup' \
  && ok "quarry.1 holds every command's help" || fail "quarry.1 lacks the commands' help"
# Every environment variable the programs read: the names in the files that
# read the environment, and the test hooks' variables named by a constant.
src=$here/../..
variables=$(cd "$src" && {
  grep -rlE 'getenv|GetEnvironmentVariable' --include='*.cpp' --include='*.h' \
    app platform engine bootstrap format archive codecs tools demo | xargs grep -ohE 'L?"[A-Z][A-Z0-9_]{2,}"'
  grep -rhoE 'Variable\[\] = L?"[A-Z][A-Z0-9_]+"' --include='*.h' --include='*.cpp' app platform engine | grep -oE '"[^"]+"'
} | sed -E 's/^L?"//; s/"$//' | sort -u)
page=$(MANWIDTH=200 man -l "$root/share/man/man1/setup32.1.gz" 2>/dev/null </dev/null | sed -n '/^ENVIRONMENT/,/^SEE ALSO/p')
undocumented=""
for v in $variables; do
  grep -qw -- "$v" <<<"$page" || undocumented="$undocumented $v"
done
[ -n "$variables" ] && [ -z "$undocumented" ] && ok "setup32.1 documents every variable read:" $variables \
  || fail "setup32.1's ENVIRONMENT lacks:${undocumented:- (no variables found in the sources)}"

# --- a Linux setup from the installed programs, run -------------------------------------
rm -rf "$work"
mkdir -p "$work/app/payload/share" "$work/archive" "$work/tmp" "$work/record"
printf '#!/bin/sh\npwd -P > "$RECORD/cwd"\ncp share/data.txt "$RECORD/data"\necho "$@" > "$RECORD/args"\nexit 3\n' \
  >"$work/app/payload/install.sh"
echo "installed-tree data" >"$work/app/payload/share/data.txt"
chmod 755 "$work/app/payload/install.sh"
printf '@echo off\r\nexit /b 3\r\n' >"$work/app/payload/install.bat"
quarry=$root/bin/quarry
setup=$work/app-setup
if "$quarry" make-setup --help 2>&1 | grep -q -- '--run'; then
  # One command: quarry finds the stub and the stock engine in ../lib/setup32.
  "$quarry" make-setup "$work/app" --run './install.sh first' -o "$setup" && ok "one-command make-setup" \
    || fail "make-setup DIR --run"
else
  printf '[Stock Engine]\r\nRun=./install.sh first\r\n' >"$work/archive/install.ini"
  cp "$root/lib/setup32/setup32-engine" "$work/archive/inst32.exe"
  "$quarry" pack --prefix '<Temp>\' -C "$work/archive" "$work/setup.zolk" install.ini inst32.exe 2>/dev/null
  "$quarry" pack -C "$work/app/payload" "$work/payload.zolk" install.sh share
  "$quarry" make-setup --stub "$root/lib/setup32/setup32" --archive "$work/setup.zolk" \
    --payload "$work/payload.zolk" -o "$setup" && ok "two-step make-setup" || fail "make-setup"
fi
"$quarry" info "$setup" >"$work/info.txt" && ok "quarry info" || fail "quarry info: $(cat "$work/info.txt")"
make_standins "$work/stand-ins" "$work/session-calls"
status=0
RECORD=$work/record run_setup "$work/stand-ins" "$work/tmp" "$setup" </dev/null || status=$?
echo "the setup ended with status $status"
cwd=$(cat "$work/record/cwd" 2>/dev/null || true)
[[ "$cwd" == "$(cd "$work/tmp" && pwd -P)"/setup32-*/payload ]] && ok "install.sh ran in the payload folder" \
  || fail "install.sh ran in: ${cwd:-(not run)}"
[ "$(cat "$work/record/args" 2>/dev/null)" = first ] && ok "install.sh got its argument" || fail "install.sh arguments"
cmp -s "$work/app/payload/share/data.txt" "$work/record/data" && ok "the payload was there" || fail "the payload"
[ -z "$(ls -A "$work/tmp")" ] && ok "TMPDIR is clean" || fail "left in TMPDIR: $(ls -A "$work/tmp")"

# --- a Windows setup from the installed stub and engine ------------------------------------
mkdir -p "$work/win"
[ -f "$work/payload.zolk" ] || "$quarry" pack -C "$work/app/payload" "$work/payload.zolk" install.sh share
printf '[Stock Engine]\r\nRun=install.bat\r\n' >"$work/win/install.ini"
cp "$root/lib/setup32/setup32-engine-win32.exe" "$work/win/inst32.exe"
"$quarry" pack --prefix '<Temp>\' -C "$work/win" "$work/win.zolk" install.ini inst32.exe 2>/dev/null
"$quarry" make-setup --stub "$root/lib/setup32/setup32-win32.exe" --archive "$work/win.zolk" \
  --payload "$work/payload.zolk" -o "$work/win-setup.exe" && "$quarry" info "$work/win-setup.exe" >/dev/null \
  && ok "a Windows setup from the installed i686 stub" || fail "a Windows setup from the installed stub"
if "$quarry" make-setup --help 2>&1 | grep -q -- '--target'; then
  # One command: the i686 stub and stock engine found in ../lib/setup32.
  "$quarry" make-setup "$work/app" --target win32 --run install.bat -o "$work/win-one.exe" \
    && "$quarry" info "$work/win-one.exe" >/dev/null \
    && ok "a Windows setup in one command (--target win32)" || fail "make-setup DIR --target win32 --run"
fi

# --- the package ------------------------------------------------------------------------------
if [ -n "$deb" ]; then
  listing=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for f in "${layout[@]}"; do
    grep -qx "./usr/$f" <<<"$listing" && ok "package: /usr/$f" || fail "package lacks /usr/$f"
  done
  depends=$(dpkg-deb --field "$deb" Depends)
  [[ "$depends" == *libc6* ]] && ok "package depends on: $depends" || fail "package Depends: ${depends:-(none)}"
  # Debian's own checks: no error (warnings are shown, not failed on).
  if command -v lintian >/dev/null; then
    if report=$(lintian --fail-on error "$deb" 2>&1); then
      ok "lintian finds no error"
    else
      fail "lintian:"
    fi
    grep -E '^[EWI]: ' <<<"$report" | sed 's/^/       /' || true
  else
    fail "lintian is not installed (make deps installs it)"
  fi
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
