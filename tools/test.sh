#!/bin/sh
# Installs what building and testing need, builds everything and the
# benchmarks, and runs the whole test suite, under a virtual X server when
# there is no display.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-test-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_BUILD_TESTS=ON
cmake --build build --parallel "$(nproc)"
# The benchmarks are not part of the default build; the test suite runs
# them once each (the `bench` entry).
cmake --build build --parallel "$(nproc)" --target benchmarks
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
    exec ctest --test-dir build --output-on-failure "$@"
else
    exec xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --test-dir build --output-on-failure "$@"
fi
