#!/usr/bin/env bash
# Fonts for other engines, end to end through the command-line tool:
#  1. the built-in table written as TOML (fonts --toml) and fed back through
#     --fonts --format game gives the built-in run's files byte for byte;
#  2. two fonts of a TOML file, typefaces straight from font files, written in
#     the four standard forms: load-bmfont reads the same tables from each, and
#     layout-bmfont-text lays the mixed line out from the JSON form with every
#     pen position the file's advances and kernings give and the width
#     glyphmint preview --measure gives;
#  3. LOVE loads every text descriptor, and the width it measures for a mixed
#     Latin/CJK line with braces and kerned pairs is the sum of advances and
#     kernings read from the file, and the width glyphmint preview --measure
#     gives; for the body font at its scales (1, 1.25, 1.5) it is within 1 px per
#     10 glyphs of the width HarfBuzz gives the line in the same typefaces, and
#     LOVE draws each brace with the ink of its box;
#  4. a font on small pages spans several of them, and LOVE draws glyphs from
#     every page with the pixels of that page.
# Usage: engine_readers_test.sh GLYPHMINT DEMO_INPUTS NODE_MODULES LATIN.ttf CJK.ttf SCRATCH HB_LINE_WIDTH
set -euo pipefail
gm=$1 inputs=$2 modules=$3 latin=$4 cjk=$5 scratch=$6 hb=$7
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

# Usage errors name the option, status 2; a fault in the font file names file, line and key, status 1.
expect_status() {
  local want=$1 message=$2
  shift 2
  local status=0
  err=$("$@" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq "$want" ] || fail "$*: status $status, expected $want ($err)"
  grep -qF -- "$message" <<<"$err" || fail "$*: expected \"$message\" in: $err"
}
common=(generate --chars "$inputs/chars.txt" --out "$scratch/unused")
expect_status 2 "--typeface Latin.ttf: expected ENTRY=FILE" "$gm" "${common[@]}" --typeface Latin.ttf
expect_status 2 "--page-size 4097x64: width must be 16 to 4096" "$gm" "${common[@]}" --pack "$inputs/typefaces.pack" --format text --page-size 4097x64
expect_status 2 "--page-size 64x64: the game's sets are one page" "$gm" "${common[@]}" --pack "$inputs/typefaces.pack" --page-size 64x64
expect_status 2 "--pack or --typeface" "$gm" "${common[@]}"
printf '[[font]]\nname = "x"\nsize = 12\nline_height = 14\nbase = 12\n[font.latin]\nfile = "Latin.ttf"\nsize = 12\nsupersample = 32\n[font.cjk]\nfile = "Latin.ttf"\nsize = 12\n' > "$scratch/bad.toml"
expect_status 1 "bad.toml:9: font[0].latin.supersample: 32 is out of range 1..16" "$gm" "${common[@]}" --typeface "Latin.ttf=$latin" --fonts "$scratch/bad.toml"
[ ! -e "$scratch/unused" ] || fail "a refused command line created the output directory"
echo "ok: usage and font-file errors"

# 1. The built-in table through a TOML file.
"$gm" fonts --toml > "$scratch/builtin.toml"
"$gm" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$scratch/builtin" \
  --scale 1.5 -q
"$gm" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$scratch/from-toml" \
  --scale 1.5 --fonts "$scratch/builtin.toml" --format game -q
files=$(ls "$scratch/builtin" | wc -l)
[ "$files" -eq 55 ] || fail "the built-in run wrote $files files, not 55"
diff -r "$scratch/builtin" "$scratch/from-toml" >/dev/null || fail "--fonts builtin.toml differs from the built-in run"
echo "ok: fonts --toml fed back through --fonts --format game: $files files byte-identical"

# 2. Own fonts from typeface files, in the three standard forms.
game="$scratch/love"
mkdir -p "$game"
"$gm" kern "$latin" -o "$scratch/Latin.kern.txt"
cat > "$scratch/fonts.toml" <<'EOF'
[[font]]
name = "body"
size = 16
line_height = 20
base = 16
post_align = 1

[font.latin]
file = "Latin.ttf"
size = 15
kerning = true

[font.cjk]
file = "Cjk.ttf"
size = 16
y_shift = 1
bold_radius = 0.1

[[font]]
name = "digits"
size = 24
line_height = 28
base = 22
aa = 4

