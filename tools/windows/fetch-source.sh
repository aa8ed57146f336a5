#!/bin/sh
# Fetches Debian source packages into a folder, without touching the
# system's apt configuration: a private sources list made of deb-src twins of
# the system's own Debian archive entries, with private package lists and
# cache.
#
#   sh tools/windows/fetch-source.sh WORK_DIR PACKAGE[=VERSION]...
#
# PACKAGE is a source package's name; VERSION, when given, is the one wanted
# (that of the system's binary packages built from it), and the newest in the
# archive is fetched when the archive no longer has it. WORK_DIR gets apt/
# (lists, cache, sources list) and src/ (the downloaded .dsc, .orig.tar.* and
# .debian.tar.*). Prints the path of each package's .dsc, one a line, in the
# order given. apt checks each download against the archive's signed index.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: fetch-source.sh WORK_DIR PACKAGE[=VERSION]..." >&2
    exit 2
fi
work=$1
shift
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
work=$(cd "$work" && pwd)
list=$work/apt/sources.list

# One "deb-src [signed-by=...] URI SUITE COMPONENTS" line per Debian archive
# entry of the system: one-line entries of sources.list and *.list, and
# deb822 stanzas of *.sources. Only archives on debian.org, or signed with
# Debian's archive key, are kept: other vendors' entries often have no
# sources. The files are named by ls unquoted: apt reads only names made of
# letters, digits, "_", "." and "-", which have no blank to split on.
# shellcheck disable=SC2046
awk '
function debian(uri, keys) {
    return uri ~ /^(https?|ftp):\/\/([^\/]*\.)?debian\.org\// ||
           keys ~ /debian-archive-keyring/
}
function flush(   n, i, u, s, uris, suites) {
    if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
        n = split(uri, uris, /[ \t]+/)
        split(suite, suites, /[ \t]+/)
        for (i = 1; i <= n; i++) {
            if (uris[i] == "" || !debian(uris[i], signed)) continue
            for (s in suites) {
                if (suites[s] == "") continue
                print "deb-src" (signed != "" ? " [signed-by=" signed "]" : "") \
                      " " uris[i] " " suites[s] " " comps
            }
        }
    }
    types = uri = suite = comps = signed = enabled = ""
}
FILENAME ~ /\.sources$/ {
    if (FNR == 1) flush()
    if ($0 ~ /^[ \t]*$/) { flush(); next }
    if ($0 ~ /^#/) next
    key = tolower($1); sub(/:$/, "", key)
    value = $0; sub(/^[^:]*:[ \t]*/, "", value)
    if (key == "types") types = value
    else if (key == "uris") uri = value
    else if (key == "suites") suite = value
    else if (key == "components") comps = value
    else if (key == "signed-by") signed = value
    else if (key == "enabled") enabled = tolower(value)
    next
}
{
    sub(/#.*/, "")
    if ($1 != "deb") next
    line = $0
    options = ""
    if (match(line, /\[[^]]*\]/)) {
        options = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
    }
    n = split(line, f, /[ \t]+/)
    j = 0
    for (i = 1; i <= n; i++) if (f[i] != "") w[++j] = f[i]
    if (j < 3) next
    keys = ""
    if (match(options, /signed-by=[^ \t]*/)) keys = substr(options, RSTART + 10, RLENGTH - 10)
    if (!debian(w[2], keys)) next
    out = "deb-src" (options != "" ? " [" options "]" : "") " " w[2] " " w[3]
    for (i = 4; i <= j; i++) out = out " " w[i]
    print out
}
END { flush() }
' $(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null) |
    sort -u >"$list"

if [ ! -s "$list" ]; then
    echo "fetch-source: no Debian archive entry in the system's apt sources" >&2
    exit 1
fi

# As root apt hands downloads to its _apt user, who cannot enter a private
# folder under root's home: download as root instead, without the warning.
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox="-oAPT::Sandbox::User=root"

apt_private() {
    # shellcheck disable=SC2086
    apt-get -q \
        -o Dir::Etc::SourceList="$list" \
        -o Dir::Etc::SourceParts=/nonexistent \
        -o Dir::State::Lists="$work/apt/lists" \
        -o Dir::Cache="$work/apt/cache" \
        $sandbox "$@"
}

apt_private update >&2
cd "$work/src"
dscs=""
for wanted in "$@"; do
    package=${wanted%%=*}
    version=""
    [ "$package" != "$wanted" ] && version=${wanted#*=}
    if [ -n "$version" ] && apt_private source --download-only "$package=$version" >&2; then
        # The file name has the version without its epoch.
        dsc=$work/src/${package}_${version#*:}.dsc
    else
        [ -n "$version" ] &&
            echo "fetch-source: $package $version is gone from the archive; fetching its newest" >&2
        apt_private source --download-only "$package" >&2
        # shellcheck disable=SC2012
        dsc=$(ls -t "$work/src/${package}"_*.dsc | head -n 1)
    fi
    [ -f "$dsc" ] || {
        echo "fetch-source: no $dsc after fetching $package" >&2
        exit 1
    }
    dscs="$dscs$dsc
"
done
printf '%s' "$dscs"
