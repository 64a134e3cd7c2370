#!/bin/bash
# The newest glibc each Linux program needs: no symbol version above FLOOR
# (or no C library at all: a static program).
#
#   glibc_floor.sh FLOOR PROGRAM...
# Exit status 0 passed, 1 failed.
set -uo pipefail
floor=$1
shift
failures=0
for program in "$@"; do
  name=$(basename "$program")
  if ! versions=$(objdump -p "$program" 2>&1); then
    echo "FAIL $name: objdump: $versions"
    failures=$((failures + 1))
    continue
  fi
  if ! grep -q 'NEEDED' <<<"$versions"; then
    echo "ok   $name: static"
    continue
  fi
  newest=$(sed -n '/^Version References:/,$p' <<<"$versions" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
           sort -uV | tail -1)
  needs=$(sed -n '/^Version References:/,$p' <<<"$versions" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tr '\n' ' ')
  if [ -z "$newest" ]; then
    echo "FAIL $name: links a C library but names no GLIBC version"
    failures=$((failures + 1))
  elif [ "$(printf '%s\n%s\n' "$floor" "$newest" | sort -V | tail -1)" = "$floor" ]; then
    echo "ok   $name: glibc $newest at most"
  else
    echo "FAIL $name needs glibc $newest, more than $floor ($needs)"
    # Which functions: the dynamic symbols of versions above the floor.
    objdump -T "$program" | awk '/GLIBC_/ { v = $0; sub(/.*GLIBC_/, "", v); sub(/[) ].*/, "", v); print v, $NF }' |
      sort -uV | while read -r v sym; do
        [ "$(printf '%s\n%s\n' "$floor" "$v" | sort -V | tail -1)" = "$floor" ] || echo "       $sym (GLIBC_$v)"
      done
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ]
