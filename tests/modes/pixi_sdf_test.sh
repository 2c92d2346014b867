#!/usr/bin/env bash
# Distance-field fonts (sdf, msdf and mtsdf) drawn by PixiJS 8 (WebGL, in
# headless Chromium) at half, once and four times their size match FreeType's
# direct rendering of the same mixed Latin/CJK line at those sizes
# (sdf_reference): the inked pixels of the two drawings overlap with an
# intersection-over-union of at least 0.95, and at four times the multi-channel
# fields, which keep the corners, match at least as well as the single one.
# The mtsdf pages (RGBA) are drawn as written, loaded the way its users are
# told to: first, with alphaMode 'premultiplied-alpha'. PixiJS's font loader
# premultiplies a field page's alpha as it decodes it, and its shader caps the
# median of red, green and blue by alpha: a field multiplied by its own alpha
# reaches the edge (128) only where both are about 181, over 3 pixels inside at
# this range, deeper than these strokes go, and draws nothing.
# Usage: pixi_sdf_test.sh GLYPHMINT SDF_REFERENCE NODE_MODULES LATIN.ttf CJK.ttf SCRATCH
set -euo pipefail
gm=$1 reference=$2 modules=$3 latin=$4 cjk=$5 scratch=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/www"

line='AVTFLEWo 舰队汉字测试'  # capitals, one space, then hanzi: the corner measure splits at the space
printf '%s\n' "$line" > "$scratch/chars.txt"
fonts() {
  local mode=$1
  cat > "$scratch/$mode.toml" <<TOML
[[font]]
name = "field"
size = 24
line_height = 28
base = 22

[font.latin]
file = "Latin.ttf"
size = 22
render = "$mode"
spread = 4

[font.cjk]
file = "Cjk.ttf"
size = 24
render = "$mode"
spread = 4
TOML
  for format in xml text; do
    "$gm" generate --fonts "$scratch/$mode.toml" --typeface "Latin.ttf=$latin" --typeface "Cjk.ttf=$cjk" \
      --chars "$scratch/chars.txt" --format "$format" --scale 2 --out "$scratch/$mode/$format" -q
  done
  grep -q "<distanceField fieldType=\"$mode\" distanceRange=\"16\"/>" "$scratch/$mode/xml/field.fnt" ||
    fail "$mode: no distanceField element"
}
for mode in sdf msdf mtsdf; do fonts $mode; done
# PNG colour types: 3 indexed (with tRNS), 2 RGB, 6 RGBA.
colour_type() { od -An -tu1 -j25 -N1 "$1" | tr -d ' '; }
for png in "$scratch"/msdf/*/*.png; do [ "$(colour_type "$png")" = 2 ] || fail "$png is not an RGB PNG"; done
for png in "$scratch"/mtsdf/*/*.png; do [ "$(colour_type "$png")" = 6 ] || fail "$png is not an RGBA PNG"; done
# The engines read the pages as written: indexed, one byte a pixel, with a tRNS chunk.
indexed_pages() {
  local png
  for png in "$@"; do
    [ "$(od -An -tu1 -j25 -N1 "$png" | tr -d ' ')" = 3 ] || fail "$png is not an indexed PNG"
    grep -q tRNS "$png" || fail "$png has no tRNS chunk"
  done
}
indexed_pages "$scratch"/sdf/xml/*.png "$scratch"/sdf/text/*.png

# PixiJS draws one font a page load: each mode's font in its own folder of the page's.
draw() {
local mode=$1
rm -rf "$scratch/www"
mkdir -p "$scratch/www"
cp "$scratch/$mode/xml/field.fnt" "$scratch/$mode/xml/field_0.png" "$here/pixi_sdf.html" "$modules/pixi.js/dist/pixi.min.js" "$scratch/www/"
rm -f "$scratch/result.json" "$scratch/port"

# A local server for the page, which posts its drawings back to it.
cat > "$scratch/serve.py" <<'PY'
import http.server, sys, threading
out = sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        open(out, 'wb').write(body)
        self.send_response(204); self.end_headers()
        threading.Thread(target=server.shutdown).start()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: Handler(*a, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$scratch/serve.py" "$scratch/www" "$scratch/result.json" > "$scratch/port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 300); do [ -s "$scratch/port" ] && break; sleep 0.1; done
[ -s "$scratch/port" ] || fail "the page server did not start"
port=$(cat "$scratch/port")
pages=
[ "$mode" = mtsdf ] && pages=$(sed -n 's/.*<page id="[0-9]*" file="\([^"]*\)".*/\1/p' "$scratch/www/field.fnt" | paste -sd,)
query=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlencode({"font": "field.fnt", "text": sys.argv[1], "factors": "0.5,1,4", "pages": sys.argv[2]}))' "$line" "$pages")
# Chromium stays up until the page has posted its drawings (or two minutes pass).
chromium --headless --no-sandbox --use-angle=swiftshader --enable-unsafe-swiftshader \
  --user-data-dir="$scratch/profile_$mode" --remote-debugging-port=0 --enable-logging=stderr \
  "http://127.0.0.1:$port/pixi_sdf.html?$query" > /dev/null 2> "$scratch/chromium.log" &
