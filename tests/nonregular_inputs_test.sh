#!/usr/bin/env bash
# Every file a run reads, given as what is not a regular file of its kind: a
# device (/dev/zero, or a link to it inside the output directory), a FIFO
# with no writer, a directory and a sparse file one byte over the kind's bound.
# Each input is refused at once with its path and kind (or read no further
# than its header), through the tool and through the game's entry (a JVM
# loading the library); a record or page in the output directory that is not
# a regular file is computed again and replaced, and a directory at a font's
# record fails that font with its line. Nothing is lost: an input is left as
# it was, the other fonts' sets stay. Resident memory is the child's peak.
#   nonregular_inputs_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR JAVA CLASSES_DIR LIBRARY SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
java=$3
classes=$4
library=$5
s=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$s"
mkdir -p "$s"
P="$inputs/typefaces.pack"
C="$inputs/chars.txt"
export LC_ALL=C.UTF-8

# The bounds of each kind, in bytes (one over each is refused unread).
chars_bound=$((16 << 20))
table_bound=$((4 << 20))
kern_bound=$((64 << 20))
typeface_bound=$((512 << 20))
descriptor_bound=$((64 << 20))

# measure COMMAND...: runs it (stdout to $s/out.txt, stderr to $s/err.txt) and
# prints its status and peak resident memory in KiB. A run that has not ended
# after 60 s is a hang (a guard for a loaded machine, not a speed goal).
measure() {
  python3 - "$s" "$@" <<'PY'
import resource, subprocess, sys
s, cmd = sys.argv[1], sys.argv[2:]
with open(s + "/out.txt", "wb") as out, open(s + "/err.txt", "wb") as err:
    try:
        status = subprocess.call(cmd, stdout=out, stderr=err, timeout=60)
    except subprocess.TimeoutExpired:
        status = 124
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
sanitized=0
case "$(ldd "$tool")" in *libasan* | *libtsan*) sanitized=1 ;; esac
# A sanitized library cannot be loaded into a JVM (its runtime must come
# first): there the game's entry is left to the ordinary build.
game=1
case "$(ldd "$library")" in *libasan* | *libtsan*) game=0 ;; esac

# make_input FORM PATH BOUND: PATH as FORM (zero: /dev/zero itself is used, so
# PATH is printed back; fifo; dir; sparse: BOUND + 1 bytes of hole).
make_input() {
  case $1 in
    zero) echo /dev/zero ;;
    fifo) mkfifo "$2" && echo "$2" ;;
    dir) mkdir -p "$2" && echo "$2" ;;
    sparse) truncate -s $(($3 + 1)) "$2" && echo "$2" ;;
  esac
}
# What the tool says each form is.
kind_words() {
  case $1 in
    zero) echo "is a character device, not a regular file" ;;
    fifo) echo "is a FIFO, not a regular file" ;;
    dir) echo "is a directory, not a file" ;;
    sparse) echo "is $(($2 + 1)) bytes, more than the $2 allowed" ;;
  esac
}
# The game's words for each form that is not a regular file.
game_kind() {
  case $1 in
    zero) echo "a character device" ;;
    fifo) echo "a FIFO" ;;
    dir) echo "a directory" ;;
  esac
}

# expect_tool NAME STATUS MESSAGE COMMAND...: the tool ends with STATUS, MESSAGE
# a line of its standard error (a fixed string), in under 100 MiB.
expect_tool() {
  local name=$1 want=$2 message=$3
  shift 3
  local rc kib
  read -r rc kib < <(measure "$tool" "$@")
  [ "$rc" -ne 124 ] || fail "$name: still running after 60 s"
  [ "$rc" -eq "$want" ] || fail "$name: status $rc, expected $want: $(head -c 600 "$s/err.txt")"
  grep -qxF -- "$message" "$s/err.txt" || fail "$name: no line \"$message\" in: $(head -c 600 "$s/err.txt")"
  [ "$sanitized" -eq 1 ] || [ "$kib" -lt 102400 ] || fail "$name: peaked at $kib KiB"
}

# The JVM's own peak on a request refused at once (a bad scale), which the
# inputs' cases below may pass by 16 MiB (game_base; the output directory's
# cases are held to a run that computes the same font again).
jni() { measure "$java" -Xss1m -XX:+UseSerialGC -Djava.awt.headless=true -cp "$classes" \
  org.vantric.orlamund.glyphmint.GlyphmintNatives "$@" "$library"; }
