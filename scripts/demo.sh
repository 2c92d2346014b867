#!/usr/bin/env bash
# Whole generation on free fonts through the glyphmint tool: builds the demo
# inputs, runs all eleven fonts at scale 1.5 into demo-out/ with live progress,
# then draws every font at base and exact scale and writes the HTML report.
set -euo pipefail
build=${1:-build}
scale=${DEMO_SCALE:-1.5}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/demo-out"
tool="$root/$build/bin/glyphmint"
sample="Fleet 舰队 AV To 0123456789 {}"

rm -rf "$out/fonts" "$out/classes"
mkdir -p "$out"
echo "demo: building the typeface pack and character list from free fonts"
bash "$root/scripts/make_demo_inputs.sh" "$root/$build" "$out/inputs" all
"$tool" pack list "$out/inputs/typefaces.pack" | sed -n '2,9p'

echo "demo: generating at scale $scale"
set +e
"$tool" generate --pack "$out/inputs/typefaces.pack" --chars "$out/inputs/chars.txt" --out "$out/fonts" \
  --scale "$scale" --log "$out/glyphmint.log"
result=$?
set -e

fonts=()
for f in "$out"/fonts/*.fnt; do [ -e "$f" ] && fonts+=("$f"); done
if [ ${#fonts[@]} -gt 0 ]; then
  "$tool" preview "${fonts[@]}" --text "$sample" -o "$out/preview.png" 2>/dev/null >/dev/null
  "$tool" report "$out/fonts" --chars "$out/inputs/chars.txt" -o "$out/report.html" >/dev/null
fi
echo
echo "demo: result $result; $(ls "$out/fonts" 2>/dev/null | wc -l) files in $out/fonts"
echo "demo: run log      $out/glyphmint.log"
[ -e "$out/preview.png" ] && echo "demo: preview      $out/preview.png (every font at scale 1.0 and at $scale)"
[ -e "$out/report.html" ] && echo "demo: report       $out/report.html"
exit $result
