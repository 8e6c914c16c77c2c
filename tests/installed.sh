#!/usr/bin/env bash
# The Debian packages as a user gets them: both toolkit lines built and checked with lintian,
# the Qt 6 one installed with apt-get and run from the PATH (its options, its licence,
# changelog, manual page and AppStream metadata, and once on a virtual display through both
# activations to status 0), then the Qt 5.15 one installed over it and the Qt 6 one back
# over that, and purged again without leaving a file behind. Needs root; CI runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

# lintian, AppStream's validator and the manual page reader come with the test tools.
script/bootstrap --test
package=$(script/package)
package5=$(QT_MAJOR_VERSION=5 script/package)
work=$(mktemp -d)

failed=0
check() { if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected $2, saw $3"; failed=1; fi; }

# installed PACKAGE: yes or no.
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed && echo yes || echo no; }
# dpkg ARGUMENT...: dpkg, once no other package manager holds the lock (dpkg itself does not
# wait for it as apt-get does).
dpkg_locked()
{
    for _ in $(seq 180); do
        LC_ALL=C dpkg "$@" >"$work/dpkg.log" 2>&1 && { cat "$work/dpkg.log"; return 0; }
        grep -q 'frontend lock' "$work/dpkg.log" || { cat "$work/dpkg.log"; return 1; }
        sleep 5
    done
    return 1
}
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q)
ours=no
remove_packages()
{
    [ "$ours" = yes ] || return 0
    dpkg_locked --purge vellumbra vellumbra-qt5 >/dev/null 2>&1 || true
}
trap remove_packages EXIT
for name in vellumbra vellumbra-qt5; do
    if [ "$(installed "$name")" = yes ]; then
        echo "tests/installed.sh: $name is installed already; not touching it" >&2
        exit 1
    fi
done
# --- The packages as files: lintian, names, what each is built against ---------------------

for deb in "$package" "$package5"; do
    name=$(dpkg-deb -f "$deb" Package)
    # Errors and warnings fail; information lines are shown. The three that hardening and
    # stripping have removed fail too, so that they cannot come back unseen.
    lintian --display-info "$deb" 2>/dev/null >"$work/lintian-$name" || true
    sed -n 's/^I: /lintian information: /p' "$work/lintian-$name"
    check "lintian $name: errors and warnings" "" "$(grep -E '^[EW]: ' "$work/lintian-$name" || true)"
    check "lintian $name: hardening and unneeded sections" "" \
        "$(grep -E '^I: .*(hardening-|binary-has-unneeded-section)' "$work/lintian-$name" || true)"
    check "$name: file name" "${name}_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb" \
        "$(basename "$deb")"

    mkdir -p "$work/$name"
    dpkg-deb -x "$deb" "$work/$name"
    program=$work/$name/usr/bin/vellumbra
    # Debian's hardening: relocations read-only after start-up, all bound at once.
    check "$name: read-only relocations, bound now" "yes yes" \
        "$(readelf -lW "$program" | grep -q GNU_RELRO && echo yes || echo no) $(readelf -d "$program" | grep -Eq 'FLAGS.*(BIND_NOW| NOW)' && echo yes || echo no)"
    check "$name: no .comment section" "" "$(readelf -SW "$program" | grep -o '\.comment' || true)"
    check "$name: AppStream metadata with its desktop entry and icon" "" \
        "$(appstreamcli validate-tree --strict --pedantic --no-net "$work/$name" >"$work/appstream-$name" || cat "$work/appstream-$name")"
done
check "package names" "vellumbra vellumbra-qt5" "$(dpkg-deb -f "$package" Package) $(dpkg-deb -f "$package5" Package)"
check "Qt 6 package links Qt 6" yes \
    "$(readelf -d "$work/vellumbra/usr/bin/vellumbra" | grep -q 'libQt6Widgets' && echo yes || echo no)"
check "Qt 5.15 package links Qt 5" yes \
    "$(readelf -d "$work/vellumbra-qt5/usr/bin/vellumbra" | grep -q 'libQt5Widgets' && echo yes || echo no)"

