#!/bin/sh
# Installs the build into a scratch root, validates the desktop entry, the
# AppStream file and the manual page, uninstalls it again, builds the .deb,
# checks what it holds and depends on and has lintian judge it, then starts
# the packaged program the way its desktop entry does.
# Usage: check_package.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=""
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. cmake --install honours DESTDIR and any prefix, and writes nothing into
#    the build folder but its manifest: a file it created there during an
#    install as root could not be replaced by the user's next install or cpack.
mkdir -p "$work/root/opt/tavix/share/man/man1" # there before, as on Debian
touch "$work/before-install"
DESTDIR="$work/root" cmake --install "$build" --prefix /opt/tavix >/dev/null
written=$(find "$build" -path "$build/Testing" -prune -o -type f -newer "$work/before-install" \
    ! -name install_manifest.txt -print)
[ -z "$written" ] || fail "cmake --install wrote into the build folder: $written"
icons=""
for size in 16 32 48 64 128 256; do
    icons="$icons share/icons/hicolor/${size}x${size}/apps/tavix-flasher.png"
done
for f in bin/tavix-flasher share/tavix-flasher/tavix_logo.bmp \
         share/tavix-flasher/tavix_logo@2x.bmp \
         share/tavix-flasher/ru/LC_MESSAGES/lang.mo \
         share/applications/tavix-flasher.desktop \
         share/metainfo/example.tavix.Flasher.metainfo.xml \
         $icons share/icons/hicolor/scalable/apps/tavix-flasher.svg \
         share/man/man1/tavix-flasher.1.gz \
         share/doc/tavix-flasher/copyright share/doc/tavix-flasher/changelog.gz \
         lib/udev/rules.d/60-tavix-flasher.rules lib/tavix-flasher/cli_loader \
         lib/tavix-flasher/use-dfu-loader; do
    [ -f "$work/root/opt/tavix/$f" ] || fail "not installed: $f"
done
for f in cli_loader use-dfu-loader; do
    [ -x "$work/root/opt/tavix/lib/tavix-flasher/$f" ] || fail "the installed $f is not executable"
done
# The loader's second name, which older settings name, is a link beside it
# that goes with it wherever the tree is moved.
[ -L "$work/root/opt/tavix/lib/tavix-flasher/dfu-loader" ] &&
    [ "$(readlink "$work/root/opt/tavix/lib/tavix-flasher/dfu-loader")" = cli_loader ] ||
    fail "lib/tavix-flasher/dfu-loader is not a link to cli_loader beside it"

# The set-up command, kept for those who used it before the program found
# its loader by itself, run where it lies (installed under a prefix, or in
# the build folder), names the loader's second name beside it.
sets_up_loader_in() { # FOLDER
    rm -rf "$work/setup"
    XDG_CONFIG_HOME="$work/setup" sh "$1/use-dfu-loader" >/dev/null || fail "$1/use-dfu-loader failed"
    printf 'DefaultFlashCommand2=%s/dfu-loader "%%s"\n' "$1" >"$work/setup-expected"
    cmp -s "$work/setup/Tavix Flasher.conf" "$work/setup-expected" \
        || fail "$1/use-dfu-loader wrote: $(cat "$work/setup/Tavix Flasher.conf")"
}
sets_up_loader_in "$work/root/opt/tavix/lib/tavix-flasher"
[ -x "$build/cli_loader" ] && [ "$(readlink "$build/dfu-loader")" = cli_loader ] \
    || fail "the build folder has no cli_loader with its link dfu-loader beside the program"
sets_up_loader_in "$build"

# Each icon is as large as the folder it is in says, and the scalable one is
# an SVG drawing.
for size in 16 32 48 64 128 256; do
    file "$work/root/opt/tavix/share/icons/hicolor/${size}x${size}/apps/tavix-flasher.png" |
        grep -q "PNG image data, $size x $size," || fail "the ${size}x${size} icon is not $size pixels"
done
file "$work/root/opt/tavix/share/icons/hicolor/scalable/apps/tavix-flasher.svg" | grep -q "SVG" \
    || fail "the scalable icon is no SVG drawing"

# 2. The validators accept the installed files.
desktop-file-validate "$work/root/opt/tavix/share/applications/tavix-flasher.desktop" \
    || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/opt/tavix/share/metainfo/example.tavix.Flasher.metainfo.xml" \
    || fail "appstreamcli validate"

