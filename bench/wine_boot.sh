# Sourced by the benchmarks that run under Wine. bench_wine_boot LOADER
# SERVER makes the prefix in WINEPREFIX quietly and leaves its server
# running. As tests/wine/run-under-wine.sh: no window manager on the bare X
# server, so Wine draws the frames and hands no window to a manager (a
# hidden window would wait two seconds for one).
bench_wine_boot() {
    "$1" wineboot -i >/dev/null 2>&1
    for value in Decorated Managed; do
        "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v $value /t REG_SZ /d N /f >/dev/null 2>&1
    done
    "$2" -w
}
