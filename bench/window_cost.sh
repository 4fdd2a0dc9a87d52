#!/usr/bin/env bash
# What the plug-in's window costs a host: opens the built VST3 and LV2 in corvane-host on a
# private X server (Xvfb) with the demo phrase playing through a compressed and saturated
# setting (thr -30 dB, drive 12 dB), and reports the host's message-thread CPU (from
# /proc/PID/task/TID/stat) over a fixed time per phase: no window, window open playing, on
# silence, and hidden by an X unmap the editor is not told about (as Ardour hides a window).
# Then the in-process frame benchmark, for comparison. Not part of ctest.
#   bench/window_cost.sh [SECONDS]       (default 10 s per phase)
# BUILD_DIR: a Release build with the plug-ins and tools (default: build).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
seconds="${1:-10}"
host="$(find -L "$build/tools/host" -type f -name corvane-host -perm -u+x | head -n 1)"
vst3="$(readlink -f "$(find -L "$build" -type d -name '*.vst3' -path '*VST3*' | head -n 1)")"
lv2="$(readlink -f "$(dirname "$(find -L "$build" -type d -name '*.lv2' -path '*LV2*' | head -n 1)")")"
uri="https://veskwood.audio/plugins/corvane"
[[ -x "$host" && -d "$vst3" && -d "$lv2" ]] || { echo "build the plug-ins and corvane-host into $build first" >&2; exit 2; }

# A private home and shared folder: the window-size file and the shared tables of this run only.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

run() {
    HOME="$scratch" TMPDIR="$scratch" xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$host" window-cost "$@" --seconds "$seconds" --set thr=-30 --set drive=12
}

echo "# $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(date -u +%Y-%m-%dT%H:%MZ); $seconds s per phase"
echo "# format phase message-thread% process% message-loop-wakeups/s"
for format in vst3 lv2; do
    if [[ $format == vst3 ]]; then where=(--vst3 "$vst3"); else where=(--lv2 "$lv2" --uri "$uri"); fi
    run "${where[@]}" | awk -v f="$format" -F'\t' '
        $1 == "cpu" { sub("message=", "", $3); sub("process=", "", $4); sub("wakeups=", "", $6); printf "%s\t%s\t%s\t%s\t%s\n", f, $2, $3, $4, $6 }
        $1 == "result" && $2 != "ok" { print f "\tFAILED" }'
done

if [[ -x "$build/bench/corvane-frame-bench" ]]; then
    # Playing: the demo phrase, default settings.
    echo "# in-process frame benchmark (corvane-frame-bench, 30 frames per second):"
    "$build/bench/corvane-frame-bench" | tail -n 3
fi
