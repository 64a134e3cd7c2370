# Sourced by demo/run.sh and bench/setup_vs_makeself.sh: the one way these
# scripts start a setup. A setup's engine may ask for the end of the session
# (install.ini's "Restart Windows"), so setup32 always runs with stand-ins
# for the commands that would end it first on PATH.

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
