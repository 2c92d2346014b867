#!/usr/bin/env bash
# The tool reads everything the library writes: a font named by a TOML table, written
# at scale 1 as 4-page standard sets (padding and spacing of 1) in text, XML, binary and JSON and as the game's set,
# goes through inspect, preview and report; the four standard forms draw and measure alike; the
# report's thumbnails of colour pages (emoji, an outlined font) show their colours; pages
# and descriptors that are not regular files fail at once; blank lines at the end of
# --text-file draw nothing.
# Usage: tool_readers_test.sh GLYPHMINT LATIN.ttf CJK.ttf SCRATCH EMOJI.ttf
set -euo pipefail
gm=$1 latin=$2 cjk=$3 scratch=$4 emoji=$5
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

cat > fonts.toml <<'EOF'
[[font]]
name = "body"
size = 16
line_height = 20
base = 16

[font.latin]
file = "Latin.ttf"
size = 15
kerning = true

[font.cjk]
file = "Cjk.ttf"
size = 16
EOF
"$gm" kern "$latin" -o Latin.kern.txt > /dev/null
line='AVATAR Tokyo, We 1047 汉字测试 你好世界 To Ya!'
ascii=$(/usr/bin/python3 -c 'print("".join(map(chr, range(32, 127))))')  # an own font takes its list as given
printf '%s\n' "$line" '中文字体测试排版' "$ascii" > chars.txt
typefaces=(--typeface "Latin.ttf=$latin" --typeface "Latin.kern.txt=Latin.kern.txt" --typeface "Cjk.ttf=$cjk")
# The descriptor of a set in a form: N.json in JSON, N.fnt in the others.
descriptor() { if [ "$1" = json ]; then echo "$1/$2.json"; else echo "$1/$2.fnt"; fi; }
for format in text xml binary json game; do
  size=()
  [ "$format" = game ] || size=(--page-size 128x64)
  "$gm" generate "${typefaces[@]}" --fonts fonts.toml --chars chars.txt --format "$format" "${size[@]}" \
    --scale 1 --out "$format" -q || fail "generate --format $format returned $?"
done

# inspect: each standard set (one at --scale 1) is four pages, told apart from the game's form.
for format in text xml binary json; do
  [ ! -e "$(descriptor "$format" body_exact)" ] || fail "--format $format --scale 1 wrote a second set"
  for set in body; do
    fnt=$(descriptor "$format" "$set")
    out=$("$gm" inspect "$fnt") || fail "inspect $fnt: $out"
    form=$format; [ "$format" = xml ] && form=XML; [ "$format" = json ] && form=JSON
    grep -q "^$fnt: standard $form descriptor (pen advance xadvance), .* 4 pages 128x64 ($set\_0.png .. $set\_3.png), .* chars, [1-9][0-9]* kerning pairs; every box inside its page$" <<<"$out" \
      || fail "inspect $fnt: $out"
  done
