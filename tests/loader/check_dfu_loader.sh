#!/bin/sh
# Tests the shipped DFU loader with a fake dfu-programmer first in PATH (a
# board there at once, plugged in while the loader waits, never there, a
# failing write, images that do or do not fit), then once with Debian's own
# dfu-programmer and no board, where it must wait instead of failing.
# Usage: check_dfu_loader.sh LOADER
set -eu
loader=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
pid=""
trap 'stop_loader; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends a loader started in the background, with whatever it started
# (setsid made it a process group of its own).
stop_loader() {
    if [ -n "$pid" ]; then
        kill -TERM "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
    fi
}

# Polls a condition every 0.1 s until it holds, for at most 60 s (a
# deadline for a loaded machine, not a pause).
wait_until() {
    description=$1
    shift
    end=$(($(date +%s) + 60))
    until "$@"; do
        if [ "$(date +%s)" -ge "$end" ]; then
            fail "timed out waiting until $description"
            return 1
        fi
        sleep 0.1
    done
}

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
eof=":00000001FF"
sixteen=00112233445566778899AABBCCDDEEFF

# The fake: records each call, answers only while $state/board exists,
# fails the write with status 3 while $state/write-fails exists, and lists
# "launch" instead of "start" in its usage while $state/launch exists.
mkdir -p "$work/fake"
cat >"$work/fake/dfu-programmer" <<'EOF'
#!/bin/sh
state=$FAKE_DFU_STATE
printf '%s\n' "$*" >>"$state/calls"
if [ "$1" = --help ]; then
    if [ -e "$state/launch" ]; then echo "        launch [--no-reset]" >&2; else echo "        start" >&2; fi
    exit 0
fi
[ "$1" = at90usb1286 ] || { echo "fake: wrong target $1" >&2; exit 9; }
[ -e "$state/board" ] || { echo "dfu-programmer: no device present." >&2; exit 1; }
case $2 in
    get) echo "0x00" ;;
    erase) echo "fake: chip erased" ;;
    flash)
        if [ -e "$state/write-fails" ]; then
            echo "Flash did not validate. Did you erase first?" >&2
            exit 3
        fi
        echo "Validating..."
        echo "fake: wrote $3"
        ;;
    start | launch) echo "fake: firmware started" ;;
    *) echo "fake: unexpected command $2" >&2; exit 9 ;;
esac
EOF
chmod +x "$work/fake/dfu-programmer"

# A fresh state for each case: board there or not, no calls yet.
new_state() {
    state="$work/state-$1"
    mkdir -p "$state"
    : >"$state/calls"
}
calls() { grep -v -e '^--help' -e 'get bootloader-version$' "$state/calls" || true; }
probes() { grep -c 'get bootloader-version$' "$state/calls" || true; }
run_loader() { # run_loader ARGS...: output in $state/out, status in $status
    status=0
    FAKE_DFU_STATE="$state" PATH="$work/fake:$PATH" DFU_LOADER_USB_DEVICES="$work/no-devices" \
        sh "$loader" "$@" </dev/null >"$state/out" 2>&1 || status=$?
    expect_short_lines
}
# The program's error box quotes 100 characters of each of a failed run's
# last lines: the loader's own lines, file names aside, fit.
expect_short_lines() {
    long=$(grep -v '^fake:' "$state/out" | sed "s|$work|W|g" | awk 'length > 100')
    [ -z "$long" ] || fail "lines longer than the error box quotes: $long"
}
expect_status() {
    [ "$status" -eq "$1" ] || fail "$2: status $status, expected $1; output: $(cat "$state/out")"
}
expect_output() {
    grep -qF -- "$1" "$state/out" || fail "$2: output lacks \"$1\": $(cat "$state/out")"
}

# 1. The board is there at once: no waiting line; erase, write, start in
#    that order, every line of dfu-programmer passed through.
new_state present
touch "$state/board"
record 00 0000 "$sixteen" >"$state/fw.hex"
echo "$eof" >>"$state/fw.hex"
run_loader "$state/fw.hex"
expect_status 0 "board present"
expected=$(printf '%s\n' "at90usb1286 erase" "at90usb1286 flash $state/fw.hex" "at90usb1286 start")
[ "$(calls)" = "$expected" ] || fail "board present: dfu-programmer was called as: $(calls)"
for line in "fake: chip erased" "Validating..." "fake: wrote $state/fw.hex" "fake: firmware started"; do
    expect_output "$line" "board present"
done
! grep -q "Waiting" "$state/out" || fail "board present: it waited for a board that was there"

