#!/usr/bin/env bash
# Reuse through the command-line tool on the demo inputs: a rerun keeps every
# file and says what the first run said; --no-reuse writes the same bytes
# anew; a changed TOML value, character or typeface computes again and ends
# with the files of a fresh run.
#   reuse_tool_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0
rm -rf "$scratch"
mkdir -p "$scratch"

# gen DIR LABEL ARGS...: one run of the font "victor10" of a table at scale 2; stderr and log kept under LABEL.
gen() {
  local dir=$1 label=$2; shift 2
  "$tool" generate --chars "$scratch/chars.txt" --out "$dir" --scale 2 --filter victor10 \
    --game-log "$scratch/$label.log" "$@" 2> "$scratch/$label.err" || fail "$label: $(cat "$scratch/$label.err")"
  sed -i -E 's/ [0-9]+ ms$/ <ms> ms/' "$scratch/$label.log"
}
# Each file of DIR with its inode and change time: the same file, not one written again.
identity() { (cd "$1" && stat -c '%n %i %Z.%z' -- * .[!.]*); }
# Each file's bytes.
contents() { (cd "$1" && sha256sum -- * .[!.]*); }

cp "$inputs/chars.txt" "$scratch/chars.txt"
"$tool" fonts --toml > "$scratch/fonts.toml"
cp "$inputs/typefaces.pack" "$scratch/typefaces.pack"
table=(--fonts "$scratch/fonts.toml" --pack "$scratch/typefaces.pack")

gen "$scratch/out" first "${table[@]}"
[ -f "$scratch/out/.victor10.reuse" ] || fail "no record beside the set: $(ls -A "$scratch/out")"
before=$(identity "$scratch/out")
sleep 1  # a rewritten file would show another change time
gen "$scratch/out" again "${table[@]}"
[ "$(identity "$scratch/out")" = "$before" ] || fail "a rerun with the same inputs wrote files again"
cmp -s "$scratch/first.log" "$scratch/again.log" || fail "the rerun's log differs: $(diff "$scratch/first.log" "$scratch/again.log")"
# The rerun's account is the first run's, but for its closing line, which says the set was kept.
grep -qx "generate: 1 of 1 font written to $scratch/out" "$scratch/first.err" || fail "first closing line: $(cat "$scratch/first.err")"
grep -qx "generate: 1 of 1 font kept in $scratch/out (inputs unchanged)" "$scratch/again.err" \
  || fail "the rerun does not say the font was kept: $(cat "$scratch/again.err")"
diff <(sed '$d' "$scratch/first.err") <(sed '$d' "$scratch/again.err") > /dev/null \
  || fail "the rerun's summary differs: $(diff "$scratch/first.err" "$scratch/again.err")"
passed=$((passed + 1))

# --no-reuse: the same bytes, every file written anew.
bytes=$(contents "$scratch/out")
gen "$scratch/out" off "${table[@]}" --no-reuse
[ "$(contents "$scratch/out")" = "$bytes" ] || fail "--no-reuse wrote other bytes"
for f in victor10.fnt victor10_0.png victor10_exact.fnt victor10_exact_0.png victor10.gmnt; do
  grep -q "^$f $(stat -c '%i %Z.%z' "$scratch/out/$f")\$" <<<"$before" && fail "--no-reuse kept $f"
done
cmp -s "$scratch/first.log" "$scratch/off.log" || fail "--no-reuse's log differs"
grep -qx "generate: 1 of 1 font written to $scratch/out" "$scratch/off.err" || fail "--no-reuse said kept: $(cat "$scratch/off.err")"
passed=$((passed + 1))

# change LABEL: after a change of the inputs, the run computes and its files are a fresh run's.
changed() {
  local label=$1
  gen "$scratch/out" "$label" "${table[@]}"
  rm -rf "$scratch/fresh"
  gen "$scratch/fresh" "$label-fresh" "${table[@]}"
  [ "$(contents "$scratch/out")" = "$(contents "$scratch/fresh")" ] || fail "$label: not the files of a fresh run"
  [ "$(contents "$scratch/out")" != "$bytes" ] || fail "$label: the files did not change"
  cmp -s "$scratch/$label.log" "$scratch/$label-fresh.log" || fail "$label: the log is not a fresh run's"
  bytes=$(contents "$scratch/out")
  passed=$((passed + 1))
}
# A TOML value of the font (the first advance_adjust after its name).
awk '/^name = "victor10"/ { f = 1 } f && /^advance_adjust/ { print "advance_adjust = 0.5"; f = 0; next } { print }' \
  "$scratch/fonts.toml" > "$scratch/fonts2.toml" && mv "$scratch/fonts2.toml" "$scratch/fonts.toml"
changed toml-value
# A character of the list.
printf '龍\n' >> "$scratch/chars.txt"
changed character
# A typeface from a file of another byte: the Latin entry of the font over the pack's.
latin=$(awk '/^name = "victor10"/ { f = 1 } f && /^file = / { gsub(/"/, "", $3); print $3; exit }' "$scratch/fonts.toml")
"$tool" pack extract "$scratch/typefaces.pack" "$latin" -o "$scratch/latin.ttf" > /dev/null 2>&1 \
  || fail "pack extract $latin"
printf '\0' >> "$scratch/latin.ttf"
table+=(--typeface "$latin=$scratch/latin.ttf")
changed typeface-byte

# Of several fonts, the closing line counts those kept beside those computed.
"$tool" generate --chars "$scratch/chars.txt" --out "$scratch/all" "${table[@]}" --format text -q || fail "all fonts: $?"
awk '/^name = "victor14"/ { f = 1 } f && /^advance_adjust/ { print "advance_adjust = 0.25"; f = 0; next } { print }' \
  "$scratch/fonts.toml" > "$scratch/fonts3.toml"
cmp -s "$scratch/fonts.toml" "$scratch/fonts3.toml" && fail "victor14 not changed"
"$tool" generate --chars "$scratch/chars.txt" --out "$scratch/all" --fonts "$scratch/fonts3.toml" --pack "$scratch/typefaces.pack" \
  "${table[@]:4}" --format text 2> "$scratch/all.err" || fail "all fonts again: $(cat "$scratch/all.err")"
grep -qx "generate: 11 of 11 fonts written to $scratch/all (10 kept, inputs unchanged)" "$scratch/all.err" \
  || fail "the closing line does not count the kept fonts: $(tail -1 "$scratch/all.err")"
passed=$((passed + 1))

echo "reuse through the tool: $passed passed, 0 failed"
