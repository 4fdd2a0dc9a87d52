#!/usr/bin/env bash
# The DSP's vector loops get an AVX2 clone beside the baseline code, and the loader picks the
# clone on CPUs that have AVX2, so a normal run on such a machine never executes the baseline.
# This builds the tests with the clones left out (CORVANE_GENERIC_SIMD) into build-generic and
# runs the audio tests there (stages, frame, golden renders, whole chain), then renders every
# factory preset through both paths and requires the outputs to be identical to the bit.
#
# The reference build is ${BUILD_DIR:-build} with the same CMAKE_EXTRA_ARGS, so in CI the
# later scripts/test.sh finds it already built.
set -euo pipefail
cd "$(dirname "$0")/.."
GENERIC_DIR="${GENERIC_DIR:-build-generic}"
REFERENCE_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$PWD"

started=$SECONDS
cmake -S . -B "$GENERIC_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_GENERIC_SIMD=ON ${CMAKE_EXTRA_ARGS:-}
cmake --build "$GENERIC_DIR" -j "$JOBS" --target corvane_tests
cmake -S . -B "$REFERENCE_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release ${CMAKE_EXTRA_ARGS:-}
cmake --build "$REFERENCE_DIR" -j "$JOBS" --target corvane-render
echo "generic-path: builds took $((SECONDS - started)) s"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The editor, its windows, the hosts and the cross-process services run no code that has a
# clone; everything that processes audio runs here.
TMPDIR="$scratch" ctest --test-dir "$GENERIC_DIR" --output-on-failure -j "${TEST_JOBS:-4}" \
    -E 'Editor|Window|Look|Neon|FaceBars|Scope|RealHost|Standalone|Lv2Bundle|SharedTables|Spectrum|GroupLink|PrivateHome|GainReductionInfo|StateReader|Rtsan'

# Bit-exact: a block size that is no multiple of any vector width, so the loops' tails run too.
for preset in - Clean Arpeggios Crunch "High Gain" Solo; do
    for block in 512 37; do
        name="${preset// /_}-$block"
        "$REFERENCE_DIR/tools/render/corvane-render" --demo --preset "$preset" --block "$block" "$scratch/ref-$name.wav"
        "$GENERIC_DIR/tools/render/corvane-render" --demo --preset "$preset" --block "$block" "$scratch/gen-$name.wav"
        if ! cmp -s "$scratch/ref-$name.wav" "$scratch/gen-$name.wav"; then
            echo "generic-path: preset '$preset' at block $block renders differently without the AVX2 clones" >&2
            exit 1
        fi
    done
done
echo "generic-path: every preset renders identically on both paths; $((SECONDS - started)) s in all"
