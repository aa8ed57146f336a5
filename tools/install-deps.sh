#!/bin/sh
# Installs what building and running Tavix Flasher needs, from Debian's own
# packages: the compiler and build tools, wxWidgets, hidapi for the shipped
# loader (it links libhidapi-hidraw to write a HalfKay board), gettext for
# the catalogue, dpkg-dev and file for cpack's .deb, and dfu-programmer,
# with which the loader writes a board in Atmel's DFU bootloader. The tests
# need more: tools/install-test-deps.sh. Does nothing when all are there.
set -eu

exec sh "$(dirname "$0")/install-packages.sh" \
    g++ make cmake pkg-config libwxgtk3.2-dev libhidapi-dev gettext dpkg-dev file dfu-programmer
