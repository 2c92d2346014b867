#!/usr/bin/env bash
# Whole font sets under faults, kills and concurrent runs, through the
# command-line tool on the demo inputs:
#   - a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) part-way through a run
#     leaves every failing font's previous set byte-identical;
#   - two runs at once into one directory both succeed and leave whole sets;
#   - a run stopped by SIGINT or SIGTERM ends of the signal with every font
#     whole (its earlier set or its new one) and no temporary;
#   - a run killed with SIGKILL leaves no torn file, and the next run removes
#     its temporaries (and nothing else).
#   atomic_sets_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
s=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$s"
mkdir -p "$s"
fonts=(victor10 victor14 victor16 orbitron12condensed orbitron20aa orbitron20aabold orbitron24aa
       orbitron24aabold insignia15LTaa insignia21LTaa insignia25LTaa)
suffixes=(.fnt _0.png _exact.fnt _exact_0.png .gmnt)

# Two different requests, so that every file of a set differs between them.
cp "$inputs/chars.txt" "$s/chars-a.txt"
{ cat "$inputs/chars.txt"; echo "一二三四五六七八九十百千万亿舰队"; } > "$s/chars-b.txt"
generate() {  # generate OUT_DIR a|b LOG
  local scale=1.0
  [ "$2" = b ] && scale=2.0
  "$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-$2.txt" --out "$1" --scale "$scale" --game-log "$3"
}

# which_set DIR FONT [A B]: "a" or "b" when all five files equal that reference
# set (in $s/ref-a and $s/ref-b unless given), "torn" when a file is neither,
# "mixed" when whole files of both are present.
which_set() {
  local dir=$1 font=$2 ref_a=${3:-$s/ref-a} ref_b=${4:-$s/ref-b} from="" f
  for suffix in "${suffixes[@]}"; do
    f=$font$suffix
    if cmp -s "$dir/$f" "$ref_a/$f"; then this=a
    elif cmp -s "$dir/$f" "$ref_b/$f"; then this=b
    else echo torn; return; fi
    if [ -z "$from" ]; then from=$this; elif [ "$from" != "$this" ]; then echo mixed; return; fi
  done
  echo "$from"
}
no_temporaries() {
  local left
  left=$(find "$1" -name '.*.tmp' -o -name '.*.old' -o -name '.*.commit' -o -name '.glyphmint-*.run' | wc -l)
  [ "$left" -eq 0 ] || fail "$left temporaries left in $1: $(find "$1" -name ".*.tmp" -o -name ".*.old" -o -name ".*.commit" -o -name ".glyphmint-*.run" | head -3)"
}

generate "$s/ref-a" a "$s/ref-a.log" || fail "reference run a returned $?"
generate "$s/ref-b" b "$s/ref-b.log" || fail "reference run b returned $?"
for font in "${fonts[@]}"; do
  for suffix in "${suffixes[@]}"; do
    cmp -s "$s/ref-a/$font$suffix" "$s/ref-b/$font$suffix" && fail "$font$suffix is the same in both requests"
  done
done

