#!/bin/sh
# Tests the emulated AT90USB1286 in PJRC's HalfKay of the Windows build
# under Wine, through the stand-in hidapi.dll beside the small hidapi
# program in a test folder, as a loader calls hidapi 0.13.1's Windows
# backend: what it lists and opens, each block written and the reboot, the
# faults, and where that backend answers otherwise than Linux's hidraw one
# (reports padded to the collection's length, a write given up after a
# second, errors as "what: (0xCODE) message"). Images come from avr-gcc;
# srec_cat's reading of each is the oracle for what the board must hold.
# Usage: check_halfkay_wine.sh EMULATED_BOARD.exe STANDIN_DIR HID_CLIENT.exe
#            SOURCE_DIR HOST_CC OBJDUMP [LOADER_DEPS]
set -eu
# shellcheck source=/dev/null # shellcheck is not given the folder
. "$4/check_helpers.sh"
# shellcheck source=/dev/null
. "$4/wine_helpers.sh"
work=$(mktemp -d)
start_check emulated-halfkay
linux_tool=$work/emulated-board-linux
status=0
lib=$2
deps=${7:-}
folder=$work/programs
wine_setup "$1" "$4" "$5" "$6" "$lib/hidapi.dll" "$3"
client=$folder/$(basename "$3")

# 1. The stand-in: Windows' DLLs alone, and every function of hidapi.h and
#    of the real hidapi.dll (LOADER_DEPS/bin, when given), which a program
#    linked with it may import.
check_windows_only "$lib/hidapi.dll"
header=/usr/include/hidapi/hidapi.h
[ -z "$deps" ] || header=$deps/include/hidapi/hidapi.h
grep -o 'HID_API_CALL *hid_[a-z_]*' "$header" | sed 's/.* //' | LC_ALL=C sort -u >"$work/wanted"
check_exports "$lib/hidapi.dll" "$work/wanted" "hidapi.h"
if [ -n "$deps" ]; then
    exports_of "$deps/bin/hidapi.dll" >"$work/wanted"
    check_exports "$lib/hidapi.dll" "$work/wanted" "the real hidapi.dll"
fi

# Images: about 100 KiB (a small program and large tables) and a small
# one, and the old firmware of each kind of board (check_helpers.sh).
halfkay_images 59 13 233
# A block written as 200 bytes: hid_write pads it with zeros to the
# collection's 259, so the board gets the id, the address, 197 bytes of the
# image, then zeros.
srec_cat "$work/small.bin" -binary -crop 0 197 -fill 0x00 0 256 -fill 0xFF 0 0x1FC00 \
    -o "$work/padded.bin" -binary

board=$work/board
state() { windows_tool state "$board"; }
info() { windows_tool info "$board" | sed -n "s/^$1 //p"; }
dump_board() { windows_tool dump "$board" "$(win "$1")"; }

# A fresh board of KIND with the old firmware, by the Windows tool or the
# Linux one, then the setup's tool commands, separated by ";".
setup() { # setup KIND SETUP [linux]
    setup_steps=$2
    if [ "${3:-}" = linux ]; then
        "$linux_tool" create "$board" --bootloader "$1" --firmware "$work/old-$1.bin"
    else
        windows_tool create "$board" --bootloader "$1" --firmware "$(win "$work/old-$1.bin")"
    fi
    old_ifs=$IFS
    IFS=';'
    for step in $setup_steps; do
        IFS=$old_ifs
        # shellcheck disable=SC2086 # the step's words
        set -- $step
        verb=$1
        shift
        windows_tool "$verb" "$board" "$@"
    done
    IFS=$old_ifs
}

# 2. hidapi, as a loader calls it: the operations of the hid client (see
#    hid_client.c) with the image files given as Windows paths, the lines it
#    prints, what the board holds, its state and info. Windows' error
#    messages are the system's; the lines hold what hidapi puts before them.
while IFS='|' read -r kind steps operations lines holding end checks; do
    [ -n "$kind" ] || continue
    case="hidapi $kind: $steps: $operations"
    setup "$kind" "$steps"
    # The operations' words, @NAME standing for $work/NAME.bin.
    set --
    for word in $operations; do
        case $word in
        @*) word=$(win "$work/${word#@}.bin") ;;
        esac
        set -- "$@" "$word"
    done
    run_windows "$client" "$@"
    [ "$status" = 0 ] || fail "$case: status $status"
    expect "$case" "$lines" "$checks"
    holds "$case" "$holding" "$kind"
    [ "$(state)" = "$end" ] || fail "$case: the board is $(state), not $end"
