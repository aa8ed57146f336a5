#!/bin/sh
# Runs the test suite of an existing build again and again, to show that it
# passes every time and not only mostly. Each pass gets a fresh virtual X
# server; optionally a window manager runs on it and every core is kept busy.
#   sh tools/soak-tests.sh [--runs N] [--window-manager] [--load] [BUILD_DIR] [-- CTEST_ARGS...]
# Stops at the first failing pass and keeps its output in BUILD_DIR/soak-failure.log.
set -eu
runs=30; wm=""; load=""; build=build
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --window-manager) wm=1; shift ;;
        --load) load=1; shift ;;
        --) shift; break ;;
        *) build=$1; shift ;;
    esac
done
[ -z "$wm" ] || command -v openbox >/dev/null || { echo "install openbox for --window-manager" >&2; exit 2; }

burners=""
cleanup() {
    [ -z "$burners" ] || kill $burners 2>/dev/null || true
    [ -z "${wm_pid:-}" ] || kill "$wm_pid" 2>/dev/null || true
    [ -z "${x_pid:-}" ] || kill "$x_pid" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
if [ -n "$load" ]; then
    for _ in $(seq "$(nproc)"); do
        sh -c 'while :; do :; done' &
        burners="$burners $!"
    done
fi

pass=0
while [ "$pass" -lt "$runs" ]; do
    pass=$((pass + 1))
    # The server picks a free display itself and writes its number: a number
    # chosen here could be taken by another server starting at the same time,
    # and the tests would then run on that one.
    fifo=$(mktemp -u); mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    x_pid=$!
    display=$(head -n 1 "$fifo"); rm -f "$fifo"
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    if [ -n "$wm" ]; then
        DISPLAY=":$display" openbox >/dev/null 2>&1 &
        wm_pid=$!
    fi
    started=$(date +%s)
    if DISPLAY=":$display" ctest --test-dir "$build" --output-on-failure "$@" \
        >"$build/soak-pass.log" 2>&1; then
        echo "pass $pass of $runs: ok ($(($(date +%s) - started)) s, display :$display, ended $(date +%T))"
    else
        mv "$build/soak-pass.log" "$build/soak-failure.log"
        echo "pass $pass of $runs: FAILED on display :$display at $(date +%T), see $build/soak-failure.log"
        exit 1
    fi
    [ -z "$wm" ] || { kill "$wm_pid"; wait "$wm_pid" 2>/dev/null || true; wm_pid=""; }
    kill "$x_pid"; wait "$x_pid" 2>/dev/null || true; x_pid=""
done
rm -f "$build/soak-pass.log"
echo "all $runs passes ok"
