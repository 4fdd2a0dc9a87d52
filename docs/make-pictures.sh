#!/usr/bin/env bash
# Regenerates the README's pictures of the window from the built VST3, loaded by the test
# host exactly as a DAW loads it, with the demo phrase playing through it, on a virtual
# display. Run after scripts/build.sh; needs xvfb-run (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${BUILD_DIR:-build}"
HOST="$BUILD_DIR/tools/host/corvane-host_artefacts/Release/corvane-host"
VST3="$BUILD_DIR/src/VeskCorvane_artefacts/Release/VST3/Vesk Corvane.vst3"
OUT=docs

for needed in "$HOST" "$VST3"; do
    [[ -e "$needed" ]] || { echo "missing $needed: run scripts/build.sh first" >&2; exit 1; }
done
command -v xvfb-run > /dev/null || { echo "xvfb-run is missing: run scripts/install-deps.sh" >&2; exit 1; }

# A private home, so the window size stored by whoever runs this does not leak into the pictures.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
scale_file="$home/.config/Application Support/Veskwood Audio/window-size.txt"

snapshot() {
    local out="$1"
    shift
    HOME="$home" xvfb-run -a -s "-screen 0 1600x1200x24" \
        "$HOST" snapshot --vst3 "$VST3" --out "$OUT/$out" "$@" > /dev/null
    echo "wrote $OUT/$out"
}

# Default settings, the demo phrase playing.
snapshot window-default.png --seconds 2

# "High Gain" pushed harder (a lower threshold, more Tight, In Your Face switched in with
# its cuts moved), caught in a loud passage of the phrase: the compressor's meter, Tame in
# the scope's overlay, the In Your Face bars and the harmonics curve all at work.
snapshot window-playing.png --preset "High Gain" --set thr=-24 --set tight=40 --set drive=16 \
    --set facelo=140 --set facehi=6500 --seconds 5.8

# The smallest window size, as the top bar's size button leaves it.
mkdir -p "$(dirname "$scale_file")"
echo 75 > "$scale_file"
snapshot window-75.png --seconds 2
