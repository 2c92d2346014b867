#!/usr/bin/env bash
# The files the tool writes where its user says (pack create OUT, pack extract -o,
# kern -o, preview -o, report -o): a device node and a FIFO are written through
# and stay what they are, a symbolic link keeps pointing at its target, which
# gets the bytes, a regular file is replaced with its permissions, a failure
# and a SIGTERM leave no temporary. The device nodes are made here with mknod;
# the test never writes to a system device by path.
#   tool_outputs_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
s=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$s"
mkdir -p "$s/out"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
"$tool" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" --out "$s/set" --filter victor10 \
  --log "$s/set.log" 2>/dev/null || fail "generate returned $?"

# write NAME TARGET: the command NAME writing its output to TARGET (run under
# the command in `wrap`, when one is set).
wrap=()
write() {
  case $1 in
    create) "${wrap[@]}" "$tool" pack create "$2" "a.ttf=$font" ;;
    extract) "${wrap[@]}" "$tool" pack extract "$inputs/typefaces.pack" lte50549.kern.txt -o "$2" ;;
    kern) "${wrap[@]}" "$tool" kern "$font" -o "$2" ;;
    preview) "${wrap[@]}" "$tool" preview "$s/set/victor10.fnt" --text "AV 舰" -o "$2" ;;
    report) "${wrap[@]}" "$tool" report "$s/set" -o "$2" ;;
  esac
}
commands=(create extract kern preview report)
# The environment of a command run under strace: LeakSanitizer (in a sanitized
# build) cannot work under ptrace, so it is turned off there.
traced_env=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")
no_temporaries() {
  local left
  left=$(find "$1" -name '.*.tmp' | wc -l)
  [ "$left" -eq 0 ] || fail "$2: temporaries left: $(find "$1" -name '.*.tmp')"
}

have_nodes=1
mknod "$s/out/null" c 1 3 2>/dev/null && mknod "$s/out/full" c 1 7 2>/dev/null || have_nodes=0
for c in "${commands[@]}"; do
  # The bytes a regular file gets are the reference for the other kinds.
  write "$c" "$s/out/$c.ref" > /dev/null 2>&1 || fail "$c: writing a new file returned $?"
  [ -s "$s/out/$c.ref" ] || fail "$c: the new file is empty"

  # A regular file is replaced, keeping its permissions.
  echo old > "$s/out/$c.file"
  chmod 640 "$s/out/$c.file"
  write "$c" "$s/out/$c.file" > /dev/null 2>&1 || fail "$c: replacing a file returned $?"
  cmp -s "$s/out/$c.file" "$s/out/$c.ref" || fail "$c: the replaced file differs from a new one"
  [ "$(stat -c %a "$s/out/$c.file")" = 640 ] || fail "$c: permissions $(stat -c %a "$s/out/$c.file"), not 640"

  # A symbolic link (relative, through a second link) keeps pointing at its target, which gets the bytes.
  mkdir -p "$s/out/dir"
  echo old > "$s/out/dir/$c.target"
  ln -sfn "dir/$c.target" "$s/out/$c.link1"
  ln -sfn "$c.link1" "$s/out/$c.link"
  write "$c" "$s/out/$c.link" > /dev/null 2>&1 || fail "$c: writing through a link returned $?"
  [ -L "$s/out/$c.link" ] && [ -L "$s/out/$c.link1" ] || fail "$c: a link was replaced"
  cmp -s "$s/out/dir/$c.target" "$s/out/$c.ref" || fail "$c: the link's target did not get the bytes"
  # A dangling link: its target is created.
  ln -sfn "dir/$c.new" "$s/out/$c.dangling"
  write "$c" "$s/out/$c.dangling" > /dev/null 2>&1 || fail "$c: writing through a dangling link returned $?"
  cmp -s "$s/out/dir/$c.new" "$s/out/$c.ref" || fail "$c: the dangling link's target was not created"

  # A FIFO is written through: its reader gets the bytes, the FIFO stays.
  mkfifo "$s/out/$c.fifo"
  cat "$s/out/$c.fifo" > "$s/out/$c.fromfifo" & reader=$!
  write "$c" "$s/out/$c.fifo" > /dev/null 2>&1 || { kill "$reader"; fail "$c: writing to a FIFO returned $?"; }
  # A replaced FIFO never gets a writer: its reader is stopped rather than waited for.
  [ -p "$s/out/$c.fifo" ] || { kill "$reader"; fail "$c: the FIFO was replaced"; }
  wait "$reader"
  cmp -s "$s/out/$c.fromfifo" "$s/out/$c.ref" || fail "$c: the FIFO's reader did not get the bytes"

  if [ "$have_nodes" -eq 1 ]; then
    write "$c" "$s/out/null" > /dev/null 2>&1 || fail "$c: writing to a null device returned $?"
    [ -c "$s/out/null" ] || fail "$c: the null device node was replaced"
    set +e
    write "$c" "$s/out/full" > /dev/null 2> "$s/err.txt"
    rc=$?
    set -e
    [ "$rc" -eq 1 ] || fail "$c: writing to a full device returned $rc"
    grep -qF "$s/out/full: No space left on device" "$s/err.txt" || fail "$c: no reason: $(cat "$s/err.txt")"
    [ -c "$s/out/full" ] || fail "$c: the full device node was replaced"
  fi

  # A directory is refused, and a directory that cannot be written to leaves nothing behind.
  set +e
  write "$c" "$s/out/dir" > /dev/null 2> "$s/err.txt"
  rc=$?
  set -e
  [ "$rc" -eq 1 ] && grep -qF "$s/out/dir: is a directory" "$s/err.txt" || fail "$c: a directory: $rc $(cat "$s/err.txt")"
  no_temporaries "$s/out" "$c"
