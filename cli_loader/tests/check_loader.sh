#!/bin/sh
# cli_loader, case by case, against an emulated AT90USB1286 in either of its
# bootloaders: Atmel's DFU, written through Debian's dfu-programmer, and
# HalfKay, written over hidapi. The stand-in libusb and hidapi come first in
# LD_LIBRARY_PATH of the loader's process only. One table: each case's board
# and arguments, the exit status, the line the user reads, and what the board
# holds after it, the dump compared with the file as srec_cat reads it. The
# firmware comes from avr-gcc and avr-objcopy; srec_cat and small edits make
# the variants.
# Usage: check_loader.sh LOADER EMULATED_BOARD_TOOL STANDIN_LIBRARY_FOLDER
set -eu
loader=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tool=$2
standin=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for needed in avr-gcc avr-objcopy srec_cat dfu-programmer; do
    command -v "$needed" >/dev/null ||
        { echo "$needed is missing (sh tools/install-deps.sh installs it)" >&2; exit 1; }
done
real=$(command -v dfu-programmer)

# 1. Firmware from the toolchain: four tables of SIZE bytes each (SEED
#    makes them differ) and the code that reads them.
img=$work/img
mkdir -p "$img"
build() { # build NAME SIZE SEED
    awk -v size="$2" -v seed="$3" 'BEGIN {
        for (t = 0; t < 4; t++) {
            printf "const unsigned char table%d[%d] __attribute__((__progmem__)) = {", t, size
            for (i = 0; i < size; i++) printf "%s%d", (i ? "," : ""), (i * 7 + t * 31 + seed) % 251
            print "};"
        }
    }' >"$work/$1-tables.c"
    avr-gcc -mmcu=at90usb1286 -Os -DTABLE_SIZE="$2" -o "$work/$1.elf" \
        "$here/firmware.c" "$work/$1-tables.c"
    avr-objcopy -O ihex -R .eeprom "$work/$1.elf" "$img/$1.hex"
}
build small 64 1
build big 30600 2 # about 120 KiB, up to 0x1DF0F
build old 30600 3
avr-objcopy -O binary -R .eeprom "$work/old.elf" "$work/old.bin"

# One Intel HEX record with its checksum: record TYPE ADDRESS DATA (hex).
record() {
    awk -v type="$1" -v address="$2" -v data="$3" 'BEGIN {
        digits = "0123456789ABCDEF"
        body = sprintf("%02X", length(data) / 2) address type data
        sum = 0
        for (i = 1; i < length(body); i += 2)
            sum += (index(digits, substr(body, i, 1)) - 1) * 16 + index(digits, substr(body, i + 1, 1)) - 1
        printf ":%s%02X\n", body, (256 - sum % 256) % 256
    }'
}
start_segment=$(record 03 0000 12340010)
start_linear=$(record 05 0000 00000100)

# The variants the program's check accepts, and some it refuses.
srec_cat "$img/small.hex" -intel -o "$img/crlf.hex" -intel -line-termination=crlf
tr 'A-F' 'a-f' <"$img/small.hex" >"$img/lower.hex"
# avr-objcopy ends its lines in CR LF: here the last has neither.
printf '%s' "$(tr -d '\r' <"$img/small.hex")" >"$img/no-final-line-end.hex"
awk 'NR == 3 { print "" } NR == 5 { print "  \t" } { print } END { print "" }' \
    "$img/small.hex" >"$img/blank-lines.hex"
srec_cat "$img/big.hex" -intel -o "$img/segments.hex" -intel -address-length=3
srec_cat "$img/big.hex" -intel -o "$img/linear.hex" -intel -address-length=4
{ record 02 0000 0001; cat "$img/small.hex"; } >"$img/segment-0001.hex"
{ echo "$start_linear"; echo "$start_segment"; cat "$img/small.hex"; } >"$img/starts-first.hex"
{ sed '$d' "$img/small.hex"; echo "$start_segment"; echo "$start_linear"; tail -n 1 "$img/small.hex"; } \
    >"$img/starts-last.hex"
