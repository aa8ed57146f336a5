#!/bin/sh
# Makes the README's pictures of the dialog, in English and in Russian, at
# 100 % and at 200 % (GDK_SCALE=2), by running the built program on a virtual
# X server. Run it again after any change to the layout or the logo:
#   sh tools/screenshots.sh
set -eu
cd "$(dirname "$0")/.."
if [ -z "${TAVIX_SCREENSHOT_INNER:-}" ]; then
    sh tools/install-test-deps.sh
    command -v import >/dev/null || {
        [ "$(id -u)" -eq 0 ] && SUDO="" || SUDO="sudo"
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends imagemagick
    }
    cmake -S . -B build >/dev/null
    cmake --build build --parallel "$(nproc)" --target tavix-flasher logo catalogues
    TAVIX_SCREENSHOT_INNER=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs "$work/english" "$work/config"
# A copy of the program beside its logo but not its catalogue speaks English:
# the one in build/ finds the catalogue beside itself.
cp build/tavix-flasher build/tavix_logo.bmp build/tavix_logo@2x.bmp "$work/english/"

shoot() { # folder title output scale
    (cd "$1" && XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory GDK_SCALE="$4" \
        exec ./tavix-flasher) &
    pid=$!
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --all --onlyvisible --pid "$pid" --name "$2" 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window titled $2" >&2; kill "$pid"; exit 1; }
    sleep 0.5 # let the first paint finish
    import -window "$window" "$3"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "wrote $3"
}

shoot "$work/english" "Tavix firmware flasher" docs/screenshot-en.png 1
shoot "$PWD/build" "Прошивка принтера Tavix" docs/screenshot-ru.png 1
shoot "$work/english" "Tavix firmware flasher" docs/screenshot-en-200.png 2
shoot "$PWD/build" "Прошивка принтера Tavix" docs/screenshot-ru-200.png 2
