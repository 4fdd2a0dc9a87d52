#!/usr/bin/env bash
# Fresh Debian 12 machine to a working plug-in: installs what is needed, builds,
# installs the plug-ins for the current user and renders the demo through a preset.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/install-deps.sh
scripts/build.sh

# The install rules replace an installed bundle whole (nothing of an older version stays inside).
cmake --install "$BUILD_DIR" --prefix "$HOME"
echo "Installed: $HOME/.vst3/Vesk Corvane.vst3, $HOME/.lv2/Vesk Corvane.lv2 and $HOME/.local/bin/Vesk Corvane"

mkdir -p out
"$BUILD_DIR/tools/render/corvane-render" --preset Crunch --demo out/demo-crunch.wav
echo "Rendered the demo through the \"Crunch\" preset: out/demo-crunch.wav"
