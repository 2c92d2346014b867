// The floor of a whole generation: FreeType alone, loading and rendering
// exactly the glyphs a generation renders, with the same faces, sizes,
// variation coordinates and load flags, and nothing else (no extraction,
// resampling, packing or encoding).
//
//   freetype_floor --pack P --chars C --scale S [--filter NAME]
//   freetype_floor --face FILE --mode smooth|mono|pixel|sdf --chars C --scale S
//
// The second form is one font whose two sources are the face FILE at 12 px in
// that render mode (as bench/whole_run.py's mode rows describe it to the tool).
//
// It runs one thread per output font, or with fewer fonts than CPUs, each
// font's passes in slices on as many threads as the font has CPUs (one font:
// all of them), so that FreeType runs as many threads as the tool keeps busy.
// Each font's Latin and CJK sources are rendered at scale 1 and, above the copy
// limit, again at the interface scale. The CJK source is offered every
// character the Latin source did not render. Prints the number of glyphs
// rendered on stdout.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_MULTIPLE_MASTERS_H

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "input/char_list.h"
#include "input/typeface_pack.h"
#include "raster/freetype_face.h"
#include "raster/render_geometry.h"

namespace glyphmint {
namespace {

// One source pass; `rendered` receives the code points that produce a glyph.
// Returns the number of glyphs rendered, or -1 when the face cannot be set up.
long renderPass(const std::vector<uint8_t>& data, const RenderParams& params, const std::vector<uint32_t>& cps,
                std::set<uint32_t>& rendered) {
    long glyphs = 0;
    if (params.mode == RenderMode::Pixel) {
        FaceGuard strike;
        if (!strike.open(data, params.faceIndex)) return -1;
        const double size = std::clamp(params.pixelSize >= 0 ? params.pixelSize : 0.0, 0.0, 65535.0);
        if (FT_Set_Pixel_Sizes(strike.face, 0, static_cast<FT_UInt>(size)) != 0) return -1;
        for (uint32_t cp : kStrikeSample) {
            const FT_UInt idx = FT_Get_Char_Index(strike.face, cp);
            if (idx != 0) FT_Load_Glyph(strike.face, idx, FT_LOAD_RENDER);
        }
        for (uint32_t cp : cps) {
            const FT_UInt idx = FT_Get_Char_Index(strike.face, cp);
            if (idx == 0 || FT_Load_Glyph(strike.face, idx, FT_LOAD_RENDER) != 0) continue;
            rendered.insert(cp);
            ++glyphs;
        }
        return glyphs;
    }
    const int32_t k = effectiveSupersample(params);
    FaceGuard render;
    if (!render.open(data, params.faceIndex)) return -1;
    if (FT_Set_Char_Size(render.face, 0, static_cast<FT_F26Dot6>(renderCharHeight(params, k)), 72, 72) != 0)
        return -1;
    if (!setWeight(render.face, params.weight)) return -1;
    FT_Int32 flags = params.mode == RenderMode::Mono ? (FT_LOAD_RENDER | FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO)
                                      : (FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT);
    FT_Int32 metricsFlags = FT_LOAD_NO_HINTING;
    if (params.mode == RenderMode::Sdf) {
        FT_Int spread = params.sdfSpread;
        if (FT_Property_Set(render.library, "sdf", "spread", &spread) != 0) return -1;
        flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
        metricsFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    }
    FaceGuard metrics;
    if (!metrics.open(data, params.faceIndex)) return -1;
    if (FT_Set_Char_Size(metrics.face, 0, static_cast<FT_F26Dot6>(metricsCharHeight(params)), 72, 72) != 0)
        return -1;
    if (!setWeight(metrics.face, params.weight)) return -1;
    for (uint32_t cp : cps) {
        const FT_UInt idx = FT_Get_Char_Index(render.face, cp);
        if (idx == 0) continue;
        if (FT_Load_Glyph(metrics.face, idx, metricsFlags) != 0) continue;
        if (FT_Load_Glyph(render.face, idx, flags) != 0) continue;
        if (params.mode == RenderMode::Sdf && render.face->glyph->outline.n_contours > 0 &&
            FT_Render_Glyph(render.face->glyph, FT_RENDER_MODE_SDF) != 0)
            continue;
        rendered.insert(cp);
        ++glyphs;
    }
    return glyphs;
}

// Code points of one slice's turn: the tool's render chunk.
constexpr std::size_t kSliceBlock = 64;

// renderPass over `threads` slices of `cps` side by side, each on faces of its
// own, as the tool's workers render the chunks of a font with fewer fonts than
// CPUs. The slices take blocks of the list in turn, so that the stretches a
// face lacks (cheap to skip) fall on every slice alike.
long renderSliced(const std::vector<uint8_t>& data, const RenderParams& params, const std::vector<uint32_t>& cps,
                  std::set<uint32_t>& rendered, int threads) {
    const std::size_t blocks = (cps.size() + kSliceBlock - 1) / kSliceBlock;
    const std::size_t slices =
        std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1, std::max<std::size_t>(blocks, 1));
    if (slices == 1) return renderPass(data, params, cps, rendered);
    std::vector<std::vector<uint32_t>> parts(slices);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto first = cps.begin() + static_cast<std::ptrdiff_t>(b * kSliceBlock);
        const auto last = cps.begin() + static_cast<std::ptrdiff_t>(std::min(cps.size(), (b + 1) * kSliceBlock));
        parts[b % slices].insert(parts[b % slices].end(), first, last);
    }
    std::vector<std::set<uint32_t>> done(slices);
    std::vector<long> glyphs(slices, 0);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < slices; ++i)
        workers.emplace_back([&, i] { glyphs[i] = renderPass(data, params, parts[i], done[i]); });
    for (std::thread& t : workers) t.join();
    long total = 0;
    for (std::size_t i = 0; i < slices; ++i) {
        if (glyphs[i] < 0) return -1;
        total += glyphs[i];
        rendered.insert(done[i].begin(), done[i].end());
    }
    return total;
}