srec_cat "$img/big.hex" -intel -generate 0x1DFFF 0x1E000 -constant 0x5A -o "$img/last-byte-below.hex" -intel
srec_cat "$img/big.hex" -intel -generate 0x1E000 0x1E001 -constant 0x5A -o "$img/byte-at-0x1E000.hex" -intel
# All that HalfKay leaves free, and a byte past it.
srec_cat "$img/big.hex" -intel -fill 0x5A 0 0x1FC00 -o "$img/full-halfkay.hex" -intel
srec_cat "$img/small.hex" -intel -generate 0x1FC00 0x1FC01 -constant 0x5A -o "$img/byte-at-0x1FC00.hex" -intel
srec_cat "$img/small.hex" -intel -offset 0x20000 -o "$img/past-the-flash.hex" -intel
{ sed '$d' "$img/small.hex"; echo ":0100000100FE"; } >"$img/end-with-data.hex"
sed '2s/^:10\(.\)/:10F/' "$img/small.hex" >"$img/damaged.hex"
sed '$d' "$img/small.hex" >"$img/no-end.hex"
echo ":00000001FF" >"$img/no-data.hex"
printf '<!DOCTYPE html>\n<html><body>Firmware</body></html>\n' >"$img/web-page.hex"

# What a board may hold below its bootloader: 120 KiB below DFU's, 127 KiB
# below HalfKay's.
for kind in dfu:0x1E000 halfkay:0x1FC00; do
    below=${kind#*:}
    srec_cat "$work/old.bin" -binary -fill 0xFF 0 "$below" -o "$work/old-${kind%:*}.bin" -binary
    srec_cat -generate 0 "$below" -constant 0xFF -o "$work/erased-${kind%:*}.bin" -binary
done
# image, old, erased, or part (anything else) for a dump, a file and the
# board's kind.
holds() { # holds DUMP FILE KIND
    below=0x1E000
    [ "$3" = dfu ] || below=0x1FC00
    if srec_cat "$2" -intel -crop 0 $below -fill 0xFF 0 $below -o "$1.image" -binary 2>/dev/null &&
        cmp -s "$1" "$1.image"; then
        echo image
    elif cmp -s "$1" "$work/old-$3.bin"; then
        echo old
    elif cmp -s "$1" "$work/erased-$3.bin"; then
        echo erased
    else
        echo part
    fi
}

# dfu-programmer as found through PATH: Debian's, behind a wrapper that
# keeps the copy each flash is given on its standard input, and its mode.
mkdir -p "$work/wrapper" "$work/no-programmer"
cat >"$work/wrapper/dfu-programmer" <<EOF
#!/bin/sh
if [ "\${2:-}" = flash ] && [ "\${3:-}" = STDIN ]; then
    stat -L -c %a /dev/stdin >"\$DFU_TEST_CASE/copy.mode"
    cat >"\$DFU_TEST_CASE/copy.hex"
    exec "$real" "\$@" <"\$DFU_TEST_CASE/copy.hex"
elif [ "\${2:-}" = flash ]; then
    echo "flash given \$3, not its standard input" >"\$DFU_TEST_CASE/copy.mode"
fi
exec "$real" "\$@"
EOF
chmod +x "$work/wrapper/dfu-programmer"

# The copy dfu-programmer got: one record per line ending in LF, upper
# case, data, linear address and end records only, readable by its owner
# alone, holding what the file holds as srec_cat reads them both.
check_copy() { # check_copy CASE-FOLDER FILE
    [ "$(cat "$1/copy.mode")" = 600 ] || fail "$name: the copy's mode is $(cat "$1/copy.mode")"
    bad=$(LC_ALL=C awk '!/^:[0-9A-F]+$/ || (substr($0, 8, 2) != "00" && substr($0, 8, 2) != "01" &&
        substr($0, 8, 2) != "04") { print NR": "$0 }' "$1/copy.hex")
    [ -z "$bad" ] || fail "$name: the copy has records it should not: $bad"
    [ "$(tail -c 12 "$1/copy.hex")" = ":00000001FF" ] || fail "$name: the copy does not end in its end record"
    srec_cat "$1/copy.hex" -intel -o "$1/copy.bin" -binary
    srec_cat "$2" -intel -o "$1/file.bin" -binary 2>/dev/null
    cmp -s "$1/copy.bin" "$1/file.bin" || fail "$name: the copy holds other bytes than the file"
}

# The loader's lines come in the order they were written, dfu-programmer's
# among them: COUNT lines found, in order.
check_order() { # check_order OUTPUT COUNT
    order=$(grep -n -e '^Found the board' -e '^Writing the firmware' -e '^Validating' \
        -e 'bytes used' -e '^Starting the new firmware' -e '^Done:' "$1" | cut -d: -f1 | tr '\n' ' ')
    sorted=$(echo "$order" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')
    [ "$(echo "$order" | wc -w)" -eq "$2" ] && [ "$order" = "$sorted" ] ||
        fail "$name: the output is not in its order: $(cat "$1")"
}

# 2. The table. Board: emulated-board commands run before the loader, each
#    after a fresh board with the old firmware, separated by ";"; besides
#    them "halfkay" makes that board one with HalfKay in place of Atmel's DFU
#    bootloader, "listed VENDOR:PRODUCT" lists a USB device as the system
#    would, "env NAME=VALUE" sets a variable for the loader,
#    "no-dfu-programmer" takes it out of PATH, "as dfu-loader" runs the
#    loader by its second name, "ignore-hup" starts it with SIGHUP ignored
#    (as nohup does), and "stop-at TEXT" and "hup-at TEXT" send SIGTERM or
#    SIGHUP to the loader once it printed TEXT. Arguments: @NAME stands for
#    the image NAME, =std for the program's default options. Status, a line
#    the user reads (among the last 15 lines when the loader fails: the
#    program's error box quotes those) and what the board holds.
done_dfu="Done: the firmware was written and checked."
done_halfkay="Done: the firmware was written; this bootloader cannot read it back to compare."
table="
avr-gcc image|boot|=std @small|0|$done_dfu|image
full 120 KiB image|boot|=std @big|0|$done_dfu|image
last byte below the bootloader|boot|=std @last-byte-below|0|$done_dfu|image
CR LF line ends|boot|=std @crlf|0|$done_dfu|image
lower-case digits|boot|=std @lower|0|$done_dfu|image
no line end after the end record|boot|=std @no-final-line-end|0|$done_dfu|image
blank lines among the records|boot|=std @blank-lines|0|$done_dfu|image
segment addresses (02)|boot|=std @segments|0|$done_dfu|image
segment address 0x0001|boot|=std @segment-0001|0|$done_dfu|image
linear addresses (04)|boot|=std @linear|0|$done_dfu|image
start addresses first (05, 03)|boot|=std @starts-first|0|$done_dfu|image
start addresses last (03, 05)|boot|=std @starts-last|0|$done_dfu|image
a byte at 0x1E000|boot|=std @byte-at-0x1E000|1|does not fit below the board's DFU bootloader: it has data up to 0x1E000.|old
a byte at 0x1FC00|boot|=std @byte-at-0x1FC00|1|it has data up to 0x1FC00.|old
data past the flash|boot|=std @past-the-flash|1|does not fit this printer's controller|old
end record with a data byte|boot|=std @end-with-data|1|the record of type 01 on line|old
damaged record|boot|=std @damaged|1|the checksum of line 2 is wrong|old
no end record|boot|=std @no-end|1|without its end-of-file record|old
no data|boot|=std @no-data|1|without a single data byte|old
web page saved as .hex|boot|=std @web-page|1|is not a firmware file|old
missing file|boot|=std @missing|1|cannot be read (No such file or directory)|old
board comes late|boot --after 1.5|=std --timeout 30 @small|0|Waiting for the board: press Boot on the printer|image
no board|plug|=std --timeout 1 @small|2|no board was found in its bootloader (USB device 03eb:2ffb or 16c0:0478) within 1 s.|old
no board, not waiting|plug|-v @small|2|no board is in its bootloader (USB device 03eb:2ffb or 16c0:0478) now.|old
board pulled out|pull|=std --timeout 0 @small|2|within 0 s.|old
silent board|boot;fault silent|=std --timeout 1 @small|2|is connected but does not answer|old
cannot be opened|boot;fault no-access;listed 03eb:2ffb|=std --timeout 30 @small|2|the udev rule 60-tavix-flasher.rules|old
other chip|boot;fault chip at90usb646;listed 03eb:2ff9|=std @small|3|is an AT90USB646 (signature 58 1E 96 82), not an AT90USB1286.|old
pulled during the write|boot;fault vanish 4096|=std @big|4|went away during the write: it holds part of the firmware|part
silent during the write|boot;fault silent 4096|=std @big|4|the board stopped answering during the write: it holds part of the firmware.|part
write refused|boot;fault refuse-write|=std @big|4|the board refused the write|erased
write stalled|boot;fault stall-write|=std @big|4|the board refused the write|erased
stuck bit|boot;fault stuck-bit 0x10000|=std @big|4|read back from the board differs from the file|part
erase leaves data|boot;fault erase-leaves 0x10000|=std @big|4|the erase failed|part
detach before release after start|boot;fault early-detach|=std @small|0|starts the new firmware after a reset|image
stopped while waiting|plug;stop-at Waiting for the board|=std --timeout 30 @small|143|stopped: nothing was written|old
stopped during the write|boot;pace real;stop-at Writing the firmware|=std @big|0|the firmware is written and checked.|image
hang-up ignored at start|boot --after 1;ignore-hup;hup-at Waiting for the board|=std --timeout 30 @small|0|$done_dfu|image
no dfu-programmer, DFU board|boot;no-dfu-programmer;listed 03eb:2ffb|=std --timeout 5 @small|127|dfu-programmer is not installed|old
no dfu-programmer, no board|plug;no-dfu-programmer|=std --timeout 1 @small|127|needs dfu-programmer|old
without -v only our lines|boot|-w @small|0|$done_dfu|image
flags together|boot|-wv --mcu=at90usb1286 @small|0|$done_dfu|image
chip as its own word|boot|--mcu at90usb1286 -w @small|0|$done_dfu|image
by its second name|boot --after 1;as dfu-loader|--timeout 30 @small|0|$done_dfu|image
another chip asked for|boot|-mmcu=atmega32u4 -w @small|64|the AT90USB1286 only (-mmcu=at90usb1286), not atmega32u4.|old
help|plug|--help|0|usage: cli_loader [-mmcu=at90usb1286] [-w] [-v] [--timeout SECONDS] FIRMWARE.hex|old
no file|boot|=std|64|usage: cli_loader|old
two files|boot|=std @small @small|64|usage: cli_loader|old
unknown option|boot|-x @small|64|unknown option: -x|old
timeout not a number|boot|=std --timeout soon @small|64|the timeout must be a whole number of seconds: soon|old
timeout too long|boot|=std --timeout 1000000000 @small|64|the timeout must be at most 999999999 seconds: 1000000000|old
timeout without a value|boot|=std --timeout|64|usage: cli_loader|old
timeout in the environment|plug;env DFU_LOADER_TIMEOUT=1|=std @small|2|within 1 s.|old
option over environment|plug;env DFU_LOADER_TIMEOUT=600|=std --timeout 1 @small|2|within 1 s.|old
leading zeros|plug|=std --timeout=01 @small|2|within 1 s.|old
environment not a number|boot;env DFU_LOADER_TIMEOUT=1m|=std @small|64|the timeout must be a whole number of seconds: 1m|old
HalfKay: avr-gcc image|halfkay;boot|=std @small|0|$done_halfkay|image
HalfKay: full 120 KiB image|halfkay;boot|=std @big|0|$done_halfkay|image
HalfKay: all of its 0x1FC00 bytes|halfkay;boot|=std @full-halfkay|0|$done_halfkay|image
HalfKay: a byte at 0x1E000|halfkay;boot|=std @byte-at-0x1E000|0|$done_halfkay|image
HalfKay: a byte at 0x1FC00|halfkay;boot|=std @byte-at-0x1FC00|1|it has data up to 0x1FC00.|old
HalfKay: CR LF line ends|halfkay;boot|=std @crlf|0|$done_halfkay|image
HalfKay: lower-case digits|halfkay;boot|=std @lower|0|$done_halfkay|image
HalfKay: no line end after the end record|halfkay;boot|=std @no-final-line-end|0|$done_halfkay|image
HalfKay: blank lines among the records|halfkay;boot|=std @blank-lines|0|$done_halfkay|image
HalfKay: segment addresses (02)|halfkay;boot|=std @segments|0|$done_halfkay|image
HalfKay: linear addresses (04)|halfkay;boot|=std @linear|0|$done_halfkay|image
HalfKay: start addresses (03, 05)|halfkay;boot|=std @starts-last|0|$done_halfkay|image
HalfKay: no data|halfkay;boot|=std @no-data|1|without a single data byte|old
HalfKay: board comes late|halfkay;boot --after 1.5|=std --timeout 30 @small|0|Waiting for the board: press Boot on the printer|image
HalfKay: no board|halfkay;plug|=std --timeout 1 @small|2|within 1 s.|old
HalfKay: cannot be opened|halfkay;boot;fault no-access|=std --timeout 30 @small|2|the udev rule 60-tavix-flasher.rules|old
HalfKay: pulled after 16 blocks|halfkay;boot;fault vanish 4096|=std @big|4|The printer has no working firmware now: connect it, press Boot and flash again.|part
HalfKay: a block refused once|halfkay;boot;fault refuse-once 4096|=std @big|0|$done_halfkay|image
HalfKay: blocks refused for good|halfkay;boot;fault refuse-write 4096|=std @big|4|the board refused the block at 0x01000|part
HalfKay: first block refused|halfkay;boot;fault refuse-write 0|=std @big|4|the board refused the first block|old
HalfKay: silent after 16 blocks|halfkay;boot;fault silent 4096|=std @big|4|the board stopped answering during the write, at 0x01000.|part
HalfKay: reboot refused|halfkay;boot;fault reboot-refused|=std @small|0|the board did not confirm its start|image
HalfKay: a real board's pace|halfkay;boot;pace real|=std @big|0|$done_halfkay|image
HalfKay: stopped during the write|halfkay;boot;pace real;stop-at Writing the firmware|=std @big|0|$done_halfkay|image
HalfKay: stopped while waiting|halfkay;plug;stop-at Waiting for the board|=std --timeout 30 @small|143|stopped: nothing was written|old
HalfKay: no dfu-programmer|halfkay;boot;no-dfu-programmer|=std @small|0|$done_halfkay|image
"

# Waits until FILE holds TEXT, for at most 60 s (a deadline for a loaded
# machine, not a pause).
wait_for_text() { # wait_for_text FILE TEXT
    end=$(($(date +%s) + 60))
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        if [ "$(date +%s)" -ge "$end" ]; then
            fail "$name: timed out waiting for \"$2\""
            return 1
        fi
        sleep 0.05
    done
}

standard_options="-mmcu=at90usb1286 -w -v"
second_name=$(dirname "$loader")/dfu-loader
number=0
summary=""
while IFS='|' read -r name setup arguments expected text board; do
    [ -n "$name" ] || continue
    number=$((number + 1))
    failures_before=$failures
    case=$work/case-$number
    mkdir -p "$case/usb" "$case/tmp" "$case/runtime"
    kind=dfu
    case ";$setup;" in
        *";halfkay;"*) kind=halfkay ;;
    esac
    "$tool" create "$case/board" --firmware "$work/old.bin" --bootloader $kind
    environment="TAVIX_EMULATED_BOARD=$case/board DFU_TEST_CASE=$case TMPDIR=$case/tmp"
    environment="$environment CLI_LOADER_TEST_USB_DEVICES=$case/usb LD_LIBRARY_PATH=$standin"
    environment="$environment XDG_RUNTIME_DIR=$case/runtime"
    path=$work/wrapper:$PATH
    program=$loader
    stop_at=""
    signal=TERM
    ignore_hup=""
    old_ifs=$IFS
    IFS=';'
    for step in $setup; do
        IFS=$old_ifs
        # shellcheck disable=SC2086 # the step's words
        set -- $step
        case $1 in
            halfkay) ;;
            listed)
                device=$case/usb/$(echo "$2" | tr : -)
                mkdir -p "$device"
                echo "${2%:*}" >"$device/idVendor"
                echo "${2#*:}" >"$device/idProduct"
                ;;
            env) environment="$environment $2" ;;
            no-dfu-programmer) path=$work/no-programmer ;;
            as) program=$second_name ;;
            ignore-hup) ignore_hup=yes ;;
            stop-at) shift; stop_at=$* ;;
            hup-at) shift; stop_at=$*; signal=HUP ;;
            *) verb=$1; shift; "$tool" "$verb" "$case/board" "$@" ;;
        esac
    done
    IFS=$old_ifs
    file=""
    words=""
    for word in $arguments; do
        case $word in
            @*) file=$img/${word#@}.hex; word=$file ;;
            =std) word=$standard_options ;;
        esac
        words="$words $word"
    done

    status=0
    started=$(date +%s.%N)
    # Run in a subshell that becomes the loader, so that $! is its own.
    run_loader() {
        # shellcheck disable=SC2086 # the words of the environment and arguments
        if [ -n "$ignore_hup" ]; then
            exec env PATH="$path" $environment sh -c 'trap "" HUP; exec "$@"' sh "$program" $words
        else
            exec env PATH="$path" $environment "$program" $words
        fi
    }
    if [ -z "$stop_at" ]; then
        (run_loader) </dev/null >"$case/out" 2>&1 || status=$?
    else
        run_loader </dev/null >"$case/out" 2>&1 &
        pid=$!
        wait_for_text "$case/out" "$stop_at" || true
        kill -"$signal" "$pid" 2>/dev/null || true # it may have ended already
        wait "$pid" || status=$?
        pid=""
    fi
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

    "$tool" dump "$case/board" "$case/dump.bin"
    held=$(holds "$case/dump.bin" "${file:-/dev/null}" $kind)
    [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected"
    [ "$held" = "$board" ] || fail "$name: the board holds $held, expected $board"
    # A success holds the image; a failure never does.
    if [ -n "$file" ] && [ "$arguments" != --help ]; then
        if [ "$status" -eq 0 ] && [ "$held" != image ]; then
            fail "$name: success, but the board holds $held"
        elif [ "$status" -ne 0 ] && [ "$held" = image ]; then
            fail "$name: failure, but the board holds the image"
        fi
    fi
    # The line the user reads: anywhere after a success, among the last
    # 15 lines after a failure; a long text broken into lines is joined.
    if [ "$expected" -eq 0 ]; then
        read_lines=$(cat "$case/out")
    else
        read_lines=$(tail -n 15 "$case/out")
    fi
    echo "$read_lines" | sed 's/^cli_loader: //' | tr '\n' ' ' | grep -qF -- "$text" ||
        fail "$name: the user does not read \"$text\""
    # The loader's first output is a line of its own; its lines fit the
    # error box, file names aside.
    [ "$(head -c 1 "$case/out" | od -An -c | tr -d ' ')" = '\n' ] ||
        fail "$name: the output does not begin with a line break"
    long=$(sed "s|$work|W|g" "$case/out" | awk 'length > 100')
    [ -z "$long" ] || fail "$name: lines longer than the error box quotes: $long"
    [ -z "$(ls -A "$case/tmp")" ] || fail "$name: the loader left $(ls -A "$case/tmp")"
    if [ -f "$case/copy.hex" ]; then
        check_copy "$case" "$file"
    elif [ $kind = dfu ] && [ "$status" -eq 0 ] && [ -n "$file" ]; then
        fail "$name: dfu-programmer was not given the copy: $(cat "$case/copy.mode" 2>/dev/null)"
    fi
    if [ "$status" -eq 0 ] && [ -n "$file" ] && [ -z "$stop_at" ]; then
        if [ $kind = dfu ]; then
            found="Found the board: an AT90USB1286 in Atmel's DFU bootloader."
        else
            found="Found the board: an AT90USB1286 in its HalfKay bootloader."
        fi
        grep -qxF "$found" "$case/out" || fail "$name: the loader does not say \"$found\""
        case " $words " in
            *" -v "* | *" -wv "*) verbose=yes ;;
            *) verbose="" ;;
        esac
        [ "$program" = "$second_name" ] && verbose=yes
        if [ $kind = halfkay ]; then
            check_order "$case/out" 4
        elif [ -n "$verbose" ]; then
            check_order "$case/out" 6
        elif grep -q -e '^Validating' -e 'bytes used' "$case/out"; then
            fail "$name: dfu-programmer's own lines are shown without -v"
        fi
    fi
    if [ "$failures" -ne "$failures_before" ]; then
        echo "--- $name: what the loader said:" >&2
        cat "$case/out" >&2
    fi
    summary="$summary$(printf '%-44s %4s  %-6s %5ss  %s' "$name" "$status" "$held" "$seconds" \
        "$(tail -n 1 "$case/out" | cut -c 1-100)")
