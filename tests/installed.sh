#!/usr/bin/env bash
# The Debian package as a user gets it: built, installed with apt-get, run from the PATH
# (its options, and once on a virtual display through both activations to status 0),
# and purged again without leaving a file behind. Needs root; CI runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."

package=$(script/package | tail -n 1)
work=$(mktemp -d)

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

# The installed program on the X11 default desktop of the on-screen harness, through both
# activations. The harness stops its display when its input ends.
coproc session { exec /usr/bin/python3 tests/screen/start.py --logs "$work/logs" openbox+xcompmgr; }
session_pid=$!
session_in=${session[1]}
while read -r line <&"${session[0]}"; do
    [ "$line" = "# ready" ] && break
    eval "$line"
done
ask() { local answer; echo "$*" >&"$session_in"; read -r answer <&"${session[0]}"; [ "${answer%% *}" = ok ]; }
status="still running"
vellumbra &
app=$!
if ask window "$app" && ask click "$app" bare-picture right && ask click "$app" button left; then
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || { wait "$app" && status=0 || status=$?; break; }
        sleep 0.1
    done
fi
[ "$status" != "still running" ] || { kill "$app"; wait "$app" || true; }
exec {session_in}>&-
wait "$session_pid" || true
check "installed program: two activations, exit status" 0 "$status"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vellumbra >>"$work/install.log"
left=$(while read -r file; do [ -f "$file" ] && echo "$file"; done <"$work/files" || true)
check "purged: files left behind" "" "$left"
check "purged: package installed" no "$(installed)"
[ "$failed" -eq 0 ]
