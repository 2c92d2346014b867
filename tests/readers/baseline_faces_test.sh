#!/usr/bin/env bash
# Baselines of own fonts, read back from the written text descriptors and pages
# and from what LOVE draws:
#  1. a Japanese face without 舰 (IPA P Gothic), a Korean one (NanumGothic) and
#     the KR face of a collection (Noto Sans CJK, face_index 3) generate with
#     result 0; with base given and with line_height and base left out, the
#     solid bottom of "H" and of an ideograph lies on the descriptor's base
#     within one pixel, in the page pixels at the glyph's yoffset and in LOVE;
#  2. a chain of four sources (Latin, CJK, a symbol face, a Korean face) covers
#     U+2015, U+1D400 and U+30FB from the sources after the CJK one; the symbol
#     face's capital lies on base, the bar and the dot lie inside the line box,
#     and the tool's summary and the report say how many characters each source gave
#     (the report "not known" for a damaged or missing reuse record or changed files);
#  3. a source with none of its alignment glyphs is aligned by its baseline,
#     with a warning naming it, but for a face of colour bitmaps alone (an emoji
#     face), which its baseline aligns without a word;
#  4. --page-size one puts each font on one page, or fails naming the page it needs.
# The chain's counts: the 95 ASCII characters of the list from Karla; 中文国日カナ from the
# CJK face; ― and 𝐀 from Symbola; 國, 한글 and ・ from NanumGothic.
# Usage: baseline_faces_test.sh GLYPHMINT LATIN.ttf SANS.ttf CJK.ttf IPAGP.ttf NANUM.ttf NOTO.ttc SYMBOLA.ttf SCRATCH EMOJI.ttf
set -euo pipefail
gm=$1 latin=$2 sans=$3 cjk=$4 ipa=$5 nanum=$6 noto=$7 symbola=$8 scratch=$9 emoji=${10}
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/game"

ascii=$(/usr/bin/python3 -c 'print("".join(map(chr, range(32, 127))))')  # an own font takes its list as given
printf '%s\n' 'Hx 中文国國日 한글 カナ ―・𝐀' "$ascii" > "$scratch/chars.txt"
# name, CJK entry, face_index
cases="ipa ipa.ttf 0
nanum nanum.ttf 0
notokr noto.ttc 3"
{
  while read -r name entry face; do
    for kind in given auto; do
      echo "[[font]]"
      echo "name = \"${name}_${kind}\""
      echo "size = 32"
      [ "$kind" = given ] && printf 'line_height = 40\nbase = 32\n'
      printf '[font.latin]\nfile = "sans.ttf"\nsize = 24\n'
      printf '[font.cjk]\nfile = "%s"\nface_index = %s\nsize = 26\n\n' "$entry" "$face"
    done
  done <<<"$cases"
  # The chain: Karla has neither the bar nor the dot; the CJK face lacks both.
  printf '[[font]]\nname = "chain"\nsize = 24\n[font.latin]\nfile = "latin.ttf"\nsize = 20\n'
  printf '[font.cjk]\nfile = "cjk.ttf"\nsize = 22\n'
  printf '[[font.fallback]]\nfile = "symbola.ttf"\nsize = 20\nsupersample = 2\n'
  printf '[[font.fallback]]\nfile = "nanum.ttf"\nsize = 21\n'
} > "$scratch/fonts.toml"
typefaces=(--typeface "sans.ttf=$sans" --typeface "latin.ttf=$latin" --typeface "cjk.ttf=$cjk"
           --typeface "ipa.ttf=$ipa" --typeface "nanum.ttf=$nanum" --typeface "noto.ttc=$noto"
           --typeface "symbola.ttf=$symbola")
status=0
"$gm" generate --fonts "$scratch/fonts.toml" "${typefaces[@]}" --chars "$scratch/chars.txt" \
  --out "$scratch/out" --format text --scale 1,1.5 --game-log "$scratch/run.log" > "$scratch/summary.txt" 2> "$scratch/err.txt" ||
  status=$?
[ "$status" -eq 0 ] || fail "generate gave $status: $(cat "$scratch/err.txt")"
grep -q '^\[error\]' "$scratch/run.log" && fail "errors: $(cat "$scratch/run.log")"
grep -q '^generate: error:' "$scratch/err.txt" && fail "errors: $(cat "$scratch/err.txt")"
echo "ok: IPA P Gothic, NanumGothic and Noto Sans CJK KR fonts and a chain of four sources generate with result 0"

