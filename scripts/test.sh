#!/usr/bin/env bash
# Builds everything and runs the whole test suite: both ctest labels, "unit" and "host" (the built
# plug-ins in the test host and real hosts, the tools, cross-process tests). The unit tests
# alone: ctest --test-dir build -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
"$(dirname "$0")/build.sh"
# Tests that need the shared folder get their own private TMPDIR; the rest use one
# scratch folder so a run never touches the user's real shared tables.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${TEST_JOBS:-4}"
