#!/usr/bin/env bash
# Fails when a shared library calls a function that tunes or trims the C
# allocator of the whole process: check_no_allocator_tuning.sh <library.so>
# The library runs inside the host's process, whose allocator is not ours.
set -euo pipefail
lib="$1"
[ -f "$lib" ] || { echo "library not found: $lib" >&2; exit 1; }
# Undefined dynamic symbols are what the library calls from other objects.
found="$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' |
  grep -Ex 'mallopt|malloc_trim|M_MMAP_THRESHOLD' || true)"
if [ -n "$found" ]; then
  echo "$lib calls allocator tuning: $found"
  exit 1
fi
echo "no allocator tuning in $(basename "$lib")"