# What each source gave: the log's line and the tool's summary (from the font's
# end, not from the log) name all four with their counts.
line=$(grep -m1 -F '[info] chain:' "$scratch/run.log")
[ "$line" = '[info] chain: 各源字符数 latin.ttf 95 / cjk.ttf 6 / symbola.ttf 2 / nanum.ttf 4' ] ||
  fail "source counts of chain in the log: $line"
grep -qx "characters per source, chain: latin.ttf 95 / cjk.ttf 6 / symbola.ttf 2 / nanum.ttf 4" "$scratch/err.txt" ||
  fail "the summary does not say what each source gave: $(cat "$scratch/err.txt")"
echo "ok: the log and the summary say how many characters each source gave: $line"

# The report gives the same counts, from the chain's reuse record, and says they are not known
# once the record is damaged (a changed count that keeps the record's form) or missing, or the
# files are no longer the ones it describes.
sources_in_report() {
  "$gm" report "$1" -o "$scratch/report.html" > /dev/null || fail "report returned $?"
  python3 - "$scratch/report.html" <<'EOF2'
import html, re, sys
page = open(sys.argv[1], encoding='utf-8').read()
chain = page[page.index('<section class="font" id="chain">'):]
print(html.unescape(re.search(r'<td colspan="7" class="sources">([^<]*)</td>', chain).group(1)))
EOF2
}
summary=$(sed -n 's/^characters per source, chain: //p' "$scratch/err.txt")
[ "$(sources_in_report "$scratch/out")" = "$summary" ] ||
  fail "the report's counts of chain differ from the summary's ($summary): $(sources_in_report "$scratch/out")"
cp -r "$scratch/out" "$scratch/damaged"
sed -i 's/^\(sources .* \)4$/\15/' "$scratch/damaged/.chain.reuse"
cmp -s "$scratch/out/.chain.reuse" "$scratch/damaged/.chain.reuse" && fail "the record was not changed"
rm "$scratch/damaged/.ipa_given.reuse"
[ "$(sources_in_report "$scratch/damaged")" = "not known: the font's reuse record does not read back" ] ||
  fail "a damaged record gives: $(sources_in_report "$scratch/damaged")"
grep -q '<td colspan="7" class="sources">not known: no reuse record of this font' "$scratch/report.html" ||
  fail "a missing record does not give not known"
# A sound record of files changed since: the descriptor edited after the run.
cp "$scratch/out/.chain.reuse" "$scratch/damaged/.chain.reuse"
sed -i '1s/ bold=0 / bold=1 /' "$scratch/damaged/chain.fnt"
cmp -s "$scratch/out/chain.fnt" "$scratch/damaged/chain.fnt" && fail "the descriptor was not changed"
[ "$(sources_in_report "$scratch/damaged")" = "not known: the font's reuse record does not match its files" ] ||
  fail "a record of changed files gives: $(sources_in_report "$scratch/damaged")"
echo "ok: the report gives the summary's counts per source, and not known for a damaged or missing record or changed files"

# Cases for LOVE from the descriptors: base and the boxes of the glyphs to check.
python3 - "$scratch/out" > "$scratch/game/cases.lua" <<'EOF'
import os, re, sys
out = sys.argv[1]
def attrs(line):
    return {k: v.strip('"') for k, v in re.findall(r'(\w+)=("[^"]*"|\S+)', line)}
print('return {')
for fnt in sorted(f for f in os.listdir(out) if f.endswith('.fnt')):
    common, chars, page = {}, {}, None
    for line in open(os.path.join(out, fnt), encoding='utf-8'):
        if line.startswith('common '): common = attrs(line)
        elif line.startswith('page '): page = attrs(line)['file']
        elif line.startswith('char '):
            a = attrs(line); chars[int(a['id'])] = a
    assert page, fnt
    base, lh = int(common['base']), int(common['lineHeight'])
    ideograph = next(c for c in (0x56FD, 0x570B, 0x65E5, 0x4E2D) if c in chars)
    checks = [(0x48, 'bottom'), (ideograph, 'bottom')]
    if fnt.startswith('chain'):
        for cp in (0x2015, 0x30FB, 0x1D400):
            assert cp in chars, '%s lacks U+%04X' % (fnt, cp)
        checks += [(0x1D400, 'bottom'), (0x2015, 'inside'), (0x30FB, 'inside')]
    print(' {fnt = "out/%s", page = "out/%s", base = %d, lineHeight = %d, glyphs = {' % (fnt, page, base, lh))
    for cp, how in checks:
        a = chars[cp]
        print('  {cp = %d, char = "%s", how = "%s", x = %s, y = %s, w = %s, h = %s, yoffset = %s},' % (
            cp, chr(cp), how, a['x'], a['y'], a['width'], a['height'], a['yoffset']))
    print(' }},')
