#!/bin/sh
# Tests the emulated AT90USB1286 with Debian's own dfu-programmer, which
# loads the stand-in libusb from the folder put first in its
# LD_LIBRARY_PATH: the bootloader's identity, erase, flash and start of a
# firmware built with avr-gcc, the flash compared with srec_cat's reading
# of the image, each fault making dfu-programmer fail with the board left
# as the fault leaves a real one, and the tool's own edges.
# Usage: check_emulated_board.sh EMULATED_BOARD_TOOL STANDIN_LIB_DIR
set -eu
tool=$1
lib=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  | /' "$work/out" >&2
    failures=$((failures + 1))
}
: >"$work/out"

for program in dfu-programmer srec_cat avr-gcc avr-objcopy nm cmp; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "emulated-board: $program is missing (tools/install-deps.sh installs it)" >&2
        exit 1
    fi
done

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

# The board's state word, and one line of its info.
state() { "$tool" state "$board"; }
info() { "$tool" info "$board" | sed -n "s/^$1 //p"; }

# A firmware of about 120 KiB: a small program and large tables in flash.
cat >"$work/firmware.c" <<'EOF'
#include <avr/io.h>
#include <avr/pgmspace.h>
#include "tables.h"
int main(void)
{
    DDRB = 0xFF;
    for (;;)
        PORTB = pgm_read_byte(&table0[PINB]);
}
EOF
awk 'BEGIN {
    for (t = 0; t < 4; t++) {
        printf "const unsigned char table%d[30000] __attribute__((used)) PROGMEM = {", t
        for (i = 0; i < 30000; i++) printf "%d,", (i * 37 + t * 101 + int(i / 251)) % 256
        print "};"
    }
}' >"$work/tables.h"
avr-gcc -mmcu=at90usb1286 -Os -o "$work/firmware.elf" "$work/firmware.c"
avr-objcopy -O ihex "$work/firmware.elf" "$work/firmware.hex"
# srec_cat's reading of the image is the oracle; the old firmware, a blank
# flash and a short image are made by it too.
srec_cat "$work/firmware.hex" -intel -fill 0xFF 0 0x1E000 -o "$work/image.bin" -binary
srec_cat -generate 0 0x1E000 -repeat-string "old firmware " -o "$work/old.bin" -binary
srec_cat -generate 0 0x1E000 -constant 0xFF -o "$work/blank.bin" -binary
image_bytes=$(srec_cat "$work/firmware.hex" -intel -o - -binary | wc -c)
[ "$image_bytes" -gt 118000 ] && [ "$image_bytes" -le 122880 ] ||
    fail "the test firmware is $image_bytes bytes, not about 120 KiB"

# The offsets (decimal) where the board's flash differs from FILE.
differences() {
    "$tool" dump "$board" "$work/dump.bin"
    cmp -l "$work/dump.bin" "$1" | awk '{ print $1 - 1 }' || true
}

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

# What each chip's bootloader answers to dfu-programmer's get: Atmel's
# manufacturer code 0x58, then the chip's signature (fwupd's dfu.quirk
# gives 0x581e9782 as the AT90USB1287's id).
while read -r chip manufacturer family product_name product_revision; do
    "$tool" create "$board"
    "$tool" boot "$board"
    "$tool" fault "$board" chip "$chip"
    target=$chip
    for word in manufacturer family product-name product-revision; do
        case $word in
        manufacturer) value=$manufacturer ;;
        family) value=$family ;;
        product-name) value=$product_name ;;
        product-revision) value=$product_revision ;;
        esac
        dfu get "$word"
        [ "$status" -eq 0 ] && grep -q ": $value (" "$work/out" ||
            fail "$chip: get $word does not give $value (status $status)"
    done
done <<'EOF'
at90usb1286 0x58 0x1e 0x97 0x82
at90usb646 0x58 0x1e 0x96 0x82
atmega32u4 0x58 0x1e 0x95 0x87
EOF
target=at90usb1286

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
    case $holds in
    old | image | blank)
        [ "$(differences "$work/$holds.bin")" = "$where" ] ||
            fail "$case: the flash is not the $holds one${where:+ but at $where}"
        ;;
    part)
        written=$(info bytes-written)
        [ "$written" = "$where" ] || fail "$case: $written bytes written, not $where"
        # Some bytes are written, and every byte is the image's or erased.
        [ -n "$(differences "$work/blank.bin")" ] &&
            [ "$(cmp -l "$work/dump.bin" "$work/image.bin" | awk '$2 != 377' | wc -l)" -eq 0 ] ||
            fail "$case: the flash is not part of the image"
        ;;
    esac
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
srec_cat -generate 0 0x1FC00 -constant 0xFF -o "$work/blank-halfkay.bin" -binary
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

[ "$failures" -eq 0 ] || exit 1
echo "emulated-board: all cases pass"
