#!/bin/sh
# Builds the benchmarks and prints every figure with its ratio to the bare
# dialog, on a virtual X server when there is no display.
#   sh bench/run.sh [--quick | --smoke | --startup | --dfu | --halfkay]
# --quick takes fewer runs, a 10-second idle window instead of 60 and smaller
# loader output. --smoke runs every benchmark once in its quickest form (the
# loaders at the instant pace only), as the test suite's `bench` entry does:
# its figures tell nothing, but none may be missing. --startup measures
# start-up and peak memory only, with a normal settings file and one of
# 100,000 lines (about two and a half minutes), for comparing two builds in
# turns on a busy machine. --dfu and --halfkay measure the shipped loader on
# the emulated board in Atmel's DFU bootloader or in HalfKay only (about a
# minute and a half each).
#
# TAVIX_BENCH_BUILD names the build folder (default: build in the project's
# folder); with TAVIX_BENCH_INNER=1 nothing is installed or built and the
# display is the one there is, as under ctest.
#
# Every figure must come: a benchmark that could not take one (a run that
# did not write the image, a window never shown, a byte lost) ends with a
# non-zero status, and so does this script, saying which.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
# The build folder, a relative one from where the script was started.
build=${TAVIX_BENCH_BUILD:-$here/build}
case $build in
    /*) ;;
    *) build=$PWD/$build ;;
esac
cd "$here"
mode=${1:-}
case $mode in
    "" | --quick | --smoke | --startup | --dfu | --halfkay) ;;
    *)
        echo "usage: sh bench/run.sh [--quick | --smoke | --startup | --dfu | --halfkay]" >&2
        exit 64
        ;;
esac
if [ -z "${TAVIX_BENCH_INNER:-}" ]; then
    sh tools/install-test-deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" --parallel "$(nproc)" --target benchmarks fake_loader >/dev/null
    export TAVIX_BENCH_BUILD="$build" TAVIX_BENCH_INNER=1
    if [ -n "${DISPLAY:-}" ]; then
        exec sh "$here/bench/run.sh" "$@"
    fi
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$here/bench/run.sh" "$@"
fi

runs=21; idle=60; idle_runs=3; flash_runs=50; check_runs=200
board_runs=7; boot_runs=15; paces=real,instant
output_args="--repeat 3"
flood_args="--bytes 52428800 --moments 0.5,2.25,10.75,45.5 --runs 3 --full-runs 1"
old_args="--bytes 52428800 --moments 0.5,2.25,10.75,45.5 --runs 3 --full-runs 1 --full-cap 120"
case $mode in
    --quick)
        runs=5; idle=10; idle_runs=1; flash_runs=10; check_runs=20; board_runs=2; boot_runs=4
        output_args="--repeat 1 --paced 262144 5 --flood 1048576"
        flood_args="--bytes 5242880 --moments 0.5,3 --runs 1 --full-runs 1"
        old_args="--bytes 5242880 --moments 3 --runs 1 --full-runs 0"
        ;;
    --smoke)
        runs=1; idle=1; idle_runs=1; flash_runs=1; check_runs=1; board_runs=1; boot_runs=1
        paces=instant
        output_args="--repeat 1 --paced 16384 2 --flood 1048576 --bounds 2000:262144"
        flood_args="--bytes 1048576 --moments 0.5 --runs 1 --full-runs 1"
        old_args="--bytes 1048576 --moments 0.5 --runs 1 --full-runs 0"
        ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

# Runs one benchmark; its status is the bench's.
bench() {
    if ! "$@"; then
        echo "bench/run.sh: FAILED, a figure is missing: $*" >&2
        exit 1
    fi
}

# A figure this script reads from a benchmark's lines: it must be a number.
need_number() {
    case $2 in
        "" | -* | *[!0-9.]* | *.*.*)
            echo "bench/run.sh: FAILED, the figure $1 is missing (read: \"$2\")" >&2
            exit 1
            ;;
    esac
}

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "$(free -h | awk '/Mem:/ {print $2}') memory; $(. /etc/os-release && echo "$PRETTY_NAME"); wxWidgets $(wx-config --version)"

# The shipped loader, run by the dialog, and the bootloader's own tool alone
# (dfu-programmer, teensy_loader_cli), on the emulated board at a real
# board's pace and at the instant one.
board_args() {
    echo --board-tool "$build/emulated_board/emulated-board" \
        --board-lib "$build/emulated_board/lib" \
        --runs "$board_runs" --boot-runs "$boot_runs" --paces "$paces"
}
dfu_figures() {
    echo "== the loader on the emulated board in Atmel's DFU bootloader ($board_runs runs of each write at $paces pace, $boot_runs Boot presses)"
    # shellcheck disable=SC2046 # the arguments are words without spaces
    bench "$build/bench/dfu_bench" --loader "$build/dfu-loader" $(board_args)
}
halfkay_figures() {
    echo "== the loader on the emulated board in HalfKay ($board_runs runs of each write at $paces pace, $boot_runs Boot presses)"
    # shellcheck disable=SC2046 # the arguments are words without spaces
    bench "$build/bench/halfkay_bench" --loader "$build/cli_loader" $(board_args)
}
case $mode in
    --dfu) dfu_figures; exit 0 ;;
    --halfkay) halfkay_figures; exit 0 ;;
esac

median_of() { sed -n 's/^median: start-up \([0-9.]*\) ms  peak RSS \([0-9]*\) KiB.*/\1 \2/p'; }
idle_of() { sed -n 's/.*idle CPU \([0-9.]*\) s over.*/\1/p' | tail -n 1; }

