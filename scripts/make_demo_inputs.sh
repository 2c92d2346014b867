#!/usr/bin/env bash
# Builds a typeface pack and a character list from free fonts installed by
# scripts/install-deps.sh, stored under the entry names the built-in fonts
# look up. A real pack carries the game's own typefaces instead.
#
#   make_demo_inputs.sh BUILD_DIR WORK_DIR [all|small]
#
# Writes WORK_DIR/typefaces.pack and WORK_DIR/chars.txt ("all": every GB2312
# character; "small": ASCII-range symbols plus the first 300 GB2312 hanzi).
set -euo pipefail
build=$1
work=$2
extent=${3:-all}
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bin/glyphmint"
py=/usr/bin/python3
mkdir -p "$work"

latin=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
variable_src="/usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"
cjk1=/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf
cjk2=/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf
variable="$work/variable-w900.ttf"

"$py" "$here/free_fonts.py" stretch-weight "$variable_src" "$variable"

# The fonts under the entry names the built-in fonts look up, and the three
# kerning tables they read, made from those entries by the tool.
"$tool" pack create "$work/typefaces.pack" \
  "lte50549.ttf=$latin" \
  "Orbitron-VariableFont_wght.ttf=$variable" \
  "方正兰亭中粗黑.ttf=$cjk1" \
  "锐字逼格青春粗黑体简2.0.TTF=$cjk2" \
  --kern lte50549.ttf \
  --kern Orbitron-VariableFont_wght.ttf@800 \
  --kern Orbitron-VariableFont_wght.ttf@900 >/dev/null

# Every GB2312 code (rows A1-F7, cells A1-FE), decoded with iconv; codes the
# standard leaves unassigned are dropped by -c.
"$py" - "$extent" > "$work/gb2312.bin" <<'PY'
import sys
rows = range(0xA1, 0xF8)
out = bytearray()
for row in rows:
    for cell in range(0xA1, 0xFF):
        out += bytes((row, cell))
    out += b"\n"
sys.stdout.buffer.write(bytes(out))
PY
{
  echo "// Demo character list: GB2312 decoded to UTF-8"
  iconv -c -f GB2312 -t UTF-8 "$work/gb2312.bin"
} > "$work/chars-all.txt"
if [ "$extent" = small ]; then
  { echo "// Demo character list: a slice of GB2312"; sed -n '2,12p' "$work/chars-all.txt" | cut -c1-30 | head -n 12; sed -n '17,18p' "$work/chars-all.txt"; } > "$work/chars.txt"
else
  mv "$work/chars-all.txt" "$work/chars.txt"
fi
rm -f "$work/gb2312.bin" "$work/chars-all.txt"
