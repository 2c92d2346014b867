#!/usr/bin/env bash
# glyphmint kern against fontTools' independent reading of the same fonts at the
# same weights (tests/kern_reference.py): the free fonts the demo and the tests
# use, a WOFF2 copy of one (FreeType decodes it for HarfBuzz), and the weight
# errors a user meets.
#   kern_test.sh GLYPHMINT_BINARY VARIABLE_FONT SCRATCH_DIR
set -euo pipefail
tool=$1
variable=$2
scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

dejavu=/usr/share/fonts/truetype/dejavu
cases=(
  "sans|$dejavu/DejaVuSans.ttf|"
  "serif|$dejavu/DejaVuSerif.ttf|"
  "sans-bold|$dejavu/DejaVuSans-Bold.ttf|"
  "sans-extralight-4-subtables|$dejavu/DejaVuSans-ExtraLight.ttf|"
  "karla-bold-otf|/usr/share/fonts/truetype/karla/Karla-Bold.otf|"
  "variable-default|$variable|"
  "variable-200|$variable|200"
  "variable-800|$variable|800"
  "variable-900|$variable|900"
  "variable-650|$variable|650"
)
passed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name font weight <<< "$c"
  args=()
  [ -n "$weight" ] && args=(--weight "$weight")
  "$tool" kern "$font" "${args[@]}" -o "$scratch/$name.tool.txt" 2>/dev/null || fail "$name: kern returned $?"
  "$py" "$here/kern_reference.py" "$font" "${args[@]}" > "$scratch/$name.ref.txt"
  [ "$(wc -l < "$scratch/$name.ref.txt")" -gt 50 ] || fail "$name: the reference found almost no pairs"
  diff -u "$scratch/$name.ref.txt" "$scratch/$name.tool.txt" > "$scratch/$name.diff" || fail "$name: pairs differ: $(head -20 "$scratch/$name.diff")"
  passed=$((passed + 1))
done

# One table at a time: DejaVu Sans with only its legacy 'kern' table, and with only its GPOS.
"$py" - "$dejavu/DejaVuSans.ttf" "$scratch" <<'PY'
import sys
from fontTools.ttLib import TTFont
for drop, name in (("GPOS", "legacy-only"), ("kern", "gpos-only")):
    font = TTFont(sys.argv[1])
    del font[drop]
    font.save(f"{sys.argv[2]}/{name}.ttf")
# Both tables, the legacy amounts changed: where both hold a pair the legacy one wins.
font = TTFont(sys.argv[1])
table = font["kern"].kernTables[0].kernTable
for pair in table:
    table[pair] = table[pair] // 2 - 1
font.save(f"{sys.argv[2]}/legacy-differs.ttf")
PY
for name in legacy-only gpos-only legacy-differs; do
  "$tool" kern "$scratch/$name.ttf" -o "$scratch/$name.tool.txt" 2>/dev/null || fail "$name: kern returned $?"
  "$py" "$here/kern_reference.py" "$scratch/$name.ttf" > "$scratch/$name.ref.txt"
  [ "$(wc -l < "$scratch/$name.ref.txt")" -gt 50 ] || fail "$name: the reference found almost no pairs"
  cmp -s "$scratch/$name.ref.txt" "$scratch/$name.tool.txt" || fail "$name: pairs differ"
  passed=$((passed + 1))
done
# Fixtures (tests/fixtures/make_kern_fonts.py): a legacy table whose first subtable's length
# wraps past 64 KiB, followed by a second subtable (and a cross-stream third); a GPOS pair that
# moves the second glyph.
"$py" "$here/fixtures/make_kern_fonts.py" "$dejavu/DejaVuSans.ttf" "$scratch" 2>/dev/null
"$tool" kern "$scratch/two-subtables.ttf" -o "$scratch/two-subtables.tool.txt" 2>/dev/null || fail "two-subtables: kern returned $?"
"$py" "$here/kern_reference.py" "$scratch/two-subtables.ttf" > "$scratch/two-subtables.ref.txt"
diff -u "$scratch/two-subtables.ref.txt" "$scratch/two-subtables.tool.txt" > "$scratch/two-subtables.diff" \
  || fail "two-subtables: pairs differ: $(head -20 "$scratch/two-subtables.diff")"
