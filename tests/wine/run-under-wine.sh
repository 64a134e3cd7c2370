#!/bin/sh
# Runs one Windows program under Wine on a private X server and passes its
# exit status through.
#
#   run-under-wine.sh [--prefix DIR] [--timeout SECONDS] PROGRAM.exe [ARGS...]
#
# The Wine prefix (default: $SETUP32_WINEPREFIX, else ./wineprefix) is made on
# first use, quietly and without the Mono and Gecko installers; concurrent
# callers wait for one another while it is made. Only Debian's 64-bit loader
# is used: the `wine` wrapper tries the 32-bit loader first, which these
# machines do not have.
#
# Exit status: the program's own; 124 when it ran longer than the time limit;
# 125 when Wine or Xvfb could not be started.
set -eu

prefix=${SETUP32_WINEPREFIX:-$PWD/wineprefix}
limit=120
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "run-under-wine.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: run-under-wine.sh [--prefix DIR] [--timeout SECONDS] PROGRAM.exe [ARGS...]" >&2; exit 125; }

loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
for tool in "$loader" "$server"; do
  [ -x "$tool" ] || { echo "run-under-wine.sh: $tool is missing (Debian package wine64)" >&2; exit 125; }
done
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
  "$loader" wineboot -i >"$prefix/.wineboot.log" 2>&1 9>&- || { cat "$prefix/.wineboot.log" >&2; exit 125; }
  # A bare X server has no window manager: Wine draws the window frames
  # itself (screenshots should show captions), and its windows are not
  # handed to a manager, which would make every hidden window wait two
  # seconds for one to answer.
  for value in Decorated Managed; do
    "$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v $value /t REG_SZ /d N /f \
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
