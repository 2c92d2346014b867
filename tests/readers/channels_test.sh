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
#     edge pixel may be drawn part-covered, so 99 in 100 pixels);
#   - the game's format refuses alpha and packed, naming the font or the option.
# Usage: channels_test.sh GLYPHMINT LATIN.ttf CJK.ttf SCRATCH
set -euo pipefail
gm=$1 latin=$2 cjk=$3 scratch=$4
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

# LOVE: the rgba set drawn as coverage in alpha, the alpha set as opaque boxes whose colour is that coverage.
mkdir love
cp -r rgba alpha love/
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
  print(string.format("ink %d boxes %d opaque %d colour %d", ink, boxes, opaque, colour))
  love.event.quit()
end
EOF2
output=$(cd love && timeout 120 xvfb-run -a love . 2>&1) || fail "love exited with $?: $output"
read -r ink boxes opaque colour < <(sed -n 's/^ink \([0-9]*\) boxes \([0-9]*\) opaque \([0-9]*\) colour \(-*[0-9]*\)$/\1 \2 \3 \4/p' <<<"$output")
[ -n "${ink:-}" ] || fail "love printed no counts: $output"
[ "$ink" -gt 500 ] || fail "love drew $ink ink pixels of the rgba set"
# Nearly every pixel: a box's edge pixel may be drawn part-covered.
[ "$boxes" -gt "$ink" ] && [ $((100 * opaque)) -ge $((99 * boxes)) ] ||
  fail "love drew the alpha set's boxes not opaque: $output"
[ $((100 * colour)) -ge $((99 * boxes)) ] || fail "love: the alpha set's colour is not the rgba set's coverage: $output"
echo "love: $output"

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
