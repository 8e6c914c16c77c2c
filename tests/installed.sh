#!/usr/bin/env bash
# The Debian package as a user gets it: built, installed with apt-get, run from the PATH
# (its options, and once on a virtual display through both activations to status 0),
# and purged again without leaving a file behind. Needs root; CI runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

package=$(script/package | tail -n 1)
work=$(mktemp -d)
# shellcheck source=../script/xsession
source script/xsession
XSESSION_LOGS=$work/logs
trap 'app_stop; xsession_stop' EXIT

failed=0
check() { if [ "$2" = "$3" ]; then echo "PASS: $1"; else echo "FAIL: $1: expected $2, saw $3"; failed=1; fi; }

installed() { dpkg-query -W -f='${db:Status-Status}' vellumbra 2>/dev/null | grep -qx installed && echo yes || echo no; }
if [ "$(installed)" = yes ]; then
    echo "vellumbra is installed already; not touching it" >&2
    exit 1
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" >"$work/install.log"
dpkg -L vellumbra | sort >"$work/files"
check "installed on the PATH" /usr/bin/vellumbra "$(command -v vellumbra)"
check "--version" "vellumbra $(dpkg-deb -f "$package" Version)" "$(env -u DISPLAY -u WAYLAND_DISPLAY vellumbra --version)"
check "--help names the program" "Usage: vellumbra [options]" \
    "$(env -u DISPLAY -u WAYLAND_DISPLAY vellumbra --help | head -n 1)"
check "desktop entry valid" "" "$(desktop-file-validate /usr/share/applications/vellumbra.desktop 2>&1)"
check "icon installed" yes "$([ -s /usr/share/icons/hicolor/scalable/apps/vellumbra.svg ] && echo yes || echo no)"

xsession_start
app_start vellumbra
app_activate release
app_activate button
if app_wait_exit 10; then
    check "installed program: two activations, exit status" 0 "$app_status"
else
    check "installed program: two activations, exit status" "an exit" "still running"
fi
xsession_stop

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vellumbra >>"$work/install.log"
left=$(while read -r file; do [ -f "$file" ] && echo "$file"; done <"$work/files" || true)
check "purged: files left behind" "" "$left"
check "purged: package installed" no "$(installed)"
[ "$failed" -eq 0 ]
