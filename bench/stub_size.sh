#!/usr/bin/env bash
# The size of each setup32 stub (every setup carries one), beside NSIS's
# installer stubs from Debian's nsis package (zlib; x86 ANSI, x86 Unicode and
# amd64 Unicode), with the bytes of code and of unwinding tables in each.
# It asserts nothing: the figures are for reading.
#
# usage: bench/stub_size.sh [BUILD_DIR [WIN32_BUILD_DIR [WIN64_BUILD_DIR]]]
#   defaults: build build-win32 build-win64 (beside this script's folder);
#   a stub that is not built is reported as missing
#   (`make bench-stub-size` builds the three first).
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
BUILD=${1:-$ROOT/build}
WIN32_BUILD=${2:-$ROOT/build-win32}
WIN64_BUILD=${3:-$ROOT/build-win64}
NSIS_STUBS=/usr/share/nsis/Stubs

# sections FILE OBJDUMP: "code unwind" byte counts from the section headers
# (code: .text; unwinding tables: .eh_frame, .eh_frame_hdr, .gcc_except_table,
# .pdata, .xdata; a stripped PE file keeps 8 letters of a name: .eh_fram);
# "- -" without that objdump.
sections() {
    local file=$1 objdump=$2 code=0 unwind=0 index name size rest
    if ! command -v "$objdump" >/dev/null; then echo "- -"; return; fi
    while read -r index name size rest; do
        [[ $index =~ ^[0-9]+$ ]] || continue
        case $name in
            .text) code=$((code + 16#$size)) ;;
            .eh_frame|.eh_fram|.eh_frame_hdr|.gcc_except_table|.pdata|.xdata) unwind=$((unwind + 16#$size)) ;;
        esac
    done < <("$objdump" -h "$file" 2>/dev/null)
    echo "$code $unwind"
}

# 1234567 -> 1,234,567
group() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

row() {
    local label=$1 file=$2 objdump=$3 note=${4:-}
    if [ ! -f "$file" ]; then
        printf '  %-44s %s\n' "$label" "missing: $file (not built)"
        return
    fi
    local size code unwind
    size=$(stat -c %s "$file")
    read -r code unwind < <(sections "$file" "$objdump")
    printf '  %-44s %10s  %7.1f KiB  code %8s  unwind %7s  %s\n' "$label" "$(group "$size")" \
        "$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1024 }')" \
        "$([ "$code" = - ] && echo - || group "$code")" "$([ "$unwind" = - ] && echo - || group "$unwind")" "$note"
    SIZES[$label]=$size
}

declare -A SIZES=()
stripped=""
if [ -f "$BUILD/bin/setup32" ]; then
    if readelf -S "$BUILD/bin/setup32" 2>/dev/null | grep -q '\.symtab'; then stripped="(not stripped)"; else stripped="(stripped)"; fi
fi

echo "== stub sizes (bytes; 1 KiB = 1024 bytes)"
row "setup32, Linux x86_64" "$BUILD/bin/setup32" objdump "$stripped"
row "setup32.exe, Windows i686 (shipped)" "$WIN32_BUILD/bin/setup32.exe" i686-w64-mingw32-objdump
row "setup32.exe, Windows x86_64" "$WIN64_BUILD/bin/setup32.exe" x86_64-w64-mingw32-objdump
if [ -d "$NSIS_STUBS" ]; then
    row "NSIS stub zlib-x86-ansi" "$NSIS_STUBS/zlib-x86-ansi" i686-w64-mingw32-objdump
    row "NSIS stub zlib-x86-unicode" "$NSIS_STUBS/zlib-x86-unicode" i686-w64-mingw32-objdump
    row "NSIS stub zlib-amd64-unicode" "$NSIS_STUBS/zlib-amd64-unicode" x86_64-w64-mingw32-objdump
else
    echo "  NSIS's stubs are not installed (apt-get install nsis); left out"
fi

ratio() {
    local a=${SIZES[$1]:-} b=${SIZES[$2]:-}
    [ -n "$a" ] && [ -n "$b" ] || return 0
    printf '  %-60s %.2f\n' "$1 / $2:" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
}
echo
echo "== ratios (above 1: setup32's stub is larger)"
ratio "setup32.exe, Windows i686 (shipped)" "NSIS stub zlib-x86-ansi"
ratio "setup32.exe, Windows x86_64" "NSIS stub zlib-amd64-unicode"
