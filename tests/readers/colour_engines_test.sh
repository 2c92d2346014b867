#!/usr/bin/env bash
# Colour glyphs in real engines: a text-form set of DejaVu Sans letters, the
# COLR fixture's layered flag (▣, red, blue, green and half-clear amber layers)
# and box (舰), and two Noto Color Emoji (😀 🎉) on RGBA pages, drawn as one
# line in white by the engine:
#   love   LOVE (under xvfb-run): love.graphics.print on a cleared canvas
#   godot  Godot 3 (under xvfb-run): draw_string into a transparent viewport
# The engine reads the page itself and checks, per glyph drawn alone, that the
# opaque pixels it drew are its box's opaque page pixels (their count and the
# sum of each of their colours), and for the whole line that each layer colour
# is drawn as often as the flag's box holds it, red left of blue as the layers
# lie, and the half-clear amber layer blended as straight alpha blends (on the
# cleared target: its colour times its alpha): the glyphs' own colours, in R, G,
# B order and straight alpha, on the grey glyphs' white.
# Usage: colour_engines_test.sh ENGINE GLYPHMINT LATIN.ttf COLR.ttf EMOJI.ttf SCRATCH
set -euo pipefail
engine=$1 gm=$2 latin=$3 colr=$4 emoji=$5 scratch=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/game"
cd "$scratch"

line='Hi ▣ 😀 舰 🎉'
printf '%s\n' "$line" > chars.txt
cat > colour.toml <<'TOML'
[[font]]
name = "colour"
size = 40
placement = "aligned"

[font.latin]
file = "Latin.ttf"
size = 32
range = "U+0020-U+007E"

[font.cjk]
file = "Colr.ttf"
size = 40
supersample = 1  # every layer edge on a pixel boundary: the layers' colours exactly

[[font.fallback]]
file = "Emoji.ttf"
size = 32
TOML
"$gm" generate --typeface "Latin.ttf=$latin" --typeface "Colr.ttf=$colr" --typeface "Emoji.ttf=$emoji" \
  --fonts colour.toml --chars chars.txt --format text --out game -q 2>/dev/null
page=game/colour_0.png
[ "$(od -An -tu1 -j25 -N1 "$page" | tr -d ' ')" = 6 ] || fail "$page is not an RGBA PNG"
grep -q 'alphaChnl=0 redChnl=0 greenChnl=0 blueChnl=0' game/colour.fnt || fail "the descriptor does not say every channel holds the glyph"

# Each glyph of the line: its character and its box on the page.
python3 - "$line" game/colour.fnt > game/boxes.txt <<'PY'
import re, sys
line, fnt = sys.argv[1], sys.argv[2]
boxes = {}
for row in open(fnt, encoding="utf-8"):
    if row.startswith("char "):
        f = dict(re.findall(r"(\w+)=(-?\d+)", row))
        boxes[int(f["id"])] = (f["x"], f["y"], f["width"], f["height"])
for ch in dict.fromkeys(line.replace(" ", "")):
    x, y, w, h = boxes[ord(ch)]
    print(ch, x, y, w, h)
PY
# The flag's box: the layers' colours are counted there.
read -r _ fx fy fw fh < <(grep '^▣ ' game/boxes.txt)

case $engine in
  love)
    {
      echo "return {line = \"$line\", page = \"colour_0.png\", fnt = \"colour.fnt\","
      echo "  flag = {$fx, $fy, $fw, $fh}, glyphs = {"
      while read -r ch x y w h; do echo "    {\"$ch\", $x, $y, $w, $h},"; done < game/boxes.txt
      echo "}}"
    } > game/cases.lua
    cat > game/conf.lua <<'EOF2'
function love.conf(t)
  t.window.width, t.window.height = 64, 64
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
EOF2
    cat > game/main.lua <<'EOF2'
-- One "ok"/"FAIL" line per check.
local cases = require("cases")
local layers = {{"red", 255, 0, 0}, {"blue", 0, 0, 255}, {"green", 0, 128, 0}}
local function near(a, b) return math.abs(a - b) <= 1 end

local function byte(v) return math.floor(v * 255 + 0.5) end

