#!/bin/sh
# Window-mode figures on a private Xvfb display and session bus.
# Usage: bench/window/run.sh [build-dir]   (the build dir must hold a built vexbloom and bench/)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  "$build/bench/vexbloom_bench" --only window --runtime "$build/vexbloom" --bare "$build/bench/bench_bare_webview" --work "$work"
