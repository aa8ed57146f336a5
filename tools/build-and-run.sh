#!/bin/sh
# Installs the dependencies, builds Tavix Flasher and starts it from the
# build folder, where its logo and Russian catalogue are.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" --target tavix-flasher logo catalogues
cd build
exec ./tavix-flasher "$@"
