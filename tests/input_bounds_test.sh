#!/usr/bin/env bash
# Outside inputs whose size the run must not pay for: a typeface pack with an
# unused 3 GB entry (sparse) costs little resident memory in generate and
# pack list, a pack declaring 2^20 entries that it cannot hold is refused
# with the truncation message, one holding 2^32 - 1 (sparse) is refused at its
# count, and inspect walks a pack of many entries in little memory. Resident memory is the child's peak (getrusage).
#   input_bounds_test.sh GLYPHMINT_BINARY DEMO_INPUTS_DIR SCRATCH_DIR
set -euo pipefail
tool=$1
inputs=$2
s=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$s"
mkdir -p "$s"

# peak_kib COMMAND...: runs the command (output to $s/out.txt, $s/err.txt) and
# prints its status and peak resident memory in KiB.
peak_kib() {
  python3 - "$s" "$@" <<'PY'
import resource, subprocess, sys
s, cmd = sys.argv[1], sys.argv[2:]
with open(s + "/out.txt", "wb") as out, open(s + "/err.txt", "wb") as err:
    status = subprocess.call(cmd, stdout=out, stderr=err)
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}

# The demo pack with a 3 GB entry of zeros in front of its entries, as a hole.
python3 - "$inputs/typefaces.pack" "$s/big.pack" <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
count = struct.unpack_from("<I", data, 8)[0]
name = b"unused.bin"
size = 3 << 30
with open(dst, "wb") as f:
    f.write(b"OLGM" + struct.pack("<II", 1, count + 1))
    f.write(struct.pack("<H", len(name)) + name + struct.pack("<Q", size))
    f.seek(size, 1)
    f.write(data[12:])
PY
[ "$(du -k "$s/big.pack" | cut -f1)" -lt 200000 ] || fail "the big pack is not sparse here"
# within_bounds WHAT KIB BASE_KIB: the unused entry may cost at most 16 MiB over
# the same command on the demo pack, and the whole run under 100 MiB; a
# sanitizer build pays its own shadow memory, so there only the difference counts.
# (ldd's output is read whole first: grep -q leaving early would kill ldd with
# SIGPIPE, and pipefail would take a sanitizer build for an ordinary one.)
sanitized=0
case "$(ldd "$tool")" in *libasan* | *libtsan*) sanitized=1 ;; esac
within_bounds() {
  [ "$2" -lt $(($3 + 16384)) ] || fail "$1 with an unused 3 GB entry peaked at $2 KiB, $3 KiB without it"
  [ "$sanitized" -eq 1 ] || [ "$2" -lt 102400 ] || fail "$1 with an unused 3 GB entry peaked at $2 KiB"
}
read -r rc base < <(peak_kib "$tool" generate --pack "$inputs/typefaces.pack" --chars "$inputs/chars.txt" \
  --out "$s/fonts-base" --filter victor10 --no-reuse --game-log "$s/run-base.log")
[ "$rc" -eq 0 ] || fail "generate on the demo pack returned $rc: $(cat "$s/run-base.log")"
read -r rc kib < <(peak_kib "$tool" generate --pack "$s/big.pack" --chars "$inputs/chars.txt" --out "$s/fonts" \
  --filter victor10 --no-reuse --game-log "$s/run.log")
[ "$rc" -eq 0 ] || fail "generate with an unused 3 GB entry returned $rc: $(cat "$s/run.log")"
within_bounds generate "$kib" "$base"
echo "generate --filter victor10 beside an unused 3 GB entry: $kib KiB resident at most ($base KiB without it)"
read -r rc base < <(peak_kib "$tool" pack list "$inputs/typefaces.pack")
read -r rc kib < <(peak_kib "$tool" pack list "$s/big.pack")
[ "$rc" -eq 0 ] || fail "pack list returned $rc: $(cat "$s/err.txt")"
grep -q '^unused.bin  *3221225472  *other' "$s/out.txt" || fail "pack list: $(cat "$s/out.txt")"
within_bounds "pack list" "$kib" "$base"
echo "pack list of it: $kib KiB ($base KiB without it)"
read -r rc base < <(peak_kib "$tool" inspect "$inputs/typefaces.pack")
inspect_base=$base
read -r rc kib < <(peak_kib "$tool" inspect "$s/big.pack")
[ "$rc" -eq 0 ] || fail "inspect returned $rc: $(cat "$s/err.txt")"
within_bounds inspect "$kib" "$base"
rm -f "$s/big.pack"

