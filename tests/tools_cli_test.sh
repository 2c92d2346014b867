#!/usr/bin/env bash
# The command-line tool end to end on the demo inputs: help and usage errors of
# every command, pack create/list/extract round trips, one generation, inspect
# and preview of its output.
#   tools_cli_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0
pass() { passed=$((passed + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"

# run STATUS ARGS...: runs the tool, keeps stdout and stderr, checks the status.
run() {
  local want=$1; shift
  set +e
  "$tool" "$@" > "$scratch/out.txt" 2> "$scratch/err.txt"
  local status=$?
  set -e
  [ "$status" -eq "$want" ] || fail "glyphmint $*: status $status, expected $want; stderr: $(cat "$scratch/err.txt")"
}

# --help, -h and "help" of the program and of every command: stdout, status 0, an example.
commands=("" fonts pack "pack create" "pack list" "pack extract" kern generate preview inspect report)
for c in "${commands[@]}"; do
  for flag in --help -h; do
    # shellcheck disable=SC2086
    run 0 $c $flag
    grep -q '^Usage: glyphmint' "$scratch/out.txt" || fail "$c $flag: no usage line"
    grep -q '^Example:' "$scratch/out.txt" || fail "$c $flag: no example"
    [ ! -s "$scratch/err.txt" ] || fail "$c $flag wrote to stderr"
  done
  # shellcheck disable=SC2086
  run 0 help $c
  grep -q '^Example:' "$scratch/out.txt" || fail "help $c: no example"
  pass
done
run 0 generate --help
for option in --pack --chars --out --filter --scale --log; do
  grep -q -- "$option" "$scratch/out.txt" || fail "generate --help lacks $option"
done
grep -qF -- '--scale SCALE[,SCALE...]=1 ' "$scratch/out.txt" || fail "generate --help shows no default scale"
run 0 --version
grep -q '^glyphmint 9' "$scratch/out.txt" || fail "version: $(cat "$scratch/out.txt")"
pass

# Usage errors: status 2, the offending argument named, a fix suggested where one is close.
P="$inputs/typefaces.pack"
C="$inputs/chars.txt"
F=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
# A PNG's first bytes, and a table whose Latin entry differs from the pack's in case only.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' > "$scratch/page.png"
"$tool" fonts --toml | sed '0,/^file = "lte50549.ttf"$/s//file = "LTE50549.ttf"/' > "$scratch/case.toml"
grep -q '^file = "LTE50549.ttf"$' "$scratch/case.toml" || fail "no entry to change the case of"
"$tool" fonts --toml > "$scratch/fonts.toml"
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  run 2 $args
  grep -qF -- "$message" "$scratch/err.txt" || fail "glyphmint $args: stderr $(cat "$scratch/err.txt"), expected $message"
  pass
done <<EOF2
genrate|unknown command genrate (did you mean generate?)
pack craete x|unknown command craete (did you mean create?)
generate --pack $P --chars $C --out $scratch/o --bogus x|unknown option --bogus
generate --pack $P --chars $C --out $scratch/o --scal 2|unknown option --scal (did you mean --scale?)
generate --pack=$P --chars $C|--out is required
generate --pack $P --chars $C --out $scratch/o --filter victr10|--filter victr10: no built-in font has this name (did you mean victor10?
generate --pack $P --chars $C --out $scratch/o --scale 3.5|--scale 3.5: 3.5 is outside the supported range 1.0 to 3.0
generate --pack $P --chars $C --out $scratch/o --scale big|--scale big: "big" is not a number; give one scale, e.g. 1.5
generate --pack $P --chars $C --out $scratch/o --scale 1,2|--scale 1,2: the game's format takes one scale (its exact set beside the set at 1.0); several scales need --format text, xml, binary or json
generate --pack $P --chars $C --out $scratch/o --format text --scale 0.2,1|--scale 0.2,1: 0.2 is outside the range of the standard formats, 0.25 to 8
generate --pack $P --chars $C --out $scratch/o --format xml --scale 1,8.5|--scale 1,8.5: 8.5 is outside the range of the standard formats, 0.25 to 8
generate --pack $P --chars $C --out $scratch/o --format text --scale 2,1,2|--scale 2,1,2: 2 is given twice
generate --pack $P --chars $C --out $scratch/o --format text --scale 1,,2|--scale 1,,2: "" is not a number; give one scale, e.g. 1.5, or several separated by commas, e.g. 1,2
generate --pack $P --chars $C --out $scratch/o --format binary --scale 1,2x|--scale 1,2x: "2x" is not a number
generate --typeface X=$C --format text --chars $C --out $scratch/o|--typeface X=$C: no built-in font reads the entry X; they read lte50549.ttf, 方正兰亭中粗黑.ttf, Orbitron-VariableFont_wght.ttf, 锐字逼格青春粗黑体简2.0.TTF (and their kerning tables); your own fonts take --fonts FILE.toml
generate --pack $P --typeface LTE50549.TTF=$C --chars $C --out $scratch/o|--typeface LTE50549.TTF=$C: no font reads the entry LTE50549.TTF; did you mean lte50549.ttf? (entry names differ in case only)
generate --typeface lte50549.ttf=$C --chars $C --out $scratch/o --filter insignia15LTaa|--typeface: the built-in fonts need entries that neither --pack nor --typeface gives: 方正兰亭中粗黑.ttf (insignia15LTaa); give them, or --fonts FILE.toml for your own fonts
generate --pack $P --typeface lte50549.ttf=$C --typeface lte50549.ttf=$P --chars $C --out $scratch/o|--typeface lte50549.ttf=$P: the entry lte50549.ttf is given twice (first as $C)
generate --pack $P --chars $C --out $scratch/o --format yaml|--format: yaml not in {game,text,xml,binary,json}
generate --pack $P --chars $C --out $scratch/o --page-size 64x64|--page-size 64x64: the game's sets are one page; only --format text|xml|binary|json take it
generate --pack $P --chars $C --out $scratch/o --alpha premultiplied|--alpha premultiplied: only the standard formats (--format text|xml|binary|json) take it
pack create $scratch/x.pack lte50549.ttf|ENTRY lte50549.ttf: expected NAME=FILE
pack create $scratch/x.pack a=$C --kern b|--kern b: no entry b in this pack
pack create $scratch/x.pack a=$C --kern a@heavy|--kern a@heavy: the weight after @ must be a positive number
pack create $scratch/x.pack lte50549.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --kern lte50549.ttf@800|--kern lte50549.ttf@800: lte50549.ttf has no variation axes
preview $scratch/none.fnt --zoom 0|--zoom
preview $scratch/none.fnt --text a --text-file b|--text
pack|a subcommand is required: create, list, extract
generate --pack $P --typeface LTE50549.ttf=$F --chars $C --out $scratch/o|--typeface LTE50549.ttf=$F: no font reads the entry LTE50549.ttf; did you mean lte50549.ttf? (entry names differ in case only)
generate --pack $P --typeface lte50549.KERN.txt=$C --chars $C --out $scratch/o --format text|no font reads the entry lte50549.KERN.txt; did you mean lte50549.kern.txt?
EOF2
[ ! -e "$scratch/o" ] || fail "a usage error created the output directory"

# Failures: status 1, one line naming the file and the reason.
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  run 1 $args
  grep -qF -- "$message" "$scratch/err.txt" || fail "glyphmint $args: stderr $(cat "$scratch/err.txt"), expected $message"
  [ "$(wc -l < "$scratch/err.txt")" -eq 1 ] || fail "glyphmint $args: more than one line: $(cat "$scratch/err.txt")"
  pass
done <<EOF2
generate --pack $scratch/nosuch.pack --chars $C --out $scratch/o|$scratch/nosuch.pack: No such file or directory
generate --pack $P --chars /nonexist --out $scratch/o|/nonexist: No such file or directory
generate --pack $P --chars $C --out $C|$C: exists and is not a directory
pack list $C|$C: not a typeface pack (no OLGM magic)
pack extract $P nosuch.ttf|no entry nosuch.ttf
pack extract $P lte50549.tff -o $scratch/x|no entry lte50549.tff (did you mean lte50549.ttf?)
kern $C|$C: not a font FreeType can open (unknown file format)
kern $scratch/page.png|$scratch/page.png: not a font: the file is a PNG image
generate --pack $P --typeface Orbitron-VariableFont_wght.ttf=$scratch/page.png --chars $C --out $scratch/o --filter victor10|$scratch/page.png: not a font: the file is a PNG image
generate --fonts $scratch/fonts.toml --pack $P --typeface Orbitron-VariableFont_wght.ttf=$scratch/page.png --chars $C --out $scratch/o|$scratch/page.png (entry Orbitron-VariableFont_wght.ttf): not a font: the file is a PNG image
generate --fonts $scratch/case.toml --pack $P --chars $C --out $scratch/o|font[0].latin.file: no typeface entry "LTE50549.ttf"; did you mean "lte50549.ttf"? (entry names differ in case only)
EOF2

# pack create / extract / list: every entry comes back byte for byte, and a pack
# made again from the extracted entries is the same file.
names=()
mapfile -t names < <(run 0 pack list "$P"; sed -n 's/^\([^ ]*\.\(ttf\|TTF\|txt\)\)  .*/\1/p' "$scratch/out.txt")
[ "${#names[@]}" -eq 7 ] || fail "pack list shows ${#names[@]} entries: $(cat "$scratch/out.txt")"
grep -q 'every entry the built-in fonts look up is present' "$scratch/out.txt" || fail "pack list: $(cat "$scratch/out.txt")"
grep -q '^lte50549.ttf .*font .*DejaVu Sans Book, .* glyphs, ASCII 95/95' "$scratch/out.txt" || fail "font facts: $(cat "$scratch/out.txt")"
grep -q '^Orbitron-VariableFont_wght.ttf .*axes wght 200..900' "$scratch/out.txt" || fail "axes: $(cat "$scratch/out.txt")"
grep -q '^锐字逼格青春粗黑体简2.0.TTF .*GB2312 hanzi 6763/6763' "$scratch/out.txt" || fail "hanzi: $(cat "$scratch/out.txt")"
grep -q '^lte50549.kern.txt .*kerning table *upm 2048, [0-9]* pairs' "$scratch/out.txt" || fail "kern facts: $(cat "$scratch/out.txt")"
for n in "${names[@]}"; do run 0 pack extract "$P" "$n" -o "$scratch/entry-$n"; done
# Entry order in the file is the order given; the demo pack lists fonts, then kerning tables.
ordered=(lte50549.ttf Orbitron-VariableFont_wght.ttf 方正兰亭中粗黑.ttf 锐字逼格青春粗黑体简2.0.TTF
         lte50549.kern.txt Orbitron-VariableFont_wght_w800.kern.txt Orbitron-VariableFont_wght_w900.kern.txt)
args=()
for n in "${ordered[@]}"; do args+=("$n=$scratch/entry-$n"); done
run 0 pack create "$scratch/again.pack" "${args[@]}"
cmp "$scratch/again.pack" "$P" || fail "pack made from the extracted entries differs from the original"
# A pack lacking the CJK entry of some built-in fonts says so, naming the entry and those fonts, and no other.
kept=()
for a in "${args[@]}"; do [[ $a == 锐字逼格青春粗黑体简2.0.TTF=* ]] || kept+=("$a"); done
run 0 pack create "$scratch/no-cjk.pack" "${kept[@]}"
run 0 pack list "$scratch/no-cjk.pack"
grep -qx '  锐字逼格青春粗黑体简2.0.TTF (fails: orbitron12condensed, .*)' "$scratch/out.txt" ||
  fail "pack list does not name the missing CJK entry: $(cat "$scratch/out.txt")"
[ "$(sed -n '/this pack lacks:$/,$p' "$scratch/out.txt" | grep -c '^  [^ ]* (')" -eq 1 ] ||
  fail "pack list names other entries as missing: $(cat "$scratch/out.txt")"
# --kern takes one value each time: an ENTRY after it stays an entry; the table is the one kern writes.
run 0 pack create "$scratch/k.pack" "lte50549.ttf=$scratch/entry-lte50549.ttf" --kern lte50549.ttf "x.bin=$C"
run 0 pack extract "$scratch/k.pack" x.bin -o "$scratch/x.bin"
cmp -s "$scratch/x.bin" "$C" || fail "entry after --kern"
run 0 pack extract "$scratch/k.pack" lte50549.kern.txt -o -
cmp -s "$scratch/out.txt" "$scratch/entry-lte50549.kern.txt" || fail "--kern table differs from the pack's"
run 0 pack extract "$P" lte50549.kern.txt -o -
cmp -s "$scratch/out.txt" "$scratch/entry-lte50549.kern.txt" || fail "extract to standard output"
find "$scratch" -name '.*.tmp' | grep . && fail "temporary files left behind"
# Names are printed escaped: a name cannot break a line or send control characters to a terminal.
E="$scratch/empty.bin"
: > "$E"
run 0 pack create "$scratch/names.pack" $'two\nlines='"$E" $'tab\tbell\a='"$E" $'c1\xc2\x85del\x7f='"$E" \
  $'bad\xff\xfe='"$E" 'back\slash='"$E" '锐字='"$E"
run 0 pack list "$scratch/names.pack"
for want in 'two\nlines ' 'tab\tbell\x07 ' 'c1\xc2\x85del\x7f ' 'bad\xff\xfe ' 'back\\slash ' '锐字 '; do
  grep -qF -- "$want" "$scratch/out.txt" || fail "pack list does not show $want: $(cat -A "$scratch/out.txt")"
done
[ "$(grep -c '  0  *other' "$scratch/out.txt")" -eq 6 ] || fail "pack list breaks lines: $(cat -A "$scratch/out.txt")"
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$scratch/out.txt" && fail "pack list prints control characters raw"
pass

# Without -o an entry is written under its own name in the current directory, so a name that
# leads elsewhere is refused and nothing is written, outside or inside.
run 0 pack create "$scratch/names.pack" "../evil.txt=$C" "..=$C" "a/b.txt=$C" "$scratch/abs.txt=$C"
mkdir -p "$scratch/cwd"
for n in ../evil.txt .. a/b.txt "$scratch/abs.txt"; do
  (cd "$scratch/cwd" && run 2 pack extract "$scratch/names.pack" "$n")
  grep -qF -- "entry name $n is not a plain file name" "$scratch/err.txt" || fail "extract $n: $(cat "$scratch/err.txt")"
  pass
done
[ ! -e "$scratch/evil.txt" ] && [ ! -e "$scratch/abs.txt" ] && [ -z "$(ls -A "$scratch/cwd")" ] \
  || fail "extract wrote a refused name: $(ls -A "$scratch" "$scratch/cwd")"
(cd "$scratch/cwd" && run 0 pack extract "$P" lte50549.kern.txt)
cmp -s "$scratch/cwd/lte50549.kern.txt" "$scratch/entry-lte50549.kern.txt" || fail "extract into the current directory"

# One generation, then inspect and preview of its files.
run 0 generate --pack "$P" --chars "$C" --out "$scratch/fonts" --filter victor10 --scale 2 --log "$scratch/run.log"
[ "$(ls "$scratch/fonts" | wc -l)" -eq 5 ] || fail "expected 5 files: $(ls "$scratch/fonts")"
# --log holds the tool's own words: the start, every message, each font's end, the close.
grep -qx 'generate: 1 font, scale 2, [0-9]* characters' "$scratch/run.log" || fail "no start line: $(cat "$scratch/run.log")"
grep -qx 'done: victor10, 388 glyphs, 4096x16, exact 4096x64, [0-9]* ms' "$scratch/run.log" \
  || fail "no done line: $(cat "$scratch/run.log")"
grep -q '^warning: victor10: 2 of the [0-9]* characters of the list have no glyph' "$scratch/run.log" \
  || fail "no warning in the log: $(cat "$scratch/run.log")"
grep -qx "generate: 1 of 1 font written to $scratch/fonts" "$scratch/run.log" || fail "no closing line: $(cat "$scratch/run.log")"
grep -q '[^ -~]' "$scratch/run.log" \
  && fail "the log is not in the tool's English: $(cat "$scratch/run.log")"
# Not a terminal: plain progress lines, warnings as they happen, then the summary table.
grep -qx 'generate: 1/1 font done (victor10)' "$scratch/err.txt" || fail "progress: $(cat "$scratch/err.txt")"
grep -q '^generate: warning: victor10: 2 of the [0-9]* characters of the list have no glyph' "$scratch/err.txt" \
  || fail "warning not shown: $(cat "$scratch/err.txt")"
grep -q '^\[' "$scratch/err.txt" && fail "with --log, the library's lines stay in the log: $(cat "$scratch/err.txt")"
grep -q '^font  *glyphs  *page  *exact page  *exact rows used of 8192  *chars no source had$' "$scratch/err.txt" \
  || fail "no summary: $(cat "$scratch/err.txt")"
# The small list holds U+2015 and U+30FB, which neither free font has.
grep -q '^victor10  *388  *4096x16  *4096x64  *[1-6][0-9]/8192 (0%)  *2: ― U+2015, ・ U+30FB$' "$scratch/err.txt" \
  || fail "summary row: $(cat "$scratch/err.txt")"
run 0 generate --pack "$P" --chars "$C" --out "$scratch/fonts-q" --filter victor10 --quiet --log "$scratch/q.log"
[ ! -s "$scratch/err.txt" ] || fail "--quiet printed: $(cat "$scratch/err.txt")"
# What --quiet hides still goes to the log.
grep -q '^warning: victor10: 2 of the [0-9]* characters' "$scratch/q.log" && grep -qx "generate: 1 of 1 font written to $scratch/fonts-q" "$scratch/q.log" \
  || fail "--quiet kept lines from the log: $(cat "$scratch/q.log")"
# On a terminal (script(1) gives the run one): one status line, redrawn in place.
script -qec "'$tool' generate --pack '$P' --chars '$C' --out '$scratch/fonts-t' --filter victor10 --log '$scratch/t.log'" \
  /dev/null > "$scratch/tty.txt"
grep -Eq $'generate: 1/1 font done, glyphs [0-9]+/[0-9]+, [0-9]+/s \\(victor10\\)\r\033\\[K' "$scratch/tty.txt" || fail "no status line redrawn on a terminal: $(od -c "$scratch/tty.txt" | head)"
grep -q $'^generate: 1/1 font done.*\r\?$' "$scratch/tty.txt" && fail "plain progress lines on a terminal"
# With the glyphs rendered of those queued and their rate; the last count has every queued glyph rendered.
last=$(tr '\r' '\n' < "$scratch/tty.txt" | grep -oE 'glyphs [0-9]+/[0-9]+, [0-9]+/s' | tail -1)
[[ "$last" =~ ^glyphs\ ([0-9]+)/([0-9]+), ]] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[1]}" -ge 388 ] \
  || fail "no glyph progress on the terminal, or not all rendered at the end: $last"
grep -q 'glyphs' "$scratch/err.txt" && fail "glyph counts in plain progress lines"
# A write the library reports as failed is explained with the file and the reason.
mkdir -p "$scratch/fonts-d/victor10.fnt"
run 1 generate --pack "$P" --chars "$C" --out "$scratch/fonts-d" --filter victor10
grep -qx 'generate: error: victor10: the descriptor (.fnt) could not be written' "$scratch/err.txt" \
  || fail "no error line: $(cat "$scratch/err.txt")"
grep -qx "generate: $scratch/fonts-d/victor10.fnt: is a directory, so victor10 cannot be written" "$scratch/err.txt" \
  || fail "write failure not explained: $(cat "$scratch/err.txt")"
grep -q '^generate: failed, 0 of 1 font written' "$scratch/err.txt" || fail "closing line: $(cat "$scratch/err.txt")"
# The failure says the file and the system's reason; in the run log the game's
# fixed line is followed by a line with them.
grep -qx 'generate: error: victor10: victor10.fnt: Is a directory' "$scratch/err.txt" \
  || fail "no reason line: $(cat "$scratch/err.txt")"
run 1 generate --pack "$P" --chars "$C" --out "$scratch/fonts-d" --filter victor10 --game-log "$scratch/fonts-d.log" \
  --log "$scratch/fonts-d-tool.log"
grep -A1 -x '\[error\] victor10: .fnt 写入失败' "$scratch/fonts-d.log" | grep -qx '\[error\] victor10: victor10.fnt: Is a directory' \
  || fail "no reason after the fixed line: $(cat "$scratch/fonts-d.log")"
grep -qx "generate: $scratch/fonts-d/victor10.fnt: is a directory, so victor10 cannot be written" "$scratch/fonts-d-tool.log" \
  || fail "the tool's log does not explain the failure: $(cat "$scratch/fonts-d-tool.log")"
ln -sfn "$scratch/nowhere/fonts" "$scratch/dangling"
run 1 generate --pack "$P" --chars "$C" --out "$scratch/dangling" --filter victor10
grep -qx 'generate: error: victor10: victor10.fnt: No such file or directory' "$scratch/err.txt" \
  || fail "no reason for a dangling --out: $(cat "$scratch/err.txt")"
# The same in a standard format: nothing of the set is committed, the run fails.
mkdir -p "$scratch/fonts-dt/victor10.fnt"
run 1 generate --pack "$P" --chars "$C" --out "$scratch/fonts-dt" --filter victor10 --format text --scale 2
grep -qx "generate: $scratch/fonts-dt/victor10.fnt: is a directory, so victor10 cannot be written" "$scratch/err.txt" \
  || fail "standard write failure not explained: $(cat "$scratch/err.txt")"
grep -q '^generate: failed, 0 of 1 font written' "$scratch/err.txt" || fail "standard closing line: $(cat "$scratch/err.txt")"
[ "$(ls -A "$scratch/fonts-dt")" = victor10.fnt ] && [ -z "$(ls -A "$scratch/fonts-dt/victor10.fnt")" ] \
  || fail "a failed standard set left files: $(ls -AR "$scratch/fonts-dt")"
# Without --log the tool speaks in its own words alone: no line of the run log, and no file of one
# (a temporary folder of its own shows any file the run leaves there).
mkdir -p "$scratch/tmp"
TMPDIR="$scratch/tmp" run 0 generate --pack "$P" --chars "$C" --out "$scratch/fonts-q" --filter victor10
grep -q '^\[' "$scratch/err.txt" && fail "run log lines shown: $(cat "$scratch/err.txt")"
grep -qx "generate: 1 of 1 font kept in $scratch/fonts-q (inputs unchanged)" "$scratch/err.txt" || fail "closing line of a rerun: $(cat "$scratch/err.txt")"
[ -z "$(ls -A "$scratch/tmp")" ] || fail "files of the run left in the temporary folder: $(ls -A "$scratch/tmp")"
pass

# A TOML font at the far end of the documented ranges (size 300, supersample 16,
# bold_radius 100 for both sources) finishes: its dilation by 1600 supersampled
# pixels costs per pixel what a small one does, over ASCII and two ideographs.
# An unoptimised sanitizer build takes many minutes over its 4800-pixel canvases:
# there the dilation is checked against the brute-force one by the unit tests.
# (ldd's output is read whole: grep -q leaving early would kill ldd with SIGPIPE under pipefail.)
libraries=$(ldd "$tool")
if [[ $libraries == *libasan* || $libraries == *libtsan* ]]; then
  echo "extreme TOML font: skipped in a sanitizer build"
else
{
  printf '[[font]]\nname = "huge"\nsize = 300\nline_height = 340\nbase = 300\npost_align = 2\nsmooth = 1\naa = 4\n'
  printf '[font.latin]\nfile = "lte50549.ttf"\nsize = 300.0\nsupersample = 16\nbold_radius = 100.0\n'
  printf '[font.cjk]\nfile = "方正兰亭中粗黑.ttf"\nsize = 300.0\nsupersample = 16\nbold_radius = 100.0\n'
} > "$scratch/huge.toml"
{ printf '舰队\n'; /usr/bin/python3 -c 'print("".join(map(chr, range(32, 127))))'; } > "$scratch/huge-chars.txt"
run 0 generate --pack "$P" --fonts "$scratch/huge.toml" --chars "$scratch/huge-chars.txt" --out "$scratch/huge" \
  --log "$scratch/huge.log"
grep -q '^done: huge, 97 glyphs, ' "$scratch/huge.log" || fail "extreme TOML font: $(cat "$scratch/huge.log")"
grep -q '^char id=33328 ' "$scratch/huge/huge.fnt" || fail "extreme TOML font: no 舰 in the descriptor"
pass
fi

run 0 inspect "$P"
grep -q ': typeface pack, 7 entries$' "$scratch/out.txt" || fail "pack listing: $(cat "$scratch/out.txt")"
run 0 inspect "$scratch/fonts/victor10.gmnt"
grep -q 'victor10.gmnt: binary font: scale 2, size 10, ' "$scratch/out.txt" || fail "gmnt summary: $(cat "$scratch/out.txt")"
run 0 inspect "$scratch/fonts/victor10.fnt"
grep -q 'victor10.fnt: text descriptor, .* 388 chars, .*every box inside the page$' "$scratch/out.txt" || fail "fnt: $(cat "$scratch/out.txt")"
run 0 inspect "$scratch/fonts/victor10_exact.fnt"
grep -q 'victor10_exact.fnt: proxy descriptor, .*(metric scale 64), 388 chars' "$scratch/out.txt" || fail "proxy: $(cat "$scratch/out.txt")"
pass

for f in victor10 victor10_exact; do
  run 0 preview "$scratch/fonts/$f.fnt" --text "VICTOR 10 舰" -o "$scratch/$f.png" --zoom 2
  head -c 8 "$scratch/$f.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || fail "$f preview is not a PNG"
  run 0 preview "$scratch/fonts/$f.fnt" --atlas -o "$scratch/$f-atlas.png"
done
grep -q 'metric scale 64' "$scratch/out.txt" || fail "proxy metric scale: $(cat "$scratch/out.txt")"
pass
# Standard output refused (/dev/full answers every write with ENOSPC): status 1 and the reason,
# whether the bytes waited in the stdio buffer or went out at once (entries and tables above
# its 4 KiB), and nothing else said.
while IFS='|' read -r command args; do
  set +e
  # shellcheck disable=SC2086
  "$tool" $command $args > /dev/full 2> "$scratch/err.txt"
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "glyphmint $command $args > /dev/full: status $status; stderr: $(cat "$scratch/err.txt")"
  [ "$(cat "$scratch/err.txt")" = "glyphmint${command:+ $command}: standard output: No space left on device" ] \
    || fail "glyphmint $command $args > /dev/full: stderr $(cat "$scratch/err.txt")"
  pass
done <<EOF2
pack extract|$P lte50549.ttf -o -
pack extract|$P lte50549.kern.txt -o -
pack list|$P
pack create|$scratch/full.pack a=$C
kern|/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
fonts|--toml
fonts|
inspect|$scratch/fonts/victor10.fnt
preview|$scratch/fonts/victor10.fnt --text VICTOR -o $scratch/full.png
|--help
|--version
help|generate
EOF2
# Your own fonts: standard text without --format, ASCII without --chars; a font of
# the game's placement in the same table still takes the game's additions (舰).
{
  printf '[[font]]\nname = "own"\nsize = 16\n'
  printf '[font.latin]\nfile = "lte50549.ttf"\nsize = 16.0\n[font.cjk]\nfile = "方正兰亭中粗黑.ttf"\nsize = 16.0\n'
  printf '[[font]]\nname = "placed"\nsize = 16\nline_height = 20\nbase = 16\nplacement = "game"\n'
  printf '[font.latin]\nfile = "lte50549.ttf"\nsize = 16.0\n[font.cjk]\nfile = "方正兰亭中粗黑.ttf"\nsize = 16.0\n'
} > "$scratch/own.toml"
run 0 generate --pack "$P" --fonts "$scratch/own.toml" --out "$scratch/own"
[ -e "$scratch/own/own.gmnt" ] && fail "own fonts without --format: the game's .gmnt was written"
grep -q '^common lineHeight=.* packed=0 alphaChnl=0 redChnl=4' "$scratch/own/own.fnt" || fail "own fonts: not standard text: $(head -2 "$scratch/own/own.fnt")"
grep -qx 'chars count=95' "$scratch/own/own.fnt" || fail "own font without --chars: $(grep '^chars' "$scratch/own/own.fnt")"
grep -q '^char id=33328 ' "$scratch/own/own.fnt" && fail "own font: 舰 added to its list"
grep -qx 'chars count=96' "$scratch/own/placed.fnt" || fail "placement = game: $(grep '^chars' "$scratch/own/placed.fnt")"
grep -q '^char id=33328 ' "$scratch/own/placed.fnt" || fail "placement = game: no 舰"
printf 'かな\n' > "$scratch/kana.txt"
run 0 generate --pack "$P" --fonts "$scratch/own.toml" --filter own --chars "$scratch/kana.txt" --out "$scratch/own-kana"
grep -qx 'chars count=2' "$scratch/own-kana/own.fnt" || fail "own font, kana list: $(grep '^chars' "$scratch/own-kana/own.fnt")"
# preview's default text takes two characters of the font in place of 舰队, which it lacks.
run 0 preview "$scratch/own-kana/own.fnt" -o "$scratch/own-kana.png"
grep -qx "glyphmint preview: $scratch/own-kana/own.fnt has no glyph for: Fleet  AV To 0123456789 {} (skipped, as the game's reader does)" \
  "$scratch/err.txt" || fail "preview's default text over a kana font: $(cat "$scratch/err.txt")"
# One set per scale in the standard formats: N for scale 1 (or the only scale), N@<scale>x for
# the others, each at its own size, and no _exact duplicate.
while IFS='|' read -r scales sets; do
  rm -rf "$scratch/scaled"
  run 0 generate --pack "$P" --fonts "$scratch/own.toml" --filter own --scale "$scales" --out "$scratch/scaled"
  got=$(cd "$scratch/scaled" && for f in *.fnt; do printf '%s:%s ' "$f" "$(sed -n '1s/.* size=\([0-9]*\) .*/\1/p' "$f")"; done)
  [ "$got" = "$sets" ] || fail "--scale $scales wrote $got, expected $sets"
  pass
done <<EOF2
1|own.fnt:16 
2|own.fnt:32 
0.5|own.fnt:8 
1,2|own.fnt:16 own_2x.fnt:32 
0.25,1,1.5,3|own.fnt:16 own_0.25x.fnt:4 own_1.5x.fnt:24 own_3x.fnt:48 
EOF2
# A --typeface entry no font of the table reads: one warning naming it and the closest entry;
# one that differs only in case from an entry read is a slip, refused.
run 0 generate --pack "$P" --fonts "$scratch/own.toml" --filter own --typeface 'lte50549.otf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf' --out "$scratch/unused"
grep -qxF "generate: warning: --typeface lte50549.otf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf: no font of $scratch/own.toml reads the entry lte50549.otf (did you mean lte50549.ttf?)" \
  "$scratch/err.txt" || fail "unused --typeface: $(cat "$scratch/err.txt")"
run 2 generate --pack "$P" --fonts "$scratch/own.toml" --filter own --typeface 'Lte50549.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf' --out "$scratch/unused"
grep -qxF "glyphmint generate: --typeface Lte50549.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf: no font reads the entry Lte50549.ttf; did you mean lte50549.ttf? (entry names differ in case only)" \
  "$scratch/err.txt" || fail "case-variant --typeface with a table: $(cat "$scratch/err.txt")"
pass

# padding and spacing as asked, into the descriptor's info line; refused in the game's format.
sed 's/^name = "own"$/name = "own"\npadding = [2, 0, 1, 3]\nspacing = [4, 2]/' "$scratch/own.toml" > "$scratch/padded.toml"
run 0 generate --pack "$P" --fonts "$scratch/padded.toml" --filter own --out "$scratch/padded"
grep -q '^info .* padding=2,0,1,3 spacing=4,2 outline=0$' "$scratch/padded/own.fnt" || fail "padding: $(head -1 "$scratch/padded/own.fnt")"
grep -q '^info .* padding=1,1,1,1 spacing=1,1 outline=0$' "$scratch/scaled/own.fnt" || fail "default padding: $(head -1 "$scratch/scaled/own.fnt")"
grep -q '^info .* padding=0,0,0,0 spacing=2,2 outline=0$' "$scratch/own/placed.fnt" || fail "game placement: $(head -1 "$scratch/own/placed.fnt")"
run 2 generate --pack "$P" --fonts "$scratch/padded.toml" --filter own --format game --out "$scratch/padded-game"
grep -qF 'generate: --format game: font own sets padding: the game'"'"'s sets hold no padding and keep their images 2 apart; padding and spacing are for --format text, xml, binary or json' \
  "$scratch/err.txt" || fail "padding in the game's format: $(cat "$scratch/err.txt")"
pass
# An outline into the info line and colour pages; refused in the game's format before anything is written.
sed 's/^name = "own"$/name = "own"\noutline_width = 1\nshadow_x = 1/' "$scratch/own.toml" > "$scratch/outlined.toml"
run 0 generate --pack "$P" --fonts "$scratch/outlined.toml" --filter own --scale 2 --out "$scratch/outlined"
grep -q '^info .* outline=2$' "$scratch/outlined/own.fnt" || fail "outline: $(head -1 "$scratch/outlined/own.fnt")"
grep -q '^common .* alphaChnl=2 redChnl=2 greenChnl=2 blueChnl=2$' "$scratch/outlined/own.fnt" ||
  fail "colour page channels: $(sed -n 2p "$scratch/outlined/own.fnt")"
run 2 generate --pack "$P" --fonts "$scratch/outlined.toml" --filter own --format game --out "$scratch/outlined-game"
grep -qxF 'glyphmint generate: --format game: font own has a fill colour, outline or shadow: the game'"'"'s sets hold coverage without colour; effects need --format text, xml, binary or json' \
  "$scratch/err.txt" || fail "effects in the game's format: $(cat "$scratch/err.txt")"
[ ! -e "$scratch/outlined-game" ] || fail "effects refused in the game's format wrote $(ls "$scratch/outlined-game")"
pass
# A font named like another's set at a scale: refused before anything is written.
sed 's/^name = "placed"$/name = "own_2x"/' "$scratch/own.toml" > "$scratch/clash.toml"
run 2 generate --pack "$P" --fonts "$scratch/clash.toml" --scale 1,2 --out "$scratch/clash"
grep -qF -- '--scale 1,2: the set own_2x of font own_2x has the name of another set of this run; rename one of the fonts' "$scratch/err.txt" \
  || fail "set names that clash: $(cat "$scratch/err.txt")"
[ ! -e "$scratch/clash" ] || fail "a clash of set names wrote $(ls "$scratch/clash")"
pass
# Run again, every set is kept: the same files, not written again.
before=$(ls -i "$scratch/scaled")
run 0 generate --pack "$P" --fonts "$scratch/own.toml" --filter own --scale 0.25,1,1.5,3 --out "$scratch/scaled"
grep -qx "generate: 4 of 4 fonts kept in $scratch/scaled (inputs unchanged)" "$scratch/err.txt" || fail "rerun: $(cat "$scratch/err.txt")"
[ "$(ls -i "$scratch/scaled")" = "$before" ] || fail "a rerun of unchanged sets wrote them again"
pass
run 2 generate --pack "$P" --out "$scratch/no-chars"
grep -q -- '--chars: the built-in fonts need a character list' "$scratch/err.txt" || fail "built-in fonts without --chars: $(cat "$scratch/err.txt")"
pass

# Built-in fonts over a CJK face without 舰 (a Japanese one): pack list says which
# fonts align on which glyph instead, and generate writes all eleven with one
# warning each naming the entry and the glyph.
ipa=/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf
run 0 pack create "$scratch/japanese.pack" "lte50549.ttf=$scratch/entry-lte50549.ttf" \
  "Orbitron-VariableFont_wght.ttf=$scratch/entry-Orbitron-VariableFont_wght.ttf" \
  "方正兰亭中粗黑.ttf=$ipa" "锐字逼格青春粗黑体简2.0.TTF=$ipa"
run 0 pack list "$scratch/japanese.pack"
grep -qx '  方正兰亭中粗黑.ttf has no 舰, aligned on 国: insignia15LTaa, insignia21LTaa, insignia25LTaa' "$scratch/out.txt" \
  || fail "pack list, Japanese CJK face: $(cat "$scratch/out.txt")"
grep -qx '  锐字逼格青春粗黑体简2.0.TTF has no 舰, aligned on 国: orbitron12condensed, orbitron20aa, orbitron20aabold, orbitron24aa, orbitron24aabold, victor10, victor14, victor16' \
  "$scratch/out.txt" || fail "pack list, Japanese CJK face: $(cat "$scratch/out.txt")"
run 0 pack list "$P"
grep -q 'lacks the baseline reference' "$scratch/out.txt" && fail "pack list names fonts realigned over a face with 舰"
printf 'ひらがな カタカナ 日本語の文字 国\n' > "$scratch/japanese-chars.txt"
run 0 generate --pack "$scratch/japanese.pack" --chars "$scratch/japanese-chars.txt" --out "$scratch/japanese" --scale 1.5
[ "$(grep -c 'has no 舰, the baseline reference; the baselines are aligned on 国 instead' "$scratch/err.txt")" -eq 11 ] \
  || fail "generate, Japanese CJK face: $(cat "$scratch/err.txt")"
grep -q 'generate: 11 of 11 fonts written' "$scratch/err.txt" || fail "generate, Japanese CJK face: $(cat "$scratch/err.txt")"
pass

# A format of one set per scale: the summary has a row per set, without the exact set's columns.
run 0 generate --pack "$P" --chars "$C" --out "$scratch/per-scale" --filter victor10 --format text --scale 1,2
grep -qE '^font +glyphs +pages +chars no source had *$' "$scratch/err.txt" \
  || fail "generate, one set per scale: summary header: $(cat "$scratch/err.txt")"
grep -qE '^victor10 +388 +2048x32 +2: .*U\+30FB *$' "$scratch/err.txt" && grep -qE '^victor10_2x +388 +2048x128 +2: .*U\+30FB *$' "$scratch/err.txt" \
  || fail "generate, one set per scale: summary rows: $(cat "$scratch/err.txt")"
pass

# A character list report cannot use is refused with the reader's own reason, worded by the
# tool; a list it can use despite a few bad bytes makes the report without a word on stderr.
printf '\xff\xfeA\x00' > "$scratch/utf16-chars.txt"
printf 'abc\n' > "$scratch/ascii-chars.txt"
printf '\xe8\x88\xb0\xff abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz\n' > "$scratch/stray-byte-chars.txt"
run 1 report "$scratch/fonts" --chars "$scratch/utf16-chars.txt" -o "$scratch/refused.html"
grep -qx "glyphmint report: $scratch/utf16-chars.txt: is UTF-16 (it starts with a byte-order mark); save it as UTF-8" \
  "$scratch/err.txt" || fail "report, UTF-16 list: $(cat "$scratch/err.txt")"
run 1 report "$scratch/fonts" --chars "$scratch/ascii-chars.txt" -o "$scratch/refused.html"
grep -qx "glyphmint report: $scratch/ascii-chars.txt: holds no character outside ASCII; the built-in fonts take only a list with some (add the CJK characters the game shows), a run over your own --fonts table takes any list" \
  "$scratch/err.txt" || fail "report, ASCII list: $(cat "$scratch/err.txt")"
[ ! -e "$scratch/refused.html" ] || fail "report wrote a page for a refused character list"
run 0 report "$scratch/fonts" --chars "$scratch/stray-byte-chars.txt" -o "$scratch/stray.html"
[ ! -s "$scratch/err.txt" ] || fail "report, list with a stray byte: $(cat "$scratch/err.txt")"
[ -s "$scratch/stray.html" ] || fail "report, list with a stray byte: no page"
pass

echo "tools: $passed passed, 0 failed"
