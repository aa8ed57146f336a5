#!/bin/sh
# Removes what `cmake --install build --prefix PREFIX` put under PREFIX. The
# list of files comes from the build's own install rules, run again into a
# scratch folder, so it is right whatever was installed or packaged since
# (build/install_manifest.txt only holds the last install, which may have
# been cpack's). Folders that only this program uses are removed too.
# Usage: sh tools/uninstall.sh [PREFIX [BUILD_DIR]]
#   PREFIX: the absolute prefix installed to (default /usr/local);
#   BUILD_DIR: the build folder installed from (default build, in the sources).
set -eu
cd "$(dirname "$0")/.."
prefix=${1:-/usr/local}
build=${2:-build}
case $prefix in
    /*) ;;
    *) echo "uninstall: the prefix must be an absolute path: $prefix" >&2; exit 1 ;;
esac
[ -f "$build/cmake_install.cmake" ] || {
    echo "uninstall: $build is not a configured build folder" >&2
    exit 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch" cmake --install "$build" --prefix "$prefix" >/dev/null

(cd "$scratch$prefix" && find . ! -type d) | while IFS= read -r file; do
    target="$prefix/${file#./}"
    if [ -e "$target" ] || [ -L "$target" ]; then
        echo "Removing: $target"
        rm -f "$target"
    fi
done
# Our own folders (the data and documentation folders, named after the
# program) go once empty; shared ones such as bin/ stay.
(cd "$scratch$prefix" && find . -type d -name tavix-flasher) | while IFS= read -r folder; do
    if [ -d "$prefix/${folder#./}" ]; then
        find "$prefix/${folder#./}" -depth -type d -empty -delete
    fi
done
