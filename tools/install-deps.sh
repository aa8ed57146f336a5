#!/bin/sh
# Installs what building, running and testing Tavix Flasher needs, from
# Debian's own packages. Does nothing when all are there.
set -eu

PACKAGES="g++ make cmake pkg-config libwxgtk3.2-dev libgtest-dev gettext \
xvfb xauth xdotool libx11-dev desktop-file-utils appstream dpkg-dev file python3 \
lintian man-db groff-base dfu-programmer shellcheck"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