-- Opaque pixels of the rectangle: their count, the sums of their red, green and blue,
-- how many are each layer colour and the sum of their columns; and the pixels
-- of the amber layer (255, 192, 0) at alpha 128 as the page holds it (`blended`
-- false) or as drawn on a cleared target (128, 96, 0, 128).
local function opaque(data, x0, y0, w, h, blended)
  local n, r, g, b, named, xs, amber = 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 0
  local ar, ag = blended and 128 or 255, blended and 96 or 192
  for y = y0, y0 + h - 1 do
    for x = x0, x0 + w - 1 do
      local pr, pg, pb, pa = data:getPixel(x, y)
      pr, pg, pb, pa = byte(pr), byte(pg), byte(pb), byte(pa)
      if near(pa, 128) and near(pr, ar) and near(pg, ag) and pb <= 1 then amber = amber + 1 end
      if pa == 255 then
        n, r, g, b = n + 1, r + pr, g + pg, b + pb
        for i, l in ipairs(layers) do
          if pr == l[2] and pg == l[3] and pb == l[4] then named[i], xs[i] = named[i] + 1, xs[i] + x end
        end
      end
    end
  end
  return {n = n, r = r, g = g, b = b, named = named, xs = xs, amber = amber}
end

local function draw(font, text)
  local w, h = font:getWidth(text) + 32, font:getHeight() + 32
  local canvas = love.graphics.newCanvas(w, h)
  love.graphics.setCanvas(canvas)
  love.graphics.clear(0, 0, 0, 0)
  love.graphics.setFont(font)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.print(text, 16, 16)
  love.graphics.setCanvas()
  local data = canvas:newImageData()
  return opaque(data, 0, 0, w, h, true)
end

function love.load()
  local font = love.graphics.newFont(cases.fnt)
  font:setFilter("nearest", "nearest")
  local page = love.image.newImageData(cases.page)
  for _, c in ipairs(cases.glyphs) do
    local own = opaque(page, c[2], c[3], c[4], c[5])
    local drawn = draw(font, c[1])
    local same = drawn.n == own.n and drawn.r == own.r and drawn.g == own.g and drawn.b == own.b
    print(((same and own.n > 0) and "ok" or "FAIL") .. " glyph " .. c[1] .. ": " .. drawn.n .. " opaque pixels drawn, " ..
          "colour sums " .. drawn.r .. "/" .. drawn.g .. "/" .. drawn.b .. " (its box: " .. own.n .. ", " ..
          own.r .. "/" .. own.g .. "/" .. own.b .. ")")
  end
  local flag = opaque(page, cases.flag[1], cases.flag[2], cases.flag[3], cases.flag[4])
  local drawn = draw(font, cases.line)
  for i, l in ipairs(layers) do
    local ok = drawn.named[i] == flag.named[i] and flag.named[i] > 0
    print((ok and "ok" or "FAIL") .. " layer " .. l[1] .. ": " .. drawn.named[i] .. " pixels drawn in the line (the flag's box: " ..
          flag.named[i] .. ")")
  end
  local left = drawn.named[1] > 0 and drawn.named[2] > 0 and drawn.xs[1] / drawn.named[1] < drawn.xs[2] / drawn.named[2]
  print((left and "ok" or "FAIL") .. " layer red drawn left of blue")
  local amber = drawn.amber == flag.amber and flag.amber > 0
  print((amber and "ok" or "FAIL") .. " layer amber: " .. drawn.amber .. " pixels blended as straight alpha (the flag's box: " ..
        flag.amber .. ")")
  love.event.quit(0)
end
EOF2
    output=$(cd game && timeout 120 xvfb-run -a love . 2>/dev/null) || fail "love exited with $?: $output"
    ;;
  godot)
    {
      printf '{"root": "%s", "line": "%s", "page": "colour_0.png", "fnt": "colour.fnt", "flag": [%s, %s, %s, %s], "glyphs": [' \
        "$scratch/game" "$line" "$fx" "$fy" "$fw" "$fh"
      sep=
      while read -r ch x y w h; do printf '%s["%s", %s, %s, %s, %s]' "$sep" "$ch" "$x" "$y" "$w" "$h"; sep=,; done < game/boxes.txt
      echo ']}'
    } > game/cases.json
    cp -r "$here/godot" godot
    output=$(CASES=$scratch/game/cases.json timeout 120 xvfb-run -a godot3 --path godot -s colour_check.gd 2>&1) ||
      fail "godot3 exited with $?: $output"
    ;;
  *) fail "unknown engine $engine" ;;
esac
echo "$output" | grep -E '^(ok|FAIL) ' || true
grep -q '^FAIL' <<<"$output" && fail "$engine checks failed"
glyphs=$(wc -l < game/boxes.txt)
oks=$(grep -c '^ok ' <<<"$output" || true)
[ "$oks" -eq $((glyphs + 5)) ] || fail "$oks checks passed, expected $((glyphs + 5))"
echo "$engine: $oks passed, 0 failed"