"${apt[@]}" install "$package" >"$work/install.log"
ours=yes
dpkg -L vellumbra | sort >"$work/files"
check "installed on the PATH" /usr/bin/vellumbra "$(command -v vellumbra)"
check "--version" "vellumbra $(dpkg-deb -f "$package" Version)" \
    "$(env -u DISPLAY -u WAYLAND_DISPLAY vellumbra --version | head -n 1)"
check "--help names the program" "Usage: vellumbra [options]" \
    "$(env -u DISPLAY -u WAYLAND_DISPLAY vellumbra --help | head -n 1)"
check "desktop entry valid" "" "$(desktop-file-validate /usr/share/applications/vellumbra.desktop 2>&1)"
check "icon installed" yes "$([ -s /usr/share/icons/hicolor/scalable/apps/vellumbra.svg ] && echo yes || echo no)"

# --- What the package carries: licence, changelog, manual page, AppStream metadata ----------
doc=/usr/share/doc/vellumbra
check "copyright file in the machine-readable format" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$(head -n 1 "$doc/copyright" 2>&1)"
# The copyright file's licence text is the tree's LICENSE, from its permission notice on.
check "copyright file: licence text is LICENSE's" "$(sed -n '/^Permission/,$p' LICENSE)" \
    "$(sed -n '/^ Permission/,$p' "$doc/copyright" 2>&1 | sed 's/^ //; s/^\.$//')"
check "copyright file: holder and year are LICENSE's" \
    "$(sed -n 's/^Copyright (c) //p' LICENSE)" "$(sed -n 's/^Copyright: //p' "$doc/copyright" 2>&1)"
check "changelog of a native package: the tree's" "$(cat packaging/changelog)" "$(zcat "$doc/changelog.gz" 2>&1)"
check "changelog: latest entry is the package's version" "$(dpkg-deb -f "$package" Version)" \
    "$(zcat "$doc/changelog.gz" 2>/dev/null | dpkg-parsechangelog -l- -S Version 2>&1)"

check "manual page found" /usr/share/man/man1/vellumbra.1.gz "$(man -w vellumbra 2>&1)"
check "manual page renders without warnings" "" \
    "$(man --warnings -E UTF-8 -l -Tutf8 -Z /usr/share/man/man1/vellumbra.1.gz 2>&1 >/dev/null)"
check "manual page: what is it" \
    "/usr/share/man/man1/vellumbra.1.gz: \"vellumbra - $(dpkg-deb -f "$package" Description | head -n 1 | sed 's/ (Qt 6)$//')\"" \
    "$(lexgrog /usr/share/man/man1/vellumbra.1.gz 2>&1)"
# Every option --help lists is in the page, and the page's version is the program's.
{ MANWIDTH=200 man -E ascii -l /usr/share/man/man1/vellumbra.1.gz 2>/dev/null || true; } | col -b >"$work/manpage"
# An option's synopsis is what stands before its description, two spaces or a line away; the
# page sets a value's name in italics where the help puts it in angle brackets.
options=$(env -u DISPLAY -u WAYLAND_DISPLAY vellumbra --help |
    sed -n 's/^ \+\(-[^ ]*\( [^ ][^ ]*\)*\).*/\1/p' | sed 's/<\([^>]*\)>/\1/g')
check "--help lists options" yes "$([ -n "$options" ] && echo yes || echo no)"
while read -r option; do
    check "manual page lists $option" yes "$(grep -qF -- "$option" "$work/manpage" && echo yes || echo no)"
done <<<"$options"
check "manual page: version" "vellumbra $(dpkg-deb -f "$package" Version)" \
    "$(tail -n 1 "$work/manpage" | grep -Eo 'vellumbra [0-9][^[:space:]]*')"

metainfo=/usr/share/metainfo/org.example.vellumbra.metainfo.xml
check "AppStream metadata valid" "" \
    "$(appstreamcli validate --strict --pedantic --no-net "$metainfo" >"$work/appstream" || cat "$work/appstream")"
# What software centres show is what the menu shows; its release is this package's.
check "AppStream metadata matches the desktop entry and the changelog" "" "$(
    python3 - "$metainfo" /usr/share/applications/vellumbra.desktop "$(dpkg-deb -f "$package" Version)" \
        "$(date -u -d "@$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l- -S Timestamp)" +%F)" <<'PY'
