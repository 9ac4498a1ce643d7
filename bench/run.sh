#!/usr/bin/env bash
# Every benchmark figure with its ratio to a baseline measured in the same run.
# Usage: bash bench/run.sh [build-dir] [driver options]   (configured as Release when new; run by hand, never in CI)
# Runs on cores 12-14 where the machine has them (others may be measuring on the lower ones);
# BENCH_CPUS=a,b,c picks others.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)

# What the anchors and the instruction counts need, from Debian; the Node.js modules come from
# bench's own lock file (bench/fs/run.sh).
missing=()
need() { command -v "$1" >/dev/null || missing+=("$2"); }
need valgrind valgrind
need /usr/sbin/nginx nginx
need taskset util-linux
need xvfb-run xvfb
need dbus-run-session dbus-daemon
need node nodejs
need npm npm
if [ ${#missing[@]} -gt 0 ]; then
  sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
[ "$type" = Release ] || echo "warning: $build is a '$type' build; figures are only meaningful for Release" >&2
cmake --build "$build" --target vexbloom vexbloom-pack fs_test -j"$(nproc)" >/dev/null
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/bench" -j"$(nproc)" >/dev/null

cpus=${BENCH_CPUS:-$([ "$(nproc)" -ge 15 ] && echo 12,13,14 || echo "0-$(($(nproc) - 1))")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/output.txt"
echo "vexbloom: $build/vexbloom ($type), $(nproc) CPUs (this run on $cpus), $(date -u +%FT%TZ)"
taskset -c "$cpus" "$build/bench/vexbloom_bench" --runtime "$build/vexbloom" --baseline "$build/bench/bench_baseline" \
  --echo "$build/bench/bench_echo" --pack "$build/vexbloom-pack" --nginx /usr/sbin/nginx --work "$work" "${@:2}" | tee "$log"

echo
echo "== Base64, 1 MiB reads and writes, listings (bench/fs)"
taskset -c "$cpus" bash "$root/bench/fs/run.sh" "$build" | tee -a "$log"

echo
echo "== Window mode (bench/window, on its own Xvfb display)"
taskset -c "$cpus" bash "$root/bench/window/run.sh" "$build" | tee -a "$log"

echo
echo "== Every target missed in this run"
grep -E "MISSED" "$log" | awk '!seen[$0]++' || echo "none"
