#!/usr/bin/env bash
# Builds the runtime, packs the bundled app into one executable and runs it.
# Extra arguments go to the app, for example --mode=browser or --mode=cloud.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEXBLOOM_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
build/vexbloom-pack --app app --runtime build/vexbloom --output build/vexbloom-app
exec build/vexbloom-app "$@"
