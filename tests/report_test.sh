#!/usr/bin/env bash
# glyphmint report of a whole eleven-font run, opened in headless Chromium: the
# page loads without console messages, shows all eleven fonts and every image.
# A control page with a planted console error shows that such messages are seen.
#   report_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

"$tool" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$scratch/fonts" --scale 1.5 \
  --quiet || fail "generate returned $?"
"$tool" report "$scratch/fonts" --chars "$inputs/chars.txt" -o "$scratch/report.html" > /dev/null \
  || fail "report returned $?"

# open PAGE: the DOM after load on stdout, Chromium's log (console messages included) in $scratch/chromium.log
open_page() {
  local profile
  profile=$(mktemp -d "$scratch/profile-XXXXXX")
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
    --enable-logging=stderr --v=0 --virtual-time-budget=10000 --dump-dom "file://$1" 2> "$scratch/chromium.log"
}

printf '<!DOCTYPE html><html><body><script>console.error("planted");</script></body></html>\n' > "$scratch/control.html"
open_page "$scratch/control.html" > /dev/null || fail "chromium could not open the control page"
grep -q 'CONSOLE.*"planted"' "$scratch/chromium.log" || fail "console messages are not visible: $(tail -5 "$scratch/chromium.log")"

open_page "$scratch/report.html" > "$scratch/dom.html" || fail "chromium could not open the report"
if grep 'CONSOLE' "$scratch/chromium.log"; then fail "the report logged console messages"; fi
[ "$(grep -c '<section class="font"' "$scratch/dom.html")" -eq 11 ] || fail "not eleven fonts in the report"
for name in insignia15LTaa insignia21LTaa insignia25LTaa orbitron12condensed orbitron20aa orbitron20aabold \
            orbitron24aa orbitron24aabold victor10 victor14 victor16; do
  grep -q "<h2>$name</h2>" "$scratch/dom.html" || fail "$name missing from the report"
done
grep -q 'id="loaded">33 of 33 images shown<' "$scratch/dom.html" || fail "images: $(grep -o 'id="loaded">[^<]*' "$scratch/dom.html")"
grep -q '2 characters of the list no source had: .*U+2015.*U+30FB' "$scratch/dom.html" || fail "missing characters not listed"
echo "report: 1 passed, 0 failed"
