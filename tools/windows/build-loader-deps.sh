#!/bin/sh
# Builds what the Windows loader runs and links, with MinGW-w64, from Debian's
# own source packages, once, and keeps the result in the user's cache:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/tavix-flasher/loader-deps-<hash>
#
# where the hash covers the three source versions, the switches and the
# compiler. Prints that folder on stdout, and nothing else there; a later call
# with the same versions, switches and compiler prints it again at once.
#
#   sh tools/windows/build-loader-deps.sh WORK_DIR
#
# The folder holds
#   bin/libusb-1.0.dll       libusb 1.0, from libusb-1.0
#   bin/dfu-programmer.exe   dfu-programmer, from dfu-programmer, linked
#                            against that DLL
#   bin/hidapi.dll           hidapi's Windows backend, from hidapi
#   include/hidapi/          hidapi.h (and hidapi_winapi.h)
#   include/libusb-1.0/      libusb.h
#   lib/libhidapi.dll.a      the import library of hidapi.dll
#   share/licenses/<source package>/   each package's licence and copyright files
#   VERSIONS                 "<source package> <Debian version>", one a line
# The binaries are stripped, and import only Windows' own DLLs (and
# dfu-programmer.exe libusb-1.0.dll); the build stops if they do not.
#
# WORK_DIR holds the download and the builds while they run; it is emptied
# afterwards.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$1
mkdir -p "$work"
work=$(cd "$work" && pwd)

host=x86_64-w64-mingw32
cc=$host-gcc-posix

# Each source package, with a binary package built from it: the system's
# version of that binary names the source version to fetch.
sources="libusb-1.0 dfu-programmer hidapi"
binary_of() {
    case $1 in
    libusb-1.0) echo libusb-1.0-0 ;;
    dfu-programmer) echo dfu-programmer ;;
    hidapi) echo libhidapi-hidraw0 ;;
    esac
}

# How each is built. The cache key covers all of it; "layout" changes when
# the folder's layout or the steps below change.
layout=3
cflags="-O2"
# The DLL only: dfu-programmer links against it, and the loader installs it
# beside dfu-programmer.exe.
usb_switches="--enable-shared --disable-static --disable-examples-build --disable-tests-build"
dfu_switches="--disable-dependency-tracking"
# hidapi's Windows backend is one C file; it loads hid.dll and cfgmgr32.dll
# itself when hid_init runs. Its resource file gives the DLL its version.
hid_link="-shared -Wl,--out-implib,libhidapi.dll.a"

for tool in $cc $host-windres $host-strip $host-objdump autoreconf pkg-config dpkg-source; do
    if ! command -v "$tool" >/dev/null; then
        echo "build-loader-deps: $tool is missing (sh tools/windows/install-deps.sh installs it)" >&2
        exit 1
    fi
done

# The version of a binary package's source, as the system's apt knows it
# (a binary-only rebuild, "+b1", has the source's version in "Source:").
source_version() {
    apt-cache show --no-all-versions "$1" 2>/dev/null | awk '
        /^$/ { exit }
        /^Version:/ { version = $2 }
        /^Source:/ && $3 ~ /^\(/ { source = $3; gsub(/[()]/, "", source) }
        END { print (source != "" ? source : version) }'
}

# VERSIONS as it will be: "<source> <version>" lines; a version the system's
# apt does not know is left empty, to be read from what is fetched.
versions=""
for source in $sources; do
    versions="$versions$source $(source_version "$(binary_of "$source")")
"
done

key() {
    {
        echo "$layout"
        printf '%s' "$versions"
        echo "$cflags"
        echo "$usb_switches"
        echo "$dfu_switches"
        echo "$hid_link"
        cat "$here/binary-stdout.c"
        $cc --version | head -n 1
        dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev autoconf automake 2>/dev/null || true
    } | sha256sum | cut -c1-12
}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavix-flasher

known() {
    ! printf '%s' "$versions" | grep -q ' $'
}
if known; then
    prefix=$cache/loader-deps-$(key)
    if [ -f "$prefix/VERSIONS" ]; then
        echo "$prefix"
        exit 0
    fi
fi

rm -rf "$work/fetch" "$work/source" "$work/build" "$work/usb" "$work/stage"
wanted=$(printf '%s' "$versions" | awk '{ print $1 ($2 != "" ? "=" $2 : "") }')
echo "Fetching Debian's sources: $(echo "$wanted" | tr '\n' ' ')" >&2
# shellcheck disable=SC2086
dscs=$(sh "$here/fetch-source.sh" "$work/fetch" $wanted)
# The versions actually fetched name the cache entry.
versions=""
# (A signed .dsc has a "Version:" of the signature's too, after the first.)
field() {
    awk -v name="$1:" '$1 == name { print $2; exit }' "$2"
}
for dsc in $dscs; do
    versions="$versions$(field Source "$dsc") $(field Version "$dsc")
"
done
prefix=$cache/loader-deps-$(key)
if [ -f "$prefix/VERSIONS" ]; then
    rm -rf "$work/fetch"
    echo "$prefix"
    exit 0
fi

# dpkg-source checks the files against the .dsc and applies Debian's patches.
# The archive's signature was checked by apt.
mkdir -p "$work/source"
for dsc in $dscs; do
    source=$(field Source "$dsc")
    dpkg-source --no-check -x "$dsc" "$work/source/$source" >&2
done

# Runs a build step with its output in a log, shown when it fails.
logged() {
    log=$1
    shift
    "$@" >"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        echo "build-loader-deps: failed: $*" >&2
        exit 1
    }
}

