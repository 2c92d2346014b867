#!/usr/bin/env bash
# The command-line tool end to end: generate one font, inspect the pack and
# the binary font file, and draw a preview of the result.
#   tools_cli_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
scratch=$3
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
"$tool" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$scratch/fonts" \
  --filter victor10 --scale 2 --log "$scratch/run.log" || fail "generate returned $?"
[ "$(ls "$scratch/fonts" | wc -l)" -eq 5 ] || fail "expected 5 files: $(ls "$scratch/fonts")"
grep -q '^\[done\] victor10 ' "$scratch/run.log" || fail "no done line: $(cat "$scratch/run.log")"

set +e
"$tool" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$scratch/bad" \
    --scale 3.5 --log "$scratch/bad.log" 2> "$scratch/bad.err"
status=$?
set -e
[ "$status" -eq 2 ] || fail "scale 3.5: status $status"
grep -q -- '--scale 3.5: outside the supported range 1.0 to 3.0' "$scratch/bad.err" || fail "scale message: $(cat "$scratch/bad.err")"
[ ! -e "$scratch/bad" ] || fail "output directory created for a rejected run"

"$tool" inspect "$inputs/typefaces.pack" > "$scratch/pack.txt" || fail "inspect pack"
grep -q ': typeface pack, 7 entries$' "$scratch/pack.txt" || fail "pack listing: $(cat "$scratch/pack.txt")"
grep -q ' lte50549.kern.txt$' "$scratch/pack.txt" || fail "pack listing lacks the kerning table"
"$tool" inspect "$scratch/fonts/victor10.gmnt" > "$scratch/gmnt.txt" || fail "inspect gmnt"
grep -q 'victor10.gmnt: binary font: scale 2, size 10, ' "$scratch/gmnt.txt" || fail "gmnt summary: $(cat "$scratch/gmnt.txt")"

/usr/bin/python3 "$root/tools/preview.py" "$scratch/fonts/victor10.fnt" "VICTOR 10 舰队" "$scratch/preview.png" \
  || fail "preview"
head -c 8 "$scratch/preview.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || fail "preview is not a PNG"
echo "tools: 1 passed, 0 failed"