if [ "$game" -eq 1 ]; then
  read -r rc game_base < <(jni "$P" "$C" "$s/never" "" 0.5 "$s/base.log")
  [ "$rc" -eq 1 ] && [ "$(head -n1 "$s/out.txt")" = 1 ] ||
    fail "the JVM's baseline request returned $rc: $(cat "$s/out.txt" "$s/err.txt")"
fi

# expect_game NAME RESULT LOG PACK CHARS OUT FILTER LINE...: the game's entry
# returns RESULT and the log holds exactly the LINEs after its start (the
# run's start line and the lines of the fonts that succeed are not compared).
expect_game() {
  local name=$1 want=$2 log=$3 pack=$4 chars=$5 out=$6 filter=$7
  shift 7
  [ "$game" -eq 1 ] || return 0
  local rc kib
  read -r rc kib < <(jni "$pack" "$chars" "$out" "$filter" 1.0 "$log")
  [ "$rc" -ne 124 ] || fail "$name: still running after 60 s"
  [ "$(head -n1 "$s/out.txt")" = "$want" ] || fail "$name: result $(cat "$s/out.txt"), expected $want: $(cat "$log")"
  local got
  got=$(grep -v '^\[info\] \|^\[done\] \|^\[warning\] .*没有字形' "$log" || true)
  local expected
  expected=$(printf '%s\n' "$@")
  [ "$got" = "$expected" ] || fail "$name: log
$got
expected
$expected"
  [ "$sanitized" -eq 1 ] || [ "$kib" -lt $((game_base + 16384)) ] ||
    fail "$name: peaked at $kib KiB, $game_base KiB for the same work from regular files"
}

# Inputs: each kind as each form, through the tool and (the character list and the pack) the game's entry.
cases=0
for form in zero fifo dir sparse; do
  d="$s/$form"
  mkdir -p "$d"
  x=$(make_input "$form" "$d/chars.txt" "$chars_bound")
  expect_tool "--chars as $form" 1 "glyphmint generate: $x: $(kind_words "$form" "$chars_bound")" \
    generate --pack "$P" --chars "$x" --out "$d/out" --filter victor10
  mkdir -p "$d/report"
  expect_tool "report --chars as $form" 1 "glyphmint report: $x: $(kind_words "$form" "$chars_bound")" \
    report --chars "$x" "$d/report"
  if [ "$form" = sparse ]; then
    expect_game "chars as $form (game)" 1 "$d/game-chars.log" "$P" "$x" "$d/game-out" victor10 \
      "[error] chars.txt 过大，不读取: $x 有 $((chars_bound + 1)) 字节，上限 $chars_bound 字节" \
      "[error] chars 文件读取失败或为空"
  else
    expect_game "chars as $form (game)" 1 "$d/game-chars.log" "$P" "$x" "$d/game-out" victor10 \
      "[error] chars.txt 不是普通文件，不读取: $x（$(game_kind "$form")）" "[error] chars 文件读取失败或为空"
  fi
  [ ! -e "$d/out" ] && [ ! -e "$d/game-out" ] || fail "chars as $form: the output directory was created"

  # A pack has no length bound (its entries are read when used): a sparse one is read no further than its magic.
  x=$(make_input "$form" "$d/typefaces.pack" $((3 << 30)))
  if [ "$form" = sparse ]; then
    expect_tool "--pack as $form" 1 "generate: error: $x: not a typeface pack (no OLGM magic)" \
      generate --pack "$x" --chars "$C" --out "$d/out" --filter victor10
    expect_tool "pack list as $form" 1 "glyphmint pack list: $x: not a typeface pack (no OLGM magic)" pack list "$x"
    expect_game "pack as $form (game)" 1 "$d/game-pack.log" "$x" "$C" "$d/game-out" victor10 \
      "[error] 数据包魔数不符（损坏或非 data 文件）"
  else
    expect_tool "--pack as $form" 1 "glyphmint generate: $x: $(kind_words "$form")" \
      generate --pack "$x" --chars "$C" --out "$d/out" --filter victor10
    expect_tool "pack list as $form" 1 "glyphmint pack list: $x: $(kind_words "$form")" pack list "$x"
    expect_tool "inspect as $form" 1 "glyphmint inspect: $x: $(kind_words "$form")" inspect "$x"
    expect_game "pack as $form (game)" 1 "$d/game-pack.log" "$x" "$C" "$d/game-out" victor10 \
      "[error] 数据包不是普通文件，不读取: $x（$(game_kind "$form")）"
  fi

  x=$(make_input "$form" "$d/latin.ttf" "$typeface_bound")
  expect_tool "--typeface as $form" 1 "glyphmint generate: $x: $(kind_words "$form" "$typeface_bound")" \
    generate --pack "$P" --typeface "lte50549.ttf=$x" --chars "$C" --out "$d/out" --filter victor10
  expect_tool "kern as $form" 1 "glyphmint kern: $x: $(kind_words "$form" "$typeface_bound")" kern "$x"
  expect_tool "pack create as $form" 1 "glyphmint pack create: $x: $(kind_words "$form" "$typeface_bound")" \
    pack create "$d/new.pack" "lte50549.ttf=$x"
  [ ! -e "$d/new.pack" ] || fail "pack create as $form wrote a pack"

  x=$(make_input "$form" "$d/latin.kern.txt" "$kern_bound")
  expect_tool "kerning table as $form" 1 "glyphmint generate: $x: $(kind_words "$form" "$kern_bound")" \
    generate --pack "$P" --typeface "lte50549.kern.txt=$x" --chars "$C" --out "$d/out" --filter victor10
  expect_tool "pack create of a kerning table as $form" 1 \
    "glyphmint pack create: $x: $(kind_words "$form" "$kern_bound")" pack create "$d/new.pack" "a.kern.txt=$x"

  x=$(make_input "$form" "$d/fonts.toml" "$table_bound")
  expect_tool "--fonts as $form" 1 "glyphmint generate: $x: $(kind_words "$form" "$table_bound")" \
    generate --pack "$P" --fonts "$x" --chars "$C" --out "$d/out"

  if [ "$form" = sparse ]; then
    x=$(make_input "$form" "$d/victor10.fnt" "$descriptor_bound")
    expect_tool "inspect as $form" 1 "glyphmint inspect: $x: $(kind_words "$form" "$descriptor_bound")" inspect "$x"
  fi
  [ ! -e "$d/out" ] || fail "an input as $form: the output directory was created"
  # Nothing of an input is taken away: the FIFO is still a FIFO, the file still its length.
  case $form in
    fifo) [ -p "$d/chars.txt" ] && [ -p "$d/typefaces.pack" ] || fail "a FIFO given as an input went" ;;
    sparse) [ "$(stat -c %s "$d/chars.txt")" -eq $((chars_bound + 1)) ] || fail "the sparse list changed" ;;
  esac
  cases=$((cases + 1))
