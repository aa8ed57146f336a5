#!/bin/sh
# Tests the loader's set-up command, use-dfu-loader, on settings files made
# here (the program needs it no more, but those who ran it may again): earlier
# DefaultFlashCommand2 lines give way to one, every other byte stays, a
# missing file and folder are made, the XDG rule of the program is kept, a
# link is written through, and what cannot be done is refused with the file
# untouched. (The program's own store reading the result back is tested in
# tests/unit/loader_setup_test.cpp.)
# Usage: check_use_dfu_loader.sh SCRIPT
set -eu
script=$1
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A copy of the script with a stand-in loader beside it in FOLDER, as an
# install or the build lays them out: cli_loader, and dfu-loader, its
# second name, a link to it.
install_in() {
    mkdir -p "$1"
    cp "$script" "$1/use-dfu-loader"
    printf '#!/bin/sh\nexit 0\n' >"$1/cli_loader"
    chmod +x "$1/cli_loader"
    ln -sfn cli_loader "$1/dfu-loader"
}
# Runs the copy in FOLDER with the test's home and XDG_CONFIG_HOME set to
# CONFIG ($config when not given, unset when "-"); what it says goes to
# $work/said.
run_in() {
    if [ "${2:-$config}" = - ]; then
        env -u XDG_CONFIG_HOME HOME="$work/home" sh "$1/use-dfu-loader" >"$work/said" 2>&1
    else
        env HOME="$work/home" XDG_CONFIG_HOME="${2:-$config}" sh "$1/use-dfu-loader" \
            >"$work/said" 2>&1
    fi
}
same_bytes() { # WHAT FILE EXPECTED-FILE
    cmp -s "$2" "$3" || {
        fail "$1: the settings file differs from what was expected:"
        od -c "$2" | sed 's/^/    got:  /' >&2
        od -c "$3" | sed 's/^/    want: /' >&2
    }
}

lib=$work/usr/lib/tavix-flasher
local_lib=$work/usr/local/lib/tavix-flasher
install_in "$lib"
install_in "$local_lib"
config=$work/config
settings="$config/Tavix Flasher.conf"
# The line names the link, not cli_loader behind it: called by that name
# the loader waits for the board and shows everything, as -w -v ask.
line="DefaultFlashCommand2=$lib/dfu-loader \"%s\""

# 1. Lines the program reads as the key in its root group (two of them, one
#    in another case and spacing and ended by CR LF, one after a [] line that
#    leads back to the root) give way to one, in the first one's place. The
#    same key in another group, comments, other keys, bytes that are no
#    UTF-8 and a last line without a line break stay as they were.
mkdir -p "$config"
printf '# my notes: DefaultFlashCommand2=/x\nAppcastURL=https://feed.example/\nDefaultFlashCommand2=/opt/old "%%s"\n  defaultflashcommand2 = /opt/older %%s\r\nodd=\377\376\n[Other]\nDefaultFlashCommand2=kept\n[]\nDefault\\FlashCommand2=/opt/oldest "%%s"\n[Last]\nend=1' >"$settings"
chmod 600 "$settings"
printf '# my notes: DefaultFlashCommand2=/x\nAppcastURL=https://feed.example/\n%s\nodd=\377\376\n[Other]\nDefaultFlashCommand2=kept\n[]\n[Last]\nend=1' "$line" >"$work/expected"
if run_in "$lib"; then
    same_bytes "duplicates" "$settings" "$work/expected"
    [ "$(stat -c %a "$settings")" = 600 ] || fail "the file's permissions changed to $(stat -c %a "$settings")"
    grep -qF "$lib/dfu-loader" "$work/said" || fail "the script does not say which loader it set: $(cat "$work/said")"
    grep -qF "$settings" "$work/said" || fail "the script does not say which file it wrote: $(cat "$work/said")"
else
    fail "duplicates: the script failed: $(cat "$work/said")"
fi
# The lock file stays, as the program leaves it; nothing else may.
left=$(find "$config" -mindepth 1 ! -name 'Tavix Flasher.conf' ! -name 'Tavix Flasher.conf.lock')
[ -z "$left" ] || fail "the script left files behind: $left"

# 2. Both install routes one after the other, as README's reader tries
#    them: one line, naming the last; running it again changes nothing.
printf 'AppcastURL=x\n' >"$settings"
if ! { run_in "$lib" && run_in "$local_lib" && cp "$settings" "$work/once" && run_in "$local_lib"; }; then
    fail "two routes: the script failed: $(cat "$work/said")"
fi
printf 'AppcastURL=x\nDefaultFlashCommand2=%s/dfu-loader "%%s"\n' "$local_lib" >"$work/expected"
same_bytes "two routes" "$settings" "$work/expected"
same_bytes "run again" "$settings" "$work/once"

# 3. The key goes into the root group, before the first [group] line, when
#    the file has it nowhere there.
printf '; settings\n\n[Other]\nDefaultFlashCommand2=kept\n' >"$settings"
run_in "$lib" || fail "no root key: the script failed: $(cat "$work/said")"
printf '; settings\n\n%s\n[Other]\nDefaultFlashCommand2=kept\n' "$line" >"$work/expected"
same_bytes "no root key" "$settings" "$work/expected"

