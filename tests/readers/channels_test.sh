#!/usr/bin/env bash
# The channels of a page, read back outside the library:
#   - a GB2312 set (DejaVu Sans and AR PL SungtiL) on 512x512 pages: packed has a
#     quarter of the rgba set's pages (rounded up) and uses all four channels;
#   - channels_reader.js, a reader of its own written from the BMFont channel
#     rules, cuts every glyph of the packed set (text, XML, binary and JSON) and
#     of the alpha set out of the channel its chnl names, and each must be the
#     rgba set's glyph, pixel for pixel;
#   - the tool's preview draws the three alike;
#   - LOVE (under a virtual X server) draws the rgba and the alpha set: it reads a
#     grey page as opaque luminance, so the alpha set's text comes out as its
#     coverage in the colour over opaque boxes (what the engine table says; a box's
#     edge pixel may be drawn part-covered, so 99 in 100 pixels); it reads no
#     chnl: a packed set whose glyphs are all in the red layer draws nothing;
#   - Godot 3 (under a virtual X server) reads grey as luminance too: the alpha
#     set's boxes come out opaque; it reads no chnl: a packed set whose glyphs
#     are all in the red layer draws nothing (alpha 0 there);
#   - PixiJS 8 in headless Chromium alike: opaque boxes for the alpha set, nothing
#     of the red packed set;
#   - the game's format refuses alpha and packed, naming the font or the option.
# Usage: channels_test.sh GLYPHMINT LATIN.ttf CJK.ttf SCRATCH NODE_MODULES
set -euo pipefail
gm=$1 latin=$2 cjk=$3 scratch=$4 modules=$5
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

cat > font.toml <<'TOML'
[[font]]
name = "f"
size = 24

[font.latin]
file = "Latin.ttf"
size = 22

[font.cjk]
file = "Cjk.ttf"
size = 24
TOML
typefaces=(--typeface "Latin.ttf=$latin" --typeface "Cjk.ttf=$cjk")
run() { "$gm" generate "${typefaces[@]}" --fonts font.toml -q "$@"; }

# The large set: the page counts and every channel used.
run --chars gb2312 --page-size 512x512 --out big-rgba
run --chars gb2312 --page-size 512x512 --channels packed --out big-packed
rgba_pages=$(ls big-rgba/f_*.png | wc -l)
packed_pages=$(ls big-packed/f_*.png | wc -l)
[ "$rgba_pages" -ge 8 ] || fail "the rgba set has $rgba_pages pages: too few to show a quarter"
[ "$packed_pages" -eq $(((rgba_pages + 3) / 4)) ] ||
  fail "packed: $packed_pages pages for the rgba set's $rgba_pages, not a quarter rounded up"
out=$(node "$here/channels_reader.js" big-rgba/f.fnt big-packed/f.fnt)
echo "$out"
grep -q "packed=1, chnl 1,2,4,8$" <<<"$out" || fail "the packed set does not use all four channels"
for png in big-packed/f_*.png; do
  [ "$(od -An -tu1 -j25 -N1 "$png" | tr -d ' ')" = 6 ] || fail "$png is not an RGBA PNG"
done

# Every form of a smaller set against its rgba text set, and the alpha set.
printf '%s\n' 'AVATAR {Tokyo}, We 1047 汉字测试排版 中文字体' > chars.txt
run --chars chars.txt --page-size 64x64 --out rgba
run --chars chars.txt --page-size 64x64 --channels alpha --out alpha
[ "$(od -An -tu1 -j25 -N1 alpha/f_0.png | tr -d ' ')" = 0 ] || fail "alpha/f_0.png is not a grey PNG"
sets=(alpha/f.fnt)
for form in text xml binary json; do
  run --chars chars.txt --page-size 64x64 --channels packed --format $form --out packed-$form
  sets+=(packed-$form/f.$([ $form = json ] && echo json || echo fnt))
done
node "$here/channels_reader.js" rgba/f.fnt "${sets[@]}"
for form in text xml binary json; do
  [ "$(ls packed-$form/f_*.png | wc -l)" -lt "$(ls rgba/f_*.png | wc -l)" ] || fail "packed $form: no fewer pages"
done

# The tool reads them alike.
line='AVATAR 汉字测试 Tokyo'
for set in rgba alpha packed-text packed-binary; do
  "$gm" preview $set/f.fnt --text "$line" -o $set.png > /dev/null