done
echo "inputs as a device, a FIFO, a directory and a file over their bound: refused at once ($cases forms)"

# The output directory: a font's record or page as each form. Through the
# tool and the game's entry alike, what is not a regular file (a link to a
# device is not followed) is computed again and replaced by a regular file;
# a directory at the record fails the font with its line, one at the page
# with the writer's, and the other font of the run is written all the same.
# fresh DIR VIA: a directory holding the sets of a good run of every font by
# the tool or the game's entry (the tool's build is not the library's, so
# neither keeps the other's sets).
"$tool" generate --pack "$P" --chars "$C" --out "$s/template-tool" -q
vias=tool
if [ "$game" -eq 1 ]; then
  vias="tool game"
  read -r rc kib < <(jni "$P" "$C" "$s/template-game" "" 1.0 "$s/template.log")
  [ "$(head -n1 "$s/out.txt")" = 0 ] || fail "a good run of the game's entry: $(cat "$s/template.log")"
fi
fresh() {
  rm -rf "$1"
  cp -a "$s/template-$2" "$1"
}
if [ "$game" -eq 1 ]; then
  fresh "$s/recompute" game
  rm "$s/recompute/.victor10.reuse"
  read -r rc game_base < <(jni "$P" "$C" "$s/recompute" "" 1.0 "$s/recompute.log")
  [ "$(head -n1 "$s/out.txt")" = 0 ] || fail "a run computing victor10 again: $(cat "$s/recompute.log")"
