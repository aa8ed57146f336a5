#!/bin/sh
# Installs what building and running need (not the tests' tools), builds
# Tavix Flasher, its logo and catalogue, and starts it from the build folder,
# where its logo and Russian catalogue are.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
# Without the tests: install-deps.sh does not bring their GoogleTest.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target tavix-flasher logo catalogues
cd build
exec ./tavix-flasher "$@"
