#!/usr/bin/env bash
# Faces of a font collection through the command-line tool, on Noto Sans CJK's
# collection (ten faces: JP, KR, SC, TC, HK and their Mono forms):
#  1. pack list lists every face with its family name, the first on the entry's row;
#  2. --typeface ENTRY=FILE#INDEX and face_index choose the face a source renders,
#     both giving the same files, and a face other than face 0's glyphs;
#     and two fonts of one run on two faces of one entry each get their own;
#  3. a face past the last is refused, naming the file and its face count.
# Usage: collection_faces_test.sh GLYPHMINT COLLECTION.ttc LATIN.ttf SCRATCH
set -euo pipefail
gm=$1 ttc=$2 latin=$3 scratch=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"

# 1. Every face listed.
"$gm" pack create "$scratch/p.pack" noto.ttc="$ttc" >/dev/null
"$gm" pack list "$scratch/p.pack" > "$scratch/list.txt"
faces=$(grep -c '^noto.ttc' "$scratch/list.txt" || true)
[ "$faces" -eq 10 ] || fail "pack list shows $faces faces of the collection, expected 10: $(cat "$scratch/list.txt")"
for row in 'noto.ttc  .* face 0 of 10  Noto Sans CJK JP Regular, ' 'noto.ttc#1  .*face 1 of 10  Noto Sans CJK KR Regular, ' \
           'noto.ttc#2  .*face 2 of 10  Noto Sans CJK SC Regular, ' 'noto.ttc#9  .*face 9 of 10  Noto Sans Mono CJK HK Regular, '; do
  grep -q "^$row" "$scratch/list.txt" || fail "pack list has no row \"$row\": $(cat "$scratch/list.txt")"
done
echo "ok: pack list shows all $faces faces with their family names"

# 2. The face chosen two ways. 直 and 骨 are drawn differently in Japanese and Chinese faces.
printf '直骨 한국어 かな\n' > "$scratch/chars.txt"
table() {
  cat <<TOML
[[font]]
name = "ui"
size = 20
line_height = 26
base = 21

[font.latin]
file = "Latin.ttf"
size = 18

[font.cjk]
file = "Cjk.ttc"
size = 20
$1
TOML
}
table "" > "$scratch/entry.toml"
table "face_index = 2" > "$scratch/key.toml"
gen() {
  local out=$1 toml=$2 cjk=$3
  "$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttc=$cjk" --fonts "$toml" \
    --chars "$scratch/chars.txt" --format text --out "$scratch/$out" -q
}
gen face0 "$scratch/entry.toml" "$ttc"
gen hash2 "$scratch/entry.toml" "$ttc#2"
gen key2 "$scratch/key.toml" "$ttc"
# face_index wins over the entry's own choice.
gen both "$scratch/key.toml" "$ttc#1"
diff -r "$scratch/hash2" "$scratch/key2" >/dev/null || fail "FILE#2 and face_index = 2 give different files"
diff -r "$scratch/hash2" "$scratch/both" >/dev/null || fail "face_index = 2 did not win over FILE#1"
cmp -s "$scratch/face0/ui_0.png" "$scratch/hash2/ui_0.png" && fail "face 2 drew the same page as face 0"
echo "ok: FILE#2 and face_index = 2 render face 2, not face 0"
# Two fonts of one run on two faces of one entry: each its own face, nothing shared between them.
{ table "face_index = 0" | sed 's/^name = "ui"/name = "a"/'; echo; table "face_index = 2" | sed 's/^name = "ui"/name = "b"/'; } \
  > "$scratch/two.toml"
gen two "$scratch/two.toml" "$ttc"
cmp -s "$scratch/two/a_0.png" "$scratch/face0/ui_0.png" || fail "font a of a two-face run is not face 0's"
cmp -s "$scratch/two/b_0.png" "$scratch/hash2/ui_0.png" || fail "font b of a two-face run is not face 2's"
# The game's form renders the glyph sets fonts have in common once per run, in
# chunks over workers that keep their faces open: never across faces. Enough
# ideographs that every worker renders chunks of both faces.
python3 -c 'print("直骨" + "".join(map(chr, range(0x4E00, 0x4E00 + 1200))))' > "$scratch/many.txt"
"$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttc=$ttc" --fonts "$scratch/two.toml" \
  --chars "$scratch/many.txt" --format game --out "$scratch/two-game" -q
for face in 0 2; do
  table "face_index = $face" > "$scratch/one.toml"
  "$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttc=$ttc" --fonts "$scratch/one.toml" \
    --chars "$scratch/many.txt" --format game --out "$scratch/game$face" -q
done
cmp -s "$scratch/two-game/a_0.png" "$scratch/game0/ui_0.png" || fail "the game's form: font a is not face 0's alone"
cmp -s "$scratch/two-game/b_0.png" "$scratch/game2/ui_0.png" || fail "the game's form: font b is not face 2's alone"
echo "ok: two fonts of one run on faces 0 and 2 of one entry"

# 3. Faces past the last.
status=0
err=$("$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttc=$ttc#10" --fonts "$scratch/entry.toml" \
  --chars "$scratch/chars.txt" --format text --out "$scratch/bad" -q 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "FILE#10: status $status, expected 1 ($err)"
grep -qF "$ttc: has 10 faces, so no face 10 (0..9)" <<<"$err" || fail "FILE#10: $err"
table "face_index = 10" > "$scratch/past.toml"
status=0
err=$("$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttc=$ttc" --fonts "$scratch/past.toml" \
  --chars "$scratch/chars.txt" --format text --out "$scratch/bad" -q 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "face_index = 10: status $status, expected 1 ($err)"
grep -qF "past.toml:14: font[0].cjk.face_index: 10 is past the last face of Cjk.ttc, which has 10 faces (0..9)" <<<"$err" ||
  fail "face_index = 10: $err"
status=0
err=$("$gm" generate --typeface "Latin.ttf=$latin" --typeface "Cjk.ttc=$ttc#x" --fonts "$scratch/entry.toml" \
  --chars "$scratch/chars.txt" --format text --out "$scratch/bad" -q 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "FILE#x: status $status, expected 2 ($err)"
grep -qF -- "--typeface Cjk.ttc=$ttc#x: expected a face number 0..65535 after #" <<<"$err" || fail "FILE#x: $err"
echo "ok: faces past the last and a bad face number refused"
