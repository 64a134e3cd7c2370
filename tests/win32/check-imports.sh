#!/bin/sh
# Lists the DLLs a Windows executable imports and fails when one of them is
# not a system DLL: a static build carries its C++ runtime inside, and a DLL
# of any other name could be planted beside the setup.
#
#   check-imports.sh PROGRAM.exe [OBJDUMP]
set -eu
[ $# -ge 1 ] || { echo "usage: check-imports.sh PROGRAM.exe [OBJDUMP]" >&2; exit 2; }
exe=$1
objdump=${2:-x86_64-w64-mingw32-objdump}
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "check-imports.sh: no imports found in $exe" >&2; exit 1; }
bad=0
for dll in $imports; do
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|shell32.dll|advapi32.dll|msvcrt.dll|api-ms-win-*.dll)
      echo "ok   $dll" ;;
    *) echo "FAIL $dll is not a system DLL"; bad=1 ;;
  esac
done
exit $bad
