#!/usr/bin/env bash
# How the run's cost grows with the number of language files: a setup whose
# script lists N languages (one small LH5 member each), run once per N; the
# engine (a shell script) checks that every language file is there and ends.
# Prints N, the whole run's wall time and setup32's voluntary context
# switches (/usr/bin/time -v).
# Usage: bench/many_languages.sh [BUILD_DIR] [N...]   (default N: 100 1000 4000)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../tools/run_setup.sh
source "$here/../tools/run_setup.sh"
find_programs "${1:-$here/../build}" bench quarry setup32
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 1000 4000)

work="$(mktemp -d "${TMPDIR:-/tmp}/setup-langs-XXXXXX")"
trap 'rm -rf "$work"' EXIT
make_standins "$work/stand-ins" "$work/session-calls"
mkdir -p "$work/tmp"

printf '%-8s %-12s %s\n' languages seconds voluntary-switches
for n in "${counts[@]}"; do
    files="$work/files-$n"
    mkdir -p "$files"
    {
        printf '[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\n'
        for ((i = 0; i < n; i++)); do printf 'lang%05d=Language %d\r\n' "$i" "$i"; done
    } > "$files/install.ini"
    awk -v n="$n" -v dir="$files" 'BEGIN { for (i = 0; i < n; i++) {
        f = sprintf("%s/lang%05d.lng", dir, i); printf "[Texts]\r\nWelcome=Welcome %d\r\n", i > f; close(f) } }'
    cat > "$files/inst32.exe" <<ENGINE
#!/bin/sh
found=\$(ls "\$(dirname "\$0")" | grep -c '\.lng\$')
[ "\$found" = $n ] || { echo "engine: \$found of $n language files" >&2; exit 1; }
ENGINE
    (cd "$files" && ls) | grep -v '^install.ini$\|^inst32.exe$' > "$work/list-$n"
    "$bin/quarry" pack --prefix '<Temp>\' -C "$files" "$work/setup-$n.zolk" install.ini inst32.exe \
        $(cat "$work/list-$n") >/dev/null
    "$bin/quarry" make-setup --stub "$bin/setup32" --archive "$work/setup-$n.zolk" -o "$work/setup-$n" >/dev/null
    start=$(date +%s%N)
    run_setup "$work/stand-ins" "$work/tmp" /usr/bin/time -f '%c %w' -o "$work/time-$n" "$work/setup-$n" \
        || { echo "bench: the setup with $n languages failed" >&2; exit 1; }
    end=$(date +%s%N)
    read -r _ voluntary < "$work/time-$n"
    printf '%-8s %-12s %s\n' "$n" "$(awk "BEGIN { printf \"%.2f\", ($end - $start) / 1e9 }")" "$voluntary"
done
