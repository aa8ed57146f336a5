#!/bin/sh
# Installs what building, running and testing Tavix Flasher needs, from
# Debian's own packages. Does nothing when all are there.
set -eu

exec sh "$(dirname "$0")/install-packages.sh" \
    g++ make cmake pkg-config libwxgtk3.2-dev libgtest-dev gettext \
    xvfb xauth xdotool libx11-dev desktop-file-utils appstream dpkg-dev file python3 \
    lintian man-db groff-base dfu-programmer shellcheck clang-format \
    libusb-1.0-0-dev srecord gcc-avr avr-libc binutils-avr
