#!/bin/sh
# The style gate on small trees made from fixtures/: it passes a clean tree,
# and names each misformatted C++ line and each shellcheck warning, in a
# .sh file or a script known by its shebang, but nothing in a build folder.
#   sh check_gate.sh STYLE_DIR PROJECT_SOURCE_DIR
set -eu
style=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; sed 's/^/  | /' "$work/out"; failures=$((failures + 1)); }

# The clean files alone.
mkdir "$work/tree"
cp "$source/.clang-format" "$work/tree/"
cp "$style/fixtures/formatted.cpp" "$style/fixtures/clean.sh" "$work/tree/"
status=0
sh "$style/check_style.sh" "$work/tree" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a clean tree fails the gate (status $status)"

# The faulty ones beside them, and again in a build folder, which is left out.
cp "$style/fixtures/misformatted.cpp" "$style/fixtures/split.sh" \
    "$style/fixtures/no-extension" "$work/tree/"
mkdir "$work/tree/out"
touch "$work/tree/out/CMakeCache.txt"
cp "$style/fixtures/misformatted.cpp" "$style/fixtures/split.sh" "$work/tree/out/"
status=0
sh "$style/check_style.sh" "$work/tree" >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a tree with faults passes the gate"
# Each offence is listed once, as FILE:LINE, in the gate's summary.
grep -E '^    [^ ]+:[0-9]+$' "$work/out" | sed 's/^ *//' | LC_ALL=C sort >"$work/listed"
printf '%s\n' misformatted.cpp:5 no-extension:4 split.sh:4 >"$work/expected"
cmp -s "$work/listed" "$work/expected" ||
    fail "the gate lists $(paste -sd' ' "$work/listed"), not $(paste -sd' ' "$work/expected")"

[ "$failures" -eq 0 ] || exit 1
echo "style gate: passes a clean tree, names every fault"