const std::vector<uint8_t>* entry(const TypefacePack& pack, const char* name) {
    auto it = pack.find(name);
    return it == pack.end() ? nullptr : &it->second.bytes();
}

// Both sources of one output font at one scale.
long renderFont(const OutputSpec& spec, double scale, const TypefacePack& pack, const std::vector<uint32_t>& chars,
                int threads) {
    const std::vector<uint8_t>* latinData = entry(pack, spec.latin.file);
    const std::vector<uint8_t>* cjkData = entry(pack, spec.cjk.file);
    if (latinData == nullptr || cjkData == nullptr) return -1;
    CharSelection latinSelection;
    CharSelection cjkSelection;
    (void)latinSelection.parse(spec.latin.range, spec.latin.chars);
    (void)cjkSelection.parse(spec.cjk.range, spec.cjk.chars);
    std::vector<uint32_t> latinChars;
    for (uint32_t cp : chars)
        if (latinSelection.holds(cp)) latinChars.push_back(cp);
    std::set<uint32_t> latinDone;
    const long latin = renderSliced(*latinData, deriveParams(spec.latin, scale), latinChars, latinDone, threads);
    if (latin < 0) return -1;
    std::vector<uint32_t> cjkChars;
    for (uint32_t cp : chars)
        if (latinDone.count(cp) == 0 && cjkSelection.holds(cp)) cjkChars.push_back(cp);
    std::set<uint32_t> cjkDone;
    const long cjk = renderSliced(*cjkData, deriveParams(spec.cjk, scale), cjkChars, cjkDone, threads);
    if (cjk < 0) return -1;
    return latin + cjk;
}

int run(int argc, char** argv) {
    std::string packPath, charsPath, filter, facePath, mode;
    double scale = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--pack") packPath = argv[i + 1];
        else if (flag == "--chars") charsPath = argv[i + 1];
        else if (flag == "--scale") scale = std::strtod(argv[i + 1], nullptr);
        else if (flag == "--filter") filter = argv[i + 1];
        else if (flag == "--face") facePath = argv[i + 1];
        else if (flag == "--mode") mode = argv[i + 1];
        else {
            std::fprintf(stderr, "freetype_floor: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if ((packPath.empty() && facePath.empty()) || charsPath.empty()) {
        std::fprintf(stderr, "usage: freetype_floor --pack P --chars C --scale S [--filter NAME]\n");
        return 2;
    }
    // The benchmark script passes ASCII paths; each byte is taken as one character.
    const std::vector<uint32_t> chars = loadCharsFile(std::wstring(charsPath.begin(), charsPath.end()));
    TypefacePack pack;
    std::vector<OutputSpec> selected;
    if (!facePath.empty()) {
        // One font of two sources on one face in one render mode.
        OutputSpec spec;
        spec.name = "mode";
        SourceSpec source;
        source.file = "face";
        source.size = 12;
        source.supersample = 4;
        source.render = mode == "mono" ? RenderMode::Mono : mode == "pixel" ? RenderMode::Pixel
                        : mode == "sdf"  ? RenderMode::Sdf
                                         : RenderMode::Smooth;
        source.sdfSpread = mode == "sdf" ? 4 : 0;
        spec.latin = source;
        spec.latin.range = kLatinDefaultRange;
        spec.cjk = source;
        selected.push_back(spec);
        FILE* f = std::fopen(facePath.c_str(), "rb");
        if (f == nullptr) return 1;
        std::vector<uint8_t> bytes;
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        pack["face"] = std::move(bytes);
    }
    if (chars.empty() || (facePath.empty() && !loadTypefacePack(std::wstring(packPath.begin(), packPath.end()), pack))) {
        std::fprintf(stderr, "freetype_floor: cannot read %s or %s\n", charsPath.c_str(), packPath.c_str());
        return 1;
    }
    for (const OutputSpec& spec : builtinSpecs())
        if (facePath.empty() && (filter.empty() || filter == spec.name)) selected.push_back(spec);
    if (selected.empty()) {
        std::fprintf(stderr, "freetype_floor: no built-in font named %s\n", filter.c_str());
        return 1;
    }
    // Fewer fonts than CPUs: each font's passes are split over the CPUs left to it,
    // so that FreeType is measured as busy as the tool keeps it.
    cpu_set_t mask;
    const int cpus = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
    const int threadsPerFont = std::max(1, cpus / static_cast<int>(selected.size()));
    std::atomic<long> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (const OutputSpec& spec : selected) {
        threads.emplace_back([&, spec]() {
            long n = renderFont(spec, 1.0, pack, chars, threadsPerFont);
            if (n >= 0 && scale > glyphmint::kExactCopyScaleLimit) {
                const long exact = renderFont(spec, scale, pack, chars, threadsPerFont);
                n = exact < 0 ? -1 : n + exact;
            }
            if (n < 0) {
                failed = true;
                std::fprintf(stderr, "freetype_floor: %s: a source cannot be set up\n", spec.name);
            } else {
                total += n;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    if (failed) return 1;
    std::printf("glyphs %ld\n", total.load());
    return 0;
}

}  // namespace
}  // namespace glyphmint

int main(int argc, char** argv) { return glyphmint::run(argc, argv); }