[font.latin]
file = "Latin.ttf"
size = 22
supersample = 2
advance_adjust = 0.5
kerning = true
tabular_digits = true

[font.cjk]
file = "Cjk.ttf"
size = 22
EOF
line='AVATAR {Tokyo}, We 1047 汉字测试 你好世界 To Ya!'
ascii=$(/usr/bin/python3 -c 'print("".join(map(chr, range(32, 127))))')  # an own font takes its list as given
printf '%s\n' "$line" "中文字体测试排版" "abcdefghijklmnopqrstuvwxyz" "$ascii" > "$scratch/chars.txt"
typefaces=(--typeface "Latin.ttf=$latin" --typeface "Latin.kern.txt=$scratch/Latin.kern.txt" --typeface "Cjk.ttf=$cjk")
for format in text xml binary json; do
  "$gm" generate "${typefaces[@]}" --fonts "$scratch/fonts.toml" --chars "$scratch/chars.txt" \
    --format "$format" --scale 1,1.5 --out "$game/$format" -q
done
"$gm" generate "${typefaces[@]}" --fonts "$scratch/fonts.toml" --chars "$scratch/chars.txt" \
  --format text --alpha premultiplied --scale 1,1.25 --out "$game/premultiplied" -q
# Small pages: a font that needs several of them.
"$gm" generate "${typefaces[@]}" --fonts "$scratch/fonts.toml" --chars "$scratch/chars.txt" --filter digits \
  --format text --page-size 64x64 --scale 1,2 --out "$game/paged" -q
for format in xml binary json; do
  "$gm" generate "${typefaces[@]}" --fonts "$scratch/fonts.toml" --chars "$scratch/chars.txt" --filter digits \
    --format "$format" --page-size 64x64 --scale 1,2 --out "$game/paged-$format" -q
done

groups=()
for set in body body_1.5x digits digits_1.5x; do
  groups+=("$game/text/$set.fnt" "$game/xml/$set.fnt" "$game/binary/$set.fnt" "$game/json/$set.json")
done
groups+=("$game/paged/digits_2x.fnt" "$game/paged-xml/digits_2x.fnt" "$game/paged-binary/digits_2x.fnt"
         "$game/paged-json/digits_2x.json")
node "$here/same_tables.js" "$modules" "${groups[@]}"

# layout-bmfont-text on the JSON form: the line's pen positions, kerned pairs and CJK included.
layouts=()
for json in "$game"/json/*.json; do
  measured=$("$gm" preview "$json" --measure --text "$line" | sed -n 's/.* line 1: \(\S*\) px$/\1/p')
  [ -n "$measured" ] || fail "glyphmint preview --measure gave no width for $json"
  layouts+=("$json" "$measured")
done
node "$here/layout_check.js" "$modules" "$line" "${layouts[@]}"

# Every page a descriptor names exists, and pages= counts them.
for fnt in "$game"/text/*.fnt "$game"/premultiplied/*.fnt "$game"/paged/*.fnt; do
  declared=$(sed -n 's/^common .* pages=\([0-9]*\) .*/\1/p' "$fnt")
  listed=$(grep -c '^page id=' "$fnt")
  [ "$declared" = "$listed" ] || fail "$fnt: pages=$declared but $listed page lines"
  for png in $(sed -n 's/^page id=[0-9]* file="\(.*\)"$/\1/p' "$fnt"); do
    [ -f "$(dirname "$fnt")/$png" ] || fail "$fnt: page $png missing"
  done
done
paged=$(sed -n 's/^common .* pages=\([0-9]*\) .*/\1/p' "$game/paged/digits_2x.fnt")
[ "$paged" -ge 3 ] || fail "the 64x64 font has $paged pages, expected several"
echo "ok: the 64x64-page font spans $paged pages"

# 3 and 4. LOVE: widths of a mixed line, and glyphs drawn from every page.
python3 - "$game" "$line" "$gm" "$hb" "$latin" "$cjk" > "$game/cases.lua" <<'EOF'
import glob, os, re, subprocess, sys
game, line, gm, hb, latin, cjk = sys.argv[1:7]

# HarfBuzz's width of the line in the body font's typefaces (Latin 15 px, CJK 16 px) at a scale.
def harfbuzz(scale):
    return subprocess.run([hb, latin, str(15 * scale), cjk, '0', str(16 * scale), line], check=True,
                          capture_output=True, text=True).stdout.strip()

