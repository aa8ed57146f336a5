#!/bin/sh
# Builds, tests and packages the Windows program on Debian 12, from Debian's
# own packages: MinGW-w64, static wxMSW built from Debian's wxwidgets3.2
# source package, the loader's libusb, dfu-programmer and hidapi built from
# theirs (both cached in the user's cache folder), GoogleTest's sources, Wine
# on a virtual X server for the tests, and NSIS for the installer.
# Everything goes into build-win/; the last line printed is the installer.
#
#   sh tools/build-windows.sh [ctest options]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

sh tools/windows/install-deps.sh
# Their only output on stdout is the prefix; a failure stops this script.
wx_prefix=$(sh tools/windows/build-wxmsw.sh "$root/build-win/wxmsw")
loader_deps=$(sh tools/windows/build-loader-deps.sh "$root/build-win/loader-deps")

cmake -S . -B build-win \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64-x86_64.cmake" \
    -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config" \
    -DTAVIX_WIN_LOADER_DEPS="$loader_deps" \
    -DTAVIX_GTEST_SOURCE_DIR=/usr/src/googletest \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=ON
cmake --build build-win --parallel 2

sh tools/windows/run-tests.sh build-win "$@"

(cd build-win && cpack -G NSIS >cpack.log 2>&1) || {
    cat build-win/cpack.log >&2
    exit 1
}
installer=$(ls -t "$root"/build-win/tavix-flasher-*-win64.exe | head -n 1)
echo "$installer"
