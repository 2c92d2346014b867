#!/usr/bin/env bash
# Outside inputs whose size the run must not pay for: a typeface pack with an
# unused 3 GB entry (sparse) costs little resident memory in generate and
# pack list, a pack declaring 2^20 entries that it cannot hold is refused
# with the truncation message, one holding 2^32 - 1 (sparse) is refused at its
# count, inspect walks a pack of many entries in little memory, and descriptors
# whose pages could not be drawn or held are refused before a page is decoded.
# Resident memory is the child's peak (getrusage).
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
# Descriptors whose pages could not be drawn or held: refused from what the
# descriptor and the page headers say, before a page is decoded. Each page
# declares its size in a valid header over a few bytes of zeros, so a reader
# that decoded first would fail on the pixels (or allocate for them) instead.
python3 - "$s/pages" <<'PY'
import os, struct, sys, zlib
d = sys.argv[1]
os.makedirs(d + "/run", exist_ok=True)
def png(w, h, path):
    def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND", b""))
def fnt(path, page, w, h, advance):
    with open(path, "w") as f:
        f.write('info face="x" size=32 bold=0 italic=0 charset="" unicode=1 stretchH=100 smooth=1 aa=1 '
                'padding=0,0,0,0 spacing=1,1 outline=0\n'
                f'common lineHeight=40 base=30 scaleW={w} scaleH={h} pages=1 packed=0 alphaChnl=0 redChnl=4 '
                'greenChnl=4 blueChnl=4\n'
                f'page id=0 file="{page}"\nchars count=1\n'
                f'char id=65 x=0 y=0 width=10 height=10 xoffset=0 yoffset=0 xadvance={advance} page=0 chnl=15\n')
png(16384, 16384, d + "/run/big_0.png")
fnt(d + "/run/big.fnt", "big_0.png", 16384, 16384, 12)
png(8192, 4096, d + "/wide_0.png")
fnt(d + "/wide.fnt", "wide_0.png", 8192, 4096, 64000)
PY
big="$s/pages/run/big.fnt: 1 pages of scaleW x scaleH 16384x16384 hold more than 134217728 pixels"
wide="$s/pages/wide.fnt: the drawing would be 128040 x 80 pixels, more than 32768 a side or 134217728 in all"
# Each row: what, the line the tool must end with, the command.
while IFS='|' read -r name message command; do
  eval "set -- $command"
  read -r rc kib < <(peak_kib "$tool" "$@")
  [ "$rc" -eq 1 ] || fail "$name: status $rc: $(cat "$s/err.txt")"
  grep -qxF "glyphmint $message" "$s/err.txt" || fail "$name: $(cat "$s/err.txt")"
  [ "$sanitized" -eq 1 ] || [ "$kib" -lt 65536 ] || fail "$name: peaked at $kib KiB"
done <<ROWS
preview of 16384x16384 pages|preview: $big|preview "$s/pages/run/big.fnt" --text AA -o "$s/pages/p.png"
atlas of 16384x16384 pages|preview: $big|preview "$s/pages/run/big.fnt" --atlas -o "$s/pages/p.png"
report of 16384x16384 pages|report: $big|report "$s/pages/run" -o "$s/pages/r.html"
preview of a line 128040 px wide|preview: $wide|preview "$s/pages/wide.fnt" --text AA -o "$s/pages/p.png"
ROWS
[ ! -e "$s/pages/p.png" ] && [ ! -e "$s/pages/r.html" ] || fail "a refused drawing was written"
echo "pages too large to draw or hold: refused from the descriptor and the page headers, before decoding"
# Font tables whose fonts could render nothing, or too many of them: refused
# when the table is read, with the cause, before anything renders.
"$tool" fonts --toml > "$s/builtin.toml"
python3 - "$s" <<'PY'
import sys
s = sys.argv[1]
head, first = open(s + "/builtin.toml").read().split("[[font]]")[:2]
def table(path, *edits, copies=1):
    font = first
    for old, new in edits:
        font = font.replace(old, new)
    with open(path, "w") as f:
        f.write(head + "".join("[[font]]" + font.replace('name = "insignia15LTaa"', 'name = "f%d"' % i)
                               for i in range(copies)))
