#!/bin/sh
# Installs what building, testing and packaging the Windows program on
# Debian 12 needs, from Debian's own packages. Does nothing when all are
# there.
set -eu

# MinGW-w64 compilers and runtime, Wine to run the tests on a virtual X
# server, NSIS for the installer, GoogleTest's sources to build it for
# Windows, pefile to read the program's resources back, dpkg-dev (with
# bzip2 and xz-utils) to unpack Debian's source packages, gettext for the
# catalogue; autoconf and automake to regenerate dfu-programmer's build files
# as Debian does, pkg-config for it to find the cross-built libusb.
exec sh "$(dirname "$0")/../install-packages.sh" \
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 \
    wine wine64 nsis xvfb xauth googletest python3 python3-pefile \
    cmake make gcc dpkg-dev xz-utils bzip2 gettext ca-certificates \
    autoconf automake pkg-config
