#!/bin/sh
# Tests the emulated AT90USB1286 in PJRC's HalfKay with Debian's own
# teensy_loader_cli, which loads the stand-in libusb-0.1 from the folder
# put first in its LD_LIBRARY_PATH, and with a small hidapi program linked
# with Debian's hidapi, which loads the stand-in libhidapi-hidraw from the
# same folder. Images come from avr-gcc; srec_cat's reading of each is the
# oracle for what the board must hold.
# Usage: check_halfkay.sh EMULATED_BOARD_TOOL STANDIN_LIB_DIR HID_CLIENT
set -eu
tool=$1
lib=$2
client=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  | /' "$work/out" >&2
    failures=$((failures + 1))
}
: >"$work/out"

for program in teensy_loader_cli dfu-programmer srec_cat avr-gcc avr-objcopy nm cmp timeout; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "emulated-halfkay: $program is missing (tools/install-deps.sh installs it)" >&2
        exit 1
    fi
done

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

# Images: about 100 KiB (a small program and large tables) and a small one.
build() { # build NAME TABLE_SIZE
    awk -v size="$2" 'BEGIN {
        for (t = 0; t < 4; t++) {
            printf "const unsigned char table%d[%d] __attribute__((used)) PROGMEM = {", t, size
            for (i = 0; i < size; i++) printf "%d,", (i * 53 + t * 17 + int(i / 241)) % 256
            print "};"
        }
    }' >"$work/tables.h"
    cat >"$work/$1.c" <<'EOF'
#include <avr/io.h>
#include <avr/pgmspace.h>
#include "tables.h"
int main(void)
{
    DDRB = 0xFF;
    for (;;)
        PORTB = pgm_read_byte(&table0[PINB]) ^ pgm_read_byte(&table3[PINB]);
}
EOF
    avr-gcc -mmcu=at90usb1286 -Os -o "$work/$1.elf" "$work/$1.c"
    avr-objcopy -O ihex -R .eeprom "$work/$1.elf" "$work/$1.hex"
    srec_cat "$work/$1.hex" -intel -fill 0xFF 0 0x1FC00 -o "$work/$1.bin" -binary
}
build big 25000
build small 1
big_bytes=$(srec_cat "$work/big.hex" -intel -o - -binary | wc -c)
[ "$big_bytes" -gt 98000 ] && [ "$big_bytes" -le 104000 ] ||
    fail "the large image is $big_bytes bytes, not about 100 KiB"
small_bytes=$(srec_cat "$work/small.hex" -intel -o - -binary | wc -c)
[ "$small_bytes" -lt 4096 ] || fail "the small image is $small_bytes bytes"
# The old firmware of each kind of board, filling its application area.
srec_cat -generate 0 0x1FC00 -repeat-string "old firmware " -o "$work/old-halfkay.bin" -binary
srec_cat -generate 0 0x1E000 -repeat-string "old firmware " -o "$work/old-dfu.bin" -binary

board=$work/board
state() { "$tool" state "$board"; }
info() { "$tool" info "$board" | sed -n "s/^$1 //p"; }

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

# What the board holds: "old", an image's name, or "blocks N NAME" for the
# image's first N blocks with the rest erased.
holds() { # holds CASE HOLDS KIND
    name=$1
    holding=$2
    case $holding in
    old) expected=$work/old-$3.bin ;;
    blocks*)
        # shellcheck disable=SC2086 # the words of HOLDS
        set -- $holding
        expected=$work/blocks.bin
        srec_cat "$work/$3.hex" -intel -crop 0 $(($2 * 256)) -fill 0xFF 0 0x1FC00 \
            -o "$expected" -binary
        ;;
    *) expected=$work/$holding.bin ;;
    esac
    "$tool" dump "$board" "$work/dump.bin"
    cmp -s "$work/dump.bin" "$expected" || fail "$name: the board does not hold $holding"
}

# Each line of LINES (separated by ";") is in the output; each KEY=VALUE
# of CHECKS is in the board's info.
expect() { # expect CASE LINES CHECKS
    old_ifs=$IFS
    IFS=';'
    for line in $2; do
        grep -qF -- "$line" "$work/out" || fail "$1: the output lacks \"$line\""
    done
    IFS=$old_ifs
    for check in $3; do
        value=$(info "${check%%=*}")
        [ "$value" = "${check#*=}" ] || fail "$1: ${check%%=*} is $value, not ${check#*=}"
    done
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

[ "$failures" -eq 0 ] || exit 1
echo "emulated-halfkay: all cases pass"
