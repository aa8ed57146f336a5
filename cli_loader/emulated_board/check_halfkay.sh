#!/bin/sh
# Tests the emulated AT90USB1286 in PJRC's HalfKay with Debian's own
# teensy_loader_cli, which loads the stand-in libusb-0.1 from the folder
# put first in its LD_LIBRARY_PATH, and with a small hidapi program linked
# with Debian's hidapi, which loads the stand-in libhidapi-hidraw from the
# same folder. Images come from avr-gcc; srec_cat's reading of each is the
# oracle for what the board must hold.
# Usage: check_halfkay.sh EMULATED_BOARD_TOOL STANDIN_LIB_DIR HID_CLIENT
set -eu
# shellcheck source=/dev/null # shellcheck is not given the folder
. "$(dirname "$0")/check_helpers.sh"
tool=$1
lib=$2
client=$3
work=$(mktemp -d)
start_check emulated-halfkay
need "tools/install-deps.sh installs it" \
    teensy_loader_cli dfu-programmer srec_cat avr-gcc avr-objcopy nm cmp timeout

# Each stand-in defines every function its library's users may call:
# teensy_loader_cli is linked BIND_NOW, and a program linked with Debian's
# hidapi may call any function it exports.
defined() { nm -D --defined-only "$1" | awk -v p="$2" '$3 ~ p { print $3 }' | LC_ALL=C sort; }
nm -D --undefined-only "$(command -v teensy_loader_cli)" |
    awk '$2 ~ /^usb_/ { print $2 }' | LC_ALL=C sort >"$work/wanted-usb"
defined /usr/lib/x86_64-linux-gnu/libhidapi-hidraw.so.0 '^hid_' >"$work/wanted-hid"
defined "$lib/libusb-0.1.so.4" '^usb_' >"$work/defined-usb"
defined "$lib/libhidapi-hidraw.so.0" '^hid_' >"$work/defined-hid"
for library in usb hid; do
    [ -s "$work/wanted-$library" ] || fail "no $library function is wanted"
    LC_ALL=C comm -23 "$work/wanted-$library" "$work/defined-$library" >"$work/out"
    [ ! -s "$work/out" ] || fail "the $library stand-in lacks these functions"
done

# Images: about 100 KiB (a small program and large tables) and a small
# one, and the old firmware of each kind of board (check_helpers.sh).
halfkay_images 53 17 241
big_bytes=$(image_size big)
[ "$big_bytes" -gt 98000 ] && [ "$big_bytes" -le 104000 ] ||
    fail "the large image is $big_bytes bytes, not about 100 KiB"
small_bytes=$(image_size small)
[ "$small_bytes" -lt 4096 ] || fail "the small image is $small_bytes bytes"

board=$work/board
state() { "$tool" state "$board"; }
info() { "$tool" info "$board" | sed -n "s/^$1 //p"; }
dump_board() { "$tool" dump "$board" "$1"; }

# Runs PROGRAM ARGUMENTS with the stand-ins first, bound at load, for at
# most 120 s (a limit for a hung run, not a pause); sets $status, its
# output in $work/out.
run() {
    status=0
    LD_BIND_NOW=1 LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        TAVIX_EMULATED_BOARD="$board" timeout 120 "$@" </dev/null >"$work/out" 2>&1 || status=$?
}
teensy() { run teensy_loader_cli -mmcu=at90usb1286 -v "$@"; }

# A fresh board of KIND with the old firmware, then the setup's tool
# commands, separated by ";".
setup() { # setup KIND SETUP
    "$tool" create "$board" --bootloader "$1" --firmware "$work/old-$1.bin"
    old_ifs=$IFS
    IFS=';'
    for step in $2; do
        IFS=$old_ifs
        # shellcheck disable=SC2086 # the step's words
        set -- $step
        verb=$1
        shift
        "$tool" "$verb" "$board" "$@"
    done
    IFS=$old_ifs
}

# 1. teensy_loader_cli, run as a user runs it, without -w (but for the
#    board that appears later). Kind and setup of the board, arguments,
#    status, lines it prints, what the board holds, its state, its info.
while IFS='|' read -r kind steps arguments expected lines holding end checks; do
    [ -n "$kind" ] || continue
    case="teensy $kind: $steps: $arguments"
    setup "$kind" "$steps"
    started=$(date +%s.%N)
    # shellcheck disable=SC2086 # the words of the arguments
    teensy $arguments
    case $steps in
    *"pace real"*)
        echo "emulated-halfkay: the large image at the real pace:" \
            "$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
        ;;
    esac
    [ "$status" = "$expected" ] || fail "$case: status $status, not $expected"
    expect "$case" "$lines" "$checks"
    holds "$case" "$holding" "$kind"
    [ "$(state)" = "$end" ] || fail "$case: the board is $(state), not $end"
    [ "$(info bootloader)" = intact ] || fail "$case: the bootloader was changed"
