#!/usr/bin/env bash
# Builds the baseline server next to the runtime's build directory: bench/build.sh <build dir>
set -euo pipefail
dir=${1:-build}
cd "$(dirname "$0")/.."
mkdir -p "$dir"
g++ -O2 -std=c++17 -DASIO_STANDALONE bench/baseline_server.cpp -o "$dir/bench_baseline" -pthread
echo "$dir/bench_baseline"
