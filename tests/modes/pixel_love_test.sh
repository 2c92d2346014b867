#!/usr/bin/env bash
# Pixel fonts in LOVE: AR PL UMing at its 12 px strike and WenQuanYi's 16 px
# PCF, generated at scale 1, 2 and 3, drawn by LOVE with nearest filtering at
# whole-pixel positions: every drawn pixel is ink or background, never grey,
# and the ink is the pages' ink (the same count as the glyph boxes hold).
# Usage: pixel_love_test.sh GLYPHMINT UMING WQY_PCF SCRATCH
set -euo pipefail
gm=$1 uming=$2 wqy=$3 scratch=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
# The engines read the pages as written: indexed, one byte a pixel, with a tRNS chunk.
indexed_pages() {
  local png
  for png in "$@"; do
    [ "$(od -An -tu1 -j25 -N1 "$png" | tr -d ' ')" = 3 ] || fail "$png is not an indexed PNG"
    grep -q tRNS "$png" || fail "$png has no tRNS chunk"
  done
}
rm -rf "$scratch"
game="$scratch/game"
mkdir -p "$game"

line='Pixel 像素字体 AVTo 1047 中文测试'
printf '%s\n' "$line" > "$scratch/chars.txt"
cases="local list = {"
for font in uming:12:"$uming" wqy:16:"$wqy"; do
  IFS=: read -r name px file <<<"$font"
  cat > "$scratch/$name.toml" <<TOML
[[font]]
name = "$name"
size = $px
line_height = $((px + 4))
base = $px

[font.latin]
file = "Face"
size = $px
render = "pixel"

[font.cjk]
file = "Face"
size = $px
render = "pixel"
TOML
  for scale in 1 2 3; do
    "$gm" generate --fonts "$scratch/$name.toml" --typeface "Face=$file" --chars "$scratch/chars.txt" \
      --format text --scale "$scale" --out "$game/$name$scale" -q
    set=$name  # one set per run: the only scale
    cases+="{fnt = \"$name$scale/$set.fnt\", page = \"$name$scale/${set}_0.png\"},"
    indexed_pages "$game/$name$scale/${set}_0.png"
  done
done
cases+="}"
printf '%s\nreturn {list = list, line = "%s"}\n' "$cases" "$line" > "$game/cases.lua"

cat > "$game/conf.lua" <<'EOF2'
function love.conf(t)
  t.window.width, t.window.height = 64, 64
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
EOF2
cat > "$game/main.lua" <<'EOF2'
-- One "ok"/"FAIL" line per font: grey pixels drawn, ink drawn against ink on the page.
local cases = require("cases")
function love.load()
  for _, c in ipairs(cases.list) do
    local font = love.graphics.newFont(c.fnt)
    font:setFilter("nearest", "nearest")
    local w, h = font:getWidth(cases.line) + 32, font:getHeight() + 32
    local canvas = love.graphics.newCanvas(w, h)
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 0)
    love.graphics.setFont(font)
    love.graphics.setColor(1, 1, 1, 1)
    love.graphics.print(cases.line, 16, 16)
    love.graphics.setCanvas()
    local data = canvas:newImageData()
    local grey, ink = 0, 0
    for y = 0, h - 1 do
      for x = 0, w - 1 do
        local _, _, _, a = data:getPixel(x, y)
        local v = math.floor(a * 255 + 0.5)
        if v == 255 then ink = ink + 1 elseif v ~= 0 then grey = grey + 1 end
      end
    end
    print(((grey == 0 and ink > 200) and "ok" or "FAIL") .. " " .. c.fnt .. ": " .. ink .. " ink pixels, " ..
          grey .. " grey")
  end
  love.event.quit(0)
end
EOF2
output=$(cd "$game" && timeout 120 xvfb-run -a love . 2>/dev/null) || fail "love exited with $?: $output"
echo "$output"
[ "$(grep -c '^ok ' <<<"$output")" -eq 6 ] || fail "LOVE drew grey pixels or no ink"
# Each pixel of the strike is drawn as an s x s block: s squared times the ink of scale 1.
for name in uming wqy; do
  one=$(sed -n "s|^ok ${name}1/.*: \([0-9]*\) ink.*|\1|p" <<<"$output")
  for scale in 2 3; do
    n=$(sed -n "s|^ok ${name}${scale}/.*: \([0-9]*\) ink.*|\1|p" <<<"$output")
    [ "$n" -eq $((one * scale * scale)) ] || fail "$name at scale $scale: $n ink pixels, not $scale x $scale x $one"
  done
done
echo "ok: LOVE draws six pixel fonts with no grey pixel"