# --- A file-size limit part-way through the run ---------------------------
# Limit in 1 KiB blocks (bash ulimit -f) between the largest files of the
# fonts, so some fonts fit and the others fail at their first large file.
limit_blocks=$(python3 - "$s/ref-b" "${fonts[@]}" <<'PY'
import os, sys
d, fonts = sys.argv[1], sys.argv[2:]
biggest = sorted(max(os.path.getsize(os.path.join(d, f + x)) for x in
                     (".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt")) for f in fonts)
for i in range(len(biggest) // 2, len(biggest) - 1):
    lo, hi = biggest[i], biggest[i + 1]
    blocks = -(-lo // 1024)
    if blocks * 1024 < hi:
        print(blocks)
        break
PY
)
[ -n "$limit_blocks" ] || fail "no file-size limit separates the fonts"
for limit in 8 "$limit_blocks"; do
  rm -rf "$s/fault"
  cp -a "$s/ref-a" "$s/fault"
  set +e
  (trap '' XFSZ; ulimit -f "$limit"; generate "$s/fault" b "$s/fault.log")
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "run under a $limit KiB file limit returned $rc: $(cat "$s/fault.log")"
  grep -q '有失败' "$s/fault.log" || fail "no failure summary: $(cat "$s/fault.log")"
  failed=0
  for font in "${fonts[@]}"; do
    got=$(which_set "$s/fault" "$font")
    if grep -q "^\[done\] $font " "$s/fault.log"; then
      [ "$got" = b ] || fail "limit $limit: $font done but its set is $got"
    else
      failed=$((failed + 1))
      [ "$got" = a ] || fail "limit $limit: $font failed and its set is $got, not the previous one"
      grep -qE "^\[error\] ${font}(_exact)?: " "$s/fault.log" || fail "limit $limit: no error line for $font"
    fi
  done
  [ "$failed" -gt 0 ] || fail "limit $limit: no font failed"
  [ "$limit" != 8 ] || [ "$failed" -eq ${#fonts[@]} ] || fail "limit 8 KiB: only $failed fonts failed"
  [ "$limit" = 8 ] || [ "$failed" -lt ${#fonts[@]} ] || fail "limit $limit KiB: every font failed"
  no_temporaries "$s/fault"
  echo "file limit $limit KiB: $failed of ${#fonts[@]} fonts failed, each kept its previous set"
done

# --- Two runs at once into one directory ----------------------------------
for trial in 1 2 3; do
  rm -rf "$s/both"
  [ "$trial" -eq 1 ] || cp -a "$s/ref-a" "$s/both"
  generate "$s/both" a "$s/both-a.log" & pa=$!
  generate "$s/both" b "$s/both-b.log" & pb=$!
  wait "$pa" || fail "trial $trial: run a returned $?"
  wait "$pb" || fail "trial $trial: run b returned $?"
  for font in "${fonts[@]}"; do
    got=$(which_set "$s/both" "$font")
    [ "$got" = a ] || [ "$got" = b ] || fail "trial $trial: $font is $got after two runs"
  done
  no_temporaries "$s/both"
done
echo "two runs at once: whole sets in 3 trials"

# --- A run stopped by SIGINT or SIGTERM -------------------------------------
# A longer request (GB2312 at scale 3.0) into a copy of set a, stopped once its
# first log line is there and later on: the tool ends of the signal, every font
# holds set a or its whole new set, the fonts left out are counted in the log,
# and the next run completes them. Job control gives the background run the
# shell's own SIGINT disposition (an ignored signal stays ignored).
long_run() {  # long_run OUT_DIR LOG: in the caller's process, so that a background run's $! is the tool
  exec "$tool" generate --pack "$inputs/typefaces.pack" --chars gb2312 --out "$1" --scale 3.0 --game-log "$2" -q
}
(long_run "$s/ref-g" "$s/ref-g.log") || fail "reference run g returned $?"
set -m
partly=0
for trial in INT:0 TERM:0 INT:0.3 TERM:0.6; do
  sig=${trial%%:*}
  rm -rf "$s/stopped"
  cp -a "$s/ref-a" "$s/stopped"
  : > "$s/stopped.log"
  long_run "$s/stopped" "$s/stopped.log" 2> "$s/stopped.err" & ps=$!
  for _ in $(seq 2000); do
    [ -s "$s/stopped.log" ] && break
    kill -0 "$ps" 2>/dev/null || break
    sleep 0.005
  done
  sleep "${trial#*:}"
  kill -"$sig" "$ps" 2>/dev/null || true
  set +e
  wait "$ps"
  rc=$?
  set -e
  kept=0
  for font in "${fonts[@]}"; do
    got=$(which_set "$s/stopped" "$font" "$s/ref-a" "$s/ref-g")
    [ "$got" = a ] || [ "$got" = b ] || fail "$trial: $font is $got after the stop"
    if grep -q "^\[done\] $font " "$s/stopped.log"; then
      [ "$got" = b ] || fail "$trial: $font is done but holds its earlier set"
    else
      [ "$got" = a ] || fail "$trial: $font is not done but holds its new set"
      kept=$((kept + 1))
    fi
  done
  no_temporaries "$s/stopped"
  # Right after its first line the run cannot have written all eleven fonts.
  [ "${trial#*:}" != 0 ] || [ "$kept" -gt 0 ] || fail "$trial: stopped at its start, yet every font was written"
  if [ "$kept" -eq 0 ]; then
    # Every font was written before the signal came: nothing was stopped.
    [ "$rc" -eq 0 ] || [ "$rc" -eq $((128 + $(kill -l "$sig"))) ] || fail "$trial: a finished run ended with $rc"
  else
    [ "$rc" -eq $((128 + $(kill -l "$sig"))) ] || fail "$trial: the stopped run ended with $rc: $(cat "$s/stopped.err")"
    grep -qxF "[error] 运行已取消: 11 套字体中 $kept 套未生成，保留原有文件" "$s/stopped.log" ||
      fail "$trial: no stop line for $kept fonts: $(cat "$s/stopped.log")"
    tail -n 1 "$s/stopped.log" | grep -q '^\[info\] 全部完成: 有失败, 总耗时 ' || fail "$trial: no summary last"
    grep -qF "generate: stopped by SIG$sig, $((11 - kept)) of 11 fonts written to $s/stopped; the others keep the sets they had" \
      "$s/stopped.err" || fail "$trial: the tool did not say it was stopped: $(cat "$s/stopped.err")"
    [ "$kept" -lt 11 ] && partly=$((partly + 1))
  fi
  echo "SIG$sig after ${trial#*:} s: status $rc, $kept of 11 fonts kept their earlier set"
  (long_run "$s/stopped" "$s/stopped-again.log") || fail "$trial: the run after the stop returned $?"
  for font in "${fonts[@]}"; do
    [ "$(which_set "$s/stopped" "$font" "$s/ref-a" "$s/ref-g")" = b ] || fail "$trial: $font not completed after the stop"
  done
done
set +m
echo "stopped runs: every font whole, $partly stopped part-way with some fonts written"

# --- A run killed part-way -------------------------------------------------
rm -rf "$s/killed"
cp -a "$s/ref-a" "$s/killed"
# The tool itself in the background (not the generate function, whose subshell
# a SIGKILL would end while the tool went on).
"$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-b.txt" --out "$s/killed" --scale 2.0 \
  --game-log "$s/killed.log" 2>/dev/null & pk=$!
# Kill it as soon as its first temporary appears.
shopt -s nullglob dotglob
for _ in $(seq 1 20000); do
  seen=("$s"/killed/.*.tmp)
  [ ${#seen[@]} -eq 0 ] || break
done
kill -KILL "$pk" 2>/dev/null || true
wait "$pk" 2>/dev/null || true
shopt -u nullglob dotglob
left=$(find "$s/killed" -name '.*.tmp' -o -name '.*.old' -o -name '.*.commit' -o -name '.glyphmint-*.run' | wc -l)
mixed=0
for font in "${fonts[@]}"; do
  got=$(which_set "$s/killed" "$font")
  [ "$got" != torn ] || fail "killed run: a file of $font is torn"
  [ "$got" != mixed ] || mixed=$((mixed + 1))
done
echo "killed run: no torn file, $mixed sets killed among their renames, $left temporaries left behind"
# The next run finishes interrupted commits and removes the killed run's
# names, and nothing else: not a user's files that look like temporaries of
# earlier versions, nor a forged record naming one of them; it rewrites
# victor10 only.
planted=(.victor10.fnt.1.0123456789abcdef.tmp .mydata.42.00000000deadbeef.tmp .notours.tmp keep.txt victim.txt
         .y.7.0123456789abcdef.commit .glyphmint-0123456789abcdef.commit .x.fnt.0123456789abcdef.tmp)
for p in "${planted[@]}"; do echo "user file $p" > "$s/killed/$p"; done
printf 'glyphmint commit 1\n.x.fnt.0123456789abcdef.tmp\0victim.txt\0' > "$s/killed/.y.7.0123456789abcdef.commit"
printf 'glyphmint commit 2\nrun 0123456789abcdef\n1 victor10.fnt\nsum 00000000\n' \
  > "$s/killed/.glyphmint-0123456789abcdef.commit"
cp -a "$s/killed" "$s/planted"
"$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-a.txt" --out "$s/killed" --scale 1.0 \
  --filter victor10 --game-log "$s/killed2.log" || fail "run after the kill returned $?"
for p in "${planted[@]}"; do
  cmp -s "$s/killed/$p" "$s/planted/$p" || fail "the user's file $p was changed or removed"
  rm "$s/killed/$p"
done
no_temporaries "$s/killed"
[ "$(which_set "$s/killed" victor10)" = a ] || fail "after the next run victor10 is not its new set"
for font in "${fonts[@]}"; do
  got=$(which_set "$s/killed" "$font")
  [ "$got" = a ] || [ "$got" = b ] || fail "after the next run $font is $got"
done
echo "killed run: the next run finished every set and left the user's files alone"

# --- A rename refused part-way through a commit ----------------------------
# An immutable page of the previous set (a game holding it open on some
# systems refuses the same way): the commit stops and the previous set stays.
rm -rf "$s/locked"
cp -a "$s/ref-a" "$s/locked"
if chattr +i "$s/locked/victor10_0.png" 2>/dev/null; then
  trap 'chattr -i "$s/locked/victor10_0.png" 2>/dev/null || true' EXIT
  set +e
  "$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-b.txt" --out "$s/locked" --scale 2.0 \
    --filter victor10 --game-log "$s/locked.log" 2>/dev/null
  rc=$?
  set -e
  chattr -i "$s/locked/victor10_0.png"
  trap - EXIT
  [ "$rc" -eq 1 ] || fail "a run meeting an immutable page returned $rc"
  grep -qF '[error] victor10: 文件替换失败 (victor10_0.png: Operation not permitted)' "$s/locked.log" ||
    fail "no replacement failure line: $(cat "$s/locked.log")"
  for suffix in "${suffixes[@]}"; do
    cmp -s "$s/locked/victor10$suffix" "$s/ref-a/victor10$suffix" || fail "victor10$suffix changed beside an immutable page"
  done
  no_temporaries "$s/locked"
  echo "immutable page: result 1, the previous set byte-identical"
else
  echo "immutable page: skipped (chattr +i not supported here)"
fi

# The third rename and every later one fail (strace's fault injection), so
# putting the two replaced files back fails as well: the record stays, and the
# next run into the directory (for another font) makes the set whole.
rm -rf "$s/restore"
cp -a "$s/ref-a" "$s/restore"
if command -v strace >/dev/null && strace -o /dev/null -e inject=rename:error=EIO:when=1 true 2>/dev/null; then
  set +e
  # LeakSanitizer cannot run under ptrace: a sanitizer build would abort at exit.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO:when=3+ \
    "$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-b.txt" --out "$s/restore" --scale 2.0 \
    --filter victor10 --game-log "$s/restore.log" 2>/dev/null
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "a run whose renames failed returned $rc"
  [ "$(which_set "$s/restore" victor10)" = mixed ] || fail "the injected faults did not cut the restore short"
  ls -A "$s/restore" | grep -q '^\.glyphmint-.*\.commit$' || fail "no commit record kept for the next run"
  "$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-a.txt" --out "$s/restore" --scale 1.0 \
    --filter victor14 --game-log "$s/restore2.log" || fail "the run after the failed restore returned $?"
  got=$(which_set "$s/restore" victor10)
  [ "$got" = a ] || [ "$got" = b ] || fail "after the next run victor10 is $got"
  no_temporaries "$s/restore"
  echo "restore cut short: the record was kept and the next run made victor10 whole ($got)"
else
  echo "restore cut short: skipped (no strace fault injection here)"
fi
echo "atomic sets: passed"
