#!/bin/sh
# Extracts the translatable texts into po/tavix-flasher.pot and merges them
# into every catalogue. Run from anywhere after changing a text in the code.
set -eu
cd "$(dirname "$0")/.."
xgettext --language=C++ --from-code=UTF-8 -k_ -kwxPLURAL:1,2 -kwxTRANSLATE \
    --add-comments=TRANSLATORS --add-location=file --package-name="Tavix Flasher" --package-version=0.1.0 \
    --msgid-bugs-address="" --sort-by-file \
    -o po/tavix-flasher.pot app/*.cpp ui/*.cpp flasher/*.cpp
for po in po/*.po; do
    msgmerge --quiet --update --backup=none --add-location=file "$po" po/tavix-flasher.pot
done