def measured(fnt):
    out = subprocess.run([gm, 'preview', fnt, '--measure', '--text', line], check=True,
                         capture_output=True, text=True).stdout
    return re.fullmatch(r'.* line 1: (\S+) px\n', out).group(1)

def fields(l):
    return {k: v.strip('"') for k, v in re.findall(r'(\w+)=("[^"]*"|\S+)', l)}

def read(path):
    chars, kern, pages = {}, {}, {}
    for l in open(path, encoding='utf-8'):
        f = fields(l)
        if l.startswith('char '):
            chars[int(f['id'])] = {k: int(v) for k, v in f.items()}
        elif l.startswith('kerning '):
            kern[(int(f['first']), int(f['second']))] = int(f['amount'])
        elif l.startswith('page '):
            pages[int(f['id'])] = f['file']
    return chars, kern, pages

def lua(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'

out = ['return {', 'widths = {']
for fnt in sorted(glob.glob(os.path.join(game, '*', '*.fnt'))):
    rel = os.path.relpath(fnt, game)
    if rel.split(os.sep)[0] not in ('text', 'premultiplied', 'paged'):
        continue
    chars, kern, pages = read(fnt)
    cps = [ord(c) for c in line]
    width = sum(chars[c]['xadvance'] for c in cps)
    width += sum(kern.get((a, b), 0) for a, b in zip(cps, cps[1:]))
    kerned = sum(1 for a, b in zip(cps, cps[1:]) if (a, b) in kern)
    # The body font's sets: body.fnt at 1, body_<scale>x.fnt at the other scale.
    body = re.fullmatch(r'(text|premultiplied)/body(?:_([0-9.]+)x)?\.fnt', rel)
    extra = ''
    if body:
        braces = []
        for c in (ord('{'), ord('}')):
            b = chars[c]
            braces.append('{char = %s, file = %s, x = %d, y = %d, w = %d, h = %d}' % (
                lua(chr(c)), lua(os.path.join(os.path.dirname(rel), pages[b['page']])), b['x'], b['y'], b['width'],
                b['height']))
        extra = ', harfbuzz = %s, glyphs = %d, braces = {%s}' % (harfbuzz(float(body.group(2) or 1)), len(cps),
                                                                 ', '.join(braces))
    out.append('  {fnt = %s, line = %s, width = %d, kerned = %d, preview = %s%s},' %
               (lua(rel), lua(line), width, kerned, measured(fnt), extra))
out.append('},')
out.append('pages = {')
fnt = os.path.join(game, 'paged', 'digits_2x.fnt')
chars, _, pages = read(fnt)
for page in sorted(pages):
    picks = [c for c in sorted(chars.values(), key=lambda c: c['id'])
             if c['page'] == page and c['width'] > 0 and c['height'] > 0 and c['id'] > 32][:6]
    out.append('  {page = %d, file = %s, glyphs = {' % (page, lua('paged/' + pages[page])))
    for c in picks:
        out.append('    {char = %s, x = %d, y = %d, w = %d, h = %d},' %
                   (lua(chr(c['id'])), c['x'], c['y'], c['width'], c['height']))
    out.append('  }},')
out.append('},')
out.append('fnt = "paged/digits_2x.fnt",')
out.append('first = "paged/%s",' % pages[0])
out.append('}')
print('\n'.join(out))
EOF

cat > "$game/conf.lua" <<'EOF'
function love.conf(t)
  t.window.width, t.window.height = 64, 64
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
EOF
cat > "$game/main.lua" <<'EOF'
-- Prints one "ok"/"FAIL" line per check; the shell test counts them.
local cases = require("cases")

local function alphaSum(data, x, y, w, h)
  local sum = 0
  for j = y, y + h - 1 do
    for i = x, x + w - 1 do
      local _, _, _, a = data:getPixel(i, j)
      sum = sum + math.floor(a * 255 + 0.5)
    end
  end
  return sum
end

function love.load()
  for _, c in ipairs(cases.widths) do
    local ok, font = pcall(love.graphics.newFont, c.fnt)
    if not ok then
      print("FAIL load " .. c.fnt .. ": " .. tostring(font))
    else
      local w = font:getWidth(c.line)
      print((w == c.width and "ok" or "FAIL") .. " width " .. c.fnt .. " " .. w .. " (file: " .. c.width ..
            ", " .. c.kerned .. " kerned pairs)")
      print((w == c.preview and "ok" or "FAIL") .. " preview width " .. c.fnt .. " " .. w ..
            " (glyphmint preview --measure: " .. c.preview .. ")")
      if c.harfbuzz then
        local off = math.abs(w - c.harfbuzz)
        print((off <= c.glyphs / 10 and "ok" or "FAIL") .. " harfbuzz width " .. c.fnt .. " " .. w ..
              string.format(" (HarfBuzz: %.3f, off by %.2f px over %d glyphs)", c.harfbuzz, off, c.glyphs))
        font:setFilter("nearest", "nearest")
        for _, b in ipairs(c.braces) do
          local own = alphaSum(love.image.newImageData(b.file), b.x, b.y, b.w, b.h)
          local canvas = love.graphics.newCanvas(b.w + 128, b.h + 128)
          love.graphics.setCanvas(canvas)
          love.graphics.clear(0, 0, 0, 0)
          love.graphics.setFont(font)
          love.graphics.setColor(1, 1, 1, 1)
          love.graphics.print(b.char, 64, 64)
          love.graphics.setCanvas()
          local drawn = alphaSum(canvas:newImageData(), 0, 0, b.w + 128, b.h + 128)
          print(((own > 0 and drawn == own) and "ok" or "FAIL") .. " brace " .. b.char .. " of " .. c.fnt ..
                " ink " .. drawn .. " (its box: " .. own .. ")")
        end
      end
    end
  end

  local font = love.graphics.newFont(cases.fnt)
  font:setFilter("nearest", "nearest")
  local first = love.image.newImageData(cases.first)
  for _, p in ipairs(cases.pages) do
    local page = love.image.newImageData(p.file)
    local done = false
    for _, g in ipairs(p.glyphs) do
      local own = alphaSum(page, g.x, g.y, g.w, g.h)
      local onFirst = alphaSum(first, g.x, g.y, g.w, g.h)
      -- A glyph that page 0 would show the same at its place proves nothing.
      if own > 0 and (p.page == 0 or own ~= onFirst) then
        local canvas = love.graphics.newCanvas(g.w + 128, g.h + 128)
        love.graphics.setCanvas(canvas)
        love.graphics.clear(0, 0, 0, 0)
        love.graphics.setFont(font)
        love.graphics.setColor(1, 1, 1, 1)
        love.graphics.print(g.char, 64, 64)
        love.graphics.setCanvas()
        local drawn = alphaSum(canvas:newImageData(), 0, 0, g.w + 128, g.h + 128)
        print((drawn == own and "ok" or "FAIL") .. " page " .. p.page .. " glyph " .. g.char .. " ink " .. drawn ..
              " (page: " .. own .. ", page 0 at that place: " .. onFirst .. ")")
        done = true
        break
      end
    end
    if not done then print("FAIL page " .. p.page .. ": no glyph tells this page from page 0") end
  end
  love.event.quit(0)
end
EOF
output=$(cd "$game" && timeout 120 xvfb-run -a love . 2>/dev/null) || fail "love exited with $?: $output"
echo "$output"
widths=$(grep -c '^ok width' <<<"$output" || true)
previews=$(grep -c '^ok preview width' <<<"$output" || true)
pagesOk=$(grep -c '^ok page' <<<"$output" || true)
hbs=$(grep -c '^ok harfbuzz width' <<<"$output" || true)
braces=$(grep -c '^ok brace' <<<"$output" || true)
grep -q '^FAIL' <<<"$output" && fail "LOVE checks failed"
[ "$widths" -eq 10 ] || fail "$widths width checks passed, expected 10 (body, digits, their exact sets, premultiplied, paged)"
[ "$previews" -eq 10 ] || fail "$previews preview widths agreed with LOVE, expected 10"
[ "$pagesOk" -eq "$paged" ] || fail "$pagesOk of $paged pages drawn"
[ "$hbs" -eq 4 ] || fail "$hbs HarfBuzz widths within 1 px per 10 glyphs, expected 4 (body at 1 and 1.5, premultiplied at 1 and 1.25)"
[ "$braces" -eq 8 ] || fail "$braces braces drawn with their ink, expected 8"
grep -q '^ok width text/body.fnt .*, [1-9][0-9]* kerned pairs' <<<"$output" || fail "no kerned pair in the measured line"
echo "ok: LOVE measured $widths lines as the files and glyphmint preview say and drew from all $paged pages"
