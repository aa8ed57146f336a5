#!/bin/sh
# Installs what building and running Tavix Flasher needs (install-deps.sh),
# and then what its tests and benchmarks add: GoogleTest, a virtual X server
# and xdotool, the package validators, lintian and the manual page tools,
# the style gate's shellcheck and clang-format, python3 for
# tools/make_images.py, and for the loader's tests dfu-programmer and
# teensy-loader-cli (the emulated board is checked with both), srecord, the
# AVR toolchain, and the headers of libusb (1.0 and 0.1) and hidapi, whose
# structure layouts the emulated board's stand-ins use. Does nothing when
# all are there.
set -eu
here=$(dirname "$0")

sh "$here/install-deps.sh"
exec sh "$here/install-packages.sh" \
    libgtest-dev xvfb xauth xdotool libx11-dev desktop-file-utils appstream python3 \
    lintian man-db groff-base shellcheck clang-format \
    dfu-programmer teensy-loader-cli srecord libusb-1.0-0-dev libusb-dev libhidapi-dev \
    gcc-avr binutils-avr avr-libc
