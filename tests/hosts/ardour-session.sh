# shellcheck shell=bash
# Sourced by the Ardour host scripts: checks the tools, starts a private desktop, makes an Ardour 7
# session with the built plug-in ($format: VST3 or LV2) on a stereo track, starts Ardour on it with
# no first-run dialogs and opens the plug-in's window from the mixer strip. Sets $top (Ardour's
# window around the plug-in) and $plug (the plug-in's own X window). Ardour is driven and read
# through its OSC surface on a free port ($osc_port): the transport's state comes back as feedback.
# Expects $build and $format; cleans everything up when the script exits. Exits 77 when a needed
# program is missing.
case "$format" in
VST3) bundle="$build/src/VeskCorvane_artefacts/Release/VST3/Vesk Corvane.vst3" ;;
LV2) bundle="$build/src/VeskCorvane_artefacts/Release/LV2/Vesk Corvane.lv2" ;;
*) echo "unknown plug-in format '$format'"; exit 2 ;;
esac
for tool in ardour ardour7-lua xdotool xwininfo Xvfb openbox python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x /usr/lib/ardour7/ardour-vst3-scanner ] || { echo "skipped: Ardour 7's VST3 scanner is not installed"; exit 77; }
[ -d "$bundle" ] || { echo "no $format bundle at $bundle"; exit 1; }

