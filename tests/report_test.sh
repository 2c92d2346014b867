#!/usr/bin/env bash
# glyphmint report of a whole eleven-font run, opened in headless Chromium: the
# page loads without console messages, shows all eleven fonts and every image.
# A control page with a planted console error shows that such messages are seen.
#   report_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

"$tool" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$scratch/fonts" --scale 1.5 \
  --quiet || fail "generate returned $?"
"$tool" report "$scratch/fonts" --chars "$inputs/chars.txt" -o "$scratch/report.html" > /dev/null \
  || fail "report returned $?"

# open PAGE: the DOM after load on stdout, Chromium's log (console messages included) in $scratch/chromium.log
open_page() {
  local profile
  profile=$(mktemp -d "$scratch/profile-XXXXXX")
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
    --enable-logging=stderr --v=0 --virtual-time-budget=10000 --window-size=800,600 --dump-dom "file://$1" \
    2> "$scratch/chromium.log"
}

printf '<!DOCTYPE html><html><body><script>console.error("planted");</script></body></html>\n' > "$scratch/control.html"
open_page "$scratch/control.html" > /dev/null || fail "chromium could not open the control page"
grep -q 'CONSOLE.*"planted"' "$scratch/chromium.log" || fail "console messages are not visible: $(tail -5 "$scratch/chromium.log")"

open_page "$scratch/report.html" > "$scratch/dom.html" || fail "chromium could not open the report"
if grep 'CONSOLE' "$scratch/chromium.log"; then fail "the report logged console messages"; fi
[ "$(grep -c '<section class="font"' "$scratch/dom.html")" -eq 11 ] || fail "not eleven fonts in the report"
for name in insignia15LTaa insignia21LTaa insignia25LTaa orbitron12condensed orbitron20aa orbitron20aabold \
            orbitron24aa orbitron24aabold victor10 victor14 victor16; do
  grep -q "<h2>$name</h2>" "$scratch/dom.html" || fail "$name missing from the report"
done
# Per font: a line at each scale, and every page of both sets.
grep -q 'id="loaded">44 of 44 images shown<' "$scratch/dom.html" || fail "images: $(grep -o 'id="loaded">[^<]*' "$scratch/dom.html")"
grep -q '2 characters of the list no source had: .*U+2015.*U+30FB' "$scratch/dom.html" || fail "missing characters not listed"

# overflow REPORT: the report with a script that counts, after load, the elements of each font's card
# that reach past the card's right edge (in an 800-pixel window); the count on stdout.
overflow() {
  sed 's|</body>|<script>window.addEventListener("load",function(){var n=0;document.querySelectorAll("section.font").forEach(function(s){var r=s.getBoundingClientRect().right;s.querySelectorAll("*").forEach(function(e){if(e.getBoundingClientRect().right>r+0.5)n++;});if(s.scrollWidth>s.clientWidth)n++;});var p=document.createElement("p");p.id="overflow";p.textContent=n;document.body.appendChild(p);});</script></body>|' \
    "$1" > "$1.check.html"
  open_page "$1.check.html" | grep -o '<p id="overflow">[0-9]*</p>' | grep -o '[0-9]*'
}
count=$(overflow "$scratch/report.html")
[ "$count" = 0 ] || fail "elements overflow their cards in the report of the eleven fonts: ${count:-no count}"

# A distance-field font at scales 1 and 2 on small pages: the range as each descriptor gives it, and every page of both sets.
cat > "$scratch/field.toml" <<'TOML'
[[font]]
name = "field_font_with_a_rather_long_name_for_its_card"
size = 24
line_height = 28
base = 22

[font.latin]
file = "Latin.ttf"
size = 22
render = "sdf"
spread = 4

[font.cjk]
file = "Cjk.ttf"
size = 24
render = "sdf"
spread = 4
TOML
printf '%s\n' 'Fleet 舰队 AVTo 汉字测试 一丁七万丈三上下不与专且世丘丙业丛东丝丞丢两严丧个丫中丰串临丸丹为主丽举' > "$scratch/field.txt"
"$tool" generate --fonts "$scratch/field.toml" --typeface "Latin.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" \
  --typeface "Cjk.ttf=/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf" --chars "$scratch/field.txt" \
  --format xml --scale 1,2 --page-size 128x128 --out "$scratch/field" --quiet || fail "generate of the field font returned $?"
name=field_font_with_a_rather_long_name_for_its_card
grep -q 'distanceRange="8"' "$scratch/field/$name.fnt" && grep -q 'distanceRange="16"' "$scratch/field/${name}_2x.fnt" \
  || fail "the field font's descriptors do not hold the ranges the test expects"
"$tool" report "$scratch/field" -o "$scratch/field.html" > "$scratch/field.out" || fail "report of the field font returned $?"
grep -qx "wrote $scratch/field.html: 2 fonts, [0-9]* KB" "$scratch/field.out" || fail "report's line: $(cat "$scratch/field.out")"
open_page "$scratch/field.html" > "$scratch/field-dom.html" || fail "chromium could not open the field report"
grep -q "distance field (sdf), distanceRange 8 in $name.fnt<" "$scratch/field-dom.html" \
  && grep -q "distance field (sdf), distanceRange 16 in ${name}_2x.fnt<" "$scratch/field-dom.html" \
  || fail "the range is not the descriptors': $(grep -o 'distance field[^<]*' "$scratch/field-dom.html")"
pages=$(ls "$scratch/field" | grep -c '\.png$')
[ "$pages" -gt 2 ] || fail "the field font has too few pages to test with: $(ls "$scratch/field")"
[ "$(grep -c '<p class="label">atlas page ' "$scratch/field-dom.html")" -eq "$pages" ] \
  || fail "not every page of both sets shown: $(grep -o 'atlas page [^<]*' "$scratch/field-dom.html" | tr '\n' ' ') of $pages"
grep -q "id=\"loaded\">$((pages + 2)) of $((pages + 2)) images shown<" "$scratch/field-dom.html" \
  || fail "field images: $(grep -o 'id="loaded">[^<]*' "$scratch/field-dom.html")"
count=$(overflow "$scratch/field.html")
[ "$count" = 0 ] || fail "elements overflow the field font's card: ${count:-no count}"
echo "report: 2 passed, 0 failed"