echo "== start-up and peak memory ($runs runs each, median)"
bench "$build/bench/startup_probe" --runs "$runs" --cwd "$build" -- "$build/bench/bare_dialog" > "$work/bare"
bench "$build/bench/startup_probe" --runs "$runs" --cwd "$build" -- "$build/bench/layout_dialog" > "$work/layout"
bench "$build/bench/startup_probe" --runs "$runs" --cwd "$build" -- "$build/tavix-flasher" > "$work/ours"
# Each median is two words, split on purpose: milliseconds and KiB.
# shellcheck disable=SC2046
set -- $(median_of < "$work/bare") "" ""; bare_ms=$1; bare_kb=$2
# shellcheck disable=SC2046
set -- $(median_of < "$work/layout") "" ""; layout_ms=$1; layout_kb=$2
# shellcheck disable=SC2046
set -- $(median_of < "$work/ours") "" ""; ours_ms=$1; ours_kb=$2
for figure in bare_ms bare_kb layout_ms layout_kb ours_ms ours_kb; do
    eval "need_number $figure \"\$$figure\""
done
awk -v a="$ours_ms" -v b="$bare_ms" -v l="$layout_ms" 'BEGIN { printf "start-up: ours %.1f ms, bare dialog %.1f ms, ratio %.2f (target 1.15 or less); layout alone %.1f ms, ours/layout %.2f\n", a, b, a / b, l, a / l }'
awk -v a="$ours_kb" -v b="$bare_kb" -v l="$layout_kb" 'BEGIN { printf "peak RSS: ours %d KiB, bare dialog %d KiB, ratio %.2f (target 1.15 or less); layout alone %d KiB, ours/layout %.2f\n", a, b, a / b, l, a / l }'

# Start-up with a settings file of 100,000 lines that the box at start-up
# tells about (a key set again on each line; a firmware file saved as the
# settings file) against a normal one, in turns, so that the machine's
# drift falls on all alike. Each file is as a first start leaves it, and
# older than the clock's tick, as a user's is.
rounds=3
[ "$runs" -ge "$rounds" ] || rounds=1
per_round=$((runs / rounds))
echo "== start-up with 100,000 settings lines ($rounds rounds of $per_round runs of each, in turns, median)"
mkdir -p "$XDG_CONFIG_HOME"
settings="$XDG_CONFIG_HOME/Tavix Flasher.conf"
: > "$work/normal.conf"
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "AppcastURL=https://d%d.example\n", i }' \
    > "$work/repeated.conf"
awk 'BEGIN { for (i = 0; i < 100000; i++) printf ":10%04X000C94C1020C94E9020C94E9020C94E90218\n", i % 65536 }' \
    > "$work/firmware.conf"
