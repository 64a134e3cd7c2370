#!/usr/bin/env bash
# How often setup32 wakes while the engine runs and nothing happens: a setup
# whose engine only sleeps SECONDS; setup32's voluntary context switches
# (/usr/bin/time -v) over the run, and per second of the engine's run.
# Usage: bench/wait_wakeups.sh [BUILD_DIR] [SECONDS]   (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../tools/run_setup.sh
source "$here/../tools/run_setup.sh"
find_programs "${1:-$here/../build}" bench quarry setup32
seconds="${2:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/setup-wait-XXXXXX")"
trap 'rm -rf "$work"' EXIT
make_standins "$work/stand-ins" "$work/session-calls"
mkdir -p "$work/files" "$work/tmp"
printf '#!/bin/sh\nsleep %s\n' "$seconds" > "$work/files/inst32.exe"
"$bin/quarry" pack --prefix '<Temp>\' -C "$work/files" "$work/setup.zolk" inst32.exe >/dev/null
"$bin/quarry" make-setup --stub "$bin/setup32" --archive "$work/setup.zolk" -o "$work/setup" >/dev/null
run_setup "$work/stand-ins" "$work/tmp" /usr/bin/time -f '%w %e' -o "$work/time" "$work/setup"
read -r voluntary elapsed < "$work/time"
echo "engine ran ${seconds} s; setup32: ${voluntary} voluntary context switches in ${elapsed} s" \
     "($(awk "BEGIN { printf \"%.1f\", $voluntary / $seconds }") per second of the engine's run)"
