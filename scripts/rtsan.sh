#!/usr/bin/env bash
# Builds the test binary with clang's RealtimeSanitizer into ${RTSAN_BUILD_DIR:-build-rtsan} and
# runs the Rtsan tests: processBlock is marked non-blocking there, so any allocation, lock or
# blocking system call it reaches aborts the run with a report naming the call.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${RTSAN_BUILD_DIR:-build-rtsan}"
JOBS="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$PWD"

fail() {
    echo "[  FAILED  ] RealtimeSanitizer check: $1"
    exit 1
}

CC="${RTSAN_CC:-clang-22}" CXX="${RTSAN_CXX:-clang++-22}" \
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_RTSAN=ON ${CMAKE_EXTRA_ARGS:-} \
    || fail "configure"
cmake --build "$BUILD_DIR" -j "$JOBS" --target corvane_tests || fail "build"

symbolizer="$(scripts/find-symbolizer.sh)"
if [ -n "$symbolizer" ]; then
    export RTSAN_OPTIONS="external_symbolizer_path=$symbolizer:allow_addr2line=1${RTSAN_OPTIONS:+:$RTSAN_OPTIONS}"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" "$BUILD_DIR/tests/corvane_tests" --gtest_filter='Rtsan*'
status=$?
# A violation ends the process inside processBlock, before GoogleTest can print its summary.
[ "$status" -eq 0 ] || fail "corvane_tests exited with status $status (see the report above)"
