// Distance fields of one family of typefaces: the renderer's fields against
// FreeType's SDF renderer, in glyphs per CPU-second and in how well each
// matches the outline when drawn.
//
//   sdf_match --latin FILE --cjk FILE [--cjk FILE...] --chars C [--hanzi N] [--size PX] [--spread S]
//             [--every N] [--label TEXT]
//
// The Latin face is offered the characters below U+3000 of the list, each CJK
// face the first N (all) of the others, at PX pixels (32) with spread S (4),
// and a table headed TEXT is printed. Speed: one thread,
// the library's whole rendering pass (renderGlyphs: outline and metrics
// loads, the field, the glyph stored) against FreeType loading each glyph
// and rendering it in FT_RENDER_MODE_SDF, and nothing else.
//
// Match with the outline, on every Nth glyph (4) (raster/field_match.h):
// each field is drawn at 1x, 2x and 4x its size the way a GPU draws it
// (bilinear between texel centres, output pixel x sampling texel coordinate
// (x + 0.5) / factor - 0.5, edges clamped) and its inked pixels (a drawn value
// of 127.5 or more) are set against FreeType's coverage of the unhinted
// outline scaled as much on the same grid (coverage of 128 or more); the
// intersection over the union of the inked pixels summed over all glyphs, per
// factor, for the family and for each face, with the pixels only the field
// inks and those only the outline inks at 4x as shares of the union.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "input/char_list.h"
#include "raster/distance_field.h"
#include "raster/field_match.h"
#include "raster/glyph_renderer.h"

namespace glyphmint {
namespace {

// Glyphs per CPU-second a distance field should at least be made at.
constexpr int kTargetRate = 5000;
// Match with the outline a field should at least reach at 1x and at 4x.
constexpr double kTargetIou1x = 0.98, kTargetIou4x = 0.97;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Face {
    std::string path;
    std::vector<uint8_t> data;
    std::vector<uint32_t> cps;  // the characters it is offered that it has
};

}  // namespace
}  // namespace glyphmint

