# Sourced by demo/run.sh and the setup benchmarks (bench/seal_cost.sh,
# bench/setup_vs_makeself.sh): the one way these scripts find the built
# programs and start a setup. A setup's engine may ask for the end of the
# session (install.ini's "Restart Windows"), so setup32 always runs with
# stand-ins for the commands that would end it first on PATH.

# find_programs BUILD_DIR WHO PROGRAM...: sets build (BUILD_DIR made
# absolute) and bin, its bin folder; stops the script, in WHO's name, unless
# every PROGRAM has been built there.
find_programs() {
    local who="$2" tool
    build="$(cd "$1" && pwd)"
    bin="$build/bin"
    shift 2
    for tool in "$@"; do
        [ -x "$bin/$tool" ] || { echo "$who: $bin/$tool has not been built" >&2; exit 1; }
    done
}

# make_standins DIR LOG: stand-ins for loginctl, systemctl and the commands
# that stop the machine; each only appends its call to LOG and says so.
make_standins() {
    local dir="$1" log="$2" name
    mkdir -p "$dir"
    for name in loginctl systemctl shutdown reboot poweroff halt; do
        cat > "$dir/$name" <<STANDIN
#!/bin/sh
echo "$name \$*" >> '$log'
echo "(stand-in, not run: $name \$*)" >&2
STANDIN
        chmod 755 "$dir/$name"
    done
}

# run_setup STANDINS TMP SETUP...: runs the setup with the stand-ins first
# on PATH and TMP as its temporary directory (no extra process in between,
# so timings are the setup's own).
run_setup() {
    local standins="$1" tmp="$2" name
    shift 2
    for name in loginctl systemctl; do
        if [ ! -x "$standins/$name" ]; then
            echo "run_setup: stand-in $standins/$name missing; not running $1" >&2
            return 99
        fi
    done
    PATH="$standins:$PATH" TMPDIR="$tmp" "$@"
}