table(s + "/huge.toml", ("size = 15.0", "size = 1000.0"))
table(s + "/bold.toml", ("size = 15.0", "size = 8.0"), ("supersample = 8", "supersample = 16"),
      ("bold_radius = 0.1", "bold_radius = 100.0"))
table(s + "/many.toml", copies=1025)
table(s + "/most.toml", copies=1024)
PY
canvas="px canvas limit"
first_font=$(grep -n -m1 '^\[\[font\]\]' "$s/many.toml" | cut -d: -f1)
while IFS='|' read -r name message toml; do
  read -r rc kib < <(peak_kib "$tool" generate --fonts "$s/$toml" --pack "$inputs/typefaces.pack" \
    --chars "$inputs/chars.txt" --out "$s/tables" --format text --scale 3)
  [ "$rc" -eq 1 ] || fail "$name: status $rc: $(head -c 400 "$s/err.txt")"
  grep -qF "$message" "$s/err.txt" || fail "$name: $(head -c 400 "$s/err.txt")"
  [ ! -e "$s/tables" ] || fail "$name: the run started"
done <<ROWS
size 1000|glyphmint generate: $s/huge.toml: font f0, latin source lte50549.ttf at scale 3: size 1000 x scale 3 x supersample 8 = 24000 px an em, so every glyph canvas is at least |huge.toml
emboldening 100 at supersample 16|glyphmint generate: $s/bold.toml: font f0, cjk source 方正兰亭中粗黑.ttf at scale 3: size 8 x scale 3 x supersample 16 = 384 px an em; emboldening of 4800 px on each side leaves no glyph inside the 3072 $canvas|bold.toml
1025 fonts|glyphmint generate: $s/many.toml:$first_font: font: 1025 [[font]] tables, more than the 1024 a table may hold|many.toml
ROWS
# The most fonts a table may hold are taken: its last font is written.
read -r rc kib < <(peak_kib "$tool" generate --fonts "$s/most.toml" --pack "$inputs/typefaces.pack" \
  --chars "$inputs/chars.txt" --out "$s/tables" --format text --filter f1023 --no-reuse)
[ "$rc" -eq 0 ] && [ -f "$s/tables/f1023.fnt" ] || fail "a table of 1024 fonts: $rc $(head -c 400 "$s/err.txt")"
echo "tables of fonts that could render nothing, or of 1025 fonts: refused when read"
# Pack entries one byte over their kind's bound (sparse), in place of the
# demo's: a typeface that long is taken for damaged, never read, and the font
# fails with the Latin source's line; a kerning table that long is not read.
python3 - "$inputs/typefaces.pack" "$s/over.pack" <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
count = struct.unpack_from("<I", data, 8)[0]
with open(dst, "wb") as f:
    f.write(b"OLGM" + struct.pack("<II", 1, count + 2))
    f.write(data[12:])
    for name, size in ((b"Orbitron-VariableFont_wght.ttf", (512 << 20) + 1),
                       (b"Orbitron-VariableFont_wght_w900.kern.txt", (64 << 20) + 1)):
        f.write(struct.pack("<H", len(name)) + name + struct.pack("<Q", size))
        f.seek(size, 1)
    f.truncate()
PY
read -r rc kib < <(peak_kib "$tool" generate --pack "$s/over.pack" --chars "$inputs/chars.txt" --out "$s/over" \
  --filter victor10 --game-log "$s/over.log")
[ "$rc" -eq 1 ] || fail "entries over their bound: status $rc: $(cat "$s/over.log")"
grep -qx '\[error\] victor10: 西文源渲染失败（数据包缺条目或字体损坏: Orbitron-VariableFont_wght.ttf）' "$s/over.log" ||
  fail "entries over their bound: $(cat "$s/over.log")"
[ "$sanitized" -eq 1 ] || [ "$kib" -lt 102400 ] || fail "entries over their bound: peaked at $kib KiB"
rm -f "$s/over.pack"
echo "pack entries over their kind's bound: never read ($kib KiB)"
echo "input bounds: passed"
