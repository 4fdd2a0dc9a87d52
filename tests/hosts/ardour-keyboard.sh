#!/usr/bin/env bash
# The keyboard stays with the host: opens the built VST3 (or LV2) in Ardour 7 on a private desktop, clicks
# a knob of the window and presses Space, with the pointer left over the window and moved away,
# and checks through Ardour's OSC surface that Space started and stopped the transport. Then types
# a value into a knob's value box, checks the plug-in took it and that Space is Ardour's again.
#   usage: tests/hosts/ardour-keyboard.sh [BUILD_DIR] [VST3|LV2]
#   needs: ardour xdotool x11-utils python3 + desktop.sh's
# Exits 0 when Ardour kept its keys, 1 when it did not, 77 when a needed program is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
format="${2:-VST3}"
# shellcheck source=tests/hosts/ardour-session.sh
. tests/hosts/ardour-session.sh

# Editor pixels under the 26-pixel top bar: the High Pass knob; Attack's value under its knob.
knob=(346 150)
attack_value=(449 324)
status=0

settle_transport() { # wanted state: asks Ardour for it until the feedback says so
    for _ in 1 2 3 4 5; do
        [ "$(transport)" = "$1" ] && return 0
        if [ "$1" = rolling ]; then osc /transport_play; else osc /transport_stop; fi
        sleep 0.5
    done
    echo "FAIL: Ardour's transport does not come to '$1' over OSC"
    exit 1
}

transport_after_a_while() { # the transport once it is in the wanted state, or after 5 s
    local now
    for _ in $(seq 10); do
        now="$(transport)"
        [ "$now" = "$1" ] && break
        sleep 0.5
    done
    echo "$now"
}
keyboard_on() { printf '0x%x' "$(xdotool getwindowfocus -f)"; }

# Each row: the transport before, where the pointer is when Space is pressed, the transport after.
while read -r before pointer after; do
    settle_transport "$before"
    xdotool mousemove --window "$plug" "${knob[@]}" click 1
    sleep 0.5
    [ "$pointer" = away ] && xdotool mousemove 1910 1190 # the bare desktop, over no window
    xdotool key space
    now="$(transport_after_a_while "$after")"
    if [ "$now" = "$after" ]; then
        echo "ok: after a click on a knob, Space with the pointer $pointer: $before -> $now"
    else
        echo "FAIL: after a click on a knob, Space with the pointer $pointer left the transport $now (expected $after)"
        status=1
    fi
done <<'EOF'
stopped over-the-window rolling
rolling over-the-window stopped
stopped away rolling
rolling away stopped
EOF

# A typed value is the plug-in's; once it is in, Space is Ardour's again. Attack as Ardour saves
# it: for a VST3 the parameter's value in the session, for an LV2 the plug-in's own state (the
# framework's base-64 of "VC2!", the length and the XML) in the newest state folder Ardour wrote.
saved_attack() {
    local file="$session/corvane.ardour" stamp
    stamp="$(stat -c %Y.%s "$file")"
    sleep 1.1 # a save within the same second as the last one would look unchanged
    osc /save_state
    for _ in $(seq 50); do [ "$(stat -c %Y.%s "$file")" != "$stamp" ] && break; sleep 0.1; done
    sleep 0.2
    if [ "$format" = VST3 ]; then
        grep -o '<Controllable name="Attack"[^>]*value="[^"]*"' "$file" | sed 's/.*value="//; s/"$//' || true
        return
    fi
    python3 - "$session/plugins" <<'EOF' || true
import glob, re, sys
folders = glob.glob(sys.argv[1] + "/*/state*/state.ttl")
found = folders and re.search(r'StateString> "(\d+)\.([^"]*)"',
                              open(max(folders, key=lambda f: int(re.search(r"state(\d+)/", f).group(1)))).read())
if not found:
    sys.exit(0)
size, text = int(found.group(1)), found.group(2)
chars = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
data = bytearray(size)
for i, c in enumerate(text):
    for b in range(6):
        bit = i * 6 + b
        if chars.index(c) >> b & 1 and bit < size * 8:
            data[bit // 8] |= 1 << (bit % 8)
attack = re.search(r'<PARAM id="att" value="([^"]*)"', data[8:].decode(errors="replace"))
print(attack.group(1) if attack else "")
EOF
}
settle_transport stopped
attack_before="$(saved_attack)"
xdotool mousemove --window "$plug" "${attack_value[@]}" click 1
# The open text box holds the keyboard; typing starts once it does.
for _ in $(seq 25); do [ "$(keyboard_on)" = "$plug" ] && break; sleep 0.2; done
if [ "$(keyboard_on)" != "$plug" ]; then
    echo "FAIL: a click on Attack's value left the keyboard on $(keyboard_on), not on its text box in $plug"
    status=1
fi
xdotool type --delay 60 25
xdotool key Return
for _ in $(seq 25); do [ "$(keyboard_on)" != "$plug" ] && break; sleep 0.2; done
if [ "$(keyboard_on)" = "$plug" ]; then
    echo "FAIL: the plug-in's window kept the keyboard after the value was typed"
    status=1
fi
attack_after="$(saved_attack)"
if [ -n "$attack_after" ] && [ "$attack_after" != "$attack_before" ] && [ "$(transport)" = stopped ]; then
    echo "ok: a value typed into Attack's box reached the plug-in ($attack_before -> $attack_after)"
else
    echo "FAIL: a value typed into Attack's box did not reach the plug-in ($attack_before -> $attack_after, transport $(transport))"
    status=1
fi
xdotool key space
now="$(transport_after_a_while rolling)"
if [ "$now" = rolling ]; then
    echo "ok: after typing a value, Space with the pointer over the window started the transport"
else
    echo "FAIL: after typing a value, Space left the transport $now"
    status=1
fi
exit $status
