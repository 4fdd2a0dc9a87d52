#!/usr/bin/env bash
# Builds the strip in Release and runs the CPU/memory benchmark.
#   bench/run.sh                  every table (about 2 minutes)
#   bench/run.sh --whole          the whole strip at 48 kHz only
#   bench/run.sh --stages         the per-stage breakdown only
#   bench/run.sh --oversamplers   In Your Face's oversampler alone (best and median of five runs)
#   bench/run.sh --ab-save F / --ab-check F   record / compare the output (A/B check of optimisations)
# BUILD_DIR overrides the build folder (default: build-bench next to this repo's sources).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target corvane-bench -j"${JOBS:-4}"
echo "# $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(date -u +%Y-%m-%d)"
exec "$build/bench/corvane-bench" "$@"