int main(int argc, char** argv) {
    using namespace glyphmint;
    std::string latin, charsPath, label = "distance fields";
    long hanzi = -1;
    std::vector<std::string> cjk;
    double size = 32;
    int spread = 4, every = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--latin") latin = argv[i + 1];
        else if (flag == "--cjk") cjk.push_back(argv[i + 1]);
        else if (flag == "--chars") charsPath = argv[i + 1];
        else if (flag == "--size") size = std::atof(argv[i + 1]);
        else if (flag == "--spread") spread = std::atoi(argv[i + 1]);
        else if (flag == "--every") every = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--hanzi") hanzi = std::atol(argv[i + 1]);
        else if (flag == "--label") label = argv[i + 1];
    }
    if (latin.empty() || cjk.empty() || charsPath.empty() || spread < kMinSdfSpread || spread > kMaxSdfSpread) {
        std::fprintf(stderr, "usage: sdf_match --latin FILE --cjk FILE [--cjk FILE...] --chars C [--size PX] "
                             "[--spread %d..%d] [--every N]\n", kMinSdfSpread, kMaxSdfSpread);
        return 2;
    }
    const std::vector<uint32_t> chars = loadCharsFile(std::wstring(charsPath.begin(), charsPath.end()));
    std::vector<Face> faces;
    std::vector<std::string> paths = {latin};
    paths.insert(paths.end(), cjk.begin(), cjk.end());
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return 1;
    FT_Int ftSpread = spread;
    if (FT_Property_Set(library, "sdf", "spread", &ftSpread) != 0) return 1;
    for (size_t p = 0; p < paths.size(); ++p) {
        Face face;
        face.path = paths[p];
        face.data = readFile(paths[p]);
        FT_Face ft;
        if (face.data.empty() ||
            FT_New_Memory_Face(library, face.data.data(), static_cast<FT_Long>(face.data.size()), 0, &ft) != 0) {
            std::fprintf(stderr, "sdf_match: cannot open %s\n", paths[p].c_str());
            return 1;
        }
        for (uint32_t cp : chars) {
            if (p > 0 && hanzi >= 0 && static_cast<long>(face.cps.size()) >= hanzi) break;
            if ((cp < 0x3000) == (p == 0) && cp != ' ' && FT_Get_Char_Index(ft, cp) != 0) face.cps.push_back(cp);
        }
        FT_Done_Face(ft);
        faces.push_back(std::move(face));
    }

    RenderParams params;
    params.pixelSize = size;
    params.sdfSpread = spread;
    long glyphs = 0;
    double ours = 0, theirs = 0;
    FieldMatch oursMatch, theirsMatch;
    std::vector<FieldMatch> oursFace(faces.size()), theirsFace(faces.size());
    for (size_t fi = 0; fi < faces.size(); ++fi) {
        const Face& face = faces[fi];
        // Ours: the library's rendering pass.
        GlyphMap map;
        const double t0 = cpuSeconds();
        if (!renderGlyphs(face.data, params, face.cps, map)) return 1;
        ours += cpuSeconds() - t0;
        glyphs += static_cast<long>(map.size());

        FT_Face ft;
        if (FT_New_Memory_Face(library, face.data.data(), static_cast<FT_Long>(face.data.size()), 0, &ft) != 0 ||
            FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0)
            return 1;
        // FreeType's: load and render, nothing else.
        const double t1 = cpuSeconds();
        for (uint32_t cp : face.cps) {
            if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, cp), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                ft->glyph->outline.n_contours > 0)
                FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_SDF);
        }
        theirs += cpuSeconds() - t1;

        for (size_t i = 0; i < face.cps.size(); i += static_cast<size_t>(every)) {
            if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, face.cps[i]), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
                ft->glyph->outline.n_contours <= 0)
                continue;
            FT_Outline outline;
            if (FT_Outline_New(library, ft->glyph->outline.n_points, ft->glyph->outline.n_contours, &outline) != 0)
                return 1;
            FT_Outline_Copy(&ft->glyph->outline, &outline);
            GlyphImage image;
            FieldBox box;
            if (outlineDistanceField(library, outline, spread, image, box)) {
                addFieldMatch(library, outline,
                              FieldTexels{image.pixels.data(), image.width, image.width, image.height, 1, box.left, box.top},
                              oursFace[fi]);
            }
            if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_SDF) == 0 && ft->glyph->bitmap.rows > 0) {
                const FT_Bitmap& bm = ft->glyph->bitmap;
                addFieldMatch(library, outline,
                              FieldTexels{bm.buffer, bm.pitch, static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows),
                                          1, ft->glyph->bitmap_left, ft->glyph->bitmap_top},
                              theirsFace[fi]);
            }
            FT_Outline_Done(library, &outline);
        }
        FT_Done_Face(ft);
        oursMatch.add(oursFace[fi]);
        theirsMatch.add(theirsFace[fi]);
    }
    FT_Done_FreeType(library);
    std::printf("\n== %s: %ld glyphs at %g px, spread %d; match with the outline on every %d%s\n", label.c_str(),
                glyphs, size, spread, every, every == 1 ? "" : every == 2 ? "nd" : every == 3 ? "rd" : "th");
    // The union's share inked by one side only, at 4x.
    auto only = [](const FieldMatch& m, const double (&side)[kMatchFactorCount]) {
        const double either = m.both[2] + m.fieldOnly[2] + m.outlineOnly[2];
        return either > 0 ? side[2] / either : 0.0;
    };
    auto row = [&](const char* name, const FieldMatch& m, double rate) {
        if (rate > 0) std::printf("  %-22s%14.0f", name, rate);
        else std::printf("  %-22s%14s", name, "");
        std::printf("   %6.3f %6.3f %6.3f   %5.3f %5.3f\n", m.iou(0), m.iou(1), m.iou(2), only(m, m.fieldOnly),
                    only(m, m.outlineOnly));
    };
    std::printf("                        glyphs / CPU-s   IoU 1x     2x     4x   4x: field only, outline only\n");
    row("glyphmint", oursMatch, glyphs / ours);
    row("FreeType SDF floor", theirsMatch, glyphs / theirs);
    for (size_t fi = 0; fi < faces.size(); ++fi) {
        const std::string name = faces[fi].path.substr(faces[fi].path.find_last_of('/') + 1);
        std::printf("   %s (%zu glyphs)\n", name.c_str(), faces[fi].cps.size());
        row("  glyphmint", oursFace[fi], 0);
        row("  FreeType SDF", theirsFace[fi], 0);
    }
    bool asGood = true;
    for (int f = 0; f < 3; ++f) asGood = asGood && oursMatch.iou(f) >= theirsMatch.iou(f);
    std::printf("  %.1f x FreeType's speed (target >= %d glyphs / CPU-s: %s); match %s FreeType's at 1x, 2x and 4x\n",
                theirs / ours, kTargetRate, glyphs / ours >= kTargetRate ? "met" : "NOT MET",
                asGood ? "at least" : "BELOW");
    std::printf("  IoU target >= %.2f at 1x and >= %.2f at 4x: %s\n", kTargetIou1x, kTargetIou4x,
                oursMatch.iou(0) >= kTargetIou1x && oursMatch.iou(2) >= kTargetIou4x ? "met" : "NOT MET");
    return 0;
}
