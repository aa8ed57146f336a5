# shellcheck shell=sh
# shellcheck disable=SC2154 # work, board and status are the sourcing script's
# What the four checks of the emulated board share, sourced by
# check_emulated_board.sh, check_halfkay.sh and their Wine forms: the
# check's own folder and its failures, the firmware images built with
# avr-gcc and srec_cat's readings of them, and the parts of a case the two
# systems' checks of one bootloader run alike. The script sets work (a
# fresh folder) and calls
#   start_check NAME
# NAME beginning the lines it prints. For the cases it defines board (the
# board file), and the board readers info KEY (a line of the board's info)
# and dump_board FILE (its flash into FILE).

start_check() {
    check_name=$1
    trap 'rm -rf "$work"' EXIT
    failures=0
    : >"$work/out"
}

# Exits unless every PROGRAM is on PATH; HOW (what installs them) is said
# when given.
need() { # need HOW PROGRAM...
    how=$1
    shift
    for program in "$@"; do
        if ! command -v "$program" >/dev/null 2>&1; then
            echo "$check_name: $program is missing${how:+ ($how)}" >&2
            exit 1
        fi
    done
}

fail() {
    echo "FAIL: $*" >&2
    sed 's/^/  | /' "$work/out" >&2
    failures=$((failures + 1))
}

finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$check_name: all cases pass"
}

# An image built by avr-gcc as $work/NAME.hex: a small program that reads
# the tables numbered TABLES (as "0 3"), and four tables of SIZE bytes in
# flash, byte i of table t being (i * A + t * B + i / C) % 256. A, B and C
# are each check's own: its cases were set on the bytes they give.
avr_image() { # avr_image NAME SIZE A B C TABLES
    awk -v size="$2" -v a="$3" -v b="$4" -v c="$5" 'BEGIN {
        for (t = 0; t < 4; t++) {
            printf "const unsigned char table%d[%d] __attribute__((used)) PROGMEM = {", t, size
            for (i = 0; i < size; i++) printf "%d,", (i * a + t * b + int(i / c)) % 256
            print "};"
        }
    }' >"$work/tables.h"
    reads=""
    for table in $6; do
        reads="${reads:+$reads ^ }pgm_read_byte(&table${table}[PINB])"
    done
    cat >"$work/$1.c" <<EOF
#include <avr/io.h>
#include <avr/pgmspace.h>
#include "tables.h"
int main(void)
{
    DDRB = 0xFF;
    for (;;)
        PORTB = $reads;
}
EOF
    avr-gcc -mmcu=at90usb1286 -Os -o "$work/$1.elf" "$work/$1.c"
    avr-objcopy -O ihex -R .eeprom "$work/$1.elf" "$work/$1.hex"
}

# srec_cat's reading of $work/HEX.hex is the oracle for what the board must
# hold: as $work/BIN.bin, the application area up to END with the rest
# erased (0x1E000 below the DFU bootloader, 0x1FC00 below HalfKay).
flash_image() { # flash_image HEX END BIN
    srec_cat "$work/$1.hex" -intel -fill 0xFF 0 "$2" -o "$work/$3.bin" -binary
}
# The bytes of $work/HEX.hex alone, without the erased rest.
image_size() { # image_size HEX
    srec_cat "$work/$1.hex" -intel -o - -binary | wc -c
}
# The old firmware a fresh board holds, and an erased flash, up to END as
# $work/NAME.bin.
old_firmware() { # old_firmware END NAME
    srec_cat -generate 0 "$1" -repeat-string "old firmware " -o "$work/$2.bin" -binary
}
blank_flash() { # blank_flash END NAME
    srec_cat -generate 0 "$1" -constant 0xFF -o "$work/$2.bin" -binary
}

# The DFU checks' images: a firmware of about 120 KiB (a small program and
# large tables in flash) as firmware.hex and image.bin, the old firmware
# as old.bin and a blank flash as blank.bin.
dfu_images() { # dfu_images A B C
    avr_image firmware 30000 "$1" "$2" "$3" 0
    flash_image firmware 0x1E000 image
    old_firmware 0x1E000 old
    blank_flash 0x1E000 blank
}

# The HalfKay checks' images: about 100 KiB (a small program and large
# tables) as big.hex and big.bin, a small one as small.hex and small.bin,
# and the old firmware of each kind of board, filling its application area,
# as old-halfkay.bin and old-dfu.bin.
halfkay_images() { # halfkay_images A B C
    avr_image big 25000 "$1" "$2" "$3" "0 3"
    flash_image big 0x1FC00 big
    avr_image small 1 "$1" "$2" "$3" "0 3"
    flash_image small 0x1FC00 small
    old_firmware 0x1FC00 old-halfkay
    old_firmware 0x1E000 old-dfu
}

# The offsets (decimal) where the board's flash differs from FILE.
differences() {
    dump_board "$work/dump.bin"
    # cmp -l compares only the bytes both files have: a flash and a
    # reference of different sizes differ, whatever those bytes are.
    dumped=$(wc -c <"$work/dump.bin")
    expected=$(wc -c <"$1")
    if [ "$dumped" -ne "$expected" ]; then
        echo "size $dumped, not $expected"
        return
    fi
    cmp -l "$work/dump.bin" "$1" | awk '{ print $1 - 1 }' || true
}

# What each chip's bootloader answers to dfu-programmer's get: Atmel's
# manufacturer code 0x58, then the chip's signature (fwupd's dfu.quirk
# gives 0x581e9782 as the AT90USB1287's id). TOOL is the check's
# emulated-board tool; the check's dfu runs dfu-programmer for $target.
# shellcheck disable=SC2034 # target is the check's dfu's
check_chip_answers() { # check_chip_answers TOOL
    while read -r chip manufacturer family product_name product_revision; do
        "$1" create "$board"
        "$1" boot "$board"
        "$1" fault "$board" chip "$chip"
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
}

# After a DFU fault: the board holds HOLDS, the old firmware, blank, image
# (but at the offsets WHERE) or part of the image (WHERE bytes written).
check_dfu_holds() { # check_dfu_holds CASE HOLDS WHERE
    case $2 in
    old | image | blank)
        [ "$(differences "$work/$2.bin")" = "$3" ] ||
            fail "$1: the flash is not the $2 one${3:+ but at $3}"
        ;;
    part)
        written=$(info bytes-written)
        [ "$written" = "$3" ] || fail "$1: $written bytes written, not $3"
        # Some bytes are written, and every byte is the image's or erased.
        erased_at=$(differences "$work/blank.bin")
        [ -n "$erased_at" ] && [ "${erased_at#size }" = "$erased_at" ] &&
            [ "$(cmp -l "$work/dump.bin" "$work/image.bin" | awk '$2 != 377' | wc -l)" -eq 0 ] ||
            fail "$1: the flash is not part of the image"
        ;;
    esac
}

# What the HalfKay board holds: "old", an image's name, or "blocks N NAME"
# for the image's first N blocks with the rest erased.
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
    dump_board "$work/dump.bin"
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