done
for set in alpha packed-text packed-binary; do cmp -s rgba.png $set.png || fail "preview draws $set unlike rgba"; done
"$gm" inspect packed-text/f.fnt | grep -q 'packed, a glyph set in each of R, G, B, A' || fail "inspect: not packed"

# Sets of one page each for the engines, the packed set's glyphs all in its first layer (red).
mkdir engine-sets
printf '%s\n' 'AVATAR Tokyo' > engine-sets/line.txt
for ch in rgba alpha packed; do run --chars engine-sets/line.txt --channels $ch --out engine-sets/$ch; done
[ "$(ls engine-sets/packed/f_*.png | wc -l)" -eq 1 ] && ! grep -q ' chnl=[^4]' engine-sets/packed/f.fnt ||
  fail "the packed set for the engines is not one page of red glyphs"

# LOVE: the rgba set drawn as coverage in alpha, the alpha set as opaque boxes whose colour is that coverage;
# the red packed set draws nothing (LOVE reads no chnl).
mkdir love
cp -r rgba alpha love/
cp -r engine-sets/packed love/red
cat > love/conf.lua <<'EOF2'
function love.conf(t)
  t.window.width, t.window.height = 64, 64
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
EOF2
cat > love/main.lua <<EOF2
local line = "$line"
local function draw(fnt)
  local font = love.graphics.newFont(fnt)
  local w, h = font:getWidth(line) + 32, font:getHeight() + 32
  local canvas = love.graphics.newCanvas(w, h)
  love.graphics.setCanvas(canvas)
  love.graphics.clear(0, 0, 0, 0)
  love.graphics.setFont(font)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.print(line, 16, 16)
  love.graphics.setCanvas()
  return canvas:newImageData(), w, h
end
function love.load()
  local a, w, h = draw("rgba/f.fnt")
  local b = draw("alpha/f.fnt")
  local ink, colour, opaque, boxes = 0, 0, 0, 0
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      local _, _, _, a1 = a:getPixel(x, y)
      local r2, _, _, a2 = b:getPixel(x, y)
      if a1 > 0 then ink = ink + 1 end
      -- Where the alpha set drew, its colour is the rgba set's coverage.
      if a2 > 0 then
        boxes = boxes + 1
        if a2 > 0.99 then opaque = opaque + 1 end
        if math.abs(r2 - a1) <= 2 / 255 then colour = colour + 1 end
      elseif a1 > 0 then
        colour = colour - 1000000
      end
    end
  end
  local red, rw, rh = draw("red/f.fnt")
  local redInk = 0
  for y = 0, rh - 1 do
    for x = 0, rw - 1 do
      local _, _, _, a3 = red:getPixel(x, y)
      if a3 > 0 then redInk = redInk + 1 end
    end
  end
  print(string.format("ink %d boxes %d opaque %d colour %d red %d", ink, boxes, opaque, colour, redInk))
  love.event.quit()
end
EOF2
output=$(cd love && timeout 120 xvfb-run -a love . 2>&1) || fail "love exited with $?: $output"
read -r ink boxes opaque colour red < <(sed -n 's/^ink \([0-9]*\) boxes \([0-9]*\) opaque \([0-9]*\) colour \(-*[0-9]*\) red \([0-9]*\)$/\1 \2 \3 \4 \5/p' <<<"$output")
[ -n "${ink:-}" ] || fail "love printed no counts: $output"
[ "$ink" -gt 500 ] || fail "love drew $ink ink pixels of the rgba set"
# Nearly every pixel: a box's edge pixel may be drawn part-covered.
[ "$boxes" -gt "$ink" ] && [ $((100 * opaque)) -ge $((99 * boxes)) ] ||
  fail "love drew the alpha set's boxes not opaque: $output"
[ $((100 * colour)) -ge $((99 * boxes)) ] || fail "love: the alpha set's colour is not the rgba set's coverage: $output"
[ "$red" -eq 0 ] || fail "love drew the red layer of a packed set: it reads chnl now? $output"
echo "love: $output"

# Godot 3: the sets of one page each.
cp -r "$here/godot" godot
output=$(CASES_ROOT="$scratch/engine-sets" timeout 120 xvfb-run -a godot3 --path godot -s channels.gd 2>&1) ||
  fail "godot3 exited with $?: $output"