# The manual page renders without a warning from man or groff (each would be
# a lintian warning too) on a terminal of 80 columns; lintian tries 120.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$work/root/opt/tavix/share/man/man1/tavix-flasher.1.gz" 2>&1 >/dev/null) \
    || fail "man cannot render the manual page: $warnings"
[ -z "$warnings" ] || fail "man reports: $warnings"

# 3. tools/uninstall.sh removes every installed file and the program's own
#    folders, and nothing else: a stranger's file and a shared folder that
#    was there before stay, even when empty.
touch "$work/root/opt/tavix/bin/other-program"
sh "$source/tools/uninstall.sh" "$work/root/opt/tavix" "$build" >/dev/null || fail "uninstall.sh"
left=$(cd "$work/root/opt/tavix" && find . ! -type d)
[ "$left" = "./bin/other-program" ] || fail "uninstall left or removed files: $left"
for folder in share/tavix-flasher share/doc/tavix-flasher lib/tavix-flasher; do
    [ ! -e "$work/root/opt/tavix/$folder" ] || fail "uninstall left $folder"
done
[ -d "$work/root/opt/tavix/share/man/man1" ] || fail "uninstall removed a shared folder"

# 4. The Debian package.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack"
deb=$(ls "$work"/deb/tavix-flasher_*.deb)
dpkg-deb -f "$deb" Package | grep -qx tavix-flasher || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The loader writes a HalfKay board through hidapi's hidraw backend.
for needed in libwxgtk3.2-1 libwxbase3.2-1 libc6 libhidapi-hidraw0; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$needed\( \|\$\)" || fail "Depends lacks $needed"
done
# The loader needs dfu-programmer for a board in Atmel's DFU bootloader; the
# toolkit's Russian texts come with wx3.2-i18n.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for wanted in dfu-programmer wx3.2-i18n; do
    echo "$recommends" | tr ',' '\n' | grep -qx " *$wanted" || fail "Recommends lacks $wanted"
done
listing=$(dpkg-deb -c "$deb")
contents=$(echo "$listing" | awk '{print $6}')
for f in ./usr/bin/tavix-flasher ./usr/share/tavix-flasher/tavix_logo.bmp \
         ./usr/share/tavix-flasher/tavix_logo@2x.bmp \
         ./usr/share/tavix-flasher/ru/LC_MESSAGES/lang.mo \
         ./usr/share/applications/tavix-flasher.desktop \
         ./usr/share/metainfo/example.tavix.Flasher.metainfo.xml \
         ./usr/share/icons/hicolor/64x64/apps/tavix-flasher.png \
         ./usr/share/icons/hicolor/128x128/apps/tavix-flasher.png \
         ./usr/share/icons/hicolor/256x256/apps/tavix-flasher.png \
         ./usr/share/icons/hicolor/scalable/apps/tavix-flasher.svg \
         ./usr/share/man/man1/tavix-flasher.1.gz \
         ./usr/share/doc/tavix-flasher/copyright \
         ./usr/share/doc/tavix-flasher/changelog.gz \
         ./usr/lib/udev/rules.d/60-tavix-flasher.rules \
         ./usr/lib/tavix-flasher/cli_loader \
         ./usr/lib/tavix-flasher/dfu-loader \
         ./usr/lib/tavix-flasher/use-dfu-loader; do
    echo "$contents" | grep -qx "$f" || fail "package lacks $f"
done
for f in cli_loader use-dfu-loader; do
    echo "$listing" | grep -q "^-rwxr-xr-x .* \./usr/lib/tavix-flasher/$f\$" \
        || fail "the packaged $f is not executable"
done
echo "$listing" | grep -q '^lrwxrwxrwx .* \./usr/lib/tavix-flasher/dfu-loader -> cli_loader$' \
    || fail "the packaged dfu-loader is not a link to cli_loader beside it"
