#!/usr/bin/env bash
# A distance-field font drawn by PixiJS 8 (WebGL, in headless Chromium) at half,
# once and four times its size matches FreeType's direct rendering of the same
# mixed Latin/CJK line at those sizes (sdf_reference): the inked pixels of the
# two drawings overlap with an intersection-over-union of at least 0.95.
# Usage: pixi_sdf_test.sh GLYPHMINT SDF_REFERENCE NODE_MODULES LATIN.ttf CJK.ttf SCRATCH
set -euo pipefail
gm=$1 reference=$2 modules=$3 latin=$4 cjk=$5 scratch=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/www"

line='Fleet 舰队 AVTo 汉字测试'
printf '%s\n' "$line" > "$scratch/chars.txt"
cat > "$scratch/field.toml" <<'TOML'
[[font]]
name = "field"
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
for format in xml text; do
  "$gm" generate --fonts "$scratch/field.toml" --typeface "Latin.ttf=$latin" --typeface "Cjk.ttf=$cjk" \
    --chars "$scratch/chars.txt" --format "$format" --scale 2 --out "$scratch/$format" -q
done
grep -q '<distanceField fieldType="sdf" distanceRange="16"/>' "$scratch/xml/field.fnt" || fail "no distanceField element"
# The engines read the pages as written: indexed, one byte a pixel, with a tRNS chunk.
indexed_pages() {
  local png
  for png in "$@"; do
    [ "$(od -An -tu1 -j25 -N1 "$png" | tr -d ' ')" = 3 ] || fail "$png is not an indexed PNG"
    grep -q tRNS "$png" || fail "$png has no tRNS chunk"
  done
}
indexed_pages "$scratch"/xml/*.png "$scratch"/text/*.png
cp "$scratch/xml/field.fnt" "$scratch/xml/field_0.png" "$here/pixi_sdf.html" "$modules/pixi.js/dist/pixi.min.js" "$scratch/www/"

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
query=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlencode({"font": "field.fnt", "text": sys.argv[1], "factors": "0.5,1,4"}))' "$line")
# Chromium stays up until the page has posted its drawings (or two minutes pass).
chromium --headless --no-sandbox --use-angle=swiftshader --enable-unsafe-swiftshader \
  --user-data-dir="$scratch/profile" --remote-debugging-port=0 --enable-logging=stderr \
  "http://127.0.0.1:$port/pixi_sdf.html?$query" > /dev/null 2> "$scratch/chromium.log" &
browser=$!
trap 'kill $server $browser 2>/dev/null || true' EXIT
for _ in $(seq 1200); do [ -s "$scratch/result.json" ] && break; sleep 0.1; done
kill $browser 2>/dev/null || true
wait $browser 2>/dev/null || true
kill $server 2>/dev/null || true
wait $server 2>/dev/null || true
trap - EXIT
[ -s "$scratch/result.json" ] || fail "PixiJS posted no drawing (see $scratch/chromium.log)"

for f in 0.5 1 4; do
  "$reference" "$scratch/text/field.fnt" "$latin" "$cjk" 44 48 8 "$f" "$line" > "$scratch/freetype_$f.txt"
done
python3 - "$scratch" <<'PY'
import json, sys
scratch = sys.argv[1]
result = json.load(open(f"{scratch}/result.json"))
if "error" in result: sys.exit(f"FAIL: PixiJS: {result['error']}")
field = result["distanceField"]
if field != {"type": "sdf", "range": 16}: sys.exit(f"FAIL: PixiJS read the field as {field}")
def ink(rows): return {(y, x) for y, r in enumerate(rows) for x, c in enumerate(r) if c == "1"}
worst = 1.0
for f in ("0.5", "1", "4"):
    pixi = ink(result[str(float(f)) if f != "1" and f != "4" else f]["rows"])
    ref = ink(open(f"{scratch}/freetype_{f}.txt").read().split())
    # Both drawings are cropped to their ink; the best overlap within a pixel
    # or two absorbs where each puts the line as a whole, not the glyphs' shapes.
    best = max(len(ref & {(y + dy, x + dx) for y, x in pixi}) / len(ref | {(y + dy, x + dx) for y, x in pixi})
               for dy in range(-2, 3) for dx in range(-2, 3))
    print(f"factor {f}: {len(pixi)} inked pixels drawn by PixiJS, {len(ref)} by FreeType, IoU {best:.3f}")
    worst = min(worst, best)
if worst < 0.95: sys.exit(f"FAIL: IoU {worst:.3f} below 0.95")
PY
echo "ok: PixiJS draws the distance field at 0.5x, 1x and 4x as FreeType draws the outlines"
