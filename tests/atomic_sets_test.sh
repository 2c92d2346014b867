#!/usr/bin/env bash
# Whole font sets under faults, kills and concurrent runs, through the
# command-line tool on the demo inputs:
#   - a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) part-way through a run
#     leaves every failing font's previous set byte-identical;
#   - two runs at once into one directory both succeed and leave whole sets;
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
  "$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-$2.txt" --out "$1" --scale "$scale" --log "$3"
}

# which_set DIR FONT: "a" or "b" when all five files equal that reference set,
# "torn" when a file is neither, "mixed" when whole files of both are present.
which_set() {
  local dir=$1 font=$2 from="" f
  for suffix in "${suffixes[@]}"; do
    f=$font$suffix
    if cmp -s "$dir/$f" "$s/ref-a/$f"; then this=a
    elif cmp -s "$dir/$f" "$s/ref-b/$f"; then this=b
    else echo torn; return; fi
    if [ -z "$from" ]; then from=$this; elif [ "$from" != "$this" ]; then echo mixed; return; fi
  done
  echo "$from"
}
no_temporaries() {
  local left
  left=$(find "$1" -name '.*.tmp' -o -name '.*.commit' | wc -l)
  [ "$left" -eq 0 ] || fail "$left temporaries left in $1: $(ls -A "$1" | grep '\.tmp$' | head -3)"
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

# --- A run killed part-way -------------------------------------------------
rm -rf "$s/killed"
cp -a "$s/ref-a" "$s/killed"
generate "$s/killed" b "$s/killed.log" & pk=$!
# Kill it as soon as its first temporary appears.
shopt -s nullglob dotglob
for _ in $(seq 1 20000); do
  seen=("$s"/killed/.*.tmp)
  [ ${#seen[@]} -eq 0 ] || break
done
kill -KILL "$pk" 2>/dev/null || true
wait "$pk" 2>/dev/null || true
shopt -u nullglob dotglob
left=$(find "$s/killed" -name '.*.tmp' -o -name '.*.commit' | wc -l)
mixed=0
for font in "${fonts[@]}"; do
  got=$(which_set "$s/killed" "$font")
  [ "$got" != torn ] || fail "killed run: a file of $font is torn"
  [ "$got" != mixed ] || mixed=$((mixed + 1))
done
echo "killed run: no torn file, $mixed sets killed among their renames, $left temporaries left behind"
# The next run completes interrupted commits and removes the temporaries, also
# stale ones of an earlier pid, and nothing else; it rewrites victor10 only.
touch "$s/killed/.victor10.fnt.1.0123456789abcdef.tmp" "$s/killed/.notours.tmp" "$s/killed/keep.txt"
"$tool" generate --pack "$inputs/typefaces.pack" --chars "$s/chars-a.txt" --out "$s/killed" --scale 1.0 \
  --filter victor10 --log "$s/killed2.log" || fail "run after the kill returned $?"
[ -e "$s/killed/.notours.tmp" ] && [ -e "$s/killed/keep.txt" ] || fail "a file not of ours was removed"
rm "$s/killed/.notours.tmp" "$s/killed/keep.txt"
no_temporaries "$s/killed"
[ "$(which_set "$s/killed" victor10)" = a ] || fail "after the next run victor10 is not its new set"
for font in "${fonts[@]}"; do
  got=$(which_set "$s/killed" "$font")
  [ "$got" = a ] || [ "$got" = b ] || fail "after the next run $font is $got"
done
echo "atomic sets: passed"
