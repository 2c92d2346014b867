#!/usr/bin/env bash
# The tool reads everything the library writes: a font named by a TOML table, written
# at scale 1 as 3-page standard sets in text, XML, binary and JSON and as the game's set, goes through
# inspect, preview and report; the four standard forms draw and measure alike; pages
# and descriptors that are not regular files fail at once; blank lines at the end of
# --text-file draw nothing.
# Usage: tool_readers_test.sh GLYPHMINT LATIN.ttf CJK.ttf SCRATCH
set -euo pipefail
gm=$1 latin=$2 cjk=$3 scratch=$4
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
printf '%s\n' "$line" '中文字体测试排版' > chars.txt
typefaces=(--typeface "Latin.ttf=$latin" --typeface "Latin.kern.txt=Latin.kern.txt" --typeface "Cjk.ttf=$cjk")
# The descriptor of a set in a form: N.json in JSON, N.fnt in the others.
descriptor() { if [ "$1" = json ]; then echo "$1/$2.json"; else echo "$1/$2.fnt"; fi; }
for format in text xml binary json game; do
  size=()
  [ "$format" = game ] || size=(--page-size 128x64)
  "$gm" generate "${typefaces[@]}" --fonts fonts.toml --chars chars.txt --format "$format" "${size[@]}" \
    --scale 1 --out "$format" -q || fail "generate --format $format returned $?"
done

# inspect: each standard set is three pages, told apart from the game's form.
for format in text xml binary json; do
  for set in body body_exact; do
    fnt=$(descriptor "$format" "$set")
    out=$("$gm" inspect "$fnt") || fail "inspect $fnt: $out"
    form=$format; [ "$format" = xml ] && form=XML; [ "$format" = json ] && form=JSON
    grep -q "^$fnt: standard $form descriptor (pen advance xadvance), .* 3 pages 128x64 ($set\_0.png .. $set\_2.png), .* chars, [1-9][0-9]* kerning pairs; every box inside its page$" <<<"$out" \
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
echo "ok: inspect of 3-page text, XML, binary and JSON sets and of the game's set"

# preview: the four forms draw the same pixels and measure the same widths.
for format in text xml binary json; do
  base=$(descriptor "$format" body) exact=$(descriptor "$format" body_exact)
  "$gm" preview "$base" "$exact" --text "$line" -o "$format.png" > /dev/null || fail "preview $format"
  "$gm" preview "$exact" --atlas -o "$format-atlas.png" > "$format-atlas.txt" || fail "preview --atlas $format"
  "$gm" preview "$base" "$exact" --text "$line" --measure | sed 's/^[a-z]*\///; s/\.json /.fnt /' > "$format.widths"
done
for format in xml binary json; do
  cmp text.png "$format.png" || fail "the $format form draws differently from the text form"
  cmp text-atlas.png "$format-atlas.png" || fail "the $format form's atlas differs from the text form's"
  diff text.widths "$format.widths" || fail "the $format form measures differently from the text form"
done
grep -q '(128x192, 1 font' text-atlas.txt || fail "atlas of three pages: $(cat text-atlas.txt)"
[ "$(wc -l < text.widths)" -eq 2 ] || fail "widths: $(cat text.widths)"
# Every glyph of the line on pages 1 and 2 is drawn from its own page: the exact set's line drawn
# alone has as much ink as its boxes hold on their pages (checked by the tool's own reader in
# preview_test; here the forms agree and every page is used by some char).
for p in 0 1 2; do
  grep -q "page=$p " text/body_exact.fnt || fail "no glyph on page $p"
done
echo "ok: preview of the four forms: same pixels, same widths ($(tr '\n' ' ' < text.widths))"

# report: a TOML-named font in every form.
for format in text xml binary json game; do
  "$gm" report "$format" --chars chars.txt -o "$format.html" > /dev/null || fail "report $format"
  grep -q '<h2>body</h2>' "$format.html" || fail "report $format: no section for body"
  atlases=$(grep -o 'class="atlas"' "$format.html" | wc -l)
  want=3; [ "$format" = game ] && want=1
  [ "$atlases" -eq "$want" ] || fail "report $format: $atlases atlas pages, expected $want"
  grep -q "id=\"loaded\">$((want + 2)) images<" "$format.html" || fail "report $format: image count"
done
echo "ok: report of the TOML-named font in text, XML, binary, JSON and the game's form"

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
