#!/bin/sh
# tools/install-packages.sh with fake dpkg-query, apt-get, sudo and id:
# only the missing packages are installed, apt's lists are updated only
# then, sudo is used only by a user other than root, and a failed install
# fails the script. Then the two lists beside it, started from another
# folder: install-deps.sh brings what the build needs and none of the tests'
# tools, and install-test-deps.sh brings all that install-deps.sh does and
# those tools.
#   sh check_install_packages.sh SCRIPT
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DEBIAN_FRONTEND FAKE_VIA

mkdir "$work/bin"
# Called as: dpkg-query -W -f='${Status}' PACKAGE. A removed package whose
# configuration stays is known to dpkg but not installed.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
for p in $FAKE_INSTALLED; do
    if [ "$p" = "$3" ] || [ "$p" = all ]; then printf 'install ok installed'; exit 0; fi
done
for p in $FAKE_REMOVED; do
    if [ "$p" = "$3" ]; then printf 'deinstall ok config-files'; exit 0; fi
done
echo "dpkg-query: no packages found matching $3" >&2
exit 1
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/bin/sh
FAKE_VIA=sudo exec "$@"
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "${FAKE_VIA:-direct}: ${DEBIAN_FRONTEND:+DEBIAN_FRONTEND=$DEBIAN_FRONTEND }apt-get $*" >>"$FAKE_LOG"
[ "$1" != install ] || exit "$FAKE_INSTALL_STATUS"
FAKE
chmod +x "$work/bin/"*

failures=0
# Runs the script with the given fakes; its status lands in $status.
run() {
    : >"$work/log"
    status=0
    env PATH="$work/bin:$PATH" FAKE_LOG="$work/log" FAKE_UID="$1" FAKE_INSTALLED="$2" \
        FAKE_REMOVED="$3" FAKE_INSTALL_STATUS="$4" sh "$script" $5 >"$work/out" 2>&1 || status=$?
}

# case | uid | installed | removed (config kept) | asked for | apt-get calls, ";"-separated
while IFS='|' read -r name uid installed removed asked expected; do
    run "$uid" "$installed" "$removed" 0 "$asked"
    actual=$(paste -sd';' "$work/log")
    if [ "$status" -ne 0 ] || [ "$actual" != "$expected" ]; then
        echo "FAIL $name: status $status, apt-get calls:"
        echo "  expected: $expected"
        echo "  actual:   $actual"
        sed 's/^/  | /' "$work/out"
        failures=$((failures + 1))
    fi
done <<'CASES'
root, all installed|0|a b c||a b c|
user, all installed|1000|a b c||a c|
root, two missing|0|a c|d|a b c d|direct: apt-get update -q;direct: DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends b d
user, one missing|1000|a|d|a d|sudo: apt-get update -q;sudo: DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends d
CASES

run 0 "a" "" 100 "a b"
if [ "$status" -eq 0 ]; then
    echo "FAIL: a failed apt-get install ends the script with status 0"
    failures=$((failures + 1))
fi

# The lists. The packages a script asks apt-get to install land in $asked.
tools=$(cd "$(dirname "$script")" && pwd)
run_list() { # script installed
    : >"$work/log"
    status=0
    (cd "$work" && env PATH="$work/bin:$PATH" FAKE_LOG="$work/log" FAKE_UID=0 FAKE_INSTALLED="$2" \
        FAKE_REMOVED="" FAKE_INSTALL_STATUS=0 sh "$tools/$1" >"$work/out" 2>&1) || status=$?
    asked=$(sed -n 's/.* apt-get install -y -q --no-install-recommends //p' "$work/log" | tr ' ' '\n' | sort -u)
}
for list in install-deps.sh install-test-deps.sh; do
    run_list "$list" all
    # The user who runs it again is told why nothing happens.
    if [ "$status" -ne 0 ] || [ -s "$work/log" ] || ! grep -q 'packages needed are installed' "$work/out"; then
        echo "FAIL $list with everything installed: status $status, apt-get calls and output:"
        sed 's/^/  | /' "$work/log" "$work/out"
        failures=$((failures + 1))
    fi
done
run_list install-deps.sh ""
build=$asked
[ "$status" -eq 0 ] && [ -n "$build" ] || {
    echo "FAIL install-deps.sh on a bare system: status $status"
    failures=$((failures + 1))
}
# What configuring the build itself finds: the toolkit, and hidapi for the
# loader (the README's install commands need them without the tests' list).
for package in cmake pkg-config libwxgtk3.2-dev libhidapi-dev gettext; do
    if ! echo "$build" | grep -qx "$package"; then
        echo "FAIL install-deps.sh does not install $package, which the build needs"
        failures=$((failures + 1))
    fi
done
# What only the tests need: test.sh's virtual X server, the style gate, the
# package checks, GoogleTest, and teensy_loader_cli with the libusb 0.1
# headers, which the emulated HalfKay board is checked with.
test_only="xvfb shellcheck clang-format lintian libgtest-dev teensy-loader-cli libusb-dev"
for tool in $test_only; do
    if echo "$build" | grep -qx "$tool"; then
        echo "FAIL install-deps.sh installs $tool, which only the tests need"
        failures=$((failures + 1))
    fi
done
run_list install-test-deps.sh ""
for package in $build $test_only; do
    if ! echo "$asked" | grep -qx "$package"; then
        echo "FAIL install-test-deps.sh does not install $package"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "install-packages: all cases pass"
