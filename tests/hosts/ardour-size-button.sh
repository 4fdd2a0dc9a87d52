#!/usr/bin/env bash
# The size button in Ardour's LV2 window: opens the built LV2 in Ardour 7 on a private desktop,
# clicks the window's size button three times and checks, after each click, that the plug-in's
# window takes the editor's new size (751, 663, then 884 wide) and that Ardour's window around it
# follows: as wide as the editor, and as high as the editor and Ardour's own toolbar above it.
#   usage: tests/hosts/ardour-size-button.sh [BUILD_DIR] [LV2|VST3]
#   needs: ardour xdotool x11-utils python3 + desktop.sh's
# Exits 0 when every step matches, 1 when one does not, 77 when a needed program is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
format="${2:-LV2}"
# shellcheck source=tests/hosts/ardour-session.sh
. tests/hosts/ardour-session.sh

sizes() { # the editor's and Ardour's window's sizes now
    local found
    found="$(editor_window)"
    [ -z "$found" ] || plug="$found"
    editor="$(width_of "$plug")x$(height_of "$plug")"
    host="$(width_of "$top")x$(height_of "$top")"
}

status=0
toolbar=$(($(height_of "$top") - $(height_of "$plug")))
echo "opened: Ardour's window $(width_of "$top")x$(height_of "$top"), editor $(width_of "$plug")x$(height_of "$plug")"
for step in "751 734" "663 651" "884 859"; do
    read -r width height <<<"$step"
    current="$(width_of "$plug")"
    # The size button sits 50 px from the window's right edge, 4 px down, 44 x 18.
    xdotool mousemove --window "$plug" $((current - 28)) 13 click 1
    for _ in $(seq 25); do # Ardour's window follows a moment after the editor
        sleep 0.2
        sizes
        [ "$editor" = "${width}x$height" ] && [ "$host" = "${width}x$((height + toolbar))" ] && break
    done
    sleep 0.5 # and stays so
    sizes
    if [ "$editor" = "${width}x$height" ] && [ "$host" = "${width}x$((height + toolbar))" ]; then
        echo "ok: after the click the editor is $editor and Ardour's window $host"
    else
        echo "FAIL: expected the editor at ${width}x$height and Ardour's window at ${width}x$((height + toolbar)); they are $editor and $host"
        status=1
    fi
done
exit $status
