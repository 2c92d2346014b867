#!/usr/bin/env bash
# Runs the Google Benchmark programs of a build directory, then times whole
# generations (all eleven fonts, every GB2312 character, scale 1.5) with the
# command-line tool.
set -euo pipefail
build=${1:-build}
runs=${BENCH_RUNS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)

for b in "$build"/bench/bench_*; do
  [ -x "$b" ] && "$b"
done

inputs="$build/bench-inputs"
[ -f "$inputs/typefaces.pack" ] || bash "$root/scripts/make_demo_inputs.sh" "$build" "$inputs" all
echo "whole run: $(grep -vc '^//' "$inputs/chars.txt") lines of GB2312 characters, 11 fonts, scale 1.5"
for i in $(seq "$runs"); do
  out=$(mktemp -d)
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "  run $i: %e s wall, %U s user, %M KiB peak" \
      "$build/bin/glyphmint" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" \
      --out "$out" --scale 1.5 --log "$out/run.log"
  else
    start=$(date +%s%N)
    "$build/bin/glyphmint" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" \
      --out "$out" --scale 1.5 --log "$out/run.log"
    echo "  run $i: $(( ($(date +%s%N) - start) / 1000000 )) ms wall"
  fi
  tail -n 1 "$out/run.log"
  rm -rf "$out"
done
