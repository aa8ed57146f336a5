#!/bin/sh
# Runs the Windows build's tests under Wine on a virtual X server, in a Wine
# prefix made for this run and removed afterwards (never the user's own).
#
#   sh tools/windows/run-tests.sh BUILD_DIR [ctest options]
set -eu
build=$(cd "$1" && pwd)
shift

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavix-wine.XXXXXX")
# Wine also writes under $HOME (menu entries, folder links): a home of the
# run's own keeps the user's untouched.
mkdir -p "$scratch/home"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko download prompts; no desktop menu entries for shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
# Wine turns Unix file names into Windows ones in the locale's character set:
# without a UTF-8 locale (no LANG, as in cron, containers or su), the tests'
# Cyrillic paths cannot be made. The Linux suite runs in the same locale.
export LC_ALL=C.UTF-8

cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
    build=$1
    shift
    wineboot -i >/dev/null 2>&1
    wineserver -w
    # One server for the whole run: a server that ends when idle races the
    # next client that connects ("recvmsg: Connection reset by peer").
    wineserver -p
    # The Windows the program is most likely to meet, not Wine'"'"'s default 7.
    wine winecfg -v win10 >/dev/null 2>&1
    # A crash prints its backtrace and ends the program, instead of waiting
    # for a click on a crash dialog nobody sees.
    wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1
    ctest --test-dir "$build" --output-on-failure "$@"
' run-tests "$build" "$@"