# A dfu-programmer whose usage lists "launch" starts the firmware with it.
new_state launch
touch "$state/board" "$state/launch"
run_loader "$work/state-present/fw.hex"
expect_status 0 "launch"
calls | tail -n 1 | grep -qx "at90usb1286 launch" || fail "launch: firmware started with: $(calls | tail -n 1)"

# 2. The write fails: the loader ends with dfu-programmer's status, shows
#    its message and starts nothing.
new_state write-fails
touch "$state/board" "$state/write-fails"
run_loader "$work/state-present/fw.hex"
expect_status 3 "write fails"
expect_output "Flash did not validate. Did you erase first?" "write fails"
! calls | grep -q -e start -e launch || fail "write fails: the firmware was started anyway"

# 3. The board is plugged in while the loader waits, after it asked a few
#    times: the waiting line comes once, then the firmware is written.
new_state appears
FAKE_DFU_STATE="$state" PATH="$work/fake:$PATH" DFU_LOADER_TIMEOUT=600 \
    setsid sh "$loader" "$work/state-present/fw.hex" >"$state/out" 2>&1 &
pid=$!
asked_thrice() { [ "$(probes)" -ge 3 ]; }
if wait_until "the loader asked for the board three times" asked_thrice; then
    touch "$state/board"
    status=0
    wait "$pid" || status=$?
    pid=""
    expect_status 0 "board appears"
    [ "$(grep -c 'Waiting for the board: press Boot on the printer' "$state/out")" -eq 1 ] \
        || fail "board appears: the waiting line is not there once: $(cat "$state/out")"
    expect_output "fake: firmware started" "board appears"
fi
stop_loader

# 4. No board comes: status 2 and a line that says so, nothing erased. The
#    option wins over the environment variable; a board that shows up in
#    the USB device list without answering is named as a permission problem.
new_state never
start=$(date +%s)
DFU_LOADER_TIMEOUT=600 run_loader --timeout 2 "$work/state-present/fw.hex"
[ $(($(date +%s) - start)) -lt 60 ] || fail "never: --timeout 2 did not override DFU_LOADER_TIMEOUT"
expect_status 2 "never"
expect_output "no board was found in its bootloader" "never"
[ "$(grep -c 'Waiting for the board: press Boot on the printer' "$state/out")" -eq 1 ] \
    || fail "never: the waiting line is not there once: $(cat "$state/out")"
[ -z "$(calls)" ] || fail "never: dfu-programmer was asked to: $(calls)"
! grep -q "cannot be opened" "$state/out" || fail "never: a missing board named as a permission problem"

new_state unopenable
mkdir -p "$state/usb/1-1" "$state/usb/1-2"
echo 1d6b >"$state/usb/1-1/idVendor"
echo 0002 >"$state/usb/1-1/idProduct"
echo 03eb >"$state/usb/1-2/idVendor"
echo 2ffb >"$state/usb/1-2/idProduct"
status=0
FAKE_DFU_STATE="$state" PATH="$work/fake:$PATH" DFU_LOADER_TIMEOUT=1 DFU_LOADER_USB_DEVICES="$state/usb" \
    sh "$loader" "$work/state-present/fw.hex" >"$state/out" 2>&1 || status=$?
expect_status 2 "unopenable"
expect_output "cannot be opened" "unopenable"
expect_output "60-tavix-flasher.rules" "unopenable"

