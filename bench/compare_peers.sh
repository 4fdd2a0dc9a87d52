#!/usr/bin/env bash
# Peer comparison: the whole strip of our LV2 bundle against the peer strip `strip_lsp`
# (x42 fil4 HPF/LPF -> LSP compressor -> LSP EQ -> Calf saturator -> LSP multiband) in ONE
# lv2bench process (--vs: interleaved turns on the same CPU), at 64 and 512 frames, 48 kHz stereo.
#
# It needs the peer plug-ins and lilv; missing Debian packages are installed here with apt
# (they are deliberately not part of scripts/install-deps.sh):
#   g++ cmake pkg-config liblilv-dev lv2-dev lsp-plugins-lv2 x42-plugins calf-plugins
# lv2bench is built into build-lv2bench/ (ignored by git); our plug-in in BUILD_DIR (default build-bench).
#
# Environment: LV2BENCH_DIR (harness sources, default /work/shared/tools/lv2bench), BUILD_DIR,
# SECONDS_PER_RUN (default 20), REPEATS (default 3), CPU (pin, default 3), RT=1 (SCHED_FIFO, needs root).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tools="${LV2BENCH_DIR:-/work/shared/tools/lv2bench}"
bench_build="$here/build-lv2bench"
plugin_build="${BUILD_DIR:-$here/build-bench}"
seconds="${SECONDS_PER_RUN:-20}"
repeats="${REPEATS:-3}"
cpu="${CPU:-3}"

missing=()
for pkg in g++ cmake pkg-config liblilv-dev lv2-dev lsp-plugins-lv2 x42-plugins calf-plugins; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update
    $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$tools" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" --target lv2bench -j4 >/dev/null
cmake -S "$here" -B "$plugin_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$plugin_build" --target VeskCorvane_LV2 -j4 >/dev/null
bundle="$plugin_build/src/VeskCorvane_artefacts/Release/LV2/Vesk Corvane.lv2"
# Only the system's plug-in folder and this build: a copy installed in ~/.lv2 (scripts/setup.sh puts
# one there) would otherwise win over the bundle just built, and an old build would be measured.
export LV2_PATH="/usr/lib/lv2:/usr/local/lib/lv2:$(dirname "$bundle")"

# The whole strip, every stage working (the same settings as corvane-bench's "whole").
ours=(https://veskwood.audio/plugins/corvane
      in=3 hpfbyp=0 hpf=80 lpfbyp=0 lpf=9000
      tightbyp=0 tight=24 tightf=160 tightr=6
      compbyp=0 thr=-18 ratio=0 arel=1 amakeup=1
      lbyp=0 lf=0 lg=4 lshape=0 mbyp=0 mf=1 mg=-4 hbyp=0 hf=0 hg=4 hshape=1
      drivebyp=0 drive=12 facelo=100 facehi=8000
      harshbyp=0 harsh=30 harshhi=0 widthbyp=0 width=50)
read -r -a peer <<< "$(sed -n 's/^strip_lsp://p' "$tools/configs.txt")"
rt=()
[ "${RT:-0}" = 1 ] && rt=(--rt)

echo "# $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; 48 kHz stereo; ${seconds} s x ${repeats}, cpu ${cpu}"
printf '| block | corvane core %% | strip_lsp core %% | corvane / strip_lsp | corvane p99.9 | strip_lsp p99.9 |\n'
printf '|---:|---:|---:|---:|---:|---:|\n'
for block in 64 512; do
    log="$bench_build/compare_${block}.txt"
    "$bench_build/lv2bench" --bundle "$bundle" -r 48000 -b "$block" -s "$seconds" -n "$repeats" --cpu "$cpu" "${rt[@]}" \
        --levels -l corvane "${ours[@]}" --vs -l strip_lsp "${peer[@]}" > "$log" 2>&1 || { cat "$log"; exit 1; }
    if grep '^LV2BENCH label=corvane' "$log" | grep -qv "lib=file://${bundle// /%20}\|lib=${bundle// /%20}"; then
        echo "measured a different copy of the plug-in than $bundle:" >&2
        grep -o '^LV2BENCH label=corvane.* lib=[^ ]*' "$log" | sed 's/.* lib=/  /' | sort -u >&2
        exit 1
    fi
    awk -v block="$block" '
        /^LV2BENCH_SUMMARY/ {
            for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
            core[f["label"]] = f["core_pct_med"]; p999[f["label"]] = f["p999_med"]
        }
        END {
            printf "| %d | %.3f | %.3f | %.2f | %.4f | %.4f |\n", block, core["corvane"], core["strip_lsp"],
                   core["corvane"] / core["strip_lsp"], p999["corvane"], p999["strip_lsp"]
        }' "$log"
done
echo
echo "Raw lv2bench output: $bench_build/compare_{64,512}.txt (check LV2BENCH_LEVEL lines: patch_set and gain_db)."
