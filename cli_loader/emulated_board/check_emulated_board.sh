#!/bin/sh
# Tests the emulated AT90USB1286 with Debian's own dfu-programmer, which
# loads the stand-in libusb from the folder put first in its
# LD_LIBRARY_PATH: the bootloader's identity, erase, flash and start of a
# firmware built with avr-gcc, the flash compared with srec_cat's reading
# of the image, each fault making dfu-programmer fail with the board left
# as the fault leaves a real one, and the tool's own edges.
# Usage: check_emulated_board.sh EMULATED_BOARD_TOOL STANDIN_LIB_DIR
set -eu
# shellcheck source=/dev/null # shellcheck is not given the folder
. "$(dirname "$0")/check_helpers.sh"
tool=$1
lib=$2
work=$(mktemp -d)
start_check emulated-board
need "tools/install-deps.sh installs it" dfu-programmer srec_cat avr-gcc avr-objcopy nm cmp

# Every libusb function dfu-programmer imports is in the stand-in: one that
# is missing would fail only when first called.
nm -D --undefined-only "$(command -v dfu-programmer)" |
    awk '$2 ~ /^libusb_/ { print $2 }' | LC_ALL=C sort >"$work/imported"
nm -D --defined-only "$lib/libusb-1.0.so.0" |
    awk '$3 ~ /^libusb_/ { print $3 }' | LC_ALL=C sort >"$work/defined"
[ -s "$work/imported" ] || fail "dfu-programmer imports no libusb function"
LC_ALL=C comm -23 "$work/imported" "$work/defined" >"$work/out"
[ ! -s "$work/out" ] || fail "the stand-in lacks functions dfu-programmer imports"

# Runs Debian's dfu-programmer at90usb1286 on $board through the stand-in,
# binding every symbol at load; sets $status, its output in $work/out.
# $target names another chip.
board=$work/board
target=at90usb1286
dfu() {
    status=0
    LD_BIND_NOW=1 LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        TAVIX_EMULATED_BOARD="$board" dfu-programmer "$target" "$@" \
        </dev/null >"$work/out" 2>&1 || status=$?
}

# Erase, flash and start, as the DFU loader runs them, up to the first
# that fails; sets $failed to that step (or none) and $status to its status.
write_board() {
    failed=none
    dfu erase
    [ "$status" -eq 0 ] || { failed=erase; return 0; }
    dfu flash "$work/firmware.hex"
    [ "$status" -eq 0 ] || { failed=flash; return 0; }
    dfu start
    [ "$status" -eq 0 ] || failed=start
}

# The board's state word, one line of its info, and its flash.
state() { "$tool" state "$board"; }
info() { "$tool" info "$board" | sed -n "s/^$1 //p"; }
dump_board() { "$tool" dump "$board" "$1"; }

# The firmware of about 120 KiB, its image, the old firmware and a blank
# flash (check_helpers.sh).
dfu_images 37 101 251
image_bytes=$(image_size firmware)
[ "$image_bytes" -gt 118000 ] && [ "$image_bytes" -le 122880 ] ||
    fail "the test firmware is $image_bytes bytes, not about 120 KiB"

# No board: the variable unset, a board running its application, a board
# whose cable was pulled, another chip's bootloader, a Boot press that
# comes later.
"$tool" create "$board" --firmware "$work/old.bin"
status=0
LD_BIND_NOW=1 LD_LIBRARY_PATH=$lib dfu-programmer at90usb1286 get bootloader-version \
    </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a board is found without TAVIX_EMULATED_BOARD"
for setup in plug pull later; do
    "$tool" create "$board" --firmware "$work/old.bin"
    case $setup in
    later) "$tool" boot "$board" --after 3600 ;;
    *) "$tool" "$setup" "$board" ;;
    esac
    dfu get bootloader-version
    [ "$status" -ne 0 ] && grep -q "no device present" "$work/out" ||
        fail "the board is found after $setup (status $status)"
done

"$tool" create "$board" --firmware "$work/old.bin"
"$tool" boot "$board" --after 1
end=$(($(date +%s) + 60))
until [ "$(state)" = bootloader ]; do
    [ "$(date +%s)" -lt "$end" ] || { fail "the bootloader never appeared"; break; }
    sleep 0.1
done
dfu get bootloader-version
[ "$status" -eq 0 ] || fail "the bootloader is not found after Boot was pressed"

# What each chip's bootloader answers to dfu-programmer's get.
check_chip_answers "$tool"

# A whole write, at the instant pace and at the chip's own: the flash holds
# the image, the bootloader keeps its bytes, the application runs.
for pace in instant real; do
    "$tool" create "$board" --firmware "$work/old.bin"
    "$tool" pace "$board" "$pace"
    "$tool" boot "$board"
    started=$(date +%s.%N)
    write_board
    echo "emulated-board: erase, flash and start at the $pace pace:" \
        "$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
    [ "$failed" = none ] || fail "$pace pace: $failed failed with status $status"
    [ -z "$(differences "$work/image.bin")" ] ||
        fail "$pace pace: the flash differs from the image"
    [ "$(state)" = started ] || fail "$pace pace: the board is $(state), not started"
    [ "$(info bootloader)" = intact ] || fail "$pace pace: the bootloader was changed"
    # The moments the benchmarks read: the erase came after the bootloader.
    shown=$(info shown-at-ms)
    erased=$(info erase-at-ms)
    [ "$shown" -gt 0 ] && [ "$erased" -ge "$shown" ] && [ "$(info lookups)" -gt 0 ] ||
        fail "$pace pace: bootloader shown at $shown ms, erased at $erased ms, $(info lookups) lookups"