stage=$work/stage
mkdir -p "$stage/bin" "$stage/include/hidapi" "$stage/lib" "$work/build"
build=$(gcc -dumpmachine)
total=$(date +%s)

echo "Building libusb-1.0.dll" >&2
start=$(date +%s)
mkdir -p "$work/build/libusb"
(
    cd "$work/build/libusb"
    # shellcheck disable=SC2086
    logged configure.out "$work/source/libusb-1.0/configure" --host=$host --build="$build" \
        CC="$cc" CFLAGS="$cflags" --prefix="$work/usb" $usb_switches
    logged make.out make -j2
    logged install.out make install
)
cp "$work/usb/bin/libusb-1.0.dll" "$stage/bin/"
# Its header, for the structure layouts of the tests' stand-in.
mkdir -p "$stage/include/libusb-1.0"
cp "$work/usb/include/libusb-1.0/libusb.h" "$stage/include/libusb-1.0/"
echo "libusb built in $(($(date +%s) - start)) s" >&2

echo "Building dfu-programmer.exe" >&2
start=$(date +%s)
mkdir -p "$work/build/dfu-programmer"
(
    cd "$work/build/dfu-programmer"
    logged binary-stdout.out $cc $cflags -Wall -c "$here/binary-stdout.c" -o binary-stdout.o
    # As Debian's own build does (dh --with autoreconf).
    (cd "$work/source/dfu-programmer" && logged "$work/build/dfu-programmer/autoreconf.out" autoreconf -fi)
    # The cross-built libusb, found by the host's pkg-config; the object that
    # sets stdout to binary mode goes into every link.
    # shellcheck disable=SC2086
    logged configure.out env PKG_CONFIG_LIBDIR="$work/usb/lib/pkgconfig" PKG_CONFIG_PATH= \
        "$work/source/dfu-programmer/configure" --host=$host --build="$build" \
        CC="$cc" CFLAGS="$cflags" PKG_CONFIG=pkg-config LIBS="$(pwd)/binary-stdout.o" \
        --prefix=/ $dfu_switches
    logged make.out make -j2
)
cp "$work/build/dfu-programmer/src/dfu-programmer.exe" "$stage/bin/"
echo "dfu-programmer built in $(($(date +%s) - start)) s" >&2

echo "Building hidapi.dll" >&2
start=$(date +%s)
mkdir -p "$work/build/hidapi"
(
    cd "$work/build/hidapi"
    hid=$work/source/hidapi
    logged windres.out $host-windres -I "$hid/hidapi" -i "$hid/windows/hidapi.rc" -o hidapi.rc.o
    logged compile.out $cc $cflags -I "$hid/hidapi" -I "$hid/windows" -c "$hid/windows/hid.c" -o hid.o
    # shellcheck disable=SC2086
    logged link.out $cc $hid_link -o hidapi.dll hid.o hidapi.rc.o
    cp hidapi.dll "$stage/bin/"
    cp libhidapi.dll.a "$stage/lib/"
    cp "$hid/hidapi/hidapi.h" "$hid/windows/hidapi_winapi.h" "$stage/include/hidapi/"
)
echo "hidapi built in $(($(date +%s) - start)) s" >&2

