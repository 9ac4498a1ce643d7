#!/usr/bin/env bash
# Runs the unit and integration tests of a ThreadSanitizer build (scripts/test.sh makes build-tsan)
# and fails on any report. Every instrumented process writes its reports to a file of its own, so
# a report counts even from a runtime that a test stopped with a signal or whose exit it ignored.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-tsan}

# VEXBLOOM_TSAN_REPORTS=DIR keeps the reports there after the run.
if [[ -n ${VEXBLOOM_TSAN_REPORTS:-} ]]; then
  reports=$VEXBLOOM_TSAN_REPORTS
  mkdir -p "$reports"
else
  reports=$(mktemp -d)
  trap 'rm -rf "$reports"' EXIT
fi
# One test runs the runtime as another user; its reports must be written too, and it must read
# the suppressions, which a checkout in a private folder (mktemp -d) would hide from it.
chmod 1777 "$reports"
suppressions="$reports/suppressions.txt"
install -m 644 scripts/tsan.supp "$suppressions"
export TSAN_OPTIONS="log_path=$reports/tsan:log_exe_name=1:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$suppressions"

status=0
(cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
VEXBLOOM_TEST_TIMEOUT_MS=${VEXBLOOM_TEST_TIMEOUT_MS:-900000} VEXBLOOM_TIMEOUT_SCALE=${VEXBLOOM_TIMEOUT_SCALE:-3} \
  VEXBLOOM_BIN="$root/$dir/vexbloom" bash scripts/integration.sh || status=1

if compgen -G "$reports/tsan.*" >/dev/null; then
  cat "$reports"/tsan.* >&2
  count=$(cat "$reports"/tsan.* | grep -c '^WARNING: ThreadSanitizer' || true)
  echo "ThreadSanitizer: $count report(s) from $(compgen -G "$reports/tsan.*" | wc -l) process(es)" >&2
  status=1
fi
exit "$status"
