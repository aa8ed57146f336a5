#!/bin/sh
# Builds the benchmarks and prints every figure with its ratio to the bare
# dialog, on a virtual X server when there is no display.
#   sh bench/run.sh [--quick | --startup | --dfu]
# --quick takes fewer runs, a 10-second idle window instead of 60 and smaller
# loader output. --startup measures start-up and peak memory only (about a
# minute), for comparing two builds in turns on a busy machine. --dfu
# measures the shipped DFU loader on the emulated board only (about four
# minutes).
set -eu
cd "$(dirname "$0")/.."
# Kept here: the figures below reuse the positional parameters.
quick=""
startup_only=""
dfu_only=""
if [ "${1:-}" = "--quick" ]; then quick=1; fi
if [ "${1:-}" = "--startup" ]; then startup_only=1; fi
if [ "${1:-}" = "--dfu" ]; then dfu_only=1; fi
if [ -z "${TAVIX_BENCH_INNER:-}" ]; then
    sh tools/install-test-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=ON >/dev/null
    cmake --build build --parallel "$(nproc)" --target benchmarks fake_loader >/dev/null
    if [ -n "${DISPLAY:-}" ]; then
        TAVIX_BENCH_INNER=1 exec sh "$0" "$@"
    fi
    TAVIX_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi

runs=21; idle=60; idle_runs=3; flash_runs=50; check_runs=200; dfu_runs=7; boot_runs=15
if [ "${1:-}" = "--quick" ]; then
    runs=5; idle=10; idle_runs=1; flash_runs=10; check_runs=20; dfu_runs=2; boot_runs=4
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
build=$PWD/build

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "$(free -h | awk '/Mem:/ {print $2}') memory; $(. /etc/os-release && echo "$PRETTY_NAME"); wxWidgets $(wx-config --version)"

# The shipped DFU loader, run by the dialog, and dfu-programmer alone, on
# the emulated board at a real board's pace and at the instant one.
dfu_figures() {
    echo "== DFU loader on the emulated board ($dfu_runs runs of each write, $boot_runs Boot presses)"
    "$build/bench/dfu_bench" --loader "$build/cli_loader/dfu-loader" \
        --board-tool "$build/cli_loader/emulated_board/emulated-board" \
        --board-lib "$build/cli_loader/emulated_board/lib" \
        --runs "$dfu_runs" --boot-runs "$boot_runs"
}
if [ -n "$dfu_only" ]; then
    dfu_figures
    exit 0
fi

median_of() { sed -n 's/^median: start-up \([0-9.]*\) ms  peak RSS \([0-9]*\) KiB.*/\1 \2/p'; }
idle_of() { sed -n 's/.*idle CPU \([0-9.]*\) s over.*/\1/p' | tail -n 1; }

echo "== start-up and peak memory ($runs runs each, median)"
"$build/bench/startup_probe" --runs "$runs" --cwd "$build" -- "$build/bench/bare_dialog" > "$work/bare"
"$build/bench/startup_probe" --runs "$runs" --cwd "$build" -- "$build/bench/layout_dialog" > "$work/layout"
"$build/bench/startup_probe" --runs "$runs" --cwd "$build" -- "$build/tavix-flasher" > "$work/ours"
# Each median is two words, split on purpose: milliseconds and KiB.
# shellcheck disable=SC2046
set -- $(median_of < "$work/bare"); bare_ms=$1; bare_kb=$2
# shellcheck disable=SC2046
set -- $(median_of < "$work/layout"); layout_ms=$1; layout_kb=$2
# shellcheck disable=SC2046
set -- $(median_of < "$work/ours"); ours_ms=$1; ours_kb=$2
awk -v a="$ours_ms" -v b="$bare_ms" -v l="$layout_ms" 'BEGIN { printf "start-up: ours %.1f ms, bare dialog %.1f ms, ratio %.2f (target 1.15 or less); layout alone %.1f ms, ours/layout %.2f\n", a, b, a / b, l, a / l }'
awk -v a="$ours_kb" -v b="$bare_kb" -v l="$layout_kb" 'BEGIN { printf "peak RSS: ours %d KiB, bare dialog %d KiB, ratio %.2f (target 1.15 or less); layout alone %d KiB, ours/layout %.2f\n", a, b, a / b, l, a / l }'
[ -z "$startup_only" ] || exit 0

echo "== idle CPU over $idle s ($idle_runs runs, median)"
"$build/bench/startup_probe" --runs "$idle_runs" --idle "$idle" --cwd "$build" -- "$build/bench/bare_dialog" > "$work/bare-idle"
"$build/bench/startup_probe" --runs "$idle_runs" --idle "$idle" --cwd "$build" -- "$build/tavix-flasher" > "$work/ours-idle"
echo "idle CPU: ours $(idle_of < "$work/ours-idle") s, bare dialog $(idle_of < "$work/bare-idle") s"

# What a chatty loader costs: ticks in-process against the old whole-text
# tick and other log box bounds, then a 50 MB flood out of process, with the
# program as it is and with the old tick, and 50 MB as one line.
output_args="--repeat 3"
flood_args="--bytes 52428800 --moments 0.5,2.25,10.75,45.5 --runs 3 --full-runs 1"
old_args="--bytes 52428800 --moments 0.5,2.25,10.75,45.5 --runs 3 --full-runs 1 --full-cap 120"
if [ -n "$quick" ]; then
    output_args="--repeat 1 --paced 262144 5 --flood 1048576"
    flood_args="--bytes 5242880 --moments 0.5,3 --runs 1 --full-runs 1"
    old_args="--bytes 5242880 --moments 3 --runs 1 --full-runs 0"
fi
echo "== output load, in-process"
"$build/bench/output_bench" "$build/tests/fake_loader" $output_args
echo "== loader flood, the program as it is"
"$build/bench/close_probe" --loader "$build/tests/fake_loader" --logo "$build/tavix_logo.bmp" \
    $flood_args -- "$build/tavix-flasher"
echo "== loader flood, the program with the old whole-text tick"
"$build/bench/close_probe" --loader "$build/tests/fake_loader" --logo "$build/tavix_logo.bmp" \
    --no-record $old_args -- "$build/bench/old_tick_program"
echo "== loader flood of one line without a line end, the program as it is"
"$build/bench/close_probe" --loader "$build/tests/fake_loader" --logo "$build/tavix_logo.bmp" \
    --one-line $flood_args -- "$build/tavix-flasher"

echo "== end of run"
"$build/bench/flash_bench" "$build/tests/fake_loader" --runs "$flash_runs"

echo "== firmware check of a full image"
"$build/bench/firmware_check_bench" --runs "$check_runs"

dfu_figures