import configparser, sys, xml.etree.ElementTree as ET
metainfo, desktop, version, date = sys.argv[1:]
component = ET.parse(metainfo).getroot()
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(desktop)
entry = entry["Desktop Entry"]
split = lambda value: [item for item in value.split(";") if item]
release = component.find("releases/release")
pairs = [
    ("name", component.findtext("name"), entry["Name"]),
    ("summary", component.findtext("summary"), entry["Comment"]),
    ("icon", component.findtext("icon"), entry["Icon"]),
    ("launchable", component.findtext("launchable"), desktop.rsplit("/", 1)[1]),
    ("binary", component.findtext("provides/binary"), entry["Exec"].split()[0]),
    ("categories", [c.text for c in component.iterfind("categories/category")], split(entry["Categories"])),
    ("keywords", [k.text for k in component.iterfind("keywords/keyword")], split(entry["Keywords"])),
    ("release version", release.get("version"), version),
    ("release date", release.get("date"), date),
]
for what, metadata, expected in pairs:
    if metadata != expected:
        print(f"{what}: {metadata!r} where {expected!r} is expected")
PY
)"

# --- The program on a virtual display -------------------------------------------------------
# The installed program on the X11 default desktop of the on-screen harness, through both
# activations.
# shellcheck source=screen/start.sh
source tests/screen/start.sh
screen_start openbox+xcompmgr "$work/logs"
if screen_ask start vellumbra && app=$screen_answer && screen_ask click "$app" bare-picture right \
    && screen_ask click "$app" button left && screen_ask exit "$app"; then
    status=$screen_answer
else
    status="not ended"
fi
screen_stop
check "installed program: two activations, exit status" 0 "$status"

# --- One toolkit line over the other, and purged -------------------------------------------
# dpkg itself, which resolves nothing, removes the installed line only because the
# package's Conflicts and Replaces say so.
linked() { readelf -d /usr/bin/vellumbra 2>/dev/null | grep -Eo 'libQt[56]Widgets' || echo none; }
dpkg_locked -i "$package5" >>"$work/install.log" 2>&1 || true
dpkg -L vellumbra-qt5 2>/dev/null | sort >>"$work/files" || true
check "Qt 5.15 over Qt 6: installed" "vellumbra-qt5 yes, vellumbra no" \
    "vellumbra-qt5 $(installed vellumbra-qt5), vellumbra $(installed vellumbra)"
check "Qt 5.15 over Qt 6: the program" "libQt5Widgets $(dpkg-deb -f "$package5" Version)" \
    "$(linked) $(vellumbra --version 2>&1 | head -n 1 | sed 's/^vellumbra //')"
check "Qt 5.15 over Qt 6: its documentation only" "yes no" \
    "$([ -f /usr/share/doc/vellumbra-qt5/copyright ] && echo yes || echo no) $([ -e "$doc" ] && echo yes || echo no)"
dpkg_locked -i "$package" >>"$work/install.log" 2>&1 || true
check "Qt 6 over Qt 5.15: installed" "vellumbra yes, vellumbra-qt5 no" \
    "vellumbra $(installed vellumbra), vellumbra-qt5 $(installed vellumbra-qt5)"
check "Qt 6 over Qt 5.15: the program" "libQt6Widgets $(dpkg-deb -f "$package" Version)" \
    "$(linked) $(vellumbra --version 2>&1 | head -n 1 | sed 's/^vellumbra //')"
check "Qt 6 over Qt 5.15: its documentation only" "yes no" \
    "$([ -f "$doc/copyright" ] && echo yes || echo no) $([ -e /usr/share/doc/vellumbra-qt5 ] && echo yes || echo no)"

"${apt[@]}" purge vellumbra >>"$work/install.log"
left=$(sort -u "$work/files" | while read -r file; do [ -f "$file" ] && echo "$file"; done || true)
check "purged: files left behind" "" "$left"
check "purged: documentation folders left behind" "" \
    "$(ls -d /usr/share/doc/vellumbra /usr/share/doc/vellumbra-qt5 2>/dev/null || true)"
check "purged: packages installed" "no no" "$(installed vellumbra) $(installed vellumbra-qt5)"
[ "$failed" -eq 0 ]
