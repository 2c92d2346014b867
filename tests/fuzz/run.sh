#!/usr/bin/env bash
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
# Configures a clang libFuzzer build (with AddressSanitizer and UBSan) in BUILD_DIR,
# then fuzzes each parser for SECONDS seconds, starting from a copy of its seeds.
# Exits non-zero when any fuzzer finds a crash; the input is left in
# BUILD_DIR/fuzz-artifacts/<parser>/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
parsers=(char_list typeface_pack kerning_table)

cmake -S "$root" -B "$build_dir" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLYPHMINT_FUZZ=ON -DGLYPHMINT_SANITIZE=ON -DGLYPHMINT_BENCH=OFF >/dev/null
targets=()
for p in "${parsers[@]}"; do targets+=("fuzz_$p"); done
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for p in "${parsers[@]}"; do
  corpus="$work/$p"
  artifacts="$build_dir/fuzz-artifacts/$p/"
  mkdir -p "$corpus" "$artifacts"
  cp "$root/tests/fuzz/seeds/$p/"* "$corpus/"
  fuzzer="$build_dir/tests/fuzz_$p"
  echo "fuzz: $p for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" \
      "$root/tests/crashers/$p" >"$build_dir/fuzz-$p.log" 2>&1; then
    echo "fuzz: $p FAILED (log: $build_dir/fuzz-$p.log, inputs: $artifacts)" >&2
    tail -n 40 "$build_dir/fuzz-$p.log" >&2
    failed+=("$p")
  else
    grep -E '^stat::number_of_executed_units' "$build_dir/fuzz-$p.log" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no crash in ${parsers[*]}"
