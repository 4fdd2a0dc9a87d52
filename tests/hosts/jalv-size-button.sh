#!/usr/bin/env bash
# The size button in an LV2 host: opens the built LV2 in jalv.gtk3 on a private desktop, clicks
# the window's size button three times and checks, after each click, that the plug-in's window and
# the host's top-level window both take the editor's new width (751, 663, then 884 again).
#   usage: tests/hosts/jalv-size-button.sh [BUILD_DIR]      needs: jalv xdotool x11-utils + desktop.sh's
# Exits 0 when every step matches, 1 when one does not, 77 when a needed program is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
bundle="$build/src/VeskCorvane_artefacts/Release/LV2/Vesk Corvane.lv2"
uri="https://veskwood.audio/plugins/corvane"
for tool in jalv.gtk3 xdotool xwininfo Xvfb openbox jackd; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -d "$bundle" ] || { echo "no LV2 bundle at $bundle"; exit 1; }

work="$(mktemp -d)"
cleanup() {
    [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null || true
    [ -n "${DESKTOP_DIR:-}" ] && kill $(cat "$DESKTOP_DIR"/*.pid) 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
eval "$(tests/hosts/desktop.sh "$work/desktop")"

# Only this build is found, and the window opens at full size whatever was chosen before.
mkdir -p "$work/home" "$work/lv2"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/"
export HOME="$work/home" LV2_PATH="$work/lv2"

jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 &
host_pid=$!
top="$(xdotool search --sync --onlyvisible --name '^Vesk Corvane$' | head -n 1)"
sleep 2

width_of() { xwininfo -id "$1" | awk '/^ *Width:/ { print $2 }'; }
# The plug-in's own window: the innermost descendant of the host's window that is 859, 734 or 651
# high (the editor under its 26-pixel top bar), found again after every step.
editor_window() {
    xwininfo -children -tree -id "$top" | awk '$1 ~ /^0x/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split ($i, s, /[x+]/); print $1, s[1], s[2] } }' \
        | awk '$3 == 859 || $3 == 734 || $3 == 651 { print $1 }' | tail -n 1
}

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