done

# Each fault: the step that fails, a line dfu-programmer prints, what the
# board then holds (old firmware, blank, image, part of the image, one
# byte off) and its state. One case waits out the 20 s of a silent board.
while IFS='|' read -r fault value step line holds where state; do
    "$tool" create "$board" --firmware "$work/old.bin"
    "$tool" boot "$board"
    if [ -n "$value" ]; then "$tool" fault "$board" "$fault" "$value"; else "$tool" fault "$board" "$fault"; fi
    case="$fault${value:+ $value}"
    write_board
    [ "$failed" = "$step" ] && [ "$status" -ne 0 ] ||
        fail "$case: $failed failed (status $status), not $step"
    [ -z "$line" ] || grep -q "$line" "$work/out" ||
        fail "$case: dfu-programmer does not say \"$line\""
    check_dfu_holds "$case" "$holds" "$where"
    [ "$(state)" = "$state" ] || fail "$case: the board is $(state), not $state"
done <<'EOF'
no-access||erase|no device present|old||bootloader
chip|at90usb646|erase|no device present|old||bootloader
chip|atmega32u4|erase|no device present|old||bootloader
erase-leaves|0x100|erase||blank|256|bootloader
refuse-write||flash|Error while flashing|blank||bootloader
stall-write||flash|Error while flashing|blank||bootloader
stuck-bit|0x1234|flash|did not validate|image|4660|bootloader
vanish|4096|flash|Error while flashing|part|4096|off
silent|4096|flash|Error while flashing|part|4096|bootloader
early-detach||start|failed to release interface|image||started
EOF

# The tool's own edges: on a fresh board of KIND, a command line (BOARD and
# @NAME stand for the board and $work/NAME.bin), its status, and for a
# board made by it, what dump gives and the kind info reports.
srec_cat -generate 0 0x1E001 -repeat-string "dfu " -o "$work/over-dfu.bin" -binary
srec_cat -generate 0 0x1FC00 -repeat-string "halfkay " -o "$work/full-halfkay.bin" -binary
srec_cat -generate 0 0x1FC01 -repeat-string "halfkay " -o "$work/over-halfkay.bin" -binary
blank_flash 0x1FC00 blank-halfkay
srec_cat "$work/old.bin" -binary -fill 0xFF 0 0x1FC00 -o "$work/old-halfkay.bin" -binary
while IFS='|' read -r kind words expected dumped kind_after; do
    "$tool" create "$board" --bootloader "$kind"
    status=0
    # shellcheck disable=SC2046 # the words are the arguments
    set -- $(echo "$words" | sed -e "s|BOARD|$board|g" -e "s|@\([a-z-]*\)|$work/\1.bin|g")
    "$tool" "$@" >"$work/out" 2>&1 || status=$?
    [ "$status" -eq "$expected" ] || fail "$kind: emulated-board $words: status $status, not $expected"
    if [ -n "$dumped" ]; then
        "$tool" dump "$board" "$work/dump.bin"
        cmp -s "$work/dump.bin" "$work/$dumped.bin" || fail "$kind: $words: dump is not $dumped"
        [ "$(info kind)" = "$kind_after" ] || fail "$kind: $words: kind $(info kind), not $kind_after"
    fi
done <<'EOF'
dfu|fault BOARD bogus|64||
dfu|fault BOARD vanish|64||
dfu|pace BOARD fast|64||
dfu|boot BOARD --after x|64||
dfu|create BOARD|0|blank|dfu
dfu|create BOARD --bootloader dfu --firmware @old|0|old|dfu
dfu|create BOARD --firmware @old --bootloader halfkay|0|old-halfkay|halfkay
halfkay|create BOARD --bootloader halfkay --firmware @full-halfkay|0|full-halfkay|halfkay
halfkay|create BOARD --bootloader halfkay|0|blank-halfkay|halfkay
dfu|create BOARD --firmware @over-dfu|1||
halfkay|create BOARD --bootloader halfkay --firmware @over-halfkay|1||
dfu|create BOARD --bootloader|64||
dfu|create BOARD --bootloader bogus|64||
dfu|create BOARD --bootloader DFU|64||
dfu|create BOARD --bootloader dfu --bootloader halfkay|64||
dfu|create BOARD --firmware|64||
dfu|fault BOARD refuse-write 256|64||
dfu|fault BOARD refuse-once|64||
dfu|fault BOARD reboot-refused|64||
halfkay|fault BOARD chip at90usb646|64||
halfkay|fault BOARD stall-write|64||
halfkay|fault BOARD stuck-bit 0x100|64||
halfkay|fault BOARD refuse-write x|64||
halfkay|fault BOARD refuse-once 256 1|64||
EOF

finish
