#!/bin/sh
# run-under-wine.sh against stand-in loaders: the program's machine picks
# the loader (wine for PE32, wine64 for PE32+), and a 32-bit loader that
# the kernel refuses (as one without IA32 emulation does) makes the run a
# skip with its reason, exit 77, never a pass or a failure; the 64-bit
# loader's runs do not depend on it.
#
#   runner_loader.sh PROGRAM.exe wine|wine64 WORK
set -eu
here=$(cd "$(dirname "$0")" && pwd)
program=$1 expected=$2 work=$3
rm -rf "$work"
mkdir -p "$work/wine"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

# Loaders that note which of them ran the program, and a server that does nothing.
for name in wine wine64; do
  cat >"$work/wine/$name" <<SH
#!/bin/sh
case \$1 in
  --version) echo wine-stand-in ;;
  wineboot|reg) ;;
  *) echo $name >"$work/used" ;;
esac
SH
done
printf '#!/bin/sh\n' >"$work/wine/wineserver64"
chmod +x "$work/wine/"*
export SETUP32_WINE_DIR="$work/wine"

status=0
"$here/run-under-wine.sh" --prefix "$work/prefix" "$program" >"$work/out" 2>&1 || status=$?
if [ $status = 0 ] && [ "$(cat "$work/used" 2>/dev/null)" = "$expected" ]; then ok "run by $expected"
else fail "exit status $status, run by '$(cat "$work/used" 2>/dev/null)', expected $expected: $(cat "$work/out")"; fi

# An ELF header of no class: the kernel answers "exec format error".
rm -f "$work/used"
printf '\177ELF\000\000\000\000\000\000\000\000\000\000\000\000' >"$work/wine/wine"
status=0
"$here/run-under-wine.sh" --prefix "$work/prefix" "$program" >"$work/out" 2>&1 || status=$?
if [ "$expected" = wine ]; then
  if [ $status = 77 ] && grep -q '^SKIP: this kernel cannot run 32-bit programs' "$work/out" && [ ! -f "$work/used" ]; then
    ok "skipped with the reason when the kernel refuses the 32-bit loader"
  else fail "refused 32-bit loader: exit status $status: $(cat "$work/out")"; fi
  status=0
  "$here/run-under-wine.sh" --check "$program" >"$work/out" 2>&1 || status=$?
  [ $status = 77 ] && ok "--check says so too" || fail "--check: exit status $status"
else
  [ $status = 0 ] && [ "$(cat "$work/used" 2>/dev/null)" = wine64 ] && ok "the 32-bit loader is not needed" \
    || fail "without a 32-bit loader: exit status $status: $(cat "$work/out")"
fi
[ $failures = 0 ]