done
out=$("$gm" inspect game/body_exact.fnt) || fail "inspect game/body_exact.fnt: $out"
grep -q "proxy descriptor, the game's form, .*(metric scale 64)" <<<"$out" || fail "inspect game: $out"
# The game's one-page rule still holds for the game's form, and only there.
mkdir three
sed 's/ pages=1 / pages=3 /' game/body.fnt > three/body.fnt
cp game/body_0.png three/
status=0; out=$("$gm" inspect three/body.fnt 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -q "3 pages declared, 1 page lines; the game reads one page, id 0" <<<"$out" \
  || fail "game descriptor with pages=3: status $status: $out"
echo "ok: inspect of 4-page text, XML, binary and JSON sets and of the game's set"

# preview: the four forms draw the same pixels and measure the same widths.
for format in text xml binary json; do
  base=$(descriptor "$format" body)
  "$gm" preview "$base" --text "$line" -o "$format.png" > /dev/null || fail "preview $format"
  "$gm" preview "$base" --atlas -o "$format-atlas.png" > "$format-atlas.txt" || fail "preview --atlas $format"
  "$gm" preview "$base" --text "$line" --measure | sed 's/^[a-z]*\///; s/\.json /.fnt /' > "$format.widths"
done
for format in xml binary json; do
  cmp text.png "$format.png" || fail "the $format form draws differently from the text form"
  cmp text-atlas.png "$format-atlas.png" || fail "the $format form's atlas differs from the text form's"
  diff text.widths "$format.widths" || fail "the $format form measures differently from the text form"
done
grep -q '(128x256, 1 font' text-atlas.txt || fail "atlas of four pages: $(cat text-atlas.txt)"
[ "$(wc -l < text.widths)" -eq 1 ] || fail "widths: $(cat text.widths)"
# Every glyph of the line on pages 1 to 3 is drawn from its own page: the set's line drawn
# alone has as much ink as its boxes hold on their pages (checked by the tool's own reader in
# preview_test; here the forms agree and every page is used by some char).
for p in 0 1 2 3; do
  grep -q "page=$p " text/body.fnt || fail "no glyph on page $p"
done
echo "ok: preview of the four forms: same pixels, same widths ($(tr '\n' ' ' < text.widths))"

# report: a TOML-named font in every form.
for format in text xml binary json game; do
  "$gm" report "$format" --chars chars.txt -o "$format.html" > /dev/null || fail "report $format"
  grep -q '<h2>body</h2>' "$format.html" || fail "report $format: no section for body"
  atlases=$(grep -o 'class="atlas"' "$format.html" | wc -l)
  # Every page of every set and a line per set: a standard set alone at --scale 1 (4 pages), the game's pair.
  want=$(ls "$format" | grep -c '\.png$')
  pages=4 lines=1; [ "$format" = game ] && pages=2 lines=2
  [ "$want" -eq "$pages" ] || fail "report $format: $want pages written, expected $pages: $(ls "$format")"
  [ "$atlases" -eq "$want" ] || fail "report $format: $atlases atlas pages, expected $want"
  grep -q "id=\"loaded\">$((want + lines)) images<" "$format.html" || fail "report $format: image count"
  # Its images decoded apart from the tool: strict base64, and each atlas thumbnail its page reduced.
  /usr/bin/python3 "$here/report_images.py" "$format.html" "$format" > /dev/null || fail "report $format: images"
done
# The summary's rows-used figure is the lowest row the exact set's boxes reach on its
# page (the proxy's metrics over their metric scale), fresh and from the reuse record.
rows_on_disk() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import re, struct, sys
text = open(sys.argv[1], encoding="utf-8").read()
width = struct.unpack(">I", open(sys.argv[2], "rb").read()[16:20])[0]
scale_w = int(re.search(r"\bscaleW=(\d+)", text).group(1))
rows = max(int(y) + int(h) for y, h in re.findall(r"^char .*?\by=(-?\d+) .*?\bheight=(\d+)", text, re.M))
print(rows // (scale_w // width))
PY
}
for run in fresh kept; do
  "$gm" generate "${typefaces[@]}" --fonts fonts.toml --chars chars.txt --format game --scale 2 --out game2 > /dev/null 2> summary.txt \
    || fail "generate --scale 2 ($run) returned $?"
  rows=$(rows_on_disk game2/body_exact.fnt game2/body_exact_0.png)
  base_rows=$(rows_on_disk game2/body.fnt game2/body_0.png)
  [ "$rows" != "$base_rows" ] || fail "the exact and base sets use the same rows ($rows): no difference to see"
  grep -qE "^body .* $rows/8192 \($((rows * 100 / 8192))%\) " summary.txt \
    || fail "summary ($run): not $rows rows: $(cat summary.txt)"
done
echo "ok: the summary's rows used ($rows) are the exact set's on disk, fresh and kept"

# Pages wider than a thumbnail: each thumbnail pixel the mean of a block of the page.
"$gm" generate "${typefaces[@]}" --fonts fonts.toml --chars chars.txt --format text --page-size 1400x40 \
  --scale 1 --out wide -q || fail "generate --page-size 1400x40 returned $?"
"$gm" report wide -o wide.html > /dev/null || fail "report wide"
out=$(/usr/bin/python3 "$here/report_images.py" wide.html wide) || fail "report wide: images"
grep -q "reduced [2-9]x" <<<"$out" || fail "report wide: no page wider than its thumbnail: $out"
# Preview lines of growing text give images of every length modulo 3, so that each
# kind of base64 ending (none, "==", "=") is met.
seen=""
for n in $(seq 1 24); do
  text=$(printf 'AV舰%.0s' $(seq 1 "$n"))
  "$gm" report game --text "$text" -o lengths.html > /dev/null || fail "report --text $text"
  out=$(/usr/bin/python3 "$here/report_images.py" lengths.html game) || fail "report --text $text: images"
  seen=$(sed -n 's/.*byte counts mod 3: \([0-9,]*\)).*/\1/p' <<<"$out" | tr ',' '\n' | cat - <(tr ',' '\n' <<<"$seen") |
         sed '/^$/d' | sort -u | paste -sd, -)
  [ "$seen" = "0,1,2" ] && break
done
[ "$seen" = "0,1,2" ] || fail "reports of 24 texts gave images whose byte counts mod 3 are only $seen"
echo "ok: report of the TOML-named font in text, XML, binary, JSON and the game's form; its images decode as their pages"

# Colour pages in the report: letters and emoji on one page, and an outlined font, in their colours.
"$gm" make "$latin" "$emoji" --size 24 --chars ascii,U+1F600-U+1F60F -o colour/smile -q 2>/dev/null ||
  fail "make with emoji"
"$gm" make "$latin" --size 24 --fill-color '#e02020' --outline-width 2 --outline-color '#2040ff' -o colour/ring -q ||
  fail "make with an outline"
"$gm" report colour -o colour.html > /dev/null || fail "report colour"
out=$(/usr/bin/python3 "$here/report_images.py" colour.html colour) || fail "report colour: images"
grep -q ', 2 in colour$' <<<"$out" || fail "report colour: not both pages in colour: $out"
echo "ok: report thumbnails of colour pages show their colours: $out"

# Pages and descriptors that are not regular files fail at once, naming the file.
mkfifo fifo.png fifo.fnt
sed 's/file="body_0.png"/file="\/dev\/zero"/' text/body.fnt > text/zero.fnt
sed 's/file="body_1.png"/file="..\/fifo.png"/' text/body.fnt > text/fifo.fnt
expect_failure() {
  local message=$1
  shift
  local status=0 out
  out=$(timeout 60 "$gm" "$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 1 ] || fail "$*: status $status, expected 1 ($out)"
  grep -qF -- "$message" <<<"$out" || fail "$*: expected \"$message\" in: $out"
}
expect_failure "text/zero.fnt: page 0 /dev/zero: is a character device, not a regular file" preview text/zero.fnt -o z.png
expect_failure "text/fifo.fnt: page 1 text/../fifo.png: is a FIFO, not a regular file" preview text/fifo.fnt -o f.png
expect_failure "fifo.fnt: is a FIFO, not a regular file" preview fifo.fnt -o f.png
expect_failure "fifo.png: is a FIFO, not a regular file" preview text/body.fnt --text-file fifo.png -o f.png
expect_failure "page file ../fifo.png is a FIFO, not a regular file" inspect text/fifo.fnt
mkdir zero && cp text/zero.fnt zero/body.fnt
expect_failure "zero/body.fnt: page 0 /dev/zero: is a character device, not a regular file" report zero -o z.html
[ ! -e z.png ] && [ ! -e f.png ] && [ ! -e z.html ] || fail "a refused preview or report wrote its output"
echo "ok: /dev/zero and FIFOs as pages and descriptors fail at once"

# --text-file: the line ends and blank lines at its end draw nothing, in either line-end style.
size_of() { sed -n 's/^wrote [^ ]* (\([0-9]*x[0-9]*\),.*/\1/p' <<<"$1"; }
one=$(size_of "$("$gm" preview text/body.fnt --text 'To 汉字' -o t1.png)")
for ending in '\n\n\n' '\r\n\r\n' '\n'; do
  printf "To 汉字$ending" > lines.txt
  got=$(size_of "$("$gm" preview text/body.fnt --text-file lines.txt -o t2.png)")
  [ "$got" = "$one" ] || fail "--text-file ending in $ending: $got, expected $one as --text draws it"
done
two=$(size_of "$("$gm" preview text/body.fnt --text $'To\n\n汉字' -o t3.png)")
printf 'To\n\n汉字\n\n' > lines.txt
got=$(size_of "$("$gm" preview text/body.fnt --text-file lines.txt -o t4.png)")
[ "$got" = "$two" ] || fail "--text-file with an inner blank line: $got, expected $two"
[ "$one" != "$two" ] || fail "an inner blank line changed nothing"
echo "ok: --text-file blank lines ($one for one line, $two for three)"
echo "tool readers: 5 passed, 0 failed"
