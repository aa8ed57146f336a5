#!/bin/sh
# The style gate: every C++ file (*.cpp, *.h) formatted as the tree's
# .clang-format says, and shellcheck -S warning silent on every shell script
# (*.sh, and any file whose first line is a sh, bash or dash shebang).
# Lists each offending file and line, and fails if there is one.
#   sh check_style.sh ROOT
# Left out: .git, build folders (build* at the top, as .gitignore has it, or
# any folder holding a CMakeCache.txt) and this gate's own faulty fixtures.
set -eu
cd "$1"
fail() { echo "style: $*" >&2; exit 1; }
for tool in clang-format shellcheck; do
    command -v "$tool" >/dev/null || fail "$tool is missing (sh tools/install-test-deps.sh installs it)"
done
# Without it clang-format would quietly check against its own default style.
[ -f .clang-format ] || fail "$(pwd) has no .clang-format"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find . \( -name .git -o -path './build*' -o -path ./tests/style/fixtures \
        -o -type d -exec sh -c 'test -e "$1/CMakeCache.txt"' sh {} \; \) -prune \
    -o -type f -print | sed 's|^\./||' | LC_ALL=C sort >"$work/files"

grep -E '\.(cpp|h)$' "$work/files" >"$work/cpp" || true
: >"$work/sh"
while IFS= read -r file; do
    case $file in
    *.sh) echo "$file" >>"$work/sh" ;;
    *) if head -n 1 "$file" | grep -qE '^#![[:space:]]*[^[:space:]]*/(env[[:space:]]+)?(sh|bash|dash)([[:space:]]|$)'; then
           echo "$file" >>"$work/sh"
       fi ;;
    esac
done <"$work/files"

status=0
if [ -s "$work/cpp" ] &&
    ! tr '\n' '\0' <"$work/cpp" | xargs -0 clang-format --dry-run --Werror >"$work/format" 2>&1; then
    cat "$work/format"
    echo "style: these files differ from .clang-format ($(clang-format --version)); clang-format -i FILE... fixes them:"
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' "$work/format" | cut -d: -f1,2 | uniq | sed 's/^/    /'
    status=1
fi
if [ -s "$work/sh" ] &&
    ! tr '\n' '\0' <"$work/sh" | xargs -0 shellcheck -S warning -f gcc >"$work/shellcheck" 2>&1; then
    cat "$work/shellcheck"
    echo "style: shellcheck -S warning finds the above in these scripts:"
    grep -oE '^[^:]+:[0-9]+' "$work/shellcheck" | uniq | sed 's/^/    /'
    status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "style: $(wc -l <"$work/cpp") C++ files formatted, $(wc -l <"$work/sh") shell scripts clean"