dpkg-deb -x "$deb" "$work/pkgroot"
# The packaged loader is the build's, linked with the toolkit's base library
# and hidapi's hidraw backend (not its libusb one) and no GUI library, and it
# runs by both its names.
packaged_loader=$work/pkgroot/usr/lib/tavix-flasher/cli_loader
needed=$(objdump -p "$packaged_loader" | awk '$1 == "NEEDED" { print $2 }')
echo "$needed" | grep -q '^libwx_baseu-3\.2\.so' || fail "the loader does not link wx base: $needed"
echo "$needed" | grep -q '^libhidapi-hidraw\.so' || fail "the loader does not link hidapi-hidraw: $needed"
! echo "$needed" | grep -q -e gtk -e '^libwx_gtk' -e '^libX' -e '^libhidapi-libusb' \
    || fail "the loader links libraries it must not: $needed"
for name in cli_loader dfu-loader; do
    "$work/pkgroot/usr/lib/tavix-flasher/$name" --help | grep -q '^usage: cli_loader' \
        || fail "the packaged loader does not run as $name"
done
# The udev rule gives the user at the machine both bootloaders, Atmel's DFU
# (its USB device) and HalfKay (its USB device and its hidraw node), and
# nothing else.
rule=$work/pkgroot/usr/lib/udev/rules.d/60-tavix-flasher.rules
cat >"$work/rule-expected" <<'RULE'
SUBSYSTEM=="usb", ATTRS{idVendor}=="03eb", ATTRS{idProduct}=="2ffb", TAG+="uaccess"
SUBSYSTEM=="usb", ATTRS{idVendor}=="16c0", ATTRS{idProduct}=="0478", TAG+="uaccess"
SUBSYSTEM=="hidraw", ATTRS{idVendor}=="16c0", ATTRS{idProduct}=="0478", TAG+="uaccess"
RULE
grep -v -e '^#' -e '^$' "$rule" | sort >"$work/rule-lines"
sort "$work/rule-expected" | cmp -s - "$work/rule-lines" \
    || fail "the udev rule holds other lines than expected: $(cat "$work/rule-lines")"
cmp -s "$work/pkgroot/usr/lib/tavix-flasher/use-dfu-loader" "$source/packaging/use-dfu-loader" \
    || fail "the packaged use-dfu-loader differs from packaging/use-dfu-loader"
sets_up_loader_in "$work/pkgroot/usr/lib/tavix-flasher"
entry="$work/pkgroot/usr/share/applications/tavix-flasher.desktop"
grep -qx 'Exec=tavix-flasher' "$entry" || fail "packaged entry's Exec"

# A new version needs its changelog entry, and README's install commands name
# the files cpack makes: the .deb, and the Windows installer.
gzip -dc "$work/pkgroot/usr/share/doc/tavix-flasher/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || fail "CHANGELOG's latest entry is $logged, the package is $version"
grep -qF "tavix-flasher_${version}_" "$source/README.md" || fail "README does not name the .deb of $version"
grep -qF "tavix-flasher-${version}-win64.exe" "$source/README.md" \
    || fail "README does not name the Windows installer of $version"
stale=$(grep -o 'tavix-flasher-[0-9][0-9.]*-win64\.exe' "$source/README.md" \
    | grep -vxF "tavix-flasher-${version}-win64.exe" || true)
[ -z "$stale" ] || fail "README names the Windows installer of another version: $stale"

# Debian's own checker: any error or warning fails.
lintian --fail-on error,warning "$deb" || fail "lintian"

# 5. Started in a folder that has nothing of it, as its desktop entry starts
#    it (in the user's home), the packaged program finds its data folder from
#    its own location, wherever the package was unpacked: it shows its dialog
#    in Russian and nothing else (a missing logo would add a warning box).
if [ -n "${DISPLAY:-}" ]; then
    mkdir -p "$work/home"
    (cd "$work/home" &&
        HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        exec "$work/pkgroot/usr/bin/tavix-flasher") &
    pid=$!
    found=""
    for _ in $(seq 300); do # a deadline of about 30 s, not a pause
        found=$(xdotool search --all --onlyvisible --pid "$pid" --name 'Прошивка принтера Tavix' 2>/dev/null || true)
        [ -n "$found" ] && break
        sleep 0.1
    done
    [ -n "$found" ] || fail "the packaged program showed no Russian dialog"
    visible=$(xdotool search --all --onlyvisible --pid "$pid" --name '.' 2>/dev/null | wc -l)
    [ "$visible" -eq 1 ] || fail "the packaged program shows $visible windows"
fi
echo "package checks passed"
