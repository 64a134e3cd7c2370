# Sourced by the Wine case scripts: their common arguments, the skips when no
# host quarry was configured or the build cannot run here, and the pass/fail
# tally.
#   --bin DIR --quarry PROGRAM --prefix WINEPREFIX --work DIR
# Sets bin, quarry, prefix, work and failures; defines fail, ok, winpath
# and start_case.
bin= quarry= prefix= work=
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --quarry) quarry=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "$(basename "$0"): unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$quarry" ] || [ ! -x "$quarry" ]; then
  echo "SKIP: no quarry for this machine (configure with -DSETUP32_HOST_QUARRY=build/bin/quarry)"; exit 77
fi
# Where this kernel cannot run the build's programs, say so and stop.
"$(dirname "$0")/run-under-wine.sh" --check "$bin/setup32.exe" || exit $?
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# start_case NAME: a fresh folder for the case, $dir, with files/ and record/.
start_case() {
  dir=$work/$1
  rm -rf "$dir"
  mkdir -p "$dir/files" "$dir/record"
}
