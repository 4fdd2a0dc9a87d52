# Sourced by the jalv host scripts: checks the tools, starts a private desktop, opens the built LV2
# in jalv.gtk3 with a private HOME (the window opens at full size) and finds jalv's window ($top).
# Expects $build (the build folder); cleans everything up when the script exits. Exits 77 when a
# needed program is missing.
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

# Only this build is found.
mkdir -p "$work/home" "$work/lv2"
ln -s "$(cd "$bundle" && pwd)" "$work/lv2/"
export HOME="$work/home" LV2_PATH="$work/lv2"

jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 &
host_pid=$!
# Bounded: a jalv that could not start (no JACK server, say) must fail the test, not hang it.
top="$(timeout 60 xdotool search --sync --onlyvisible --name '^Vesk Corvane$' | head -n 1 || true)"
[ -n "$top" ] || { echo "FAIL: jalv's window did not appear within 60 s"; cat "$work/jalv.log"; exit 1; }
sleep 2

width_of() { xwininfo -id "$1" | awk '/^ *Width:/ { print $2 }'; }
# The plug-in's own window: the innermost descendant of jalv's window that is 859, 734 or 651
# high (the editor under its 26-pixel top bar at 100, 85 or 75 %).
editor_window() {
    xwininfo -children -tree -id "$top" | awk '$1 ~ /^0x/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split ($i, s, /[x+]/); print $1, s[1], s[2] } }' \
        | awk '$3 == 859 || $3 == 734 || $3 == 651 { print $1 }' | tail -n 1
}