"
done <<EOF
$table
EOF

# 3. Two loaders at once: the second refuses at once, before it touches the
#    board, and the first writes it.
name="a second loader at once"
number=$((number + 1))
case=$work/case-$number
mkdir -p "$case/tmp" "$case/runtime" "$case/usb"
"$tool" create "$case/board" --firmware "$work/old.bin"
"$tool" plug "$case/board"
set -- env PATH="$work/wrapper:$PATH" TAVIX_EMULATED_BOARD="$case/board" DFU_TEST_CASE="$case" \
    TMPDIR="$case/tmp" CLI_LOADER_TEST_USB_DEVICES="$case/usb" LD_LIBRARY_PATH="$standin" \
    XDG_RUNTIME_DIR="$case/runtime" "$loader" $standard_options --timeout 60
"$@" "$img/big.hex" </dev/null >"$case/first" 2>&1 &
pid=$!
wait_for_text "$case/first" "Waiting for the board"
second=0
"$@" "$img/small.hex" </dev/null >"$case/second" 2>&1 || second=$?
[ "$second" -eq 2 ] || fail "$name: the second loader ended with $second, expected 2"
grep -qF "another loader is writing the board now" "$case/second" ||
    fail "$name: the second loader does not say another loader is writing: $(cat "$case/second")"
