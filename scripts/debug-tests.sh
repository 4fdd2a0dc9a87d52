#!/usr/bin/env bash
# Builds the test binary as a Debug build into ${DEBUG_BUILD_DIR:-build-debug} and runs the unit
# tests. The framework's assertions are on there and logged, and the test program fails the running
# test on any of them, so a misuse of the framework shows up as a failing test, not a silent line.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${DEBUG_BUILD_DIR:-build-debug}"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$PWD"
# Only the test program: the plug-ins and tools the host tests run are the Release build's to check.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-DJUCE_LOG_ASSERTIONS=1" \
    -DCORVANE_TESTS_BUILD_PRODUCTS=OFF ${CMAKE_EXTRA_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS" --target corvane_tests
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" ctest --test-dir "$BUILD_DIR" -L unit --output-on-failure -j "${TEST_JOBS:-$JOBS}"
