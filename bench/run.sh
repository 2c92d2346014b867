#!/usr/bin/env bash
# make bench: the Google Benchmark programs of a build directory, then whole
# runs of the command-line tool against the FreeType floor (bench/whole_run.py)
# for each family of typefaces, with every output checked against a reference build.
#
#   bench/run.sh [BUILD_DIR]
#
# Variables:
#   BENCH_RUNS=3        runs per table (tool and floor in turn); medians are printed
#   BENCH_TABLES="1.0 1.5 2.0 3.0 single modes"
#                       scales of all eleven fonts on the GB2312 list, and "single":
#                       insignia15LTaa over U+4E00..U+9FFF at scale 2.0
#   BENCH_FAMILIES="demo noto uming"
#                       typeface families, each in its own tables: demo (the demo
#                       pack), noto (Noto Sans CJK, CFF OpenType collections) and
#                       uming (AR PL UMing, a large TrueType collection); the last
#                       two keep the demo's Latin faces
#   BENCH_PROFILE=1     0 skips the profiled run (perf) of each table
#   BENCH_TEXT_TABLES="1.5 2.0 single"
#                       tables of the demo family that also time the built-in fonts
#                       in --format text beside the game's files (targets: CPU and peak RSS within
#                       1.1 x, wall within 1.2 x of the game format's)
#   BENCH_MICRO=1       0 skips the Google Benchmark programs
#   BENCH_SDF=1         0 skips the distance-field rows (bench/sdf_match: sdf, msdf, mtsdf): per family, the
#                       Latin face and each CJK face on ASCII and the first BENCH_SDF_HANZI=3000
#                       GB2312 hanzi at 32 px, spread 4, against FreeType's SDF renderer
#   BENCH_TOOL=BUILD_DIR/bin/glyphmint
#                       the glyphmint tool measured
#   BENCH_REF=57c48ed   commit whose output every run must reproduce; its tool is
#                       built once from `git archive` under BUILD_DIR/bench-ref/
#   BENCH_REF_TOOL=     an already built reference tool instead of BENCH_REF
# Each table also prints its page bytes: the game's pages, the standard pages of one
# --format text run, and the largest of those and the one of fewest rows against what
# zopflipng (Debian zopfli) writes for the same pixels (target: within 1.1 x).
# Reference outputs are kept under BUILD_DIR/bench-ref/ per table and input digest.
# Limit the CPUs with taskset (taskset -c 0,1 make bench); the tables count the
# CPUs of the affinity mask.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
runs=${BENCH_RUNS:-3}
tables=${BENCH_TABLES:-1.0 1.5 2.0 3.0 single modes}
tool=${BENCH_TOOL:-$build/bin/glyphmint}

if [ "${BENCH_MICRO:-1}" != 0 ]; then
  for b in "$build"/bench/bench_*; do
    [ -x "$b" ] && "$b"
  done
fi

# Reference tool.
if [ -n "${BENCH_REF_TOOL:-}" ]; then
  ref_tool=$BENCH_REF_TOOL
  ref_label="$ref_tool"
  ref_cache="$build/bench-ref/tool-$(sha256sum "$ref_tool" | cut -c1-12)"
else
  ref=$(git -C "$root" rev-parse --short=7 "${BENCH_REF:-57c48ed}^{commit}")
  ref_label="commit $ref"
  ref_dir="$build/bench-ref/$ref"
  ref_tool="$ref_dir/build/bin/glyphmint"
  ref_cache="$ref_dir"
  if [ ! -x "$ref_tool" ]; then
    echo "bench: building the reference tool of $ref in $ref_dir"
    rm -rf "$ref_dir/src"
    mkdir -p "$ref_dir/src"
    git -C "$root" archive "$ref" | tar -x -C "$ref_dir/src"
    cmake -S "$ref_dir/src" -B "$ref_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DGLYPHMINT_BENCH=OFF >/dev/null
    cmake --build "$ref_dir/build" -j "$(nproc)" --target glyphmint >/dev/null
  fi
fi
mkdir -p "$ref_cache"