# 11,025 pairs of the first subtable and three more of the second; the pair both list adds up
# ("$%": -34 + 11).
[ "$(wc -l < "$scratch/two-subtables.tool.txt")" -eq $((1 + 11025 + 3)) ] \
  || fail "two-subtables: $(wc -l < "$scratch/two-subtables.tool.txt") lines"
grep -qx '36 37 -23' "$scratch/two-subtables.tool.txt" || fail "two-subtables: the pair of both subtables does not add up"
passed=$((passed + 1))
"$tool" kern "$scratch/gpos-second-glyph.ttf" > "$scratch/gpos-second-glyph.tool.txt" || fail "gpos-second-glyph: kern returned $?"
"$py" "$here/kern_reference.py" "$scratch/gpos-second-glyph.ttf" > "$scratch/gpos-second-glyph.ref.txt"
[ "$(cat "$scratch/gpos-second-glyph.tool.txt")" = $'upm 2048\n65 86 -50' ] \
  || fail "gpos-second-glyph: $(cat "$scratch/gpos-second-glyph.tool.txt")"
cmp -s "$scratch/gpos-second-glyph.ref.txt" "$scratch/gpos-second-glyph.tool.txt" || fail "gpos-second-glyph: the reference differs"
passed=$((passed + 1))

# A narrow range keeps the pairs whose both characters lie in it, both ends included.
"$tool" kern "$dejavu/DejaVuSans.ttf" --first 65 --last 86 > "$scratch/narrow.tool.txt"
"$py" "$here/kern_reference.py" "$dejavu/DejaVuSans.ttf" --first 65 --last 86 > "$scratch/narrow.ref.txt"
grep -q '^65 86 ' "$scratch/narrow.ref.txt" || fail "the reference has no A-V pair"
cmp -s "$scratch/narrow.ref.txt" "$scratch/narrow.tool.txt" || fail "narrow range: pairs differ"
passed=$((passed + 1))

# WOFF2: the same pairs as the font it was made from.
"$py" - "$dejavu/DejaVuSans.ttf" "$scratch/sans.woff2" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
font.flavor = "woff2"
font.save(sys.argv[2])
PY
"$tool" kern "$scratch/sans.woff2" > "$scratch/sans-woff2.tool.txt" || fail "woff2: kern returned $?"
cmp -s "$scratch/sans.tool.txt" "$scratch/sans-woff2.tool.txt" || fail "woff2 pairs differ from the TrueType font's"
passed=$((passed + 1))

# Weight errors name the range; a missing or non-font file names the file.
expect_error() {  # status, message, args...
  local want=$1 message=$2; shift 2
  set +e
  "$tool" kern "$@" > "$scratch/out.txt" 2> "$scratch/err.txt"
  local status=$?
  set -e
  [ "$status" -eq "$want" ] || fail "kern $*: status $status, expected $want ($(cat "$scratch/err.txt"))"
  grep -qF -- "$message" "$scratch/err.txt" || fail "kern $*: message $(cat "$scratch/err.txt"), expected $message"
  passed=$((passed + 1))
}
expect_error 2 "--weight 950: outside the wght axis of $variable, 200 to 900" "$variable" --weight 950
expect_error 2 "--weight 199.5: outside the wght axis of $variable, 200 to 900" "$variable" --weight 199.5
expect_error 2 "--weight 800: $dejavu/DejaVuSans.ttf has no variation axes" "$dejavu/DejaVuSans.ttf" --weight 800
expect_error 2 "Could not convert: --weight = heavy" "$variable" --weight heavy
expect_error 1 "$scratch/nosuch.ttf: No such file or directory" "$scratch/nosuch.ttf"
expect_error 1 "$here/kern_test.sh: not a font FreeType can open" "$here/kern_test.sh"
echo "kern: $passed passed, 0 failed"
