#!/bin/sh
# Runs one Windows program under Wine on a private X server and passes its
# exit status through.
#
#   run-under-wine.sh [--prefix DIR] [--timeout SECONDS] PROGRAM.exe [ARGS...]
#   run-under-wine.sh --check PROGRAM.exe
#
# The Wine prefix (default: $SETUP32_WINEPREFIX, else ./wineprefix) is a
# 64-bit one, as the Windows most users have; it is made on first use,
# quietly and without the Mono and Gecko installers; concurrent callers wait
# for one another while it is made. The loader is chosen by the program's
# machine: Debian's 32-bit loader for an i686 program (PE32), which the
# prefix runs as 64-bit Windows runs it, and the 64-bit loader for an x86_64
# one (PE32+) and for Wine's own commands (`cmd`, `reg`). The `wine` wrapper
# is not used: it would pick by its own rules.
# --check only tells whether PROGRAM.exe can run here.
#
# SETUP32_WINE_DIR (default /usr/lib/wine) is where the loaders and the
# server are looked for.
#
# Exit status: the program's own; 124 when it ran longer than the time limit;
# 125 when Wine or Xvfb could not be started; 77 when this kernel cannot run
# the program's 32-bit loader (the reason is printed).
set -eu

prefix=${SETUP32_WINEPREFIX:-$PWD/wineprefix}
limit=120
check=0
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1; shift ;;
    --prefix) prefix=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "run-under-wine.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: run-under-wine.sh [--prefix DIR] [--timeout SECONDS] PROGRAM.exe [ARGS...]" >&2; exit 125; }
[ $check = 0 ] || [ $# = 1 ] || { echo "usage: run-under-wine.sh --check PROGRAM.exe" >&2; exit 125; }

# The machine field of a PE file's COFF header (at the offset that the DOS
# header's e_lfanew gives, past "PE\0\0"), as 4 hex digits; empty when
# the file is no PE program.
pe_machine() {
  [ -f "$1" ] || return 0
  [ "$(od -An -c -N2 "$1" | tr -d ' ')" = MZ ] || return 0
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ -n "$pe" ] || return 0
  [ "$(od -An -tx1 -j"$pe" -N4 "$1" | tr -d ' ')" = 50450000 ] || return 0
  od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' '
}

wine_dir=${SETUP32_WINE_DIR:-/usr/lib/wine}
server=$wine_dir/wineserver64
boot=$wine_dir/wine64
loader=$boot
package=wine64
case $(pe_machine "$1") in
  014c) loader=$wine_dir/wine package=wine32:i386 ;;
  8664|"") ;;
  *) echo "run-under-wine.sh: $1 is for a machine that Wine does not run here" >&2; exit 125 ;;
esac
for tool in "$boot" "$loader" "$server"; do
  [ -x "$tool" ] || { echo "run-under-wine.sh: $tool is missing (Debian package $package; make deps)" >&2; exit 125; }
done
# A kernel built without 32-bit support (or booted with ia32_emulation=0)
# refuses the 32-bit loader: such runs are skipped, and say so. bash, not
# sh: on "exec format error" sh would read the loader as a script.
if [ "$package" = wine32:i386 ]; then
  version=$(bash -c 'exec "$0" --version' "$loader" 2>/dev/null) || true
  case $version in
    wine-*) ;;
    *) echo "SKIP: this kernel cannot run 32-bit programs (no IA32 emulation), so $(basename "$1") cannot run under Wine here"
       exit 77 ;;
  esac
fi
[ $check = 0 ] || exit 0
command -v xvfb-run >/dev/null || { echo "run-under-wine.sh: xvfb-run is missing (Debian package xvfb)" >&2; exit 125; }

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
WINEPREFIX=$prefix
WINEARCH=win64
WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or the HTML engine, and their
# installers would ask for a download.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

# One caller at a time per prefix (the lock's descriptor is kept from Wine,
# whose server outlives the call): the first makes the prefix, and each run
# ends by stopping the prefix's server, which would end a neighbour's program.
exec 9>"$prefix.lock"
flock 9
ready=$prefix/.setup32-ready-2
if [ ! -f "$ready" ]; then
  "$boot" wineboot -i >"$prefix/.wineboot.log" 2>&1 9>&- || { cat "$prefix/.wineboot.log" >&2; exit 125; }
  # A bare X server has no window manager: Wine draws the window frames
  # itself (screenshots should show captions), and its windows are not
  # handed to a manager, which would make every hidden window wait two
  # seconds for one to answer.
  for value in Decorated Managed; do
    "$boot" reg add 'HKCU\Software\Wine\X11 Driver' /v $value /t REG_SZ /d N /f \
      >>"$prefix/.wineboot.log" 2>&1 9>&- || { cat "$prefix/.wineboot.log" >&2; exit 125; }
  done
  "$server" -w 9>&-
  touch "$ready"
fi

# The program on a private X display that ends with it; the server is
# started with -p0 so that it does not linger once it has been told to stop.
set +e
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  server=$1 limit=$2 loader=$3
  shift 3
  "$server" -p0
  timeout -k 5 "$limit" "$loader" "$@"
  status=$?
  "$server" -k 2>/dev/null
  "$server" -w
  exit $status
' sh "$server" "$limit" "$loader" "$@" 9>&-
