#!/usr/bin/env bash
# Installs what is needed, builds, checks the sources with clang-tidy, and runs every test: unit
# tests, integration tests against the real binary, the same again under ASan+UBSan and under
# TSan, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVEXBLOOM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

(cd tests/integration && npm ci --no-audit --no-fund --loglevel=error)

run_suite() { # build dir
  local dir=$1
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 120)
  VEXBLOOM_BIN="$root/$dir/vexbloom" bash scripts/integration.sh
}

build build -DVEXBLOOM_TESTS=ON
if [[ ${VEXBLOOM_SKIP_TIDY:-} != 1 ]]; then
  bash scripts/tidy.sh build
fi
run_suite build

if [[ ${VEXBLOOM_SKIP_SANITIZERS:-} != 1 ]]; then
  build build-asan -DVEXBLOOM_SANITIZE=ON -DVEXBLOOM_TESTS=ON
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 VEXBLOOM_TEST_TIMEOUT_MS=600000 VEXBLOOM_TIMEOUT_SCALE=2 \
    run_suite build-asan
fi

if [[ ${VEXBLOOM_SKIP_TSAN:-} != 1 ]]; then
  build build-tsan -DVEXBLOOM_TSAN=ON -DVEXBLOOM_TESTS=ON
  bash scripts/tsan.sh build-tsan
fi

if [[ ${VEXBLOOM_SKIP_FUZZ:-} != 1 ]]; then
  CC=clang CXX=clang++ build build-fuzz -DVEXBLOOM_FUZZ=ON -DVEXBLOOM_TESTS=OFF
  bash scripts/fuzz.sh build-fuzz "${VEXBLOOM_FUZZ_SECONDS:-15}"
fi
