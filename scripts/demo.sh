#!/usr/bin/env bash
# Whole generation on free fonts through the sample Java host class:
# builds the demo inputs, then runs all eleven fonts at scale 1.5 into demo-out/.
set -euo pipefail
build=${1:-build}
scale=${DEMO_SCALE:-1.5}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/demo-out"
lib="$root/$build/lib/liborlamund_glyphmint.so"

rm -rf "$out/fonts" "$out/classes"
mkdir -p "$out"
echo "demo: building the typeface pack and character list from free fonts"
bash "$root/scripts/make_demo_inputs.sh" "$root/$build" "$out/inputs" all

javac -d "$out/classes" "$root/java/org/vantric/orlamund/glyphmint/GlyphmintNatives.java"
echo "demo: generating at scale $scale"
set +e
# The host prints the result code, which the summary below repeats.
java -cp "$out/classes" org.vantric.orlamund.glyphmint.GlyphmintNatives \
  "$out/inputs/typefaces.pack" "$out/inputs/chars.txt" "$out/fonts" "" "$scale" "$out/glyphmint.log" "$lib" >/dev/null
result=$?
set -e

cat "$out/glyphmint.log"
echo
echo "demo: result $result; $(ls "$out/fonts" 2>/dev/null | wc -l) files in $out/fonts"
echo "demo: run log $out/glyphmint.log"
exit $result
