#!/bin/sh
# Installs those of the given Debian packages that are not installed yet,
# with apt-get, through sudo when not run as root. Runs no apt-get, not even
# "apt-get update", when all are there, and says so.
#   sh tools/install-packages.sh PACKAGE...
set -eu

missing=""
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -z "$missing" ]; then
    echo "All $# packages needed are installed."
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