! grep -q Waiting "$case/second" || fail "$name: the second loader waited too"
"$tool" boot "$case/board"
first=0
wait "$pid" || first=$?
pid=""
"$tool" dump "$case/board" "$case/dump.bin"
held=$(holds "$case/dump.bin" "$img/big.hex" dfu)
[ "$first" -eq 0 ] && [ "$held" = image ] ||
    fail "$name: the first loader ended with $first, the board holds $held: $(cat "$case/first")"
summary="$summary$(printf '%-44s %4s  %-6s %5s   %s' "$name" "$second" "$held" "" \
    "$(grep -F 'another loader' "$case/second")")
"

# 4. Killed outright while a step hangs: the step still ends by its own
#    limit (the erase's 30 s), and then the board is free for a new loader.
name="killed while a step hangs"
number=$((number + 1))
case=$work/case-$number
mkdir -p "$case/tmp" "$case/runtime" "$case/usb" "$case/hanging"
"$tool" create "$case/board" --firmware "$work/old.bin"
"$tool" boot "$case/board"
cat >"$case/hanging/dfu-programmer" <<HANG
#!/bin/sh
if [ "\${2:-}" = erase ]; then
    echo \$\$ >"$case/step.pid"
    exec sleep 3600
fi
exec "$real" "\$@"
HANG
chmod +x "$case/hanging/dfu-programmer"
set -- env TAVIX_EMULATED_BOARD="$case/board" DFU_TEST_CASE="$case" TMPDIR="$case/tmp" \
    CLI_LOADER_TEST_USB_DEVICES="$case/usb" LD_LIBRARY_PATH="$standin" \
    XDG_RUNTIME_DIR="$case/runtime"
