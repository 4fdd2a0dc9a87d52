#!/usr/bin/env bash
# A private desktop for driving real hosts without a screen or a sound card: Xvfb on a free
# display, the openbox window manager (hosts place and size windows differently without one) and a
# JACK server with the dummy backend under a private name. Prints the lines to eval; stop it with
#   kill $(cat "$DESKTOP_DIR"/*.pid)
# usage: [NO_JACK=1] eval "$(tests/hosts/desktop.sh DIR)"      needs: xvfb openbox jackd2
set -eu
dir=${1:-$(mktemp -d)}
mkdir -p "$dir"
d=$((60 + RANDOM % 300))
while [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done
Xvfb ":$d" -screen 0 1920x1200x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
echo $! >"$dir/xvfb.pid"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.1; done
DISPLAY=":$d" openbox >"$dir/openbox.log" 2>&1 &
echo $! >"$dir/openbox.pid"
# NO_JACK=1 leaves JACK out, for a host with an audio engine of its own: the machine holds only a
# few JACK servers at once.
if [ "${NO_JACK:-0}" != 1 ]; then
    JACK_DEFAULT_SERVER="desk$d" jackd -n "desk$d" -d dummy -r 48000 -p 256 >"$dir/jack.log" 2>&1 &
    echo $! >"$dir/jack.pid"
fi
sleep 2
echo "export DISPLAY=:$d JACK_DEFAULT_SERVER=desk$d DESKTOP_DIR=$dir"
