#!/usr/bin/env bash
# Real engines reading the standard sets of a mixed Latin/CJK/kana/hangul font
# made from a TOML table (DejaVu Sans with its kerning, Noto Sans CJK):
#   godot   Godot 3 (Debian godot3, under xvfb-run): the text form; widths and every page
#           drawn; the XML form loads into a font without characters
#   pixi    PixiJS 8 in headless Chromium: text and XML forms, widths and every page drawn
#   phaser  Phaser 3 in headless Chromium: the XML form, widths; of a set on several
#           pages it draws every glyph from page 0
#   builtin PixiJS 8 drawing the built-in table's fonts (fonts --toml) written in the
#           text form: unmirrored, at the width their files give
# Each width is the line's advances plus its kernings as the descriptor gives them,
# to the pixel, and (the mixed font, a line with braces, kerned pairs and CJK, at
# scales 1, 1.5 and 2) within 1 px per 10 glyphs of the width HarfBuzz gives the
# line in the same typefaces (hb_line_width); each brace drawn has the ink of its
# box; each glyph drawn must carry the ink of its box on its own page.
# Usage: real_engines_test.sh MODE GLYPHMINT NODE_MODULES LATIN.ttf CJK.ttc DEMO_INPUTS SCRATCH HB_LINE_WIDTH
set -euo pipefail
mode=$1 gm=$2 modules=$3 latin=$4 cjk=$5 inputs=$6 scratch=$7 hb=$8
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

