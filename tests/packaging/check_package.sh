#!/bin/sh
# Installs the build into a scratch root, validates the desktop entry and the
# AppStream file, builds the .deb and checks what it holds and depends on,
# then starts the packaged program the way its desktop entry does.
# Usage: check_package.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=""
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. cmake --install honours DESTDIR and any prefix.
DESTDIR="$work/root" cmake --install "$build" --prefix /opt/tavix >/dev/null
for f in bin/tavix-flasher share/tavix-flasher/tavix_logo.bmp \
         share/tavix-flasher/ru/LC_MESSAGES/lang.mo \
         share/applications/tavix-flasher.desktop \
         share/metainfo/example.tavix.Flasher.metainfo.xml \
         share/icons/hicolor/16x16/apps/tavix-flasher.png \
         share/icons/hicolor/32x32/apps/tavix-flasher.png \
         share/icons/hicolor/48x48/apps/tavix-flasher.png \
         share/icons/hicolor/256x256/apps/tavix-flasher.png; do
    [ -f "$work/root/opt/tavix/$f" ] || fail "not installed: $f"
done
grep -qx 'Path=/opt/tavix/share/tavix-flasher' "$work/root/opt/tavix/share/applications/tavix-flasher.desktop" \
    || fail "desktop entry does not start in the data folder"

# 2. Both validators accept the installed files.
desktop-file-validate "$work/root/opt/tavix/share/applications/tavix-flasher.desktop" \
    || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/opt/tavix/share/metainfo/example.tavix.Flasher.metainfo.xml" \
    || fail "appstreamcli validate"

# 3. The Debian package.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack"
deb=$(ls "$work"/deb/tavix-flasher_*.deb)
dpkg-deb -f "$deb" Package | grep -qx tavix-flasher || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libwxgtk3.2-1 libwxbase3.2-1 libc6; do
    echo "$depends" | grep -q "$needed" || fail "Depends lacks $needed"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/tavix-flasher ./usr/share/tavix-flasher/tavix_logo.bmp \
         ./usr/share/tavix-flasher/ru/LC_MESSAGES/lang.mo \
         ./usr/share/applications/tavix-flasher.desktop \
         ./usr/share/metainfo/example.tavix.Flasher.metainfo.xml \
         ./usr/share/icons/hicolor/256x256/apps/tavix-flasher.png; do
    echo "$contents" | grep -qx "$f" || fail "package lacks $f"
done
dpkg-deb -x "$deb" "$work/pkgroot"
entry="$work/pkgroot/usr/share/applications/tavix-flasher.desktop"
grep -qx 'Path=/usr/share/tavix-flasher' "$entry" || fail "packaged entry's Path"
grep -qx 'Exec=tavix-flasher' "$entry" || fail "packaged entry's Exec"

# 4. Started as its desktop entry starts it, the packaged program shows its
#    dialog in Russian and nothing else (a missing logo would add an error box).
if [ -n "${DISPLAY:-}" ]; then
    mkdir -p "$work/home"
    (cd "$work/pkgroot/usr/share/tavix-flasher" &&
        HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        exec "$work/pkgroot/usr/bin/tavix-flasher") &
    pid=$!
    found=""
    for _ in $(seq 100); do
        found=$(xdotool search --all --onlyvisible --pid "$pid" --name 'Прошивка принтера Tavix' 2>/dev/null || true)
        [ -n "$found" ] && break
        sleep 0.1
    done
    [ -n "$found" ] || fail "the packaged program showed no Russian dialog"
    visible=$(xdotool search --all --onlyvisible --pid "$pid" --name '.' 2>/dev/null | wc -l)
    [ "$visible" -eq 1 ] || fail "the packaged program shows $visible windows"
fi
echo "package checks passed"
