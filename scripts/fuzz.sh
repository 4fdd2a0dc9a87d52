#!/usr/bin/env bash
# Runs the saved-state fuzzer (clang's libFuzzer with AddressSanitizer and UBSan) for
# ${FUZZ_SECONDS:-120} seconds, seeded with the saved states in tests/fuzz/corpus. Builds it in
# ${ASAN_BUILD_DIR:-build-asan}, the folder scripts/sanitizers.sh uses. New inputs the fuzzer
# finds go to a scratch folder, not into the repository; a crash, hang or report fails the run
# and leaves the input that caused it in ${FUZZ_ARTIFACTS:-fuzz-artifacts}/.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
JOBS="${JOBS:-$(nproc)}"
SECONDS_TO_RUN="${FUZZ_SECONDS:-120}"
ARTIFACTS="${FUZZ_ARTIFACTS:-fuzz-artifacts}"
export CCACHE_BASEDIR="$PWD"

fail() {
    echo "[  FAILED  ] state fuzzer: $1"
    exit 1
}

CC="${SANITIZER_CC:-clang-22}" CXX="${SANITIZER_CXX:-clang++-22}" \
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_SANITIZE=address,undefined \
          -DCORVANE_FUZZ=ON ${CMAKE_EXTRA_ARGS:-} || fail "configure"
cmake --build "$BUILD_DIR" -j "$JOBS" --target corvane-state-fuzz || fail "build"

symbolizer="$(scripts/find-symbolizer.sh)"
common="halt_on_error=1:print_stacktrace=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export ASAN_OPTIONS="$common:detect_leaks=1"
export UBSAN_OPTIONS="$common:suppressions=$PWD/tests/sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$ARTIFACTS"

# -timeout: one input taking a second is a hang (a load takes microseconds).
TMPDIR="$scratch" "$BUILD_DIR/corvane-state-fuzz" "$scratch/corpus" tests/fuzz/corpus \
    -dict=tests/fuzz/state.dict -max_len=4096 -timeout=1 -rss_limit_mb=2048 \
    -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 -artifact_prefix="$ARTIFACTS/" \
    || fail "it found an input that fails (saved in $ARTIFACTS/, see the report above)"
echo "[  PASSED  ] state fuzzer: ${SECONDS_TO_RUN} s without a failure"
