#!/usr/bin/env bash
# Installs everything needed to build and test on a fresh Debian 12 machine. The last line is what
# drives real hosts in the host tests (tests/hosts): a window manager, jalv and Ardour, and the X tools.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    juce-modules-source cmake g++ pkg-config ninja-build ccache libgtest-dev \
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev \
    libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev \
    libcurl4-openssl-dev libgl-dev fonts-dejavu-core \
    lilv-utils liblilv-dev lv2-dev sordi sox python3 clang-22 libclang-rt-22-dev \
    xvfb xauth xfonts-base libjack-jackd2-dev jackd2 \
    openbox jalv ardour xdotool x11-utils
