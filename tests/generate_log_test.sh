#!/usr/bin/env bash
# glyphmint generate and its --log: a log path that is any file the run reads
# or writes is left intact (the run log goes to standard error, its first line
# saying why), the tool's progress and summary come from the run itself
# whatever the log is (a device, a full device, a FIFO), and ASCII-only lists.
#   generate_log_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
scratch=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
passed=0
pass() { passed=$((passed + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
P="$inputs/typefaces.pack"
C="$inputs/chars.txt"

# run STATUS ARGS...: runs the tool (at most 120 s: a hang fails), keeps stderr, checks the status.
run() {
  local want=$1; shift
  set +e
  timeout 120 "$tool" "$@" > "$scratch/out.txt" 2> "$scratch/err.txt"
  local status=$?
  set -e
  [ "$status" -eq "$want" ] || fail "glyphmint $*: status $status, expected $want; stderr: $(cat "$scratch/err.txt")"
}

# The tool's own account of one good victor10 run: progress, summary row, closing line.
expect_tool_account() {  # NAME [SETS: 2 for victor10 at --scale 1,2]
  local n=${2:-1} noun=fonts
  [ "$n" -eq 1 ] && noun=font
  grep -qE "^generate: $n/$n $noun done \(victor10(_2x)?\)$" "$scratch/err.txt" || fail "$1: progress: $(cat "$scratch/err.txt")"
  grep -q '^victor10  *388  ' "$scratch/err.txt" || fail "$1: summary row: $(cat "$scratch/err.txt")"
  grep -Eq "^generate: $n of $n $noun (written to|kept in) " "$scratch/err.txt" || fail "$1: closing line: $(cat "$scratch/err.txt")"
}

# A log path that is a file of the run: intact, and the run log on standard error, its first line saying why.
expect_left_alone() {  # NAME FILE COPY KIND [SETS]
  cmp -s "$2" "$3" || fail "$1: $2 changed"
  local first
  first=$(grep -m1 '^\[' "$scratch/err.txt" || true)
  case "$first" in
    "[warning] 日志文件与本次运行的输入或输出是同一个文件（$4: "*"），不清空它；本次日志改写到标准错误") ;;
    *) fail "$1: first log line: $first" ;;
  esac
  grep -q '^\[done\] victor10 ' "$scratch/err.txt" || fail "$1: run log not on standard error: $(cat "$scratch/err.txt")"
  grep -q "^generate: --game-log .* is .*: it is left alone, the run log goes to standard error$" "$scratch/err.txt" \
    || fail "$1: the tool does not say why: $(cat "$scratch/err.txt")"
  expect_tool_account "$1" "${5:-1}"
}

# The inputs: the pack and the list of the built-in run, then a TOML table, typeface files and a kerning table.
cp "$P" "$scratch/p.pack"
cp "$C" "$scratch/c.txt"
"$tool" fonts --toml > "$scratch/t.toml"
"$tool" pack extract "$P" Orbitron-VariableFont_wght.ttf -o "$scratch/latin.ttf"
"$tool" pack extract "$P" Orbitron-VariableFont_wght_w900.kern.txt -o "$scratch/latin.kern.txt"
for f in p.pack c.txt t.toml latin.ttf latin.kern.txt; do cp "$scratch/$f" "$scratch/$f.orig"; done
custom=(--fonts "$scratch/t.toml" --pack "$scratch/p.pack"
        --typeface "Orbitron-VariableFont_wght.ttf=$scratch/latin.ttf"
        --typeface "Orbitron-VariableFont_wght_w900.kern.txt=$scratch/latin.kern.txt")

run 0 generate --pack "$scratch/p.pack" --chars "$scratch/c.txt" --out "$scratch/o1" --filter victor10 --game-log "$scratch/p.pack"
expect_left_alone "--log the pack" "$scratch/p.pack" "$scratch/p.pack.orig" "数据包"
run 0 generate --pack "$scratch/p.pack" --chars "$scratch/c.txt" --out "$scratch/o1" --filter victor10 --game-log "$scratch/c.txt"
expect_left_alone "--log the list" "$scratch/c.txt" "$scratch/c.txt.orig" "chars 文件"
while IFS='|' read -r file kind; do
  run 0 generate "${custom[@]}" --chars "$scratch/c.txt" --out "$scratch/o2" --filter victor10 --game-log "$scratch/$file"
  expect_left_alone "--log $file" "$scratch/$file" "$scratch/$file.orig" "$kind"
done <<EOF2
t.toml|字体表
latin.ttf|字体文件
latin.kern.txt|字体文件
EOF2
pass

# Outputs: each kind of file of a finished set, in the game's format and in a standard one with extra pages.
run 0 generate --pack "$P" --chars "$C" --out "$scratch/game" --filter victor10
run 0 generate --pack "$P" --chars "$C" --out "$scratch/std" --filter victor10 --format text --page-size 128x128 --scale 1,2
ls "$scratch/std/victor10_2x_01.png" > /dev/null || fail "no extra page to test with: $(ls "$scratch/std")"
for file in victor10.fnt victor10_0.png victor10_exact.fnt victor10_exact_0.png victor10.gmnt .victor10.reuse; do
  cp -a "$scratch/game" "$scratch/game-before"
  run 0 generate --pack "$P" --chars "$C" --out "$scratch/game" --filter victor10 --game-log "$scratch/game/$file"
  expect_left_alone "--log game $file" "$scratch/game/$file" "$scratch/game-before/$file" "输出文件"
  rm -rf "$scratch/game-before"
done
for file in victor10.fnt victor10_1.png victor10_2x.fnt victor10_2x_00.png victor10_2x_01.png; do
  cp -a "$scratch/std" "$scratch/std-before"
  run 0 generate --pack "$P" --chars "$C" --out "$scratch/std" --filter victor10 --format text --page-size 128x128 --scale 1,2 \
    --game-log "$scratch/std/$file"
  expect_left_alone "--log text $file" "$scratch/std/$file" "$scratch/std-before/$file" "输出文件" 2
  rm -rf "$scratch/std-before"
done
# A page the run has not written yet, and a log beside the set (no clash).
mkdir -p "$scratch/std2"
run 0 generate --pack "$P" --chars "$C" --out "$scratch/std2" --filter victor10 --format text --page-size 128x128 --scale 1,2 \
  --game-log "$scratch/std2/victor10_2x_05.png"
grep -q '^\[warning\] 日志文件与本次运行的输入或输出是同一个文件（输出文件: ' "$scratch/err.txt" \
  || fail "a page not written yet: $(cat "$scratch/err.txt")"
run 0 generate --pack "$P" --chars "$C" --out "$scratch/std2" --filter victor10 --format text --page-size 128x128 --scale 1,2 \
  --game-log "$scratch/std2/victor10_2x_x.png"
grep -q '^\[' "$scratch/err.txt" && fail "a log beside the set went to standard error: $(cat "$scratch/err.txt")"
grep -q '^\[done\] victor10 ' "$scratch/std2/victor10_2x_x.png" || fail "the log beside the set is not the log"
pass

# The tool's own log (--log) that is a file of the run is left alone as well, and no log is written.
for file in p.pack c.txt; do
  run 0 generate --pack "$scratch/p.pack" --chars "$scratch/c.txt" --out "$scratch/o1" --filter victor10 --log "$scratch/$file"
  cmp -s "$scratch/$file" "$scratch/$file.orig" || fail "--log $file: changed"
  grep -q "^generate: --log $scratch/$file is .*: it is left alone, and no log is written$" "$scratch/err.txt" \
    || fail "--log $file: the tool does not say why: $(cat "$scratch/err.txt")"
  grep -q '^\[' "$scratch/err.txt" && fail "--log $file: the game's lines on standard error: $(cat "$scratch/err.txt")"
  expect_tool_account "--log $file"
done
pass

# The log is written, never read: devices and a FIFO cannot hang or mislead the tool.
for device in /dev/zero /dev/full; do
  for option in --log --game-log; do
    run 0 generate --pack "$P" --chars "$C" --out "$scratch/dev" --filter victor10 $option "$device"
    expect_tool_account "$option $device"
  done
done
mkfifo "$scratch/fifo"
for option in --log --game-log; do
  run 1 generate --pack "$P" --chars "$C" --out "$scratch/dev" --filter victor10 $option "$scratch/fifo"
  grep -qx "glyphmint generate: $scratch/fifo: is a FIFO; $option takes a regular file or a device" "$scratch/err.txt" \
    || fail "FIFO: $(cat "$scratch/err.txt")"
done
pass

# An ASCII-only list: the built-in fonts refuse it (the game's rule) in the tool's words, a TOML table takes it.
printf 'Score 1047\n' > "$scratch/ascii.txt"
run 1 generate --pack "$P" --chars "$scratch/ascii.txt" --out "$scratch/ascii" --filter victor10 --game-log "$scratch/a.log" \
  --log "$scratch/a-tool.log"
grep -qx "generate: error: $scratch/ascii.txt: holds no character outside ASCII; the built-in fonts take only a list with some (add the CJK characters the game shows), a run over your own --fonts table takes any list" \
  "$scratch/err.txt" || fail "ASCII list, built-in fonts: $(cat "$scratch/err.txt")"
grep -qx '\[error\] chars.txt 不是有效的 UTF-8（10 字节、0 个非法序列、0 个非 ASCII 字符）—— 请以 UTF-8 编码另存' "$scratch/a.log" \
  || fail "the game's line: $(cat "$scratch/a.log")"
grep -qx "error: $scratch/ascii.txt: holds no character outside ASCII; .*" "$scratch/a-tool.log" \
  || fail "the tool's log: $(cat "$scratch/a-tool.log")"
grep -qx "generate: failed, 0 of 1 font written to $scratch/ascii, log $scratch/a-tool.log" "$scratch/a-tool.log" \
  || fail "the tool's log has no closing line: $(cat "$scratch/a-tool.log")"
run 0 generate --fonts "$scratch/t.toml" --pack "$P" --chars "$scratch/ascii.txt" --out "$scratch/ascii" --filter victor10
grep -q '^victor10  *96  ' "$scratch/err.txt" || fail "ASCII list, TOML fonts: $(cat "$scratch/err.txt")"
# A list that is not UTF-8 names the file it is.
printf '\xff\xfe\x00\x00' > "$scratch/utf16.txt"
run 1 generate --pack "$P" --chars "$scratch/utf16.txt" --out "$scratch/ascii" --filter victor10
grep -qx "generate: error: $scratch/utf16.txt: is UTF-16 (it starts with a byte-order mark); save it as UTF-8" \
  "$scratch/err.txt" || fail "UTF-16 list: $(cat "$scratch/err.txt")"
pass

# A Latin source that renders nothing is a warning naming it (at this size its
# glyphs' canvases are counted as over the limit, under that source's name).
sed '0,/^size = 10.0$/s//size = 1e-300/' "$scratch/t.toml" > "$scratch/tiny.toml"
grep -q '^size = 1e-300$' "$scratch/tiny.toml" || fail "no Latin size to shrink"
name=$(awk '/^name = /{n=$3} /^size = 1e-300$/{print n; exit}' "$scratch/tiny.toml" | tr -d '"')
run 0 generate --fonts "$scratch/tiny.toml" --pack "$P" --chars "$C" --out "$scratch/tiny" --filter "$name" --game-log "$scratch/tiny.log"
grep -Eq "^generate: warning: $name: (the Latin source Orbitron-VariableFont_wght.ttf renders no glyph|[0-9]+ glyphs of the Latin source Orbitron-VariableFont_wght.ttf need)" "$scratch/err.txt" \
  || fail "no warning for a Latin source that renders nothing: $(cat "$scratch/err.txt")"
grep -Eq "^\[warning\] $name: 西文源 Orbitron-VariableFont_wght.ttf (没有渲染出任何字形|有 [0-9]+ 个字形的超采样画布超出上限)" "$scratch/tiny.log" || fail "no log line: $(cat "$scratch/tiny.log")"
pass
# A CJK source that draws none of the characters left to it (the list's 16 hanzi, taken as given): a
# warning naming it and the count, the summary's per-source line marks it, the tool's log has it; the
# game's log has no line for it.
F=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
"$tool" make "$F" "$F" --size 20 --chars "U+4E00-U+4E0F,ascii" -o "$scratch/none/t" --print-toml > "$scratch/none.toml"
run 0 generate --fonts "$scratch/none.toml" --typeface "DejaVuSans.ttf=$F" --format text --out "$scratch/none" \
  --log "$scratch/none.log" --game-log "$scratch/none-game.log"
line='generate: warning: t: the CJK source DejaVuSans.ttf draws none of the 16 characters it was asked for (not in the typeface, or too small to draw); they have no glyph'
grep -qxF "$line" "$scratch/err.txt" || fail "no warning for a CJK source that draws nothing: $(cat "$scratch/err.txt")"
grep -qxF "${line#generate: }" "$scratch/none.log" || fail "the warning is not in the tool's log: $(cat "$scratch/none.log")"
grep -qx 'characters per source, t: DejaVuSans.ttf 95 / DejaVuSans.ttf 0 (draws none of the 16 asked of it)' "$scratch/err.txt" \
  || fail "the summary does not mark the source: $(cat "$scratch/err.txt")"
grep -q '^\[warning\] t: ' "$scratch/none-game.log" || fail "no game warning at all: $(cat "$scratch/none-game.log")"
grep -qv '^\[\(info\|warning\|error\|done\)\] ' "$scratch/none-game.log" && fail "a line the game does not have: $(cat "$scratch/none-game.log")"
# With the CJK characters drawn by a CJK face, no such warning.
run 0 make "$F" /usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf --size 20 --chars "U+4E00-U+4E0F,ascii" -o "$scratch/none2/t"
grep -q 'draws none' "$scratch/err.txt" && fail "a warning for a source that draws: $(cat "$scratch/err.txt")"
pass
echo "generate log: $passed passed, 0 failed"
