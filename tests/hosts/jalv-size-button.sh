#!/usr/bin/env bash
# The size button in an LV2 host: opens the built LV2 in jalv.gtk3 on a private desktop, clicks
# the window's size button three times and checks, after each click, that the plug-in's window and
# the host's top-level window both take the editor's new width (751, 663, then 884 again).
#   usage: tests/hosts/jalv-size-button.sh [BUILD_DIR]      needs: jalv xdotool x11-utils + desktop.sh's
# Exits 0 when every step matches, 1 when one does not, 77 when a needed program is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
# shellcheck source=tests/hosts/jalv-session.sh
. tests/hosts/jalv-session.sh

status=0
plug="$(editor_window)"
[ -n "$plug" ] || { echo "FAIL: no editor window inside jalv's window"; xwininfo -children -tree -id "$top"; exit 1; }
echo "opened: host $(width_of "$top") wide, editor $(width_of "$plug") wide"
for expected in 751 663 884; do
    w="$(width_of "$plug")"
    # The size button sits 50 px from the window's right edge, 4 px down, 44 x 18.
    xdotool mousemove --window "$plug" $((w - 28)) 13 click 1
    sleep 1.5
    plug="$(editor_window)"
    editor_w="$(width_of "$plug")"
    host_w="$(width_of "$top")"
    if [ "$editor_w" = "$expected" ] && [ "$host_w" = "$expected" ]; then
        echo "ok: after the click the editor and the host's window are $expected wide"
    else
        echo "FAIL: expected $expected wide, the editor is $editor_w and the host's window $host_w"
        status=1
    fi
done
grep -i "warn\|critical" "$work/jalv.log" || true
exit $status