done
[ "$have_nodes" -eq 1 ] || echo "device nodes: skipped (mknod not permitted here)"
echo "outputs: files replaced, links followed, FIFOs and device nodes written through"

# A full file system part-way through the write (a file-size limit): the previous
# file stays, no temporary.
echo old > "$s/out/limited"
set +e
(trap '' XFSZ; ulimit -f 4; write create "$s/out/limited") > /dev/null 2> "$s/err.txt"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a write over the file-size limit returned $rc"
grep -qF "$s/out/limited: File too large" "$s/err.txt" || fail "no reason for the limit: $(cat "$s/err.txt")"
[ "$(cat "$s/out/limited")" = old ] || fail "the previous file changed under a failed write"
no_temporaries "$s/out" "file-size limit"

# A flush that the device refuses (strace's fault injection on every fsync): each
# command fails naming the file and the reason before its output is renamed into
# place; the previous file stays, no temporary.
if command -v strace >/dev/null && strace -o /dev/null -e inject=fsync:error=EIO:when=1 true 2>/dev/null; then
  for c in "${commands[@]}"; do
    echo old > "$s/out/$c.unflushed"
    set +e
    wrap=(env "${traced_env[@]}" strace -f -o /dev/null -e trace=fsync,fdatasync -e inject=fsync,fdatasync:error=EIO)
    write "$c" "$s/out/$c.unflushed" > /dev/null 2> "$s/err.txt"
    rc=$?
    wrap=()
    set -e
    [ "$rc" -eq 1 ] || fail "$c: a refused flush returned $rc"
    grep -qF "$s/out/$c.unflushed: Input/output error" "$s/err.txt" || fail "$c: no reason for the flush: $(cat "$s/err.txt")"
    [ "$(cat "$s/out/$c.unflushed")" = old ] || fail "$c: the previous file changed under a refused flush"
    no_temporaries "$s/out" "$c: refused flush"
  done
  echo "refused flush: every command fails, the previous file stays"
else
  echo "refused flush: skipped (no strace fault injection here)"
fi

# What makes a replacement survive a crash, in the order strace records it: the
# temporary created beside the target, its bytes flushed, the temporary renamed
# over the target, then the directory flushed.
if command -v strace >/dev/null; then
  echo old > "$s/out/traced"
  env "${traced_env[@]}" strace -f -o "$s/trace.txt" -e trace=open,openat,rename,renameat,renameat2,fsync,fdatasync \
    "$tool" kern "$font" -o "$s/out/traced" > /dev/null 2>&1 || fail "kern under strace returned $?"
  python3 - "$s/trace.txt" "$s/out" <<'CHECK' || fail "the replacement's steps: $(grep -F "$s/out" "$s/trace.txt")"
import os, re, sys
lines = open(sys.argv[1]).read().splitlines()
out = os.path.normpath(sys.argv[2])
def at(pattern, start=0):
    for i in range(start, len(lines)):
        m = re.search(pattern, lines[i])
        if m:
            return i, m
    sys.exit("missing after line %d: %s" % (start, pattern))
i, m = at(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*/\.traced\.[^"]*\.tmp)", [^)]*O_EXCL[^)]*\) *= (\d+)')
temp, fd = m.group(1), m.group(2)
if os.path.dirname(os.path.normpath(temp)) != out:
    sys.exit("the temporary is not beside the target: " + temp)
i, _ = at(r'f(?:data)?sync\(%s\) *= 0' % fd, i + 1)
i, _ = at(r'rename(?:at2?)?\((?:AT_FDCWD, )?"%s", (?:AT_FDCWD, )?"[^"]*/traced"' % re.escape(temp), i + 1)
while True:
    i, m = at(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*)", [^)]*O_DIRECTORY[^)]*\) *= (\d+)', i + 1)
    if os.path.normpath(m.group(1)) == out:
        break
at(r'f(?:data)?sync\(%s\) *= 0' % m.group(2), i + 1)
CHECK
  echo "replacement: flushed, renamed over the target, then the directory flushed"
else
  echo "replacement steps: skipped (no strace here)"
fi

# SIGTERM while the pack is being written: the tool dies of the signal and
# removes its temporary; the previous file stays.
truncate -s 96M "$s/big.bin"
echo old > "$s/out/killed.pack"
"$tool" pack create "$s/out/killed.pack" "big.bin=$s/big.bin" > /dev/null 2>&1 & pid=$!
shopt -s nullglob dotglob
seen=()
for _ in $(seq 1 200000); do
  seen=("$s"/out/.killed.pack.*.tmp)
  [ ${#seen[@]} -eq 0 ] || break
  kill -0 "$pid" 2>/dev/null || break
done
shopt -u nullglob dotglob
[ ${#seen[@]} -gt 0 ] || fail "the temporary of pack create never appeared"
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" -eq $((128 + 15)) ] || fail "pack create under SIGTERM ended with $rc"
[ "$(cat "$s/out/killed.pack")" = old ] || fail "the previous pack changed under SIGTERM"
no_temporaries "$s/out" "SIGTERM"
rm -f "$s/big.bin"
echo "failures: the previous file stays, no temporary, also under SIGTERM"
echo "tool outputs: passed"
