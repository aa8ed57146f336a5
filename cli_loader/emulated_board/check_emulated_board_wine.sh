#!/bin/sh
# Tests the emulated AT90USB1286 of the Windows build under Wine: the board
# file read the same by the Windows and the Linux emulated-board tool, and
# the stand-in libusb-1.0.dll beside the real cross-built dfu-programmer.exe
# (LOADER_DEPS/bin, when given) or beside the small DFU client, in a test
# folder: the bootloader's identity, erase, flash and start of a firmware
# built with avr-gcc, the flash compared with srec_cat's reading of the
# image, and each fault making the step fail with the board left as the
# fault leaves a real one, as libusb's Windows backend shows it.
# Usage: check_emulated_board_wine.sh EMULATED_BOARD.exe STANDIN_DIR
#            DFU_CLIENT.exe SOURCE_DIR HOST_CC OBJDUMP [LOADER_DEPS]
set -eu
# shellcheck source=/dev/null # shellcheck is not given the folder
. "$4/check_helpers.sh"
# shellcheck source=/dev/null
. "$4/wine_helpers.sh"
work=$(mktemp -d)
start_check emulated-board
linux_tool=$work/emulated-board-linux
status=0
lib=$2
deps=${7:-}
# The test folder: the programs with the stand-in beside them.
folder=$work/programs
wine_setup "$1" "$4" "$5" "$6" "$lib/libusb-1.0.dll" "$3"
client=$folder/$(basename "$3")
programmer=""
if [ -n "$deps" ]; then
    [ -f "$deps/bin/dfu-programmer.exe" ] || {
        echo "emulated-board: no $deps/bin/dfu-programmer.exe" >&2
        exit 1
    }
    programmer=$folder/dfu-programmer.exe
    cp "$deps/bin/dfu-programmer.exe" "$programmer"
fi
if [ -n "$programmer" ]; then
    echo "emulated-board: the DFU steps by $deps/bin/dfu-programmer.exe"
else
    echo "emulated-board: the DFU steps by the DFU client (no LOADER_DEPS given)"
fi

# 1. The stand-in: Windows' DLLs alone, and every function its users import
#    (a missing one would fail the program's start).
check_windows_only "$lib/libusb-1.0.dll"
imports_of "$client" libusb-1.0.dll >"$work/wanted"
check_exports "$lib/libusb-1.0.dll" "$work/wanted" "the DFU client"
if [ -n "$programmer" ]; then
    imports_of "$programmer" libusb-1.0.dll >"$work/wanted"
    check_exports "$lib/libusb-1.0.dll" "$work/wanted" "dfu-programmer.exe"
elif command -v dfu-programmer >/dev/null 2>&1 && command -v nm >/dev/null 2>&1; then
    # The same dfu-programmer 0.6.1 as Debian's, on Linux.
    nm -D --undefined-only "$(command -v dfu-programmer)" |
        awk '$2 ~ /^libusb_/ { print $2 }' | LC_ALL=C sort >"$work/wanted"
    check_exports "$lib/libusb-1.0.dll" "$work/wanted" "Debian's dfu-programmer"
fi

# The firmware of about 120 KiB, its image, the old firmware and a blank
# flash (check_helpers.sh).
dfu_images 41 97 239