# 5. Images: whether they fit below the bootloader (0x1E000) is read from
#    their records, extended segment (02) and linear (04) addresses too,
#    before dfu-programmer is asked anything. Each case: a name, the
#    expected status, a text the output must hold, and the records.
cases="
fits below the bootloader|0|fake: firmware started|04:0000:0001 00:DFF0:$sixteen
one byte into the bootloader|1|up to address 0x1E000|04:0000:0001 00:DFF1:$sixteen
the bootloader's last byte|1|up to address 0x1FFFF|04:0000:0001 00:FFFF:AA
linear address reset to 0|0|fake: firmware started|04:0000:0001 04:0000:0000 00:0000:$sixteen
segment address, fits|0|fake: firmware started|02:0000:1DFF 00:0000:$sixteen
segment address, too large|1|up to address 0x1E00F|02:0000:1E00 00:0000:$sixteen
segment address, crossing in|1|up to address 0x1E00E|02:0000:1DFF 00:000F:$sixteen
linear address far above the flash|1|up to address 0x1000000F|04:0000:1000 00:0000:$sixteen
beyond 32 bits|1|up to address 0x100000007|04:0000:FFFF 00:FFF8:$sixteen
start addresses ignored|0|fake: firmware started|03:0000:00000000 05:0000:00000000 00:0000:$sixteen
no data|1|holds no data to write|04:0000:0001
damaged record|1|line 2 has a wrong checksum|00:0000:$sixteen BAD
no end record|1|ends the file without an end-of-file record|00:0000:$sixteen NOEND
"
number=0
while IFS='|' read -r name expected text records; do
    [ -n "$name" ] || continue
    number=$((number + 1))
    new_state "image-$number"
    touch "$state/board"
    end="$eof"
    for r in $records; do
        case $r in
            BAD) echo ":0100000000FE" ;; # the checksum is FF
            NOEND) end="" ;;
            *) record "$(echo "$r" | cut -d: -f1)" "$(echo "$r" | cut -d: -f2)" "$(echo "$r" | cut -d: -f3)" ;;
        esac
    done >"$state/fw.hex"
    # Lower case and Windows line ends are as good as any.
    [ -z "$end" ] || echo "$end" >>"$state/fw.hex"
    if [ "$number" -eq 1 ]; then
        tr 'A-F' 'a-f' <"$state/fw.hex" | sed 's/$/\r/' >"$state/crlf.hex"
        mv "$state/crlf.hex" "$state/fw.hex"
    fi
    run_loader "$state/fw.hex"
    expect_status "$expected" "image: $name"
    expect_output "$text" "image: $name"
    if [ "$expected" -ne 0 ] && [ -n "$(calls)" ]; then
        fail "image: $name: dfu-programmer was asked to: $(calls)"
    fi
done <<EOF
$cases
EOF

# 6. Arguments the loader refuses, and dfu-programmer missing altogether.
new_state arguments
touch "$state/board"
run_loader
expect_status 64 "no file"
run_loader --timeout soon "$work/state-present/fw.hex"
expect_status 64 "bad timeout"
run_loader "$work/missing.hex"
expect_status 1 "missing file"
expect_output "cannot read the firmware file" "missing file"
[ -z "$(calls)" ] || fail "arguments: dfu-programmer was asked to: $(calls)"
mkdir -p "$work/bare"
for tool in awk cat date grep sleep; do
    ln -s "$(command -v "$tool")" "$work/bare/$tool"
done
status=0
PATH="$work/bare" "$(command -v sh)" "$loader" "$work/state-present/fw.hex" >"$state/out" 2>&1 || status=$?
expect_status 127 "no dfu-programmer"
expect_output "dfu-programmer is not installed" "no dfu-programmer"

# 7. Debian's dfu-programmer, no board: after it was asked a few times the
#    loader still waits. A wrapper records each call with its status; the
#    real one does the work.
real=$(command -v dfu-programmer || true)
if [ -z "$real" ]; then
    fail "dfu-programmer is not installed (tools/install-deps.sh installs it)"
else
    new_state real
    mkdir -p "$work/wrapper"
    cat >"$work/wrapper/dfu-programmer" <<EOF
#!/bin/sh
status=0
"$real" "\$@" 2>>"$state/said" || status=\$?
echo "\$* -> \$status" >>"$state/calls"
exit \$status
EOF
    chmod +x "$work/wrapper/dfu-programmer"
    PATH="$work/wrapper:$PATH" DFU_LOADER_TIMEOUT=600 \
        setsid sh "$loader" "$work/state-present/fw.hex" >"$state/out" 2>&1 &
    pid=$!
    answered_thrice() { [ "$(grep -c 'get bootloader-version -> ' "$state/calls")" -ge 3 ]; }
    if wait_until "the real dfu-programmer answered the loader three times" answered_thrice; then
        kill -0 "$pid" 2>/dev/null || fail "real: the loader ended: $(cat "$state/out")"
        expect_output "Waiting for the board: press Boot on the printer" "real"
        ! grep -q 'get bootloader-version -> 0$' "$state/calls" \
            || fail "real: dfu-programmer found a board: $(cat "$state/said")"
        ! grep -v -e '^--help' -e '^at90usb1286 get bootloader-version' "$state/calls" \
            || fail "real: dfu-programmer was asked to do more"
    fi
    stop_loader
fi

# 8. The loader is plain POSIX shell without warnings.
shellcheck -s sh -S warning "$loader" || fail "shellcheck"

if [ "$failures" -ne 0 ]; then
    echo "$failures loader checks failed" >&2
    exit 1
fi
echo "loader checks passed"
