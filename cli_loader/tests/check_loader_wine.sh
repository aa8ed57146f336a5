#!/bin/sh
# cli_loader.exe under Wine, case by case, against the emulated AT90USB1286
# in either bootloader: a folder laid out as installed holds the loader, the
# real dfu-programmer.exe, and the stand-ins hidapi.dll and libusb-1.0.dll
# in place of the real ones. Each case: the exit status, the line the user
# reads, and what the board holds, the dump compared with srec_cat's reading
# of the file. The board is set up and read by the Windows emulated-board
# tool, so that it takes the board file's lock as the stand-ins do.
# Usage: check_loader_wine.sh LOADER.exe EMULATED_BOARD.exe STANDIN_FOLDER DFU_PROGRAMMER.exe
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for needed in wine srec_cat; do
    command -v "$needed" >/dev/null || { echo "$needed is missing" >&2; exit 1; }
done

folder="$work/Tavix Flasher"
mkdir -p "$folder"
cp "$1" "$folder/cli_loader.exe"
cp "$4" "$folder/dfu-programmer.exe"
cp "$3/hidapi.dll" "$3/libusb-1.0.dll" "$folder/"
tool=$2
# Wine's drive Z: is the root of the POSIX file system; winepath itself is
# a Wine program, which under load may fail and give nothing.
win() {
    case $1 in
        /*) printf 'Z:%s\n' "$1" | tr / '\\' ;;
        *) printf 'Z:%s/%s\n' "$(pwd)" "$1" | tr / '\\' ;;
    esac
}
board_tool() { wine "$tool" "$@" </dev/null | tr -d '\r'; }

srec_cat -generate 0 0x6000 -repeat-string "Tavix test firmware, 37 bytes long. " \
    -o "$work/firmware.hex" -intel
srec_cat -generate 0 0x1E000 -repeat-string "old firmware " -o "$work/old.bin" -binary
for kind in dfu:0x1E000 halfkay:0x1FC00; do
    below=${kind#*:}
    kind=${kind%:*}
    srec_cat "$work/firmware.hex" -intel -fill 0xFF 0 "$below" -o "$work/image-$kind.bin" -binary
    srec_cat "$work/old.bin" -binary -fill 0xFF 0 "$below" -o "$work/old-$kind.bin" -binary
    srec_cat -generate 0 "$below" -constant 0xFF -o "$work/erased-$kind.bin" -binary
done
holds() { # holds DUMP KIND
    for what in image old erased; do
        if cmp -s "$1" "$work/$what-$2.bin"; then
            echo "$what"
            return
        fi
    done
    echo part
}

# Board: the bootloader, then emulated-board commands separated by ";".
done_dfu="Done: the firmware was written and checked."
done_halfkay="Done: the firmware was written; this bootloader cannot read it back to compare."
table="
DFU: whole write|dfu;boot|0|$done_dfu|image
HalfKay: whole write|halfkay;boot|0|$done_halfkay|image
DFU: cable pulled mid-write|dfu;boot;fault vanish 4096|4|went away during the write|part
HalfKay: cable pulled mid-write|halfkay;boot;fault vanish 4096|4|went away during the write, at 0x01000.|part
DFU: write refused|dfu;boot;fault refuse-write|4|the board refused the write|erased
HalfKay: blocks refused for good|halfkay;boot;fault refuse-write 4096|4|the board refused the block at 0x01000|part
HalfKay: a block refused once|halfkay;boot;fault refuse-once 4096|0|$done_halfkay|image
HalfKay: a real board's pace|halfkay;boot;pace real|0|$done_halfkay|image
DFU: a real board's pace|dfu;boot;pace real|0|$done_dfu|image
no board within the time|dfu;plug|2|no board was found in its bootloader|old
"
number=0
summary=""
while IFS='|' read -r name setup expected text board; do
    [ -n "$name" ] || continue
    number=$((number + 1))
    case=$work/case-$number
    mkdir -p "$case"
    kind=${setup%%;*}
    board_tool create "$(win "$case/board")" --firmware "$(win "$work/old.bin")" --bootloader "$kind"
    old_ifs=$IFS
    IFS=';'
    for step in ${setup#*;}; do
        IFS=$old_ifs
        # shellcheck disable=SC2086 # the step's words
        set -- $step
        verb=$1
        shift
        board_tool "$verb" "$(win "$case/board")" "$@"
    done
    IFS=$old_ifs
    status=0
    TAVIX_EMULATED_BOARD=$(win "$case/board") wine "$folder/cli_loader.exe" -mmcu=at90usb1286 \
        -w -v --timeout 3 "$(win "$work/firmware.hex")" </dev/null >"$case/out" 2>"$case/err" ||
        status=$?
    board_tool dump "$(win "$case/board")" "$(win "$case/dump.bin")"
    held=$(holds "$case/dump.bin" "$kind")
    [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected"
    [ "$held" = "$board" ] || fail "$name: the board holds $held, expected $board"
    sed 's/^cli_loader: //' "$case/out" | tr '\n' ' ' | grep -qF -- "$text" ||
        fail "$name: the user does not read \"$text\""
    # The loader's own lines end in LF alone (dfu-programmer's are its own).
    ! grep -e '^cli_loader: ' -e '^Found the board' -e '^Done:' -e '^Firmware checked' "$case/out" |
        grep -q "$(printf '\r')" || fail "$name: the loader's lines end in CR LF"
    if [ "$status" -ne "$expected" ] || [ "$held" != "$board" ]; then
        echo "--- $name: what the loader said:" >&2
        cat "$case/out" "$case/err" >&2
    fi
    summary="$summary$(printf '%-36s %4s  %-6s  %s' "$name" "$status" "$held" \
        "$(tail -n 1 "$case/out" | cut -c 1-100)")
"
done <<TABLE
$table
TABLE

printf '%s' "$summary"
if [ "$failures" -ne 0 ]; then
    echo "$failures loader checks failed" >&2
    exit 1
fi
echo "loader checks passed under Wine: $number cases"