fi
place() {  # FORM PATH: puts FORM where the file PATH was
  rm -f "$1"
  case $2 in
    zero) ln -s /dev/zero "$1" ;;
    fifo) mkfifo "$1" ;;
    dir) mkdir "$1" ;;
    sparse) truncate -s $((3 << 30)) "$1" ;;
  esac
}
for file in .victor10.reuse victor10_0.png; do
  for form in zero fifo dir sparse; do
    for via in $vias; do
      o="$s/folder-$via-$form$file"
      fresh "$o" "$via"
      cp "$o/victor14.fnt" "$s/victor14.fnt.before"
      place "$o/$file" "$form"
      name="$file as $form ($via)"
      if [ "$via" = tool ]; then
        if [ "$form" = dir ] && [ "$file" = .victor10.reuse ]; then
          expect_tool "$name" 1 \
            "generate: error: victor10: .victor10.reuse is a directory where the font's reuse record goes, so it cannot be replaced; move it away" \
            generate --pack "$P" --chars "$C" --out "$o"
        elif [ "$form" = dir ]; then
          expect_tool "$name" 1 "generate: $o/$file: is a directory, so victor10 cannot be written" \
            generate --pack "$P" --chars "$C" --out "$o"
        else
          expect_tool "$name" 0 "generate: 11 of 11 fonts written to $o (10 kept, inputs unchanged)" generate --pack "$P" --chars "$C" --out "$o"
        fi
      else
        if [ "$form" = dir ] && [ "$file" = .victor10.reuse ]; then
          expect_game "$name" 1 "$s/folder.log" "$P" "$C" "$o" "" \
            "[error] victor10: 复用记录 .victor10.reuse 是目录，无法替换，请移走它"
        elif [ "$form" = dir ]; then
          expect_game "$name" 1 "$s/folder.log" "$P" "$C" "$o" "" \
            "[error] victor10: PNG 写入失败 (victor10_0.png)" "[error] victor10: victor10_0.png: Is a directory"
        else
          expect_game "$name" 0 "$s/folder.log" "$P" "$C" "$o" ""
        fi
      fi
      if [ "$form" = dir ]; then
        [ -d "$o/$file" ] || fail "$name: the directory went"
      else
        [ -f "$o/$file" ] && [ ! -L "$o/$file" ] && [ "$(stat -c %s "$o/$file")" -lt 1048576 ] ||
          fail "$name: not replaced by a regular file: $(ls -la "$o/$file")"
      fi
      cmp -s "$o/victor14.fnt" "$s/victor14.fnt.before" || fail "$name: the other font's set changed"
      [ -z "$(find "$o" -name '.*.tmp' -o -name '.glyphmint-*')" ] || fail "$name: temporaries left: $(ls -a "$o")"
    done
  done
done
echo "a record or page that is not a regular file: computed again and replaced; a directory fails its font"

if [ "$game" -eq 0 ]; then
  echo "the game's entry: skipped (a sanitized library is not loaded into a JVM)"
  echo "nonregular inputs: passed"
  exit 0
fi

# A read-only output directory whose sets are all current: every set kept, result 0.
o="$s/read-only"
fresh "$o" game
if chattr +i "$o" 2>/dev/null; then
  trap 'chattr -i "$o" 2>/dev/null || true' EXIT
  ls -lA --time-style=full-iso "$o" > "$s/before.txt"
  expect_game "read-only directory of current sets" 0 "$s/read-only.log" "$P" "$C" "$o" ""
  ls -lA --time-style=full-iso "$o" > "$s/after.txt"
  chattr -i "$o"
  trap - EXIT
  cmp -s "$s/before.txt" "$s/after.txt" || fail "read-only directory: its files changed"
  [ "$(grep -c '^\[done\] ' "$s/read-only.log")" -eq 11 ] || fail "read-only directory: $(cat "$s/read-only.log")"
  echo "a read-only directory of current sets: every set kept, result 0"
else
  echo "read-only directory: skipped (chattr +i not supported here)"
fi

# A log file the game's entry cannot open: its lines go to standard error, the first saying why.
read -r rc kib < <(jni "$P" "$C" "$s/log-out" victor10 1.0 "$s/no-such-dir/run.log")
[ "$(head -n1 "$s/out.txt")" = 0 ] || fail "unopenable log: result $(cat "$s/out.txt")"
[ "$(head -n1 "$s/err.txt")" = "[warning] 无法打开日志文件 $s/no-such-dir/run.log（No such file or directory）；本次日志改写到标准错误" ] ||
  fail "unopenable log: $(cat "$s/err.txt")"
grep -q '^\[done\] victor10 ' "$s/err.txt" || fail "unopenable log: the run's lines are lost: $(cat "$s/err.txt")"
echo "a log file that cannot be opened: said on standard error, the run's lines there"
echo "nonregular inputs: passed"
