#!/usr/bin/env bash
# An outlined, shadowed font drawn by real engines: LOVE (under xvfb-run) and
# Godot 3 (under xvfb-run) draw "I" of DejaVu Sans at 64 px, filled green,
# outlined red 2 px wide, shadowed blue 3 px right and 4 px down, at set scales
# 1 and 2, and read their own pixels back. Drawn, the fill covers what the
# same font without effects inks (the shadow lies beneath it), the outline
# lies on both sides of the fill, and the shadow's right and bottom edges lie
# the offset beyond the outline's, each times the set's scale.
# Usage: effects_engines_test.sh MODE GLYPHMINT LATIN.ttf SCRATCH   (MODE: love or godot)
set -euo pipefail
mode=$1 gm=$2 latin=$3 scratch=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

font() {  # NAME, then the font's effect keys
  local name=$1
  shift
  printf '[[font]]\nname = "%s"\nsize = 64\n%s\n[font.latin]\nfile = "Latin.ttf"\nsize = 64\n\n[font.cjk]\nfile = "Latin.ttf"\nsize = 64\n\n' \
    "$name" "$(printf '%s\n' "$@")"
}
{
  font plain
  font fx 'fill_color = "#00ff00"' 'outline_width = 2' 'outline_color = "#ff0000"' 'shadow_x = 3' 'shadow_y = 4' \
    'shadow_color = "#0000ff"'
} > fonts.toml
"$gm" generate --fonts fonts.toml --typeface "Latin.ttf=$latin" --chars ascii --format text --scale 1,2 --out sets -q
grep -q ' outline=4$' sets/fx_2x.fnt || fail "fx_2x.fnt does not say outline=4: $(head -1 sets/fx_2x.fnt)"
grep -q 'alphaChnl=2 redChnl=2 greenChnl=2 blueChnl=2' sets/fx.fnt || fail "fx.fnt's channels: $(sed -n 2p sets/fx.fnt)"
# Colour pages are RGBA PNGs (colour type 6).
[ "$(od -An -tu1 -j25 -N1 sets/fx_0.png | tr -d ' ')" = 6 ] || fail "fx_0.png is not an RGBA PNG"

# One line per set drawn: "NAME ink=N green=N red=N blue=N" and the bounding
# boxes "greenbox=x0,y0,x1,y1 redbox=... bluebox=..." (x1, y1 past the last pixel), and
# the red pixels just left and right of the green run of the green box's middle row.
if [ "$mode" = love ]; then
  mkdir game
  cp sets/* game/
  cat > game/conf.lua <<'LUA'
function love.conf(t)
  t.window.width, t.window.height = 64, 64
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
LUA
  cat > game/main.lua <<'LUA'
local function classify(r, g, b, a)
  if a < 0.8 then return nil end
  if g > 0.8 and r < 0.25 and b < 0.25 then return "green" end
  if r > 0.8 and g < 0.25 and b < 0.25 then return "red" end
  if b > 0.8 and r < 0.25 and g < 0.25 then return "blue" end
  return nil
end
function love.load()
  for _, name in ipairs({"plain", "plain_2x", "fx", "fx_2x"}) do
    local font = love.graphics.newFont(name .. ".fnt")
    local w, h = font:getWidth("I") + 64, font:getHeight() + 64
    local canvas = love.graphics.newCanvas(w, h)
    love.graphics.setCanvas(canvas)
    love.graphics.clear(0, 0, 0, 0)
    love.graphics.setFont(font)
    love.graphics.setColor(1, 1, 1, 1)
    love.graphics.print("I", 32, 32)
    love.graphics.setCanvas()
    local data = canvas:newImageData()
    local count = {ink = 0, green = 0, red = 0, blue = 0}
    local box = {}
    for y = 0, h - 1 do
      for x = 0, w - 1 do
        local r, g, b, a = data:getPixel(x, y)
        if a >= 0.5 then count.ink = count.ink + 1 end
        local k = classify(r, g, b, a)
        if k then
          count[k] = count[k] + 1
          local bb = box[k] or {x, y, x + 1, y + 1}
          box[k] = {math.min(bb[1], x), math.min(bb[2], y), math.max(bb[3], x + 1), math.max(bb[4], y + 1)}
        end
      end
    end
    local line = string.format("%s ink=%d green=%d red=%d blue=%d", name, count.ink, count.green, count.red, count.blue)
    for _, k in ipairs({"green", "red", "blue"}) do
      local bb = box[k] or {0, 0, 0, 0}
      line = line .. string.format(" %sbox=%d,%d,%d,%d", k, bb[1], bb[2], bb[3], bb[4])
    end
    if box.green then
      local gb = box.green
      local y = math.floor((gb[2] + gb[4]) / 2)
      local function kindAt(x) if x < 0 or x >= w then return "none" end return classify(data:getPixel(x, y)) or "none" end
      line = line .. string.format(" sides=%s,%s", kindAt(gb[1] - 1), kindAt(gb[3]))
    end
    print(line)
  end
  love.event.quit(0)
end
LUA
  output=$(cd game && timeout 120 xvfb-run -a love . 2>/dev/null) || fail "love exited with $?: $output"
else
  cp -r "$here/godot" godot
  output=$(SETS="$scratch/sets" timeout 120 xvfb-run -a godot3 --path godot -s effects.gd 2>&1) ||
    fail "godot3 exited with $?: $output"
  output=$(grep -E '^(plain|fx)' <<<"$output" || true)
fi
echo "$output"
python3 - "$output" <<'PY'
import re, sys
sets = {}
for line in sys.argv[1].splitlines():
    name, rest = line.split(" ", 1)
    fields = dict(kv.split("=") for kv in rest.split())
    sets[name] = fields
def box(f, k):
    return [int(v) for v in f[k].split(",")]
failed = []
for scale, suffix in ((1, ""), (2, "_2x")):
    plain, fx = sets.get("plain" + suffix), sets.get("fx" + suffix)
    if plain is None or fx is None:
        failed.append(f"scale {scale}: not drawn")
        continue
    ink, green, red, blue = int(plain["ink"]), int(fx["green"]), int(fx["red"]), int(fx["blue"])
    ok = ink > 100 * scale * scale and red > 0 and blue > 0
    # The fill drawn whole, over the shadow: within a tenth of the plain font's ink.
    ok = ok and abs(green - ink) <= 0.1 * ink
    g, r, b = box(fx, "greenbox"), box(fx, "redbox"), box(fx, "bluebox")
    # The outline on every side of the fill, 2 px x scale wide (within a pixel).
    for i, sign in ((0, -1), (1, -1), (2, 1), (3, 1)):
        ok = ok and abs((r[i] - g[i]) * sign - 2 * scale) <= 1
    ok = ok and fx.get("sides") == "red,red"
    # The shadow's right and bottom edges the offset beyond the outline's.
    ok = ok and abs((b[2] - r[2]) - 3 * scale) <= 1 and abs((b[3] - r[3]) - 4 * scale) <= 1
    print(("ok" if ok else "FAIL") + f" scale {scale}: fill {green} px of the plain font's {ink}, "
          f"outline {r} around fill {g}, shadow {b}")
    if not ok:
        failed.append(f"scale {scale}")
sys.exit(1 if failed else 0)
PY
echo "ok: $mode draws the outline around the fill and the shadow at its offset"
