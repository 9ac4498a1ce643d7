#!/usr/bin/env bash
# Every benchmark figure with its ratio to a baseline measured in the same run.
# Usage: bash bench/run.sh [build-dir]   (configured as Release when new; run by hand, never in CI)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || echo "warning: $build is a '$type' build; figures are only meaningful for Release" >&2
cmake --build "$build" --target vexbloom fs_test -j"$(nproc)" >/dev/null
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench" -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "vexbloom: $build/vexbloom ($type), $(nproc) CPUs, $(date -u +%FT%TZ)"
"$build/bench/vexbloom_bench" --runtime "$build/vexbloom" --baseline "$build/bench/bench_baseline" \
  --echo "$build/bench/bench_echo" --work "$work" "${@:2}"

echo
echo "== Base64, 1 MiB reads and listings (bench/fs)"
bash "$root/bench/fs/run.sh" "$build"

echo
echo "== Window mode (bench/window, on its own Xvfb display)"
bash "$root/bench/window/run.sh" "$build"
