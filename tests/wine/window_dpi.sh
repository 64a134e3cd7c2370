#!/bin/sh
# The window test at another screen dpi: a Wine prefix of its own whose
# screen is set to DPI (LogPixels), where the form must be laid out for it
# (the manifest declares the program dpi-aware), scaled from its 96-dpi
# geometry, and drawn; the screenshot shows it.
#
#   window_dpi.sh DPI WINDOW_TEST.exe PREFIX SCREENSHOT.bmp
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dpi=$1 program=$2 prefix=$3 screenshot=$4
mkdir -p "$prefix"
if [ ! -f "$prefix/.dpi-$dpi" ]; then
  # The prefix is made by the first run; the setting takes effect in the next.
  "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 cmd /c exit 0 >/dev/null 2>&1 || true
  for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
    "$here/run-under-wine.sh" --prefix "$prefix" --timeout 60 \
      reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || exit 125
  done
  touch "$prefix/.dpi-$dpi"
fi
exec "$here/run-under-wine.sh" --prefix "$prefix" --timeout 120 "$program" --dpi "$dpi" "$screenshot"
