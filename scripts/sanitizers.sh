#!/usr/bin/env bash
# Sanitizer runs of the test binary with clang, each in its own build folder:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (${ASAN_BUILD_DIR:-build-asan}), all unit
#         tests; the same build holds the state fuzzer that scripts/fuzz.sh runs.
#   tsan  ThreadSanitizer (${TSAN_BUILD_DIR:-build-tsan}), all tests, for those that run threads,
#         timers or child processes (TSAN_TESTS=REGEX narrows it to matching ctest names).
# Any report ends the test process with an error, and the run fails. Races inside JUCE itself
# are listed with a reason in tests/sanitizers/tsan.supp; nothing of ours is suppressed.
# Usage: scripts/sanitizers.sh [asan|tsan|all]   (default all)
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
TEST_JOBS="${TEST_JOBS:-$JOBS}"
export CCACHE_BASEDIR="$PWD"
which="${1:-all}"

fail() {
    echo "[  FAILED  ] sanitizer check: $1"
    exit 1
}

# Builds the given targets with the given sanitizers into the given folder.
build() {
    local dir="$1" sanitize="$2" fuzz="$3"
    shift 3
    CC="${SANITIZER_CC:-clang-22}" CXX="${SANITIZER_CXX:-clang++-22}" \
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_SANITIZE="$sanitize" \
              -DCORVANE_FUZZ="$fuzz" ${CMAKE_EXTRA_ARGS:-} || fail "configure $dir"
    cmake --build "$dir" -j "$JOBS" --target "$@" || fail "build $dir"
}

symbolizer="$(scripts/find-symbolizer.sh)"
common="halt_on_error=1:print_stacktrace=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
supp="$PWD/tests/sanitizers"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Runs the ctest entries of a build folder that match the regex in $2 (all when empty).
run_tests() {
    local dir="$1" regex="$2" what="$3"
    TMPDIR="$scratch" ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" ${regex:+-R "$regex"} \
        || fail "$what: a test failed or the sanitizer reported (see above)"
}

if [ "$which" = asan ] || [ "$which" = all ]; then
    build "${ASAN_BUILD_DIR:-build-asan}" address,undefined ON corvane_tests corvane-state-fuzz
    export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="$common:suppressions=$supp/ubsan.supp"
    run_tests "${ASAN_BUILD_DIR:-build-asan}" "" "AddressSanitizer + UndefinedBehaviorSanitizer"
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
    build "${TSAN_BUILD_DIR:-build-tsan}" thread OFF corvane_tests
    export TSAN_OPTIONS="$common:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
    # Every test: the ones that run timers, threads and processes (processor timers and services,
    # link groups, shared tables across processes, the plug-in bundles in the instrumented test
    # host, the Standalone on JACK) are what this run is for; the rest cost about a minute more.
    run_tests "${TSAN_BUILD_DIR:-build-tsan}" "${TSAN_TESTS:-}" "ThreadSanitizer"
    unset TSAN_OPTIONS
fi
