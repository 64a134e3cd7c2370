#!/bin/sh
# Draws quarry's manual page from its own --help texts with help2man: the
# general help for the synopsis and description, each command's help in a
# section of its own, and the rest from quarry.h2m.
#   quarry-man.sh QUARRY VERSION OUTPUT
set -eu
quarry=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
include=$out.h2m
# roff-safe text: backslashes written as \e, and a line that begins with a
# dot or a quote cannot be taken for a request.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
{
  echo "[COMMANDS]"
  for command in list test extract pack make-setup info; do
    echo ".SS \"quarry $command\""
    echo ".nf"
    "$quarry" "$command" --help 2>&1 | roff || true
    echo ".fi"
  done
  cat "$here/quarry.h2m"
} >"$include"
help2man --no-info --no-discard-stderr --version-string="$version" \
  --name="make and inspect setup32 setups and their archives" \
  --include="$include" --output="$out" "$quarry"
rm -f "$include"
