#!/usr/bin/env bash
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
# Configures a clang libFuzzer build (with AddressSanitizer and UBSan) in BUILD_DIR,
# then fuzzes every target for SECONDS seconds, all at once, each starting from a
# copy of its seeds and crashers. Prints each target's executions and coverage.
# Exits non-zero when any fuzzer finds a crash; the input is left in
# BUILD_DIR/fuzz-artifacts/<target>/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
parsers=(char_list typeface_pack kerning_table compose bmfont font_table)
# Memory limit per target in MB; every allocation above it is a crash too. The
# renderer's canvas bound is what keeps the compose target under its limit.
declare -A rss_limit=([char_list]=2048 [typeface_pack]=2048 [kerning_table]=2048 [compose]=512 [bmfont]=2048 [font_table]=2048)
declare -A max_len=([char_list]=4096 [typeface_pack]=4096 [kerning_table]=4096 [compose]=16384 [bmfont]=8192 [font_table]=16384)

(cd "$root" && cmake --preset fuzz -B "$build_dir" >/dev/null)
targets=()
for p in "${parsers[@]}"; do targets+=("fuzz_$p"); done
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for p in "${parsers[@]}"; do
  corpus="$work/$p"
  artifacts="$build_dir/fuzz-artifacts/$p/"
  mkdir -p "$corpus" "$artifacts"
  cp "$root/tests/fuzz/seeds/$p/"* "$corpus/"
  fuzzer="$build_dir/tests/fuzz_$p"
  echo "fuzz: $p for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="${rss_limit[$p]}" -max_len="${max_len[$p]}" \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" \
    "$root/tests/crashers/$p" >"$build_dir/fuzz-$p.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!parsers[@]}"; do
  p=${parsers[$i]}
  if ! wait "${pids[$i]}"; then
    echo "fuzz: $p FAILED (log: $build_dir/fuzz-$p.log, inputs: $build_dir/fuzz-artifacts/$p/)" >&2
    tail -n 40 "$build_dir/fuzz-$p.log" >&2
    failed+=("$p")
  else
    runs=$(grep -E '^stat::number_of_executed_units' "$build_dir/fuzz-$p.log" | awk '{print $2}')
    cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build_dir/fuzz-$p.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
    echo "fuzz: $p: ${runs:-?} executions, ${cov:-coverage unknown}"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no crash in ${parsers[*]}"
