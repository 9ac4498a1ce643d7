#!/usr/bin/env bash
# Runs every fuzz target in the given build directory for a few seconds each.
set -euo pipefail
dir=$1 seconds=${2:-15}
cd "$(dirname "$0")/.."
shopt -s nullglob
for src in tests/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus=$(mktemp -d)
  [[ -d tests/fuzz/corpus/$name ]] && cp -r tests/fuzz/corpus/$name/. "$corpus"/
  echo "fuzzing $name for ${seconds}s"
  "$dir/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -3
  rm -rf "$corpus"
done
