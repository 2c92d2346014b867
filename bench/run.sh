#!/usr/bin/env bash
# Runs the benchmarks of a build directory.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