print('}')
EOF
ln -s "$scratch/out" "$scratch/game/out"
cat > "$scratch/game/conf.lua" <<'EOF'
function love.conf(t)
  t.window.width, t.window.height = 64, 64
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
EOF
cat > "$scratch/game/main.lua" <<'EOF'
-- One "ok"/"FAIL" line per check. A row is solid when a pixel's alpha is at least one half.
local cases = require("cases")

-- Lowest and highest solid rows of the box (x, y, w, h) of `data`, relative to y; nil when none.
local function solidRows(data, x, y, w, h)
  local low, high
  for j = 0, h - 1 do
    for i = 0, w - 1 do
      local _, _, _, a = data:getPixel(x + i, y + j)
      if a >= 0.5 then
        high = high or j
        low = j
      end
    end
  end
  return low, high
end

local function check(label, ok, detail)
  print((ok and "ok " or "FAIL ") .. label .. " " .. detail)
end

function love.load()
  for _, c in ipairs(cases) do
    local page = love.image.newImageData(c.page)
    local font = love.graphics.newFont(c.fnt)
    font:setFilter("nearest", "nearest")
    for _, g in ipairs(c.glyphs) do
      local low, high = solidRows(page, g.x, g.y, g.w, g.h)
      local canvas = love.graphics.newCanvas(4 * g.w + 64, c.lineHeight + 128)
      love.graphics.setCanvas(canvas)
      love.graphics.clear(0, 0, 0, 0)
      love.graphics.setFont(font)
      love.graphics.setColor(1, 1, 1, 1)
      love.graphics.print(g.char, 16, 64)
      love.graphics.setCanvas()
      local drawn = canvas:newImageData()
      local dLow, dHigh = solidRows(drawn, 0, 0, drawn:getWidth(), drawn:getHeight())
      local label = c.fnt .. " U+" .. string.format("%04X", g.cp)
      if low == nil or dLow == nil then
        check(label, false, "has no solid pixel")
      elseif g.how == "bottom" then
        local fileBottom = g.yoffset + low + 1
        local loveBottom = dLow + 1 - 64
        check(label .. " file", math.abs(fileBottom - c.base) <= 1, "bottom " .. fileBottom .. ", base " .. c.base)
        check(label .. " LOVE", math.abs(loveBottom - c.base) <= 1, "bottom " .. loveBottom .. ", base " .. c.base)
      else
        -- A bar or a dot: its ink in the upper part of the line, above the baseline.
        local top, bottom = g.yoffset + high, g.yoffset + low + 1
        local loveTop, loveBottom = dHigh - 64, dLow + 1 - 64
        local inside = top >= c.base - 0.75 * c.lineHeight and bottom <= c.base - 0.1 * c.lineHeight
        check(label .. " file", inside, "ink rows " .. top .. ".." .. bottom .. ", base " .. c.base)
        check(label .. " LOVE", loveTop == top and loveBottom == bottom, "ink rows " .. loveTop .. ".." .. loveBottom)
      end
    end
  end
  love.event.quit(0)
end
EOF
output=$(cd "$scratch/game" && timeout 120 xvfb-run -a love . 2>/dev/null) || fail "love exited with $?: $output"
echo "$output"
grep -q '^FAIL' <<<"$output" && fail "baseline checks failed"
count=$(grep -c '^ok ' <<<"$output" || true)
# 6 fonts x 2 sets x 2 glyphs x 2 + chain 2 sets x 5 glyphs x 2
[ "$count" -eq 68 ] || fail "$count checks passed, expected 68"
echo "ok: \"H\" and an ideograph on base within one pixel in $count checks of the files and LOVE"

# 3. A source with no alignment glyph: its baseline, and a warning naming it.
printf '[[font]]\nname = "plain"\nsize = 20\n[font.latin]\nfile = "sans.ttf"\nsize = 18\nalign_glyphs = "\xe4\xb8\xad"\n[font.cjk]\nfile = "ipa.ttf"\nsize = 20\n' > "$scratch/plain.toml"
"$gm" generate --fonts "$scratch/plain.toml" "${typefaces[@]}" --chars "$scratch/chars.txt" \
  --out "$scratch/plain" --format text --game-log "$scratch/plain.log" 2> "$scratch/plain.err" >/dev/null ||
  fail "plain: $(cat "$scratch/plain.err")"
grep -qxF '[warning] plain: 源 sans.ttf 没有可用的对齐字形，按字体基线对齐' "$scratch/plain.log" ||
  fail "no warning naming the source in the log: $(cat "$scratch/plain.log")"