# Inputs: the demo pack, the GB2312 list, and ASCII plus CJK Unified Ideographs.
inputs="$build/bench-inputs"
[ -f "$inputs/typefaces.pack" ] || bash "$root/scripts/make_demo_inputs.sh" "$build" "$inputs" all >/dev/null
if [ ! -f "$inputs/cjk-unified.txt" ]; then
  python3 - > "$inputs/cjk-unified.txt" <<'PY'
cps = list(range(0x20, 0x7F)) + list(range(0x4E00, 0xA000))
print("// ASCII and the CJK Unified Ideographs block U+4E00..U+9FFF")
for i in range(0, len(cps), 64):
    print("".join(chr(c) for c in cps[i:i + 64]))
PY
fi

# One pack per family: the demo's Latin faces and kerning tables, the family's CJK faces.
families=()
sdf_rows=()
for family in ${BENCH_FAMILIES:-demo noto uming}; do
  case $family in
    demo)
      families+=(--family "demo|$inputs/typefaces.pack|DejaVu Sans, Karla (variable), AR PL SungtiL GB, AR PL KaitiM GB (TrueType)")
      sdf_rows+=("demo|/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf /usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf")
      continue ;;
    noto)
      cjk1=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
      cjk2=/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc
      what="CJK faces Noto Sans CJK Regular and Bold (CFF OpenType collections, first face)" ;;
    uming)
      cjk1=/usr/share/fonts/truetype/arphic/uming.ttc
      cjk2=$cjk1
      what="CJK faces AR PL UMing (a 21 MB TrueType collection, first face) for both" ;;
    *) echo "bench: unknown family $family (demo, noto, uming)" >&2; exit 2 ;;
  esac
  pack="$inputs/$family.pack"
  if [ ! -f "$pack" ]; then
    "$tool" pack create "$pack" \
      "lte50549.ttf=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" \
      "Orbitron-VariableFont_wght.ttf=$inputs/variable-w900.ttf" \
      "方正兰亭中粗黑.ttf=$cjk1" \
      "锐字逼格青春粗黑体简2.0.TTF=$cjk2" \
      --kern lte50549.ttf \
      --kern Orbitron-VariableFont_wght.ttf@800 \
      --kern Orbitron-VariableFont_wght.ttf@900 >/dev/null
  fi
  families+=(--family "$family|$pack|DejaVu Sans, Karla (variable); $what")
  if [ "$cjk1" = "$cjk2" ]; then sdf_rows+=("$family|$cjk1"); else sdf_rows+=("$family|$cjk1 $cjk2"); fi
done

# Distance fields per family: DejaVu Sans and the family's CJK faces.
if [ "${BENCH_SDF:-1}" != 0 ]; then
  for row in "${sdf_rows[@]}"; do
    family=${row%%|*}
    cjk_args=()
    for face in ${row#*|}; do cjk_args+=(--cjk "$face"); done
    "$build/bench/sdf_match" --label "distance fields, family $family (DejaVu Sans; $(for f in ${row#*|}; do basename "$f"; done | paste -sd, -))" \
      --latin /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "${cjk_args[@]}" --chars "$inputs/chars.txt" \
      --hanzi "${BENCH_SDF_HANZI:-3000}" --size 32 --spread 4 --every 4
  done
fi
profile=()
[ "${BENCH_PROFILE:-1}" != 0 ] && profile=(--profile)

exec python3 "$root/bench/whole_run.py" --tool "$tool" --floor "$build/bench/freetype_floor" \
  --rusage-of "$build/bench/rusage_of" \
  --page-compare "$build/bench/page_compare" --ref-tool "$ref_tool" --ref-label "$ref_label" \
  --ref-cache "$ref_cache" "${families[@]}" --gb2312 "$inputs/chars.txt" \
  --unified "$inputs/cjk-unified.txt" --runs "$runs" --tables "$tables" "${profile[@]}" \
  --text-tables "${BENCH_TEXT_TABLES:-1.5 2.0 single}" --face /usr/share/fonts/truetype/arphic/uming.ttc