# The most entries a pack may hold declared in 4 KiB: refused at the first entry the file cannot hold.
python3 -c "import struct,sys; open(sys.argv[1],'wb').write(b'OLGM'+struct.pack('<II',1,1<<20))" "$s/count.pack"
truncate -s 4K "$s/count.pack"
read -r rc kib < <(peak_kib "$tool" generate --pack "$s/count.pack" --chars "$inputs/chars.txt" --out "$s/fonts2" \
  --filter victor10 --game-log "$s/count.log")
[ "$rc" -eq 1 ] || fail "a pack declaring 2^20 entries in 4 KiB returned $rc"
grep -qx '\[error\] 数据包截断（条目 408 头）' "$s/count.log" || fail "count: $(cat "$s/count.log")"
read -r rc kib < <(peak_kib "$tool" inspect "$s/count.pack")
[ "$rc" -eq 1 ] && grep -q 'entry 408 ' "$s/err.txt" || fail "inspect of the count: $rc $(cat "$s/err.txt")"
echo "2^20 entries declared in 4 KiB: refused at entry 408"

# 2^32 - 1 empty entries that a sparse file of 10 * (2^32 - 1) + 12 bytes does
# hold, a few KiB on disk: refused at the header's count by every reader.
python3 -c "import struct,sys; open(sys.argv[1],'wb').write(b'OLGM'+struct.pack('<II',1,0xffffffff))" "$s/sparse.pack"
truncate -s $((12 + 10 * 0xffffffff)) "$s/sparse.pack"
[ "$(du -k "$s/sparse.pack" | cut -f1)" -lt 1024 ] || fail "the sparse pack is not sparse here"
read -r rc kib < <(peak_kib "$tool" generate --pack "$s/sparse.pack" --chars "$inputs/chars.txt" --out "$s/fonts3" \
  --filter victor10 --game-log "$s/sparse.log")
[ "$rc" -eq 1 ] || fail "a sparse pack of 2^32 - 1 entries returned $rc"
[ "$(cat "$s/sparse.log" | grep -c '^\[error\]')" -eq 1 ] &&
  grep -qx '\[error\] 数据包魔数不符（损坏或非 data 文件）' "$s/sparse.log" || fail "sparse: $(cat "$s/sparse.log")"
grep -q "$s/sparse.pack: declares 4294967295 entries, more than the 1048576 " "$s/err.txt" ||
  fail "generate does not say why: $(cat "$s/err.txt")"
read -r rc kib < <(peak_kib "$tool" inspect "$s/sparse.pack")
[ "$rc" -eq 1 ] && grep -q 'declares 4294967295 entries at byte 8, more than the 1048576 ' "$s/err.txt" ||
  fail "inspect of the sparse pack: $rc $(cat "$s/err.txt")"
read -r rc kib < <(peak_kib "$tool" pack list "$s/sparse.pack")
[ "$rc" -eq 1 ] && grep -q 'declares 4294967295 entries, more than the 1048576 ' "$s/err.txt" ||
  fail "pack list of the sparse pack: $rc $(cat "$s/err.txt")"
rm -f "$s/sparse.pack"
echo "2^32 - 1 empty entries in a sparse file that holds them: refused at the count"

# A million small entries: inspect lists them all in little memory.
python3 - "$s/many.pack" <<'PY'
import struct, sys
n = 1000000
with open(sys.argv[1], "wb") as f:
    f.write(b"OLGM" + struct.pack("<II", 1, n))
    for i in range(n):
        name = b"e%07d" % (i % 999999)  # the last entry replaces the first
        f.write(struct.pack("<H", len(name)) + name + struct.pack("<Q", 1) + b"x")
PY
read -r rc kib < <(peak_kib "$tool" inspect "$s/many.pack")
[ "$rc" -eq 0 ] || fail "inspect of a million entries returned $rc: $(head -c 300 "$s/err.txt")"
[ "$(wc -l < "$s/out.txt")" -eq 1000001 ] || fail "inspect listed $(wc -l < "$s/out.txt") lines"
grep -q '^  999999  1  e0000000  (replaces entry 0 of the same name)$' "$s/out.txt" || fail "no replacement noted"
[ "$kib" -lt $((inspect_base + 49152)) ] ||
  fail "inspect of a million entries peaked at $kib KiB, $inspect_base KiB for the demo pack"
[ "$sanitized" -eq 1 ] || [ "$kib" -lt 65536 ] || fail "inspect of a million entries peaked at $kib KiB"
echo "inspect of a million entries: $kib KiB"
echo "input bounds: passed"