browser=$!
trap 'kill $server $browser 2>/dev/null || true' EXIT
for _ in $(seq 1200); do [ -s "$scratch/result.json" ] && break; sleep 0.1; done
kill $browser 2>/dev/null || true
wait $browser 2>/dev/null || true
kill $server 2>/dev/null || true
wait $server 2>/dev/null || true
trap - EXIT
[ -s "$scratch/result.json" ] || fail "$mode: PixiJS posted no drawing (see $scratch/chromium.log)"
mv "$scratch/result.json" "$scratch/result_$mode.json"
}
for mode in sdf msdf mtsdf; do draw $mode; done

for f in 0.5 1 4; do
  "$reference" "$scratch/sdf/text/field.fnt" "$latin" "$cjk" 44 48 8 "$f" "$line" > "$scratch/freetype_$f.txt"
done
python3 - "$scratch" <<'PY'
import json, sys
scratch = sys.argv[1]
def ink(rows): return {(y, x) for y, r in enumerate(rows) for x, c in enumerate(r) if c == "1"}
def shifted(pixels, dy, dx): return {(y + dy, x + dx) for y, x in pixels}
# The corner measure at 4x: the outline's corner pixels are the inked pixels of
# FreeType's drawing whose 9 x 9 neighbourhood is under 35 % inked (a convex
# corner; a straight edge is half inked) or over 65 % (a concave one), and the
# intersection over union is taken within 4 pixels of them, split where the
# Latin capitals end and the hanzi begin (the line's one space, its widest gap).
ref4 = ink(open(f"{scratch}/freetype_4.txt").read().split())
def inked_around(y, x, r): return sum((y + j, x + i) in ref4 for j in range(-r, r + 1) for i in range(-r, r + 1))
edge = {(y, x) for y, x in ref4 if any((y + j, x + i) not in ref4 for j in (-1, 0, 1) for i in (-1, 0, 1))}
corners = {(y, x) for y, x in edge if not 0.35 * 81 <= inked_around(y, x, 4) <= 0.65 * 81}
near = {(y + j, x + i) for y, x in corners for j in range(-4, 5) for i in range(-4, 5)}
columns = sorted({x for _, x in ref4})
gaps = [(b - a, a) for a, b in zip(columns, columns[1:])]
latin_end = sorted(gaps)[-1][1] if gaps else 0
parts = {"Latin": {p for p in near if p[1] <= latin_end}, "hanzi": {p for p in near if p[1] > latin_end}}
at4, corner4 = {}, {}
for mode in ("sdf", "msdf", "mtsdf"):
  result = json.load(open(f"{scratch}/result_{mode}.json"))
  if "error" in result: sys.exit(f"FAIL: {mode}: PixiJS: {result['error']}")
  field = result["distanceField"]
  if field != {"type": mode, "range": 16}: sys.exit(f"FAIL: PixiJS read the {mode} field as {field}")
  drawn = "premultiplied-alpha" if mode == "mtsdf" else "premultiply-alpha-on-upload"
  if result["alphaModes"] != [drawn]: sys.exit(f"FAIL: PixiJS drew the {mode} pages as {result['alphaModes']}, not {drawn}")
  worst = 1.0
  for f in ("0.5", "1", "4"):
    pixi = ink(result[str(float(f)) if f != "1" and f != "4" else f]["rows"])
    ref = ink(open(f"{scratch}/freetype_{f}.txt").read().split())
    # Both drawings are cropped to their ink; the best overlap within a pixel
    # or two absorbs where each puts the line as a whole, not the glyphs' shapes.
    score, dy, dx = max((len(ref & shifted(pixi, dy, dx)) / len(ref | shifted(pixi, dy, dx)), dy, dx)
                        for dy in range(-2, 3) for dx in range(-2, 3))
    print(f"{mode} factor {f}: {len(pixi)} inked pixels drawn by PixiJS, {len(ref)} by FreeType, IoU {score:.3f}")
    worst = min(worst, score)
    if f == "4":
      at4[mode] = score
      moved = shifted(pixi, dy, dx)
      for part, window in parts.items():
        a, b = ref & window, moved & window
        corner4[mode, part] = len(a & b) / max(1, len(a | b))
        print(f"{mode} factor 4, {part} corners ({len(window)} pixels near them): IoU {corner4[mode, part]:.3f}")
  if worst < 0.95: sys.exit(f"FAIL: {mode}: IoU {worst:.3f} below 0.95")
for mode in ("msdf", "mtsdf"):
  if at4[mode] < at4["sdf"]: sys.exit(f"FAIL: {mode} at 4x ({at4[mode]:.3f}) below sdf ({at4['sdf']:.3f})")
  for part in parts:
    if corner4[mode, part] < corner4["sdf", part]:
      sys.exit(f"FAIL: {mode}'s {part} corners at 4x ({corner4[mode, part]:.3f}) below sdf's ({corner4['sdf', part]:.3f})")
PY
echo "ok: PixiJS draws the sdf, msdf and mtsdf fields (its pages as written) at 0.5x, 1x and 4x as FreeType draws the outlines, msdf's corners at least as well as sdf's"