# 4. Where the file is, as the program finds it, made with its folders when
#    missing: XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
printf '%s\n' "$line" >"$work/expected"
for case in "absolute:$work/new/config/deep:$work/new/config/deep" \
    "relative:relative/config:$work/home/.config" "empty::$work/home/.config" \
    "unset:-:$work/home/.config"; do
    name=${case%%:*}
    rest=${case#*:}
    value=${rest%%:*}
    expected_folder=${rest#*:}
    rm -rf "${work:?}/home" "${work:?}/new"
    mkdir -p "$work/home"
    if [ "$value" = - ]; then
        run_in "$lib" - || fail "$name: the script failed: $(cat "$work/said")"
    else
        (cd "$work" && env XDG_CONFIG_HOME="$value" HOME="$work/home" \
            sh "$lib/use-dfu-loader" >"$work/said" 2>&1) ||
            fail "$name: the script failed: $(cat "$work/said")"
    fi
    same_bytes "$name XDG_CONFIG_HOME" "$expected_folder/Tavix Flasher.conf" "$work/expected"
    [ "$(stat -c %a "$expected_folder/Tavix Flasher.conf")" = 644 ] ||
        fail "$name: a new file is not readable as the program makes its own (umask 022)"
    [ ! -e "$work/relative" ] || fail "$name: a relative XDG_CONFIG_HOME was used"
done

# 5. A settings file that is a link is written where it points, and stays a
#    link; one pointing to a file that is not there yet makes that file.
mkdir -p "$work/dotfiles"
rm -rf "$config" && mkdir -p "$config"
for target in existing missing; do
    rm -f "$work/dotfiles/tavix.conf"
    [ "$target" = missing ] || printf 'AppcastURL=x\n' >"$work/dotfiles/tavix.conf"
    ln -sfn "$work/dotfiles/tavix.conf" "$settings"
    run_in "$lib" || fail "link to $target file: the script failed: $(cat "$work/said")"
    [ -L "$settings" ] || fail "link to $target file: the link was replaced by a file"
    grep -qxF "$line" "$work/dotfiles/tavix.conf" || fail "link to $target file: the file it points to lacks the line"
done

# 6. Refused, with the settings file left as it was: a loader folder whose
#    name has a line break; no loader beside the script, or only its link
#    with no cli_loader behind it; a folder where the file should be; a
#    folder that cannot be written.
rm -rf "$config" && mkdir -p "$config"
printf 'AppcastURL=x\n' >"$settings"
cp "$settings" "$work/before"
broken="$work/line
break"
install_in "$broken"
run_in "$broken" && fail "a line break in the folder's name was taken"
grep -q "line break" "$work/said" || fail "the refusal of a line break does not say why: $(cat "$work/said")"
mkdir -p "$work/lonely"
cp "$script" "$work/lonely/use-dfu-loader"
run_in "$work/lonely" && fail "the script ran without a loader beside it"
grep -q "no dfu-loader" "$work/said" || fail "the missing loader is not named: $(cat "$work/said")"
ln -s cli_loader "$work/lonely/dfu-loader"
run_in "$work/lonely" && fail "the script ran with a link to no loader beside it"
grep -q "no dfu-loader" "$work/said" || fail "the loader behind the link is not missed: $(cat "$work/said")"
same_bytes "refusals" "$settings" "$work/before"
mkdir -p "$work/folder-conf/Tavix Flasher.conf"
run_in "$lib" "$work/folder-conf" && fail "a folder in the settings file's place was taken"
mkdir "$settings.lock"
run_in "$lib" && fail "a folder in the lock file's place was taken"
grep -q "cannot be locked" "$work/said" || fail "the unusable lock file is not named: $(cat "$work/said")"
rmdir "$settings.lock"
same_bytes "unusable lock" "$settings" "$work/before"
if [ "$(id -u)" -ne 0 ]; then
    chmod 555 "$config"
    run_in "$lib" && fail "a folder that cannot be written was taken"
    chmod 755 "$config"
    same_bytes "read-only folder" "$settings" "$work/before"
else
    echo "skipped: a folder that cannot be written (root writes any folder)"
fi

# 7. The lock the program takes around its writes: while a copy of the
#    program holds it and adds a line, the script waits, and then keeps that
#    line. (It is known to wait once the kernel lists its lock as blocked.)
rm -rf "$config" && mkdir -p "$config"
printf 'AppcastURL=x\n' >"$settings"
: >"$settings.lock"
mkfifo "$work/go"
flock "$settings.lock" sh -c ': >"$1.held"; read _ <"$2"; printf "Other=1\n" >>"$1"' \
    sh "$settings" "$work/go" &
holder=$!
until [ -e "$settings.held" ]; do sleep 0.01; done
run_in "$lib" &
runner=$!
lock_id=$(stat -c '%i' "$settings.lock")
waited=no
while kill -0 "$runner" 2>/dev/null; do
    if grep -- '->' /proc/locks | grep -q ":$lock_id "; then
        waited=yes
        break
    fi
    sleep 0.01
done
echo go >"$work/go"
wait "$holder" || fail "the lock's holder failed"
wait "$runner" || fail "under the lock: the script failed: $(cat "$work/said")"
[ "$waited" = yes ] || fail "the script wrote without waiting for the program's lock"
rm -f "$settings.held"
printf 'AppcastURL=x\nOther=1\n%s\n' "$line" >"$work/expected"
same_bytes "under the lock" "$settings" "$work/expected"

# 8. Arguments are refused as wrong usage.
status=0
sh "$script" extra >/dev/null 2>&1 || status=$?
[ "$status" -eq 64 ] || fail "an argument gave status $status, not 64"

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "use-dfu-loader checks passed"