for kind in normal repeated firmware; do
    cp "$work/$kind.conf" "$settings"
    bench "$build/bench/startup_probe" --runs 1 --cwd "$build" -- "$build/tavix-flasher" > /dev/null
    cp "$settings" "$work/$kind.conf"
    touch -d '1 hour ago' "$work/$kind.conf"
    : > "$work/$kind.runs"
done
for _ in $(seq "$rounds"); do
    for kind in normal repeated firmware; do
        cp -p "$work/$kind.conf" "$settings"
        bench "$build/bench/startup_probe" --runs "$per_round" --cwd "$build" -- \
            "$build/tavix-flasher" >> "$work/$kind.runs"
    done
done
rm -f "$settings"
# The median of a kind's runs, and for the normal file the middle half of
# its runs, the noise the others are read against.
runs_of() { sed -n 's/^run *[0-9]*: start-up *\([0-9.]*\) ms.*/\1/p' "$work/$1.runs" | sort -n; }
quartiles() { awk '{ v[NR] = $1 } END { if (NR) printf "%s %s %s", v[int((NR + 3) / 4)], v[int((NR + 1) / 2)], v[int((3 * NR + 3) / 4)] }'; }
# shellcheck disable=SC2046 # three numbers, split on purpose
set -- $(runs_of normal | quartiles) "" "" ""; normal_low=$1; normal_ms=$2; normal_high=$3
# shellcheck disable=SC2046
set -- $(runs_of repeated | quartiles) "" "" ""; repeated_ms=$2
# shellcheck disable=SC2046
set -- $(runs_of firmware | quartiles) "" "" ""; firmware_ms=$2
for figure in normal_low normal_ms normal_high repeated_ms firmware_ms; do
    eval "need_number $figure \"\$$figure\""
done
awk -v n="$normal_ms" -v lo="$normal_low" -v hi="$normal_high" -v r="$repeated_ms" -v f="$firmware_ms" 'BEGIN { printf "start-up with 100,000 settings lines: a key set again on each %.1f ms (%+.1f), a firmware file as the settings %.1f ms (%+.1f); a normal file %.1f ms, the middle half of its runs %.1f to %.1f ms\n", r, r - n, f, f - n, n, lo, hi }'
[ "$mode" != --startup ] || exit 0

echo "== idle CPU over $idle s ($idle_runs runs, median)"
bench "$build/bench/startup_probe" --runs "$idle_runs" --idle "$idle" --cwd "$build" -- "$build/bench/bare_dialog" > "$work/bare-idle"
bench "$build/bench/startup_probe" --runs "$idle_runs" --idle "$idle" --cwd "$build" -- "$build/tavix-flasher" > "$work/ours-idle"
ours_idle=$(idle_of < "$work/ours-idle")
bare_idle=$(idle_of < "$work/bare-idle")
need_number "idle CPU (ours)" "$ours_idle"
need_number "idle CPU (bare dialog)" "$bare_idle"
echo "idle CPU: ours $ours_idle s, bare dialog $bare_idle s"

# What a chatty loader costs: ticks in-process against the old whole-text
# tick and other log box bounds, then a 50 MB flood out of process, with the
# program as it is and with the old tick (which may not keep up: a close it
# does not answer in time is its figure), and 50 MB as one line.
echo "== output load, in-process"
bench "$build/bench/output_bench" "$build/tests/fake_loader" $output_args
echo "== loader flood, the program as it is"
bench "$build/bench/close_probe" --loader "$build/tests/fake_loader" --logo "$build/tavix_logo.bmp" \
    $flood_args -- "$build/tavix-flasher"
echo "== loader flood, the program with the old whole-text tick"
bench "$build/bench/close_probe" --loader "$build/tests/fake_loader" --logo "$build/tavix_logo.bmp" \
    --no-record --may-hang $old_args -- "$build/bench/old_tick_program"
echo "== loader flood of one line without a line end, the program as it is"
bench "$build/bench/close_probe" --loader "$build/tests/fake_loader" --logo "$build/tavix_logo.bmp" \
    --one-line $flood_args -- "$build/tavix-flasher"

echo "== end of run"
bench "$build/bench/flash_bench" "$build/tests/fake_loader" --runs "$flash_runs"

echo "== firmware check of a full image"
bench "$build/bench/firmware_check_bench" --runs "$check_runs"

dfu_figures
halfkay_figures
