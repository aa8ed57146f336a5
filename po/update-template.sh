#!/bin/sh
# Extracts the translatable texts into po/tavix-flasher.pot and merges them
# into every catalogue. Run from anywhere after changing a text in the code.
set -eu
cd "$(dirname "$0")/.."
# The version is set in CMakeLists.txt alone.
version=$(sed -n 's/^project(.*[[:space:]]VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "update-template: no project(... VERSION x.y.z ...) in CMakeLists.txt" >&2
    exit 1
fi
xgettext --language=C++ --from-code=UTF-8 -k_ -kwxPLURAL:1,2 -kwxTRANSLATE \
    --add-comments=TRANSLATORS --add-location=file --package-name="Tavix Flasher" --package-version="$version" \
    --msgid-bugs-address="" --sort-by-file \
    -o po/tavix-flasher.pot app/*.cpp ui/*.cpp flasher/*.cpp run/*.cpp firmware/*.cpp \
    platform/*.cpp res/*.cpp
for po in po/*.po; do
    msgmerge --quiet --update --backup=none --add-location=file "$po" po/tavix-flasher.pot
    # msgmerge keeps a catalogue's own header: give it the new version.
    sed -i "s/^\"Project-Id-Version: Tavix Flasher [^\"]*\"\$/\"Project-Id-Version: Tavix Flasher $version\\\\n\"/" "$po"
done