(exec "$@" PATH="$case/hanging:$PATH" "$loader" $standard_options "$img/small.hex") \
    </dev/null >"$case/out" 2>&1 &
pid=$!
wait_for_text "$case/out" "Erasing the flash memory" && until [ -s "$case/step.pid" ]; do sleep 0.05; done
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=""
step=$(cat "$case/step.pid")
end=$(($(date +%s) + 90))
while kill -0 "$step" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
    sleep 0.2
done
if kill -0 "$step" 2>/dev/null; then
    fail "$name: the hanging step outlived its limit by a minute"
    kill -KILL "$step"
fi
held=$(awk -v a="$(stat -c %Y "$case/step.pid")" -v b="$(date +%s)" 'BEGIN { printf "%d s", b - a }')
again=0
"$@" PATH="$work/wrapper:$PATH" "$loader" $standard_options "$img/small.hex" </dev/null \
    >"$case/again" 2>&1 || again=$?
"$tool" dump "$case/board" "$case/dump.bin"
[ "$again" -eq 0 ] && [ "$(holds "$case/dump.bin" "$img/small.hex" dfu)" = image ] ||
    fail "$name: the next loader ended with $again: $(cat "$case/again")"
[ -z "$(ls -A "$case/tmp")" ] || fail "$name: the loader left $(ls -A "$case/tmp")"
summary="$summary$(printf '%-44s %4s  %-6s %5s   the hanging step ended after %s' "$name" "$again" \
    "$(holds "$case/dump.bin" "$img/small.hex" dfu)" "" "$held")
"

printf '%s' "$summary"
if [ "$failures" -ne 0 ]; then
    echo "$failures loader checks failed" >&2
    exit 1
fi
echo "loader checks passed: $number cases"
