# shellcheck shell=sh
# shellcheck disable=SC2154 # work, linux_tool and folder are the sourcing script's
# What the Windows checks of the emulated board share, sourced by
# check_emulated_board_wine.sh and check_halfkay_wine.sh after
# check_helpers.sh. They run on the build machine, in the Wine prefix
# tools/windows/run-tests.sh made, and start the Windows programs with
# wine. The script calls start_check, sets linux_tool and folder (paths in
# its work folder), then calls
#   wine_setup TOOL.exe SOURCE_DIR HOST_CC OBJDUMP STANDIN.dll CLIENT.exe
# which checks the programs it needs, builds the Linux emulated-board tool
# from SOURCE_DIR as linux_tool, and puts the stand-in and the client in
# the test folder, where Windows looks for a DLL first.

wine_setup() {
    tool_exe=$1
    source_dir=$2
    host_cc=$3
    objdump=$4
    need "" wine srec_cat avr-gcc avr-objcopy cmp "$host_cc" "$objdump"
    # The same sources as the Linux build's tool, so that a board file made
    # by one is read by the other.
    "$host_cc" -std=c11 -D_GNU_SOURCE -O1 -Wall -Werror -o "$linux_tool" \
        "$source_dir/emulated_board.c" "$source_dir/board.c" "$source_dir/board_posix.c"
    mkdir -p "$folder"
    cp "$5" "$6" "$folder/"
}

# The Windows form of a path, as a Windows program is given it.
# Wine's drive Z: is the root of the POSIX file system; winepath itself is
# a Wine program, which under load may fail and give nothing.
win() {
    case $1 in
        /*) printf 'Z:%s\n' "$1" | tr / '\\' ;;
        *) printf 'Z:%s/%s\n' "$(pwd)" "$1" | tr / '\\' ;;
    esac
}

# The Windows emulated-board tool on BOARD (a Unix path), its other
# arguments as they are: its output with Windows' line ends made Unix ones,
# and its status.
windows_tool() { # windows_tool VERB BOARD [ARGUMENTS]
    verb=$1
    board_path=$2
    shift 2
    tool_status=0
    wine "$tool_exe" "$verb" "$(win "$board_path")" "$@" </dev/null >"$work/tool-out" ||
        tool_status=$?
    tr -d '\r' <"$work/tool-out"
    return "$tool_status"
}

# The names a DLL exports, and those a program imports from DLL, one a line
# and sorted.
exports_of() {
    "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        awk '/^\t\[/ { print $NF }' | LC_ALL=C sort
}
imports_of() { # imports_of PROGRAM DLL
    "$objdump" -p "$1" | awk -v dll="$2" '
        /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
        inside && NF == 0 { inside = 0 }
        inside && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $NF }' | LC_ALL=C sort
}
# The DLLs a program or DLL imports, in lower case.
dlls_of() {
    "$objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | LC_ALL=C sort -u
}
# Fails unless the stand-in imports Windows' own DLLs alone: it never loads
# the real library, nor hid.dll, SetupAPI or WinUSB, so that a real board
# is never touched.
check_windows_only() { # check_windows_only DLL
    dlls_of "$1" | grep -v -x -e kernel32.dll -e msvcrt.dll >"$work/out" || true
    [ ! -s "$work/out" ] || fail "$(basename "$1") imports more than Windows' kernel32 and msvcrt"
}
# Fails unless WANTED (a file of names) are all exported by DLL.
check_exports() { # check_exports DLL WANTED WHOSE
    exports_of "$1" >"$work/defined"
    [ -s "$2" ] || fail "no function is wanted of $(basename "$1") by $3"
    LC_ALL=C comm -23 "$2" "$work/defined" >"$work/out"
    [ ! -s "$work/out" ] || fail "$(basename "$1") lacks functions $3 has"
}

# Runs a Windows program with TAVIX_EMULATED_BOARD naming $board (a Windows
# path) when it is set, for at most 120 s (a limit for a hung run, not a
# pause); sets $status, its output in $work/out.
# shellcheck disable=SC2034 # status is the script's
run_windows() {
    status=0
    if [ -n "${board:-}" ]; then
        TAVIX_EMULATED_BOARD=$(win "$board") timeout 120 wine "$@" </dev/null >"$work/out" 2>&1 ||
            status=$?
    else
        env -u TAVIX_EMULATED_BOARD timeout 120 wine "$@" </dev/null >"$work/out" 2>&1 ||
            status=$?
    fi
    tr -d '\r' <"$work/out" >"$work/out.unix" && mv "$work/out.unix" "$work/out"
}

# Waits until the board's state is STATE, for at most 60 s.
wait_for_state() { # wait_for_state BOARD STATE
    end=$(($(date +%s) + 60))
    until [ "$(windows_tool state "$1")" = "$2" ]; do
        [ "$(date +%s)" -lt "$end" ] || { fail "the board never became $2"; return; }
        sleep 0.1
    done
}
