#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with an expected
# list: check_symbols.sh <library.so> <expected_symbols.txt> [<source dir>]
# Names are demangled and compared without their parameter lists; symbols that
# the linker itself provides are left out. Fails on any difference, either way.
# With a source directory, the glyphmint names of the list must also be exactly
# the functions that its headers declare GLYPHMINT_API.
set -euo pipefail
lib="$1"
expected_file="$2"
src_dir="${3:-}"

if [ ! -f "$lib" ]; then
  echo "library not found: $lib" >&2
  exit 1
fi

linker_provided='^(_init|_fini|_edata|_end|__bss_start|_DYNAMIC|_GLOBAL_OFFSET_TABLE_|_PROCEDURE_LINKAGE_TABLE_)$'

# nm -D --defined-only -C prints "<value> <type> <demangled name>" (no value for
# some absolute symbols); keep the name, cut its parameter list and ABI tag.
actual="$(nm -D --defined-only -C "$lib" |
  sed -E 's/^([0-9a-fA-F]+ )?[A-Za-z] //' |
  sed -E 's/\[abi:[^]]*\]//g; s/\(.*$//' |
  grep -Ev "$linker_provided" |
  LC_ALL=C sort -u)"
expected="$(grep -Ev '^[[:space:]]*(#|$)' "$expected_file" | LC_ALL=C sort -u)"

status=0
if [ -n "$src_dir" ]; then
  declared="$(grep -rh --include='*.h' 'GLYPHMINT_API' "$src_dir" |
    grep -v '#define' |
    sed -E 's/\(.*$//' | awk '{print "glyphmint::" $NF}' | sed -E 's/::[*&]+/::/' |
    LC_ALL=C sort -u)"
  listed="$(printf '%s\n' "$expected" | grep '^glyphmint::' || true)"
  if [ "$declared" != "$listed" ]; then
    echo "the glyphmint names of $expected_file differ from the GLYPHMINT_API declarations under $src_dir"
    echo "--- declared GLYPHMINT_API"
    printf '%s\n' "$declared"
    echo "--- listed"
    printf '%s\n' "$listed"
    status=1
  fi
fi

if [ "$actual" == "$expected" ]; then
  echo "exported symbols: $(printf '%s\n' "$actual" | wc -l) as expected"
  exit "$status"
fi

echo "exported symbols differ from $expected_file"
echo "--- expected"
printf '%s\n' "$expected"
echo "--- actual ($lib)"
printf '%s\n' "$actual"
echo "--- missing from the library"
LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
echo "--- unexpected in the library"
LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual")
exit 1
