#!/usr/bin/env bash
# glyphmint make and the pieces it is made of, through the command-line tool:
#  1. make with a Latin and a CJK typeface and a preset writes the same files as
#     the same font written by hand as a table through generate --fonts, and as
#     the table make --print-toml prints, run by the command it prints, in every
#     standard format (the JSON sets read back as their text form);
#  2. --chars as presets or ranges gives the same files as a list file holding
#     the same characters; a name that is neither is refused, naming the presets;
#  3. kerning = true without a kerning table entry kerns by the pairs glyphmint
#     kern writes for the typeface (at the source's weight); an entry given wins;
#  4. a face without a Unicode character map is refused, naming file and cause;
#  5. a bitmap font is drawn from its strike, colour emoji strikes scaled to the size.
# Usage: make_test.sh GLYPHMINT LATIN.ttf CJK.ttf VARIABLE.ttf SCRATCH EMOJI.ttf
set -euo pipefail
gm=$1 latin=$2 cjk=$3 variable=$4 scratch=$5 emoji=$6
py=/usr/bin/python3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

# The visible files of two output directories are the same, and there are some.
same_files() {
  local a=$1 b=$2 what=$3
  [ -n "$(ls "$a")" ] || fail "$what: $a is empty"
  [ "$(ls "$a")" = "$(ls "$b")" ] || fail "$what: files differ: $(ls "$a") against $(ls "$b")"
  for f in "$a"/*; do cmp -s "$f" "$b/$(basename "$f")" || fail "$what: $(basename "$f") differs"; done
}

# 1. make against a table written by hand, at two formats and character choices.
cases=(
  "xml|1|gb2312"
  "binary|1.5|ascii,U+4E00-U+4E2F,U+3001-U+3002"
  "json|1,1.5|ascii,U+4E00-U+4E0F"
)
for c in "${cases[@]}"; do
  IFS='|' read -r format scale chars <<<"$c"
  rm -rf made table printed
  "$gm" make "$latin" "$cjk" --size 20 --chars "$chars" --format "$format" --scale "$scale" -o made/title -q \
    || fail "make $c"
  cat > title.toml <<TOML
[[font]]
name = "title"
size = 20

[font.latin]
file = "$(basename "$latin")"
size = 20
kerning = true

[font.cjk]
file = "$(basename "$cjk")"
size = 20
TOML
  "$gm" generate --fonts title.toml --typeface "$(basename "$latin")=$latin" --typeface "$(basename "$cjk")=$cjk" \
    --chars "$chars" --format "$format" --scale "$scale" --out table -q || fail "generate $c"
  same_files made table "make against its table ($c)"
  grep -qE '^(kerning |<kerning )|kernings' table/title.* || [ "$format" = binary ] || fail "no kerning in $c"

  # The printed table, saved as it says and run by the command it gives (with another --out).
  "$gm" make "$latin" "$cjk" --size 20 --chars "$chars" --format "$format" --scale "$scale" -o made/title \
    --print-toml > title.toml
  run=$(sed -n 's/^#   glyphmint generate //p' title.toml)
  [ -n "$run" ] || fail "--print-toml names no generate command: $(head -3 title.toml)"
  eval "\"\$gm\" generate ${run% --out *} --out printed -q" || fail "the printed command ($c)"
  same_files made printed "make against its printed table ($c)"
  echo "ok: make $c is the font of its table"
done

# --format json: the library's reader (as inspect reads) finds in each JSON set what it finds in the
# text set of the same font, bar the form's name.
"$gm" make "$latin" "$cjk" --size 20 --chars ascii,U+4E00-U+4E0F --scale 1,1.5 -o text/title -q || fail "make text"
for set in title title_1.5x; do
  [ -s "table/$set.json" ] || fail "make --format json wrote no $set.json: $(ls table)"
  json=$("$gm" inspect "table/$set.json") || fail "inspect $set.json: $json"
  text=$("$gm" inspect "text/$set.fnt") || fail "inspect $set.fnt: $text"
  [ "${json#table/$set.json: standard JSON descriptor}" = "${text#text/$set.fnt: standard text descriptor}" ] ||
    fail "$set.json reads as $json, the text set as $text"
done
echo "ok: make --format json writes sets that the library reads as their text form"

# One typeface alone is the only source: both halves aligned alike, no warning.
"$gm" make "$latin" --size 16 -o one/ui 2> one.err || fail "make with one typeface: $(cat one.err)"
! grep -q 'alignment glyph' one.err || fail "make with one typeface aligns by a baseline: $(cat one.err)"
grep -q '^chars count=95$' one/ui.fnt || fail "one typeface, ascii by default: $(grep '^chars' one/ui.fnt)"
echo "ok: make with one typeface"

# Effects: make's options are the table's keys; the printed table, run, makes the same files.
effects=(--fill-color '#ffd020' --outline-width 1.5 --outline-color '#102080' --shadow-x 2 --shadow-y -1
  --shadow-blur 1 --shadow-color '#00000080' --shadow-opacity 0.5)
"$gm" make "$latin" --size 16 --scale 1.5 "${effects[@]}" -o fx/ui -q || fail "make with effects"
grep -q ' outline=2$' fx/ui.fnt || fail "make with effects: $(head -1 fx/ui.fnt)"
"$gm" make "$latin" --size 16 --scale 1.5 "${effects[@]}" -o fx/ui --print-toml > ui.toml
for key in 'fill_color = "#ffd020"' 'outline_width = 1.5' 'shadow_y = -1.0' 'shadow_color = "#00000080"'; do
  grep -qxF "$key" ui.toml || fail "the printed table has no $key"
done
run=$(sed -n 's/^#   glyphmint generate //p' ui.toml)
eval "\"\$gm\" generate ${run% --out *} --out fx-printed -q" || fail "the printed command with effects"
same_files fx fx-printed "make with effects against its printed table"
echo "ok: make with effects is the font of its table"

# make's own usage errors: status 2, the argument named, nothing written.
while IFS='|' read -r args message; do
  set +e
  # shellcheck disable=SC2086
  "$gm" make $args 2> usage.err; status=$?
  set -e
  [ "$status" -eq 2 ] || fail "make $args: status $status: $(cat usage.err)"
  grep -qF -- "$message" usage.err || fail "make $args: $(cat usage.err), expected $message"
done <<CASES
$latin --size 16 -o usage/|-o usage/: expected DIRECTORY/NAME, the font's name last, e.g. out/title
$latin#x --size 16 -o usage/t|FONT $latin#x: expected a face number 0..65535 after #, e.g. $latin#1
$latin --size 1001 -o usage/t|--size: Value 1001 not in range 1 to 1000
$latin --size 16 --chars ksx1002 -o usage/t|--chars ksx1002: no such file, and as characters "ksx1002" is neither
$latin --size 16 --format game -o usage/t|--format: game not in {text,xml,binary,json}
$latin --size 16 --outline-color #12345 -o usage/t|--outline-color: expected a colour "#rrggbb" or "#rrggbbaa" (hex digits), got "#12345"
$latin --size 16 --outline-width 33 -o usage/t|--outline-width: Value 33 not in range 0 to 32
CASES
[ ! -e usage ] || fail "a refused make wrote output"
echo "ok: make's usage errors"

# 2. Presets and ranges against the same characters in a file.
$py -c 'import sys; sys.stdout.write("".join(map(chr, list(range(0x20, 0x7F)) + list(range(0x3041, 0x3097)))) + "\n")' \
  > kana.txt
cat > kana.toml <<TOML
[[font]]
name = "kana"
size = 18

[font.latin]
file = "latin.ttf"
size = 18

[font.cjk]
file = "cjk.ttf"
size = 18
TOML
gen() { "$gm" generate --fonts "$1" --typeface latin.ttf="$latin" --typeface cjk.ttf="$cjk" --format text --out "$2" -q "${@:3}"; }
gen kana.toml by-ranges --chars "ascii,U+3041-U+3096" || fail "generate --chars ranges"
gen kana.toml by-file --chars kana.txt || fail "generate --chars file"
same_files by-ranges by-file "ranges against a list file"
grep -q '^char id=12354 ' by-ranges/kana.fnt || fail "ranges: no U+3042 in $(grep '^chars' by-ranges/kana.fnt)"
# The table's own chars key, when --chars is left out; --chars takes its place.
{ echo 'chars = "ascii,U+3041-U+3096"'; cat kana.toml; } > kana-chars.toml
touch "ascii,U+3041-U+3096"  # the table's chars are never a file, even one of that name
gen kana-chars.toml by-key || fail "generate with the table's chars"
rm "ascii,U+3041-U+3096"
same_files by-ranges by-key "the table's chars against --chars"
gen kana-chars.toml by-override --chars ascii || fail "generate --chars over the table's chars"
grep -q '^char id=65 ' by-override/kana.fnt && ! grep -q '^char id=12354 ' by-override/kana.fnt \
  || fail "--chars over the table's: $(grep '^chars' by-override/kana.fnt)"

set +e
gen kana.toml wrong --chars gb2313 2> wrong.err; status=$?
set -e
[ "$status" -eq 2 ] || fail "--chars gb2313: status $status"
grep -qF -- '--chars gb2313: no such file, and as characters "gb2313" is neither: expected a preset (ascii, latin1, gb2312, big5, jisx0208, joyo, ksx1001) or a range such as U+3040-U+30FF (did you mean gb2312?)' wrong.err \
  || fail "--chars gb2313: $(cat wrong.err)"
[ ! -e wrong ] || fail "a refused --chars wrote output"
echo "ok: presets and ranges read like a list file"

# 3. Kerning straight from the typeface, against the table glyphmint kern writes.
kern_table() {  # NAME ENTRY WEIGHT(or "")
  cat <<TOML
[[font]]
name = "$1"
size = 24

[font.latin]
file = "$2"
size = 24
kerning = true
${3:+weight = $3}

[font.cjk]
file = "cjk.ttf"
size = 24
TOML
}
kcases=(
  "static|$latin|latin.ttf||latin.kern.txt"
  "variable-800|$variable|var.ttf|800|var_w800.kern.txt"
)
for k in "${kcases[@]}"; do
  IFS='|' read -r name file entry weight table <<<"$k"
  kern_table "$name" "$entry" "$weight" > kern.toml
  rm -rf from-face from-entry own-entry
  "$gm" kern "$file" ${weight:+--weight "$weight"} -o kern.txt 2>/dev/null
  run() { "$gm" generate --fonts kern.toml --typeface "$entry=$file" --typeface cjk.ttf="$cjk" --chars ascii --format text -q --out "$@"; }
  run from-face || fail "kerning from the face ($name)"
  run from-entry --typeface "$table=kern.txt" || fail "kerning from kern's table ($name)"
  same_files from-face from-entry "kerning from the face against kern's table ($name)"
  pairs=$(sed -n 's/^kernings count=//p' "from-face/$name.fnt")
  [ "${pairs:-0}" -gt 20 ] || fail "$name: kerned ${pairs:-no} pairs"
  # A table the run is given is the one it kerns by.
  echo "upm 1000" > none.kern.txt
  run own-entry --typeface "$table=none.kern.txt" || fail "kerning from an own table ($name)"
  ! grep -q '^kernings' "own-entry/$name.fnt" || fail "$name: the given table was not the one used"
  echo "ok: kerning from the face as kern reads it ($name, $pairs pairs)"
done

# 4. Faces without a Unicode character map: a TrueType font with a symbol map only,
# and a bitmap font whose codes are its own.
$py - nomap.ttf <<'PY'
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4
pen = TTGlyphPen(None)
pen.moveTo((100, 0)); pen.lineTo((100, 700)); pen.lineTo((500, 700)); pen.lineTo((500, 0)); pen.closePath()
names = [".notdef", "A", "H"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41: "A", 0x48: "H"})
fb.setupGlyf({n: pen.glyph() for n in names})
fb.setupHorizontalMetrics({n: (600, 100) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "No Unicode", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
symbol = cmap_format_4(4)
symbol.platformID, symbol.platEncID, symbol.language = 3, 0, 0
symbol.cmap = {0xF041: "A", 0xF048: "H"}
fb.font["cmap"].tables = [symbol]
fb.save(sys.argv[1])
PY
bdf() {
  printf 'STARTFONT 2.1\nFONT -misc-test-medium-r-normal--8-80-75-75-c-60-%s-%s\nSIZE 8 75 75\nFONTBOUNDINGBOX 6 8 0 -1\n' "$1" "$2"
  printf 'STARTPROPERTIES 4\nCHARSET_REGISTRY "%s"\nCHARSET_ENCODING "%s"\nFONT_ASCENT 7\nFONT_DESCENT 1\nENDPROPERTIES\n' "$1" "$2"
  printf 'CHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 600 0\nDWIDTH 6 0\nBBX 6 8 0 -1\nBITMAP\n30\n48\n84\n84\nFC\n84\n84\n00\nENDCHAR\nENDFONT\n'
}
bdf FontSpecific 0 > own-codes.bdf
ncases=(
  "nomap.ttf|nomap.ttf: no Unicode character map (only Microsoft Symbol), so no character of the list can be found in it (font t, latin source)"
  "own-codes.bdf|own-codes.bdf: no Unicode character map (only a map of the font's own codes), so no character of the list can be found in it (font t, latin source)"
)
for n in "${ncases[@]}"; do
  IFS='|' read -r face message <<<"$n"
  set +e
  "$gm" make "$face" --size 8 -o refused/t 2> refused.err; status=$?
  set -e
  [ "$status" -eq 1 ] || fail "$face: status $status: $(cat refused.err)"
  [ "$(cat refused.err)" = "glyphmint make: $message" ] || fail "$face: $(cat refused.err)"
  [ ! -e refused ] || fail "$face: a refused font wrote output"
done
# The same face as a further source is named as such.
set +e
"$gm" make "$latin" "$cjk" nomap.ttf --size 8 -o refused/t 2> refused.err; status=$?
set -e
[ "$status" -eq 1 ] && grep -qF '(font t, fallback 0 source)' refused.err || fail "further source: $(cat refused.err)"
echo "ok: faces without a Unicode character map are refused with the cause"

# A bitmap font with a Unicode map is drawn from its strike, as render = "pixel".
bdf ISO10646 1 > strike.bdf
"$gm" make strike.bdf --size 8 --chars U+41 -o strike/s -q || fail "make with a bitmap font"
# The strike's 6 x 8 image inside the default padding of 1 on every side.
grep -q '^info .* padding=1,1,1,1 ' strike/s.fnt && grep -q '^char id=65 .* width=8 .* height=10 ' strike/s.fnt \
  || fail "strike glyph: $(grep '^info \|^char ' strike/s.fnt)"
"$gm" make strike.bdf --size 8 --chars U+41 -o strike/s --print-toml | grep -q '^render = "pixel"$' \
  || fail "the printed table does not render the strike"
echo "ok: a bitmap font is drawn from its strike"
# Colour emoji strikes are scaled to the size (render smooth, the default) onto RGBA pages.
"$gm" make "$latin" "$emoji" --size 20 --chars U+41,U+1F600 -o emoji/e -q 2>/dev/null || fail "make with an emoji font"
[ "$(od -An -tu1 -j25 -N1 emoji/e_0.png | tr -d ' ')" = 6 ] || fail "the emoji font's page is not RGBA"
# Its advance: the strike's 136 px at 109 px per em, brought to 20 px and to the nearest pixel.
advance=$($py -c 'print(round(136 * 20 / 109))')
grep -q "^char id=128512 .* xadvance=$advance " emoji/e.fnt || fail "emoji glyph: $(grep '^char id=128512' emoji/e.fnt)"
[ "$("$gm" make "$latin" "$emoji" --size 20 --chars U+41,U+1F600 -o emoji/e --print-toml | grep '^render')" = \
  "$(printf 'render = "smooth"\nrender = "smooth"')" ] || fail "the printed table does not scale the emoji font"
echo "ok: colour emoji strikes are scaled to the size"
