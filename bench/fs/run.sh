#!/bin/sh
# Usage: bench/fs/run.sh [build-dir]   (the build dir must hold a built fs_test and vexbloom)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Link like the unit tests do, without the test framework.
libs=$(sed -e 's/.* -o fs_test //' -e 's#[^ ]*gtest[^ ]*##g' "$build/CMakeFiles/fs_test.dir/link.txt")
(cd "$build" && c++ -O2 -std=c++17 -I"$root/src" "$here/base64_bench.cpp" -o "$out/base64_bench" $libs)
"$out/base64_bench"
# The Node.js anchor server and the client need `ws`, installed from bench's own lock file.
installed="$root/bench/node_modules/.package-lock.json"
if [ ! -f "$installed" ] || [ "$root/bench/package-lock.json" -nt "$installed" ]; then
  npm ci --prefix "$root/bench" --no-audit --no-fund >/dev/null
fi
VEXBLOOM_BIN="$build/vexbloom" node "$here/fs_bench.mjs"