# 2. The board file of either system's tool: made the same by both, byte
#    for byte, and read the same by both, whichever made it. Times are
#    each system's own clock's and are left out of the comparison.
info_without_times() { grep -v -e '^shown-at-ms ' -e '^erase-at-ms '; }
made() { # made SYSTEM BOARD KIND STEPS: the board, then the steps separated by ";"
    maker=$1
    made_board=$2
    made_steps=$4
    if [ "$maker" = linux ]; then
        "$linux_tool" create "$made_board" --bootloader "$3" --firmware "$work/old.bin"
    else
        windows_tool create "$made_board" --bootloader "$3" --firmware "$(win "$work/old.bin")"
    fi
    old_ifs=$IFS
    IFS=';'
    for step in $made_steps; do
        IFS=$old_ifs
        # shellcheck disable=SC2086 # the step's words
        set -- $step
        verb=$1
        shift
        if [ "$maker" = linux ]; then
            "$linux_tool" "$verb" "$made_board" "$@"
        else
            windows_tool "$verb" "$made_board" "$@"
        fi
    done
    IFS=$old_ifs
}
while IFS='|' read -r kind steps; do
    case="board file: $kind${steps:+, $steps}"
    for system in linux windows; do
        made "$system" "$work/board-$system" "$kind" "$steps"
    done
    case $steps in
    *boot*) ;; # the moment it appeared, on each system's clock
    *) cmp "$work/board-linux" "$work/board-windows" >"$work/out" 2>&1 ||
        fail "$case: the two tools make different files" ;;
    esac
    for system in linux windows; do
        board=$work/board-$system
        "$linux_tool" info "$board" | info_without_times >"$work/info-$system-by-linux"
        windows_tool info "$board" | info_without_times >"$work/info-$system-by-windows"
        "$linux_tool" dump "$board" "$work/dump-$system-by-linux.bin"
        windows_tool dump "$board" "$(win "$work/dump-$system-by-windows.bin")"
    done
    for read in info-linux-by-windows info-windows-by-linux info-windows-by-windows; do
        diff "$work/info-linux-by-linux" "$work/$read" >"$work/out" ||
            fail "$case: $read differs from what Linux reads of its own"
    done
    for read in dump-linux-by-windows.bin dump-windows-by-linux.bin dump-windows-by-windows.bin; do
        cmp -s "$work/dump-linux-by-linux.bin" "$work/$read" || fail "$case: $read differs"
    done
done <<'EOF'
dfu|
halfkay|
dfu|fault vanish 4096;fault stuck-bit 0x1234;pace real
dfu|fault chip atmega32u4;fault no-access;fault early-detach;pull
dfu|fault erase-leaves 0x100;fault stall-write;boot
halfkay|fault refuse-once 512;fault reboot-refused;fault silent 1024
halfkay|boot;fault refuse-write 256;pace real
EOF
# What is not a board file is refused: another length, another mark.
board=$work/not-a-board
head -c 1000 "$work/board-windows" >"$board"
windows_tool state "$board" >"$work/out" 2>&1 && fail "a file of 1000 bytes is taken for a board"
{ printf 'X'; tail -c +2 "$work/board-windows"; } >"$board"
windows_tool state "$board" >"$work/out" 2>&1 && fail "a file without the board's mark is taken for a board"

# 3. DFU. Runs the step (erase, flash, start, or dfu-programmer's own
#    words) on $board by $by, dfu-programmer.exe or (empty) the client;
#    sets $status, the output in $work/out.
target=at90usb1286
by=$programmer
dfu() {
    if [ -n "$by" ]; then
        if [ "$1" = flash ]; then
            run_windows "$by" "$target" flash "$(win "$work/firmware.hex")"
        else
            run_windows "$by" "$target" "$@"
        fi
    elif [ "$1" = flash ]; then
        run_windows "$client" flash "$(win "$work/image.bin")"
    else
        run_windows "$client" "$@"
    fi
}
# Erase, flash and start, as the DFU loader runs them, up to the first
# that fails; sets $failed to that step (or none) and $status to its status.
write_board() {
    failed=none
    for each in erase flash start; do
        dfu "$each"
        [ "$status" -eq 0 ] || { failed=$each; return 0; }
    done
}
state() { windows_tool state "$board"; }
info() { windows_tool info "$board" | sed -n "s/^$1 //p"; }
dump_board() { windows_tool dump "$board" "$(win "$1")"; }
board=$work/board

# No board: the variable unset, a board running its application, a board
# whose cable was pulled, a Boot press that comes later.
windows_tool create "$board" --firmware "$(win "$work/old.bin")"
named=$board
board=""
dfu erase
board=$named
[ "$status" -ne 0 ] || fail "a board is found without TAVIX_EMULATED_BOARD"
for setup in plug pull later; do
    windows_tool create "$board" --firmware "$(win "$work/old.bin")"
    case $setup in
    later) windows_tool boot "$board" --after 3600 ;;
    *) windows_tool "$setup" "$board" ;;
    esac
    dfu erase
    [ "$status" -ne 0 ] && grep -q "no device present" "$work/out" ||
        fail "the board is found after $setup (status $status)"
done
# A Boot press a second later, on Windows' clock.
windows_tool create "$board" --firmware "$(win "$work/old.bin")"
windows_tool boot "$board" --after 1
wait_for_state "$board" bootloader
dfu erase
[ "$status" -eq 0 ] || fail "the board is not erased after Boot was pressed (status $status)"

# What each chip's bootloader answers to dfu-programmer's get.
if [ -n "$programmer" ]; then
    check_chip_answers windows_tool