line='AVATAR {Tokyo}, We 1047 汉字 かなカナ 한국어 To Ya!'
if [ "$mode" = builtin ]; then
  # Every built-in font has ASCII and 舰.
  line='Fleet 舰 AV To 1047, Ya!'
  "$gm" fonts --toml > builtin.toml
  "$gm" generate --pack "$inputs/typefaces.pack" --fonts builtin.toml --chars "$inputs/chars.txt" --format text \
    --scale 1,1.5 --out text -q
  sets=()
  for fnt in text/*.fnt; do sets+=("$fnt"); done
  [ "${#sets[@]}" -eq 22 ] || fail "the built-in table wrote ${#sets[@]} descriptors, not 22"
  negative=$(grep -c '^size = -' builtin.toml || true)
  [ "$negative" -ge 1 ] || fail "the built-in table has no negative size to test"
else
  "$gm" kern "$latin" -o Latin.kern.txt >/dev/null
  cat > mixed.toml <<'TOML'
[[font]]
name = "mixed"
size = 20
line_height = 26
base = 21

[font.latin]
file = "Latin.ttf"
size = 18
kerning = true

[font.cjk]
file = "Cjk.ttc"
size = 20
TOML
  printf '%s\n' "$line" "中文字体测试排版 ひらがな カタカナ 안녕하세요" > chars.txt
  typefaces=(--typeface "Latin.ttf=$latin" --typeface Latin.kern.txt=Latin.kern.txt --typeface "Cjk.ttc=$cjk")
  for form in text xml; do
    "$gm" generate "${typefaces[@]}" --fonts mixed.toml --chars chars.txt --format $form --scale 1,1.5 --out $form -q
    # Small pages: the set at 2 spans several of them.
    "$gm" generate "${typefaces[@]}" --fonts mixed.toml --chars chars.txt --format $form --scale 2 \
      --page-size 128x128 --out paged-$form -q
  done
  case $mode in
    godot) sets=(text/mixed.fnt text/mixed_1.5x.fnt paged-text/mixed.fnt xml/mixed.fnt) ;;
    pixi) sets=(text/mixed.fnt text/mixed_1.5x.fnt xml/mixed.fnt xml/mixed_1.5x.fnt paged-text/mixed.fnt
                paged-xml/mixed.fnt) ;;
    phaser) sets=(xml/mixed.fnt xml/mixed_1.5x.fnt paged-xml/mixed.fnt) ;;
    *) fail "unknown mode $mode" ;;
  esac
  # HarfBuzz's width of the line at each set's scale: the Latin face at 18 px, the CJK one at 20, times the scale.
  for i in "${!sets[@]}"; do
    case ${sets[$i]} in
      *_1.5x.fnt) scale=1.5 ;;
      paged-*) scale=2 ;;
      *) scale=1 ;;
    esac
    px() { python3 -c "print($1 * $scale)"; }
    sets[$i]="${sets[$i]}=$("$hb" "$latin" "$(px 18)" "$cjk" 0 "$(px 20)" "$line")"
  done
fi
python3 "$here/engine_cases.py" . "$line" cases.json "${sets[@]}"
# The engines read the pages as written: indexed, one byte a pixel, with a tRNS chunk.
indexed_pages() {
  local png
  for png in "$@"; do
    [ "$(od -An -tu1 -j25 -N1 "$png" | tr -d ' ')" = 3 ] || fail "$png is not an indexed PNG"
    grep -q tRNS "$png" || fail "$png has no tRNS chunk"
  done
}
for set in "${sets[@]}"; do fnt=${set%%=*}; indexed_pages "${fnt%.fnt}"_*.png; done  # a set may carry "=WIDTH"
paged=$(python3 -c 'import json,sys; print(sum(len(c["pages"]) for c in json.load(open("cases.json")) if len(c["pages"]) > 1))')

if [ "$mode" = godot ]; then
  # The project is copied, as Godot writes its logs and caches into the project folder.
  cp -r "$here/godot" godot
  output=$(CASES_ROOT="$scratch" timeout 120 xvfb-run -a godot3 --path godot -s check.gd 2>&1) ||
    fail "godot3 exited with $?: $output"
  want_widths=3 want_pages=$paged want_unread=1 want_hb=3 want_braces=6
else
  # The engine's page in headless Chromium, served from here; it posts its lines to /result.
  ln -s "$modules" node_modules
  cp "$here/engine_page.html" "$here/engine_check.js" .
  node "$here/serve.js" . > port.txt &
  server=$!
  trap 'kill $server 2>/dev/null || true; [ -n "${browser:-}" ] && kill $browser 2>/dev/null || true' EXIT
  for _ in $(seq 1 300); do [ -s port.txt ] && break; sleep 0.1; done
  [ -s port.txt ] || fail "the page server did not start"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  engine=pixi
  [ "$mode" = phaser ] && engine=phaser
  timeout 120 chromium --headless --disable-gpu --use-angle=swiftshader --enable-unsafe-swiftshader --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$scratch/profile" \
    "${sandbox[@]}" --enable-logging=stderr --v=0 \
    "http://127.0.0.1:$(cat port.txt)/engine_page.html?engine=$engine" > chromium.log 2>&1 &
  browser=$!
  for _ in $(seq 1 1200); do [ -f result.txt ] && break; kill -0 $browser 2>/dev/null || break; sleep 0.1; done
  [ -f result.txt ] || fail "the page posted no result: $(grep -i 'CONSOLE\|error' chromium.log | tail -5)"
  output=$(cat result.txt)
  want_widths=${#sets[@]} want_pages=$paged want_unread=0
  # PixiJS draws the braces of every set; Phaser of a set on one page (it draws every glyph from page 0).
  want_hb=${#sets[@]} want_braces=$((2 * ${#sets[@]}))
  [ "$mode" = phaser ] && want_braces=4
  [ "$mode" = builtin ] && want_hb=0 want_braces=0
fi
echo "$output" | grep -E '^(ok|FAIL) ' || true
grep -q '^FAIL' <<<"$output" && fail "$mode checks failed"
widths=$(grep -c '^ok width' <<<"$output" || true)
hbs=$(grep -c '^ok harfbuzz width' <<<"$output" || true)
braces=$(grep -c '^ok brace' <<<"$output" || true)
pages=$(grep -c '^ok page' <<<"$output" || true)
unread=$(grep -c '^ok unread' <<<"$output" || true)
[ "$widths" -eq "$want_widths" ] || fail "$widths width checks passed, expected $want_widths"
[ "$pages" -eq "$want_pages" ] || fail "$pages page checks passed, expected $want_pages"
[ "$unread" -eq "$want_unread" ] || fail "$unread unread checks passed, expected $want_unread"
[ "$hbs" -eq "$want_hb" ] || fail "$hbs HarfBuzz width checks passed, expected $want_hb"
[ "$braces" -eq "$want_braces" ] || fail "$braces brace checks passed, expected $want_braces"
if [ "$mode" != builtin ]; then
  grep -q '^ok width [a-z-]*/mixed.fnt .*, [1-9][0-9]* kerned pairs' <<<"$output" || fail "no kerned pair in the line"
fi
echo "$mode: $((widths + pages + unread + hbs + braces)) passed, 0 failed"