grep -qxF 'generate: warning: plain: the source sans.ttf has none of its alignment glyphs; it is aligned by its typographic baseline' \
  "$scratch/plain.err" || fail "no warning naming the source: $(cat "$scratch/plain.err")"
echo "ok: a source without its alignment glyphs is aligned by its baseline, with a warning naming it"
# An emoji face has no letter to align by, as the CJK source and as a further one: no warning.
cat > "$scratch/smile.toml" <<'TOML'
[[font]]
name = "smile"
size = 20
[font.latin]
file = "sans.ttf"
size = 18
[font.cjk]
file = "emoji.ttf"
size = 20

[[font]]
name = "after"
size = 20
[font.latin]
file = "sans.ttf"
size = 18
[font.cjk]
file = "ipa.ttf"
size = 20
[[font.fallback]]
file = "emoji.ttf"
size = 20
TOML
printf 'A\xe4\xb8\xad\xf0\x9f\x98\x80\n' > "$scratch/smile.txt"
"$gm" generate --fonts "$scratch/smile.toml" "${typefaces[@]}" --typeface "emoji.ttf=$emoji" \
  --chars "$scratch/smile.txt" --out "$scratch/smile" --format text --game-log "$scratch/smile.log" 2> "$scratch/smile.err" >/dev/null ||
  fail "smile: $(cat "$scratch/smile.err")"
for f in smile after; do
  grep -q "^char id=128512 " "$scratch/smile/$f.fnt" || fail "$f has no emoji: $(grep '^char ' "$scratch/smile/$f.fnt")"
done
grep -F '对齐' "$scratch/smile.log" && fail "an alignment warning for the emoji face in the log"
grep -F 'alignment glyphs' "$scratch/smile.err" && fail "an alignment warning for the emoji face"
echo "ok: an emoji face as the CJK or a further source is aligned by its baseline without a warning"

# 4. One page: the smallest page that holds the font, or the size it would need.
"$gm" generate --fonts "$scratch/fonts.toml" "${typefaces[@]}" --chars "$scratch/chars.txt" --filter chain \
  --out "$scratch/one" --format xml --page-size one -q || fail "--page-size one failed"
[ -e "$scratch/one/chain_0.png" ] && [ ! -e "$scratch/one/chain_1.png" ] || fail "--page-size one wrote $(ls "$scratch/one")"
grep -q 'pages="1"' "$scratch/one/chain.fnt" || fail "chain.fnt is not one page"
# The page holds the padded boxes and is not much larger (rounded to powers of two, shelves).
python3 - "$scratch/one/chain.fnt" <<'EOF' || fail "not a small page: $(grep common "$scratch/one/chain.fnt")"
import re, sys
text = open(sys.argv[1], encoding='utf-8').read()
w, h = (int(re.search(k + r'="(\d+)"', text).group(1)) for k in ('scaleW', 'scaleH'))
cells = sum((int(a) + 2) * (int(b) + 2) for a, b in re.findall(r'<char [^>]*width="(\d+)" height="(\d+)"', text))
print('one page %dx%d for %d pixels of cells' % (w, h, cells))
sys.exit(0 if cells <= w * h <= 4 * cells else 1)
EOF
printf '[[font]]\nname = "huge"\nsize = 900\n[font.latin]\nfile = "sans.ttf"\nsize = 900\nsupersample = 1\n[font.cjk]\nfile = "ipa.ttf"\nsize = 900\nsupersample = 1\n' > "$scratch/huge.toml"
python3 -c 'print("".join(chr(c) for c in range(0x4E00, 0x4E00 + 120)))' > "$scratch/many.txt"
status=0
"$gm" generate --fonts "$scratch/huge.toml" "${typefaces[@]}" --chars "$scratch/many.txt" \
  --out "$scratch/huge" --format text --page-size one --game-log "$scratch/huge.log" 2> "$scratch/huge.err" >/dev/null ||
  status=$?
[ "$status" -eq 1 ] || fail "a font beyond one page gave $status"
need=$(grep -oE '^\[error\] huge: 字形放不进一页（最大 4096x8192），一页至少需要 4096x[0-9]+$' "$scratch/huge.log" |
  grep -oE '[0-9]+$') || fail "no message naming the page size needed: $(cat "$scratch/huge.log")"
grep -qxF "generate: error: huge: the glyphs do not fit one page of at most 4096x8192; one page would need at least 4096x$need" \
  "$scratch/huge.err" || fail "no message naming the page size needed: $(cat "$scratch/huge.err")"
[ -z "$(ls -A "$scratch/huge" 2>/dev/null)" ] || fail "a font beyond one page left $(ls "$scratch/huge")"
echo "ok: --page-size one gives one page, the smallest, or names the size it needs: 4096x$need"
