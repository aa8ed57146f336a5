#!/bin/sh
# Builds static wxMSW 3.2 with MinGW-w64 from Debian's own wxwidgets3.2
# source package, once, and keeps the installed result in the user's cache:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/tavix-flasher/wxmsw-<version>-<hash>
#
# where the hash covers the configure switches and the compiler. Prints that
# folder as its last line; a later call with the same version, switches and
# compiler prints it again at once.
#
#   sh tools/windows/build-wxmsw.sh WORK_DIR
#
# WORK_DIR holds the download and the build while they run; it is emptied
# afterwards.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$1
mkdir -p "$work"
work=$(cd "$work" && pwd)

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

# Only what the program and its tests use. Without --disable-all-features
# every optional part (HTML, AUI, sockets, ...) would be built as well; the
# parts below are those the trial build found the MSW port needs with it.
# The log dialog is needed, not only nice: without it, 3.2.2's wxLogGui
# reads freed memory when several errors are shown at once, and the program
# crashes (as when a loader cannot be started: the toolkit's own error comes
# with the program's).
# The +dfsg tarball has no bundled image or compression libraries, and
# Debian has no MinGW builds of them: BMP and ICO are built into wxImage.
switches="--disable-shared --enable-unicode --with-msw --disable-all-features
--disable-tests --without-subdirs --disable-debug_info
--without-libpng --without-libjpeg --without-libtiff --without-expat --without-zlib
--without-regex --without-liblzma --without-nanosvg --without-libcurl --without-opengl
--enable-ole --disable-accessibility --enable-variant --enable-any
--enable-menus --enable-menubar --enable-treectrl --enable-choice --enable-checkbox
--enable-radiobtn --enable-dirdlg
--enable-intl --enable-printfposparam --enable-fontmap --enable-config --enable-regkey
--enable-file --enable-ffile --enable-textbuf --enable-textfile --enable-cmdline --enable-log
--enable-longlong --enable-datetime --enable-stdpaths --enable-timer --enable-stopwatch
--enable-streams --enable-threads --enable-dynlib --enable-dynamicloader --enable-sysoptions
--enable-exceptions --enable-image --enable-ico_cur --enable-wxdib --enable-uxtheme
--enable-button --enable-gauge --enable-textctrl --enable-stattext --enable-statbmp
--enable-statline --enable-hyperlink --enable-filedlg --enable-msgdlg --enable-loggui
--enable-accel --enable-display --enable-imaglist --enable-validators --enable-mousewheel
--enable-tooltips --enable-dataobj --enable-clipboard --enable-ownerdrawn --enable-dccache
--enable-logdialog --enable-listctrl --enable-collpane --enable-dnd"
switches=$(echo "$switches" | tr '\n' ' ')

for tool in $cc $cxx $host-windres; do
    if ! command -v "$tool" >/dev/null; then
        echo "build-wxmsw: $tool is missing (sh tools/windows/install-deps.sh installs it)" >&2
        exit 1
    fi
done

# The version: the one of the system's wxWidgets packages, which come from the
# same source package; asked from the source index only when apt does not
# know them.
version=$(apt-cache policy libwxbase3.2-1 2>/dev/null | sed -n 's/^ *Candidate: *//p')
[ "$version" = "(none)" ] && version=""

key() {
    {
        echo "$switches"
        $cxx --version | head -n 1
        dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev 2>/dev/null || true
    } | sha256sum | cut -c1-12
}
hash=$(key)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavix-flasher

if [ -n "$version" ] && [ -x "$cache/wxmsw-$version-$hash/bin/wx-config" ]; then
    echo "$cache/wxmsw-$version-$hash"
    exit 0
fi

echo "Fetching Debian's wxwidgets3.2 source${version:+ $version}" >&2
rm -rf "$work/fetch" "$work/source" "$work/build" "$work/stage"
dsc=$(sh "$here/fetch-source.sh" "$work/fetch" "wxwidgets3.2${version:+=$version}")
# The version of the source actually fetched names the cache entry.
version=$(sed -n 's/^Version: *//p' "$dsc")
prefix=$cache/wxmsw-$version-$hash
if [ -x "$prefix/bin/wx-config" ]; then
    rm -rf "$work/fetch"
    echo "$prefix"
    exit 0
fi

# dpkg-source checks the files against the .dsc and applies Debian's patches.
# The archive's signature was checked by apt; the keyring package that would
# let dpkg-source check it again is not needed.
dpkg-source --no-check -x "$dsc" "$work/source" >&2

echo "Building wxMSW $version (a one-time build of about 12 minutes) into $prefix" >&2
mkdir -p "$work/build"
start=$(date +%s)
(
    cd "$work/build"
    # shellcheck disable=SC2086
    "$work/source/configure" --host=$host --build="$(gcc -dumpmachine)" \
        CC=$cc CXX=$cxx WINDRES=$host-windres --prefix="$prefix" $switches >config.out 2>&1 ||
        {
            tail -n 40 config.out >&2
            exit 1
        }
    make -j2 >make.out 2>&1 || {
        tail -n 60 make.out >&2
        exit 1
    }
    make install DESTDIR="$work/stage" >install.out 2>&1 || {
        tail -n 40 install.out >&2
        exit 1
    }
)
echo "wxMSW built in $(($(date +%s) - start)) s" >&2

mkdir -p "$cache"
# A run that finished first has already put its own copy there.
mv -T "$work/stage$prefix" "$prefix" 2>/dev/null || [ -x "$prefix/bin/wx-config" ]
rm -rf "$work/fetch" "$work/source" "$work/build" "$work/stage"
echo "$prefix"