counts() { sed -n "s/^set $1 alpha \([0-9]*\) colour \([0-9]*\) drawn \([0-9]*\) opaque \([0-9]*\)$/\1 \2 \3 \4/p" <<<"$output"; }
read -r rgba_alpha _ rgba_drawn _ < <(counts rgba)
read -r _ _ alpha_drawn alpha_opaque < <(counts alpha)
read -r packed_alpha _ packed_drawn _ < <(counts packed)
[ -n "${rgba_alpha:-}" ] && [ -n "${alpha_drawn:-}" ] && [ -n "${packed_alpha:-}" ] || fail "godot printed no counts: $output"
[ "$rgba_alpha" -gt 0 ] || fail "godot drew nothing of the rgba set: $output"
[ "$alpha_drawn" -gt "$rgba_drawn" ] && [ "$alpha_opaque" -eq "$alpha_drawn" ] ||
  fail "godot drew the alpha set's boxes not opaque: $output"
[ "$packed_drawn" -eq 0 ] || fail "godot drew the red layer of a packed set: it reads chnl now? $output"
echo "godot: $(grep '^set' <<<"$output" | tr '\n' ';')"

# PixiJS 8 in headless Chromium, served from the sets' folder; the page posts its lines to /result.
ln -s "$modules" engine-sets/node_modules
cp "$here/channels_pixi.html" engine-sets/
node "$here/serve.js" engine-sets > port.txt &
server=$!
trap 'kill $server 2>/dev/null || true; [ -n "${browser:-}" ] && kill $browser 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do [ -s port.txt ] && break; sleep 0.1; done
[ -s port.txt ] || fail "the page server did not start"
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
timeout 120 chromium --headless --disable-gpu --use-angle=swiftshader --enable-unsafe-swiftshader --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$scratch/profile" \
  "${sandbox[@]}" "http://127.0.0.1:$(cat port.txt)/channels_pixi.html" > chromium.log 2>&1 &
browser=$!
for _ in $(seq 1 1200); do [ -f engine-sets/result.txt ] && break; kill -0 $browser 2>/dev/null || break; sleep 0.1; done
[ -f engine-sets/result.txt ] || fail "the PixiJS page posted no result: $(tail -5 chromium.log)"
output=$(cat engine-sets/result.txt)
counts() { sed -n "s/^set $1 alpha \([0-9]*\) drawn \([0-9]*\) opaque \([0-9]*\)$/\1 \2 \3/p" <<<"$output"; }
read -r rgba_alpha rgba_drawn _ < <(counts rgba)
read -r _ alpha_drawn alpha_opaque < <(counts alpha)
read -r packed_alpha packed_drawn _ < <(counts packed)
[ -n "${rgba_alpha:-}" ] && [ -n "${alpha_drawn:-}" ] && [ -n "${packed_alpha:-}" ] || fail "pixi posted no counts: $output"
[ "$rgba_alpha" -gt 0 ] || fail "pixi drew nothing of the rgba set: $output"
[ "$alpha_drawn" -gt "$rgba_drawn" ] && [ "$alpha_opaque" -eq "$alpha_drawn" ] ||
  fail "pixi drew the alpha set's boxes not opaque: $output"
[ "$packed_drawn" -eq 0 ] || fail "pixi drew the red layer of a packed set: it reads chnl now? $output"
echo "pixi: $(tr '\n' ';' <<<"$output")"

# The game's format: only its own pages.
status=0
err=$("$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttf=$cjk" --fonts font.toml --chars chars.txt \
  --format game --channels packed --out game 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "--format game --channels packed: status $status"
grep -q -- "--channels packed: the game's sets have only their own pages" <<<"$err" || fail "wording: $err"
sed '0,/^size = 24$/s//size = 24\nchannels = "alpha"/' font.toml > alpha.toml
status=0
err=$("$gm" generate "${typefaces[@]}" --fonts alpha.toml --chars chars.txt --format game --out game 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "a font of channels alpha in the game's format: status $status"
grep -q 'font f sets channels = "alpha"' <<<"$err" || fail "wording: $err"
[ ! -e game ] || fail "a refused run wrote into game"
echo "channels: every check passed"