done <<'EOF'
halfkay|boot|list 0 0 list 16c0 0478|16c0:0478 interface -1 bus 1 usage 0000:0000 release 0000 serial '' manufacturer given product given;list 0000:0000: 1 (Success);list 16c0:0478: 1 (Success)|old|bootloader|lookups=2
halfkay|boot|list 03eb 2ffb|list 03eb:2ffb: 0 (No HID devices with requested VID/PID found in the system.)|old|bootloader|lookups=1
halfkay|plug|list 0 0 open|list 0000:0000: 0;open: NULL (No HID devices with requested VID/PID found in the system.)|old|application|opens=0
dfu|boot|list 0 0|list 0000:0000: 0 (No HID devices found in the system.)|old|bootloader|lookups=1
halfkay|boot|open image @big all reboot|open: opened (Success);all: 508 blocks written;reboot 0x00000: 259 (Success)|big|started|erases=1 blocks-written=508 reboots=1 opens=1
halfkay|boot|open image @small write 0 write 0 reboot|write 0x00000: 259 (Success)|small|started|erases=1 blocks-written=2
halfkay|boot|open image @small write 0 200|write 0x00000: 259 (Success)|padded|bootloader|erases=1 blocks-written=1
halfkay|boot|open write 0x100 260 write 0x100 259 1 write 0 0 write 0x1fc00 feature 0|write 0x00100: -1 (WriteFile: (0x000006F8);write 0x00100: -1 (WriteFile: (0x00000057);write 0x00000: -1 (Zero buffer/length);write 0x1fc00: -1 (hid_write/GetOverlappedResult: (0x0000001F);feature 0x00000: -1 (HidD_SetFeature: (0x0000001F)|old|bootloader|erases=0 blocks-written=0
halfkay|boot|open read 50 strings|read: 0 (Success);strings: 0 '' 0 '' 0 ''|old|bootloader|erases=0
halfkay|boot|open reboot write 0 read 0|reboot 0x00000: 259 (Success);write 0x00000: -1 (WriteFile: (0x0000048F);read: -1 (ReadFile: (0x0000048F)|old|started|erases=0 starts=1
halfkay|boot;fault no-access|list 16c0 0478 open write 0 read 0 feature 0|list 16c0:0478: 1;open: opened (Success);write 0x00000: -1 (WriteFile: (0x00000005);read: -1 (ReadFile: (0x00000005);feature 0x00000: -1 (HidD_SetFeature: (0x0000001F)|old|bootloader|opens=0 erases=0
halfkay|boot;fault vanish 256|open image @big write 0 write 0x100 write 0x200|write 0x00000: 259 (Success);write 0x00100: -1 (hid_write/GetOverlappedResult: (0x0000048F);write 0x00200: -1 (WriteFile: (0x0000048F)|blocks 1 big|off|bytes-written=256
halfkay|boot;fault refuse-write 256|open image @big write 0 write 0x100 write 0x100|write 0x00000: 259 (Success);write 0x00100: -1 (hid_write/GetOverlappedResult: (0x0000001F)|blocks 1 big|bootloader|blocks-written=1
halfkay|boot;fault refuse-once 256|open image @big write 0 write 0x100 write 0x100 write 0x200|write 0x00100: -1 (hid_write/GetOverlappedResult: (0x0000001F);write 0x00100: 259 (Success);write 0x00200: 259 (Success)|blocks 3 big|bootloader|blocks-written=3
halfkay|boot;fault reboot-refused|open image @small write 0 reboot|reboot 0x00000: -1 (hid_write/GetOverlappedResult: (0x0000001F)|small|bootloader|reboots=0
halfkay|boot;fault silent 256|open image @big write 0 write 0x100 write 0x200|write 0x00000: 259 (Success);write 0x00100: -1 (hid_write/WaitForSingleObject: (0x000003E5);write 0x00200: -1 (hid_write/WaitForSingleObject: (0x000003E5);(1 s)|blocks 1 big|bootloader|blocks-written=1
halfkay|boot;pace real|open image @big write 0 write 0 write 0x100|write 0x00000: -1 (hid_write/WaitForSingleObject: (0x000003E5);write 0x00100: 259 (Success)|blocks 2 big|bootloader|erases=1 blocks-written=3
EOF

# 3. The path hid_enumerate gives opens the board, and one of another
#    device does not.
setup halfkay boot
run_windows "$client" list 16c0 0478
path=$(sed -n 's/^device \(.*\) 16c0:0478 .*/\1/p' "$work/out")
case $path in
'\\?\HID#VID_16C0&PID_0478#'*'#{4d1e55b2-f16f-11cf-88cb-001111000030}') ;;
*) fail "hid_enumerate's path $path is not a HID device interface of 16c0:0478" ;;
esac
run_windows "$client" open-path "$path" open-path '\\?\HID#VID_046D&PID_C077#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}'
grep -qF "open-path: opened (Success)" "$work/out" || fail "the listed path does not open"
grep -qF "open-path: NULL (open_device: (0x00000002)" "$work/out" || fail "another device's path opens"

# 4. A board the Linux tool made, written under Windows, read back by the
#    Linux tool: the same file.
setup halfkay "" linux
"$linux_tool" boot "$board"
run_windows "$client" open image "$(win "$work/big.bin")" all reboot
grep -qF "all: 508 blocks written" "$work/out" || fail "the Linux-made board is not written"
"$linux_tool" dump "$board" "$work/dump.bin"
cmp -s "$work/dump.bin" "$work/big.bin" || fail "Linux reads another flash than Windows wrote"
[ "$("$linux_tool" state "$board")" = started ] || fail "Linux reads another state"

finish
