#!/usr/bin/env bash
# Fresh Debian 12 machine to a working plug-in: installs what is needed, builds,
# installs the plug-ins for the current user and renders the demo through a preset.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/install-deps.sh
scripts/build.sh

artefacts="$BUILD_DIR/src/VeskCorvane_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Vesk Corvane.vst3" "$HOME/.lv2/Vesk Corvane.lv2"
cp -R "$artefacts/VST3/Vesk Corvane.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Vesk Corvane.lv2" "$HOME/.lv2/"
echo "Installed: $HOME/.vst3/Vesk Corvane.vst3 and $HOME/.lv2/Vesk Corvane.lv2"

mkdir -p out
"$BUILD_DIR/tools/render/corvane-render" --preset Crunch --demo out/demo-crunch.wav
echo "Rendered the demo through the \"Crunch\" preset: out/demo-crunch.wav"
