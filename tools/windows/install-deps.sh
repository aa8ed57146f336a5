#!/bin/sh
# Installs what building, testing and packaging the Windows program on
# Debian 12 needs, from Debian's own packages. Does nothing when all are
# there.
set -eu

# MinGW-w64 compilers and runtime, Wine to run the tests on a virtual X
# server, NSIS for the installer, GoogleTest's sources to build it for
# Windows, pefile to read the program's resources back, dpkg-dev to unpack
# Debian's wxWidgets source package, gettext for the catalogue.
PACKAGES="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
wine wine64 nsis xvfb xauth googletest python3 python3-pefile \
cmake make gcc dpkg-dev xz-utils gettext ca-certificates"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
