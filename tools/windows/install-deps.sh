#!/bin/sh
# Installs what building, testing and packaging the Windows program on
# Debian 12 needs, from Debian's own packages. Does nothing when all are
# there.
set -eu

# MinGW-w64 compilers and runtime, Wine to run the tests on a virtual X
# server, NSIS for the installer, GoogleTest's sources to build it for
# Windows, pefile to read the program's resources back, dpkg-dev to unpack
# Debian's wxWidgets source package, gettext for the catalogue.
exec sh "$(dirname "$0")/../install-packages.sh" \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
    wine wine64 nsis xvfb xauth googletest python3 python3-pefile \
    cmake make gcc dpkg-dev xz-utils gettext ca-certificates