fi

# A whole write, at the instant pace and at the chip's own, and on a board
# the Linux tool made and reads back: the flash holds the image, the
# bootloader keeps its bytes, the application runs. By dfu-programmer.exe
# when given, and by the client always.
for writer in ${programmer:+dfu-programmer} client; do
    by=""
    [ "$writer" = client ] || by=$programmer
    for pace in instant real linux-made; do
        if [ "$pace" = linux-made ]; then
            "$linux_tool" create "$board" --firmware "$work/old.bin"
            "$linux_tool" boot "$board"
        else
            windows_tool create "$board" --firmware "$(win "$work/old.bin")"
            windows_tool pace "$board" "$pace"
            windows_tool boot "$board"
        fi
        case="$writer, $pace"
        started=$(date +%s.%N)
        write_board
        echo "emulated-board: erase, flash and start by the $case:" \
            "$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
        [ "$failed" = none ] || fail "$case: $failed failed with status $status"
        if [ "$pace" = linux-made ]; then
            "$linux_tool" dump "$board" "$work/dump.bin"
            cmp -s "$work/dump.bin" "$work/image.bin" || fail "$case: Linux reads another flash"
            [ "$("$linux_tool" state "$board")" = started ] || fail "$case: Linux reads another state"
        fi
        [ -z "$(differences "$work/image.bin")" ] || fail "$case: the flash differs from the image"
        [ "$(state)" = started ] || fail "$case: the board is $(state), not started"
        [ "$(info bootloader)" = intact ] || fail "$case: the bootloader was changed"
        shown=$(info shown-at-ms)
        erased=$(info erase-at-ms)
        [ "$pace" = linux-made ] || { [ "$shown" -gt 0 ] && [ "$erased" -ge "$shown" ]; } ||
            fail "$case: bootloader shown at $shown ms, erased at $erased ms"
    done
done
by=$programmer
# dfu-programmer's dump reads the flash back through the stand-in, to its
# standard output in binary.
if [ -n "$programmer" ]; then
    windows_tool boot "$board"
    status=0
    TAVIX_EMULATED_BOARD=$(win "$board") timeout 120 wine "$programmer" "$target" dump \
        </dev/null >"$work/read.bin" 2>"$work/out" || status=$?
    [ "$status" -eq 0 ] && cmp -s "$work/read.bin" "$work/image.bin" ||
        fail "dfu-programmer's dump (status $status) is not the image"
fi

# Each fault: the step that fails (none), the line dfu-programmer prints and
# the one of the client, what the board then holds (old firmware, blank,
# image, part of the image, one byte off) and its state. Unlike Linux's,
# libusb's Windows backend says "not supported" of a board it may not open
# (no WinUSB driver), which dfu-programmer takes for no board, and frees the
# interface without asking the board, which has left already after a start.
# One case waits out the 20 s of a silent board.
while IFS='|' read -r fault value step line client_line holds where end; do
    windows_tool create "$board" --firmware "$(win "$work/old.bin")"
    windows_tool boot "$board"
    if [ -n "$value" ]; then windows_tool fault "$board" "$fault" "$value"; else windows_tool fault "$board" "$fault"; fi
    case="$fault${value:+ $value}"
    write_board
    [ "$failed" = "$step" ] || fail "$case: $failed failed (status $status), not $step"
    [ -n "$programmer" ] || line=$client_line
    [ -z "$line" ] || grep -q "$line" "$work/out" || fail "$case: the step does not say \"$line\""
    check_dfu_holds "$case" "$holds" "$where"
    [ "$(state)" = "$end" ] || fail "$case: the board is $(state), not $end"
done <<'EOF'
no-access||erase|no device present|no device present|old||bootloader
chip|at90usb646|erase|no device present|no device present|old||bootloader
chip|atmega32u4|erase|no device present|no device present|old||bootloader
erase-leaves|0x100|erase||erase: failed|blank|256|bootloader
refuse-write||flash|Error while flashing|flash: failed|blank||bootloader
stall-write||flash|Error while flashing|flash: failed|blank||bootloader
stuck-bit|0x1234|flash|did not validate|did not validate|image|4660|bootloader
vanish|4096|flash|Error while flashing|flash: failed|part|4096|off
silent|4096|flash|Error while flashing|flash: failed|part|4096|bootloader
early-detach||none|||image||started
EOF

finish
