#!/usr/bin/env bash
# Runs the integration tests (node's test runner) against $VEXBLOOM_BIN.
# Tests that need a display get one Xvfb for the whole run. VEXBLOOM_TEST_TIMEOUT_MS bounds each test
# file and VEXBLOOM_TIMEOUT_SCALE stretches the tests' default bounds on waits (sanitizer builds
# start a window several times slower).
set -euo pipefail
cd "$(dirname "$0")/../tests/integration"
export VEXBLOOM_BIN=${VEXBLOOM_BIN:-$PWD/../../build/vexbloom}
files=$(find . -path ./node_modules -prune -o -name '*.test.mjs' -print | sort)
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  node --test --test-concurrency="$(nproc)" --test-timeout="${VEXBLOOM_TEST_TIMEOUT_MS:-300000}" $files