work="$(mktemp -d)"
cleanup() {
    if [ -n "${host_pid:-}" ] && kill "$host_pid" 2>/dev/null; then
        for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$host_pid" 2>/dev/null || true
    fi
    # Read from the folder itself: a desktop that did not finish starting has not said where it is.
    # shellcheck disable=SC2046 # one process id a word
    kill $(cat "$work"/desktop/*.pid 2>/dev/null) 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Ardour plays through its own silent "None (Dummy)" engine: no JACK server is needed, so none is
# left behind and none is refused when other tests hold the few the machine allows.
eval "$(NO_JACK=1 tests/hosts/desktop.sh "$work/desktop")"

# Only this build is found: a home, temporary folder and plug-in folders of its own.
mkdir -p "$work/home/.vst3" "$work/lv2" "$work/tmp" "$work/home/.config/ardour7"
if [ "$format" = VST3 ]; then
    ln -s "$(cd "$bundle" && pwd)" "$work/home/.vst3/"
else
    ln -s "$(cd "$bundle" && pwd)" "$work/lv2/"
fi
export HOME="$work/home" LV2_PATH="$work/lv2" VST3_PATH="$work/home/.vst3" TMPDIR="$work/tmp"
# Nothing may start a JACK server that would outlive this script.
export JACK_NO_START_SERVER=1

# A free UDP port for Ardour's OSC surface (several desktops may run side by side).
osc_port="$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

# What a first run leaves behind, so Ardour opens the session at once: the first-run marker, the
# locked-memory warning turned off, the engine started without the Audio/MIDI dialog, on the device
# the session was made with (or Ardour asks about the change).
config="$HOME/.config/ardour7"
touch "$config/.a7"
cat >"$config/instant.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <no-memory-warning/>
</instant>
EOF
cat >"$config/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="osc-port" value="$osc_port"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="Silence" output-device="Silence" sample-rate="48000"
               buffer-size="256" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output=""
               active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# Ardour reads VST3 plug-ins from the cache its scanner writes.
if [ "$format" = VST3 ]; then
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner "$HOME/.vst3/$(basename "$bundle")" \
        >"$work/scan.log" 2>&1 || { echo "FAIL: Ardour's VST3 scanner refused the bundle"; cat "$work/scan.log"; exit 1; }
fi

session="$work/session"
cat >"$work/session.lua" <<'EOF'
local dir, format = os.getenv("SESSION_DIR"), os.getenv("PLUGIN_FORMAT")
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "Ardour has no dummy engine")
assert(create_session(dir, "corvane", 48000), "could not create the session")
local track = Session:new_audio_track(2, 2, nil, 1, "Guitar", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local p
if format == "LV2" then
  p = ARDOUR.LuaAPI.new_plugin(Session, "https://veskwood.audio/plugins/corvane", ARDOUR.PluginType.LV2, "")
else
  p = ARDOUR.LuaAPI.new_plugin(Session, "Vesk Corvane", ARDOUR.PluginType.VST3, "")
end
assert(not p:isnil(), "the plug-in was not found")
track:add_processor_by_index(p, 0, nil, true)
Session:save_state("", false, false, false, false, false)
close_session()
print("session ready")
EOF
SESSION_DIR="$session" PLUGIN_FORMAT="$format" timeout 120 ardour7-lua "$work/session.lua" >"$work/session.log" 2>&1 || true
[ -f "$session/corvane.ardour" ] || { echo "FAIL: could not make the Ardour session"; cat "$work/session.log"; exit 1; }
# The OSC surface on, answering to whichever port asks, with the transport's state as feedback.
sed -i 's|<Protocol name="Open Sound Control (OSC)" active="0"/>|<Protocol name="Open Sound Control (OSC)" active="1" feedback="16" address-only="0"/>|' \
    "$session/corvane.ardour"
grep -q 'Open Sound Control (OSC)" active="1"' "$session/corvane.ardour" \
    || { echo "FAIL: the session has no OSC surface to switch on"; exit 1; }

# OSC over UDP with Python's standard library alone. `osc PATH [ARG...]` sends a message (a
# whole-number argument as an int, anything else as a string); `osc --transport` prints "rolling"
# or "stopped" from the feedback that the surface sends a new client.
cat >"$work/osc.py" <<'EOF'
import socket, struct, sys, time

def pad(b):
    return b + b"\0" * (4 - len(b) % 4)

def message(path, args):
    tags, data = ",", b""
    for a in args:
        if a.lstrip("-").isdigit():
            tags, data = tags + "i", data + struct.pack(">i", int(a))
        else:
            tags, data = tags + "s", data + pad(a.encode())
    return pad(path.encode()) + pad(tags.encode()) + data

def first_float(d):
    path = d[: d.index(b"\0")].decode()
    o = (len(path) + 4) & ~3
    tags = d[o + 1 : d.index(b"\0", o)].decode()
    o = (o + len(tags) + 2 + 3) & ~3
    return path, (struct.unpack(">f", d[o : o + 4])[0] if tags[:1] == "f" else None)

port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
if sys.argv[2] != "--transport":
    s.sendto(message(sys.argv[2], sys.argv[3:]), ("127.0.0.1", port))
    sys.exit(0)
s.settimeout(0.2)
s.sendto(message("/set_surface/feedback", ["16"]), ("127.0.0.1", port))
state, end = "unknown", time.time() + 2.0
while time.time() < end:
    try:
        path, value = first_float(s.recv(65536))
    except socket.timeout:
        continue
    if path == "/transport_play" and value is not None:
        state = "rolling" if value > 0.5 else "stopped"
        break
print(state)
EOF
osc() { python3 "$work/osc.py" "$osc_port" "$@"; }
transport() { osc --transport; }

# The first visible window whose name matches, once there is one within $2 seconds. A search
# itself fails when a window goes away while it looks (Ardour's splash screen), so it is repeated.
wait_for_window() {
    local found="" end=$((SECONDS + $2))
    while [ -z "$found" ] && [ $SECONDS -lt $end ]; do
        found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
        [ -n "$found" ] || sleep 0.3
    done
    echo "$found"
}

ardour -a -n "$session/corvane.ardour" >"$work/ardour.log" 2>&1 &
host_pid=$!
main="$(wait_for_window '^corvane - Ardour$' 60)"
[ -n "$main" ] || { echo "FAIL: Ardour's window did not appear within 60 s"; tail -n 30 "$work/ardour.log"; exit 1; }
for _ in $(seq 15); do [ "$(transport)" != unknown ] && break; sleep 0.2; done
[ "$(transport)" = stopped ] || { echo "FAIL: Ardour's OSC surface does not answer on port $osc_port"; exit 1; }

width_of() { xwininfo -id "$1" | awk '/^ *Width:/ { print $2 }'; }
height_of() { xwininfo -id "$1" | awk '/^ *Height:/ { print $2 }'; }
# The plug-in's own X window: the innermost descendant of Ardour's window that is 859, 734 or 651
# high (the editor under its 26-pixel top bar at 100, 85 or 75 %).
editor_window() {
    { xwininfo -children -tree -id "$top" 2>/dev/null || true; } | awk '$1 ~ /^0x/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split ($i, s, /[x+]/); print $1, s[1], s[2] } }' \
        | awk '$3 == 859 || $3 == 734 || $3 == 651 { print $1 }' | tail -n 1
}

# The plug-in's window, as a user opens it: the mixer, then a double click on the plug-in in the
# track's strip (the first strip's first processor, at a fixed place in Ardour 7's mixer).
osc /access_action Common/show-mixer
sleep 2
top=""
for _ in 1 2 3; do
    xdotool mousemove --window "$main" 334 207 sleep 0.3 click --repeat 2 --delay 80 1
    top="$(wait_for_window "^Guitar: Vesk Corvane .*\\[$format\\]\$" 10)"
    [ -n "$top" ] && break
done
[ -n "$top" ] || { echo "FAIL: the plug-in's window did not open from the mixer strip"; exit 1; }
for _ in $(seq 50); do plug="$(editor_window)"; [ -n "$plug" ] && break; sleep 0.2; done
[ -n "$plug" ] || { echo "FAIL: no editor window inside Ardour's plug-in window"; xwininfo -children -tree -id "$top"; exit 1; }
sleep 1
