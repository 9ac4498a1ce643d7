#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the runtime's sources (src/) and fails on any finding.
# Usage: scripts/tidy.sh [build dir] [file or directory...]; the build dir needs
# compile_commands.json, which cmake writes there.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [[ ! -f $dir/compile_commands.json ]]; then
  echo "tidy: $dir/compile_commands.json is missing; configure that build with cmake first" >&2
  exit 2
fi
(($# > 0)) || set -- "$PWD/src/"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
run-clang-tidy -p "$dir" -quiet -j"$(nproc)" "$@" >"$out" 2>&1 || status=$?
sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -v -e ' warnings\? generated\.$' -e '^clang-tidy-[0-9]* ' || true
((status == 0)) && echo "tidy: no findings"
exit "$status"