$host-strip "$stage/bin/libusb-1.0.dll" "$stage/bin/dfu-programmer.exe" "$stage/bin/hidapi.dll"

# Each package's licence texts, with Debian's summary of its copyright.
licences() {
    source=$1
    shift
    mkdir -p "$stage/share/licenses/$source"
    for file in "$@"; do
        cp "$work/source/$source/$file" "$stage/share/licenses/$source/"
    done
    cp "$work/source/$source/debian/copyright" "$stage/share/licenses/$source/copyright"
}
licences libusb-1.0 COPYING AUTHORS
licences dfu-programmer COPYING AUTHORS
licences hidapi LICENSE.txt LICENSE-bsd.txt LICENSE-gpl3.txt LICENSE-orig.txt AUTHORS.txt

# Every binary is a 64-bit Windows one importing only Windows' own DLLs;
# dfu-programmer.exe is a console program, also importing libusb-1.0.dll,
# and imports _setmode: the binary-stdout object is in it.
windows_dlls="advapi32.dll cfgmgr32.dll hid.dll kernel32.dll msvcrt.dll ole32.dll setupapi.dll
shell32.dll user32.dll"
check_binary() {
    file=$1
    allowed=" $(echo "$windows_dlls $2" | tr '\n' ' ') "
    dump=$($host-objdump -p "$file")
    echo "$dump" | grep -q "file format pei-x86-64" || {
        echo "build-loader-deps: $file is not a 64-bit Windows binary" >&2
        exit 1
    }
    imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr '[:upper:]' '[:lower:]')
    [ -n "$imports" ] || {
        echo "build-loader-deps: objdump -p lists no import of $file" >&2
        exit 1
    }
    for dll in $imports; do
        case $allowed in
        *" $dll "*) ;;
        *)
            echo "build-loader-deps: $(basename "$file") imports $dll, which does not come with Windows" >&2
            exit 1
            ;;
        esac
    done
    echo "$(basename "$file") imports: $(echo "$imports" | tr '\n' ' ')" >&2
}
check_binary "$stage/bin/libusb-1.0.dll" ""
check_binary "$stage/bin/hidapi.dll" ""
check_binary "$stage/bin/dfu-programmer.exe" libusb-1.0.dll
dump=$($host-objdump -p "$stage/bin/dfu-programmer.exe")
echo "$dump" | grep -q "(Windows CUI)" || {
    echo "build-loader-deps: dfu-programmer.exe is not a console program" >&2
    exit 1
}
echo "$dump" | grep -q "libusb-1.0.dll" || {
    echo "build-loader-deps: dfu-programmer.exe does not use libusb-1.0.dll" >&2
    exit 1
}
echo "$dump" | grep -Eq "[[:space:]]_setmode$" || {
    echo "build-loader-deps: dfu-programmer.exe lacks the binary-stdout object" >&2
    exit 1
}

# The source packages themselves, as Debian publishes them, go with the
# binaries: the GPL and LGPL ask for the source beside what is shipped.
for dsc in $dscs; do
    source=$(field Source "$dsc")
    mkdir -p "$stage/share/source/$source"
    cp "$dsc" "$stage/share/source/$source/"
    awk '/^Files:/ { in_files = 1; next } /^[^ ]/ { in_files = 0 } in_files && NF == 3 { print $3 }' \
        "$dsc" | while read -r file; do
        cp "$(dirname "$dsc")/$file" "$stage/share/source/$source/"
    done
done

# Written last: the cache entry is complete when it holds VERSIONS.
printf '%s' "$versions" >"$stage/VERSIONS"
echo "Loader dependencies built in $(($(date +%s) - total)) s" >&2

mkdir -p "$cache"
# A run that finished first has already put its own copy there.
mv -T "$stage" "$prefix" 2>/dev/null || [ -f "$prefix/VERSIONS" ]
rm -rf "$work/fetch" "$work/source" "$work/build" "$work/usb" "$work/stage"
echo "$prefix"
