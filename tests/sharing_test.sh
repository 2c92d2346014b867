#!/usr/bin/env bash
# Fonts of one run share a source's render when they ask it for the same glyphs with the same
# parameters. Each table below holds fonts that differ in exactly one thing the sharing must see;
# every font generated with the others (several times, in both table orders, since which font
# renders first varies) must be byte for byte the font generated alone (--filter).
#   sharing_test.sh GLYPHMINT_BINARY SCRATCH_DIR
set -euo pipefail
tool=$1
scratch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
karla=/usr/share/fonts/truetype/karla/Karla-Regular.otf
sungti=/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf
kaiti=/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf
typefaces=(--typeface "dejavu.ttf=$dejavu" --typeface "karla.otf=$karla" --typeface "sungti.ttf=$sungti"
           --typeface "kaiti.ttf=$kaiti")
# Ж and Ω: DejaVu has them, Karla has not, the CJK faces have; 舰 is the CJK reference glyph.
printf '%s\n' 'Score 1047 ЖΩ 舰中文字体测试' > "$scratch/chars.txt"

# font NAME LATIN_FILE LATIN_EXTRA CJK_FILE CJK_EXTRA: one [[font]] of the tables.
font() {
  printf '[[font]]\nname = "%s"\nsize = 16\nline_height = 20\nbase = 16\n\n' "$1"
  printf '[font.latin]\nfile = "%s"\nsize = 15\nsupersample = 2\n%s\n' "$2" "$3"
  printf '[font.cjk]\nfile = "%s"\nsize = 16\nsupersample = 2\n%s\n\n' "$4" "$5"
}

# Each table twice, its fonts in both orders: TABLE.toml and TABLE-reversed.toml.
pair() {
  cat "$scratch/$1.a" "$scratch/$1.b" > "$scratch/$1.toml"
  cat "$scratch/$1.b" "$scratch/$1.a" > "$scratch/$1-reversed.toml"
}
# Two fonts apart only in the CJK emboldening: one CJK render each.
font plain dejavu.ttf "" sungti.ttf "bold_radius = 0.0" > "$scratch/bold.a"
font bold dejavu.ttf "" sungti.ttf "bold_radius = 0.6" > "$scratch/bold.b"
pair bold
# One CJK face as the Latin source of both, offered U+0020..U+2FFF in one and everything in the
# other: the same parameters, different code points, so the second CJK face draws 舰 in one only.
font ranged sungti.ttf "latin_range_only = true" kaiti.ttf "" > "$scratch/range.a"
font whole sungti.ttf "latin_range_only = false" kaiti.ttf "" > "$scratch/range.b"
pair range
# One CJK source under two Latin faces: it is asked for Ж and Ω under Karla only.
font under-dejavu dejavu.ttf "" sungti.ttf "" > "$scratch/latin.a"
font under-karla karla.otf "" sungti.ttf "" > "$scratch/latin.b"
pair latin

# generate DIR TOML [ARGS...]: one run of the tool, which must succeed.
generate() {
  local out=$1 table=$2; shift 2
  "$tool" generate --fonts "$table" "${typefaces[@]}" --chars "$scratch/chars.txt" --out "$out" \
    --log "$out.log" --quiet "$@" || fail "generate --fonts $table $*: status $?; log: $(cat "$out.log")"
}

passed=0
for table in bold range latin; do
  names=$(sed -n 's/^name = "\(.*\)"$/\1/p' "$scratch/$table.toml")
  for name in $names; do generate "$scratch/$table-alone-$name" "$scratch/$table.toml" --filter "$name"; done
  # Each font alone differs from the other: the pair tests what it is meant to.
  set -- $names
  cmp -s "$scratch/$table-alone-$1/$1_0.png" "$scratch/$table-alone-$2/$2_0.png" \
    && fail "$table: $1 and $2 have the same page alone"
  for run in 1 2 3 4 5 6; do
    for order in "$table" "$table-reversed"; do
      out="$scratch/$order-together-$run"
      generate "$out" "$scratch/$order.toml"
      for name in $names; do
        for file in "$scratch/$table-alone-$name"/*; do
          cmp -s "$file" "$out/$(basename "$file")" \
            || fail "$table: $(basename "$file") generated with the other font differs from it alone (run $run, $order)"
        done
      done
      rm -rf "$out" "$out.log"
    done
  done
  passed=$((passed + 1))
done
echo "sharing: $passed passed, 0 failed"
