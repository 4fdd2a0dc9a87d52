#!/usr/bin/env bash
# The keyboard stays with the host: opens the built LV2 in jalv.gtk3 on a private desktop, clicks a
# knob, a bypass button and the logo of the window and checks after each click that the X keyboard
# focus is still on jalv's window, where the host's shortcuts live, and not on the plug-in's.
#   usage: tests/hosts/jalv-keyboard.sh [BUILD_DIR]      needs: jalv xdotool x11-utils + desktop.sh's
# Exits 0 when the keyboard stayed, 1 when a click took it, 77 when a needed program is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
# shellcheck source=tests/hosts/jalv-session.sh
. tests/hosts/jalv-session.sh

plug="$(editor_window)"
[ -n "$plug" ] || { echo "FAIL: no editor window inside jalv's window"; exit 1; }
timeout 10 xdotool windowfocus --sync "$top" 2>/dev/null || true
sleep 0.5
focus_of() { printf '0x%x' "$(xdotool getwindowfocus -f)"; }
host_focus="$(focus_of)"
echo "before: the keyboard is on $host_focus (jalv's window $(printf '0x%x' "$top"))"

status=0
# Editor pixels under the 26-pixel top bar: the High Pass knob, its bypass button, the logo.
for target in "High Pass knob:346 150" "High Pass bypass button:346 204" "logo:95 400"; do
    name="${target%%:*}"
    set -- ${target#*:}
    xdotool mousemove --window "$plug" "$1" "$2" click 1
    sleep 1
    now="$(focus_of)"
    if [ "$now" = "$host_focus" ]; then
        echo "ok: after a click on the $name the keyboard is still on $now"
    else
        echo "FAIL: a click on the $name moved the keyboard to $now"
        status=1
    fi
done
exit $status