done <<EOF
halfkay|boot|$work/big.hex|0|Found HalfKay Bootloader;Booting|big|started|erases=1 blocks-written=$(((big_bytes + 255) / 256)) reboots=1 starts=1 opens=1 lookups=1
halfkay|boot|$work/small.hex|0|Booting|small|started|erases=1 blocks-written=1 bytes-written=256
halfkay|boot;pace real|$work/big.hex|0|Booting|big|started|reboots=1
halfkay|boot --after 1|-w $work/small.hex|0|Waiting for Teensy device;Booting|small|started|reboots=1
halfkay|boot;fault refuse-once 0|$work/big.hex|0|Booting|big|started|erases=1 reboots=1
halfkay|boot;fault vanish 4096|$work/big.hex|1|error writing to Teensy|blocks 16 big|off|bytes-written=4096 reboots=0
halfkay|boot;fault refuse-write 256|$work/big.hex|1|error writing to Teensy|blocks 1 big|bootloader|erases=1 blocks-written=1
halfkay|boot;fault no-access|$work/big.hex|1|Unable to claim interface, check USB permissions;Unable to open device|old|bootloader|opens=0 erases=0
halfkay|boot;fault reboot-refused|$work/small.hex|0|Booting|small|bootloader|reboots=0 starts=0
halfkay|plug|$work/small.hex|1|Unable to open device|old|application|lookups=1
dfu|boot|$work/small.hex|1|Unable to open device|old|bootloader|opens=0
EOF

# A board started after the write shows its firmware's start after the
# bootloader appeared: the moments the benchmarks read.
setup halfkay boot
teensy "$work/big.hex"
shown=$(info shown-at-ms)
erased=$(info erase-at-ms)
[ "$shown" -gt 0 ] && [ "$erased" -ge "$shown" ] ||
    fail "teensy: bootloader shown at $shown ms, first block at $erased ms"

# 2. hidapi, as a loader calls it: the operations of the hid client (see
#    hid_client.c), the lines it prints, what the board holds, its state
#    and info. The silent case waits out the kernel's 5 s limit.
while IFS='|' read -r kind steps operations lines holding end checks; do
    [ -n "$kind" ] || continue
    case="hidapi $kind: $steps: $operations"
    setup "$kind" "$steps"
    # shellcheck disable=SC2086 # the operations' words
    run "$client" $operations
    [ "$status" = 0 ] || fail "$case: status $status"
    expect "$case" "$lines" "$checks"
    holds "$case" "$holding" "$kind"
    [ "$(state)" = "$end" ] || fail "$case: the board is $(state), not $end"
done <<EOF
halfkay|boot|list 0 0 list 16c0 0478|device /dev/hidraw-emulated-halfkay 16c0:0478 interface 0 bus 1;list 0000:0000: 1 (Success);list 16c0:0478: 1 (Success)|old|bootloader|lookups=2
halfkay|boot|list 03eb 2ffb|list 03eb:2ffb: 0 (No HID devices with requested VID/PID found in the system.)|old|bootloader|lookups=1
halfkay|plug|list 0 0 open|list 0000:0000: 0;open: NULL (No HID devices with requested VID/PID found in the system.)|old|application|opens=0
dfu|boot|list 0 0|list 0000:0000: 0 (No HID devices found in the system.)|old|bootloader|lookups=1
halfkay|boot|open image $work/big.bin all reboot|open: opened (Success);all: 508 blocks written;reboot 0x00000: 259 (Success)|big|started|erases=1 blocks-written=508 reboots=1 opens=1
halfkay|boot|open image $work/small.bin write 0 write 0 reboot|write 0x00000: 259 (Success)|small|started|erases=1 blocks-written=2
halfkay|boot|open write 0x100 258 write 0x100 259 1 write 0x1fc00 feature 0|write 0x00100: -1 (Broken pipe);write 0x1fc00: -1 (Broken pipe);feature 0x00000: -1 (ioctl (SFEATURE): Broken pipe)|old|bootloader|erases=0 blocks-written=0
halfkay|boot|open write 0 1|write 0x00000: -1 (Invalid argument)|old|bootloader|erases=0
halfkay|boot|open read 50 strings|read: 0 (Success);strings: 0 '' 0 '' 0 ''|old|bootloader|erases=0
halfkay|boot|open reboot write 0|reboot 0x00000: 259 (Success);write 0x00000: -1 (No such device)|old|started|erases=0 starts=1
halfkay|boot;fault no-access|list 16c0 0478 open|list 16c0:0478: 1;open: NULL (Failed to open a device with path '/dev/hidraw-emulated-halfkay': Permission denied)|old|bootloader|opens=0
halfkay|boot;fault vanish 256|open image $work/big.bin write 0 write 0x100 write 0x200|write 0x00100: -1 (No such device);write 0x00200: -1 (No such device)|blocks 1 big|off|bytes-written=256
halfkay|boot;fault refuse-write 256|open image $work/big.bin write 0 write 0x100 write 0x100|write 0x00000: 259 (Success);write 0x00100: -1 (Broken pipe)|blocks 1 big|bootloader|blocks-written=1
halfkay|boot;fault refuse-once 256|open image $work/big.bin write 0 write 0x100 write 0x100 write 0x200|write 0x00100: -1 (Broken pipe);write 0x00100: 259 (Success);write 0x00200: 259 (Success)|blocks 3 big|bootloader|blocks-written=3
halfkay|boot;fault reboot-refused|open image $work/small.bin write 0 reboot|reboot 0x00000: -1 (Broken pipe)|small|bootloader|reboots=0
halfkay|boot;fault silent 256|open image $work/big.bin write 0 write 0x100|write 0x00000: 259 (Success);write 0x00100: -1 (Connection timed out);ms (5 s)|blocks 1 big|bootloader|blocks-written=1
EOF

# 3. Each stand-in shows its own bootloader only: dfu-programmer (the
#    libusb-1.0 stand-in) finds no HalfKay board.
setup halfkay boot
run dfu-programmer at90usb1286 get bootloader-version
[ "$status" -ne 0 ] && grep -q "no device present" "$work/out" ||
    fail "dfu-programmer finds a HalfKay board (status $status)"

finish
