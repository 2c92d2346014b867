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
// Match with the outline, on every Nth glyph (4): each field is drawn at 1x,
// 2x and 4x its size the way a GPU draws it (bilinear between texel centres,
// edges clamped) and its inked pixels (a value of half or more) are set
// against FreeType's coverage of the outline scaled as much on the same grid
// (coverage of 128 or more); the intersection over the union of all glyphs'
// inked pixels, per factor.
//
// The multi-channel fields (msdf, and mtsdf with the true distance in alpha)
// are measured the same way, each drawn as its readers draw it: red, green
// and blue each interpolated, then their median. Corners: around each corner point of the
// outline (where its direction turns by more than kCornerTurn), the same
// intersection over union within a window of 2 texels each side, at 4x.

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
#include "raster/glyph_renderer.h"
#include "raster/multichannel_field.h"

namespace glyphmint {
namespace {

constexpr int kFactors[] = {1, 2, 4};
// Glyphs per CPU-second a distance field should at least be made at.
constexpr int kTargetRate = 5000;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Inked pixels of the two drawings of one field, summed over glyphs.
struct Match {
    double both[3] = {0, 0, 0};
    double either[3] = {0, 0, 0};
    double iou(int f) const { return either[f] > 0 ? both[f] / either[f] : 0.0; }
};

// A field's texels: width x height, rows top-down, its box's top-left corner at
// (left, top) in pixels of the outline (y up).
// A multi-channel field has 3 or 4 bytes a texel (pitch in texels), drawn by
// the median of its first three channels, each interpolated on its own.
struct Field {
    const uint8_t* pixels;
    int32_t pitch, width, height, left, top;
    int32_t channels = 1;
};

// The field's value drawn at (u, v) in texels (texel centres at whole numbers):
// bilinear, edges clamped, the median of three channels where it has them.
double sampleField(const Field& field, double u, double v) {
    const int32_t x0 = static_cast<int32_t>(std::floor(u)), y0 = static_cast<int32_t>(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    double s[3] = {0, 0, 0};
    const int32_t k = field.channels >= 3 ? 3 : 1;
    for (int32_t c = 0; c < k; ++c) {
        auto texel = [&](int32_t x, int32_t y) {
            x = std::clamp(x, 0, field.width - 1);
            y = std::clamp(y, 0, field.height - 1);
            return static_cast<double>(field.pixels[(static_cast<size_t>(y) * field.pitch + x) * field.channels + c]);
        };
        s[c] = (texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx) * (1 - fy) +
               (texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx) * fy;
    }
    return k == 1 ? s[0] : std::max(std::min(s[0], s[1]), std::min(std::max(s[0], s[1]), s[2]));
}

// Adds the inked pixels of `field` drawn at each factor and of the outline's
// coverage on the same grid to `match`.
void compare(FT_Library library, const FT_Outline& outline, const Field& field, Match& match) {
    for (int fi = 0; fi < 3; ++fi) {
        const int f = kFactors[fi];
        const int32_t w = field.width * f, h = field.height * f;
        std::vector<uint8_t> coverage(static_cast<size_t>(w) * h, 0);
        FT_Outline scaled;
        if (FT_Outline_New(library, outline.n_points, outline.n_contours, &scaled) != 0) return;
        FT_Outline_Copy(&outline, &scaled);
        FT_Matrix m{f * 0x10000, 0, 0, f * 0x10000};
        FT_Outline_Transform(&scaled, &m);
        FT_Outline_Translate(&scaled, -static_cast<FT_Pos>(field.left) * f * 64,
                             -static_cast<FT_Pos>(field.top - field.height) * f * 64);
        FT_Bitmap target;
        FT_Bitmap_Init(&target);
        target.rows = static_cast<unsigned>(h);
        target.width = static_cast<unsigned>(w);
        target.pitch = w;  // row 0 on top
        target.buffer = coverage.data();
        target.num_grays = 256;
        target.pixel_mode = FT_PIXEL_MODE_GRAY;
        FT_Outline_Get_Bitmap(library, &scaled, &target);
        FT_Outline_Done(library, &scaled);
        for (int32_t y = 0; y < h; ++y) {
            const double v = (y + 0.5) / f - 0.5;
            for (int32_t x = 0; x < w; ++x) {
                const double u = (x + 0.5) / f - 0.5;
                const double value = sampleField(field, u, v);
                const bool drawn = value >= 127.5;
                const bool ink = coverage[static_cast<size_t>(y) * w + x] >= 128;
                match.both[fi] += drawn && ink;
                match.either[fi] += drawn || ink;
            }
        }
    }
}

// The corner measure: adds the inked pixels of `field` drawn at 4x and of the
// outline's coverage on the same grid, within 2 texels of each corner point
// of the outline, to `match` (its 4x entry).
void compareCorners(FT_Library library, const FT_Outline& outline, const Field& field, Match& match) {
    constexpr int f = 4;
    constexpr int window = 2 * f;  // output pixels each side of a corner
    const FieldBox box{field.left, field.top, field.width, field.height};
    std::vector<FieldContour> contours;
    outlineContours(outline, box, contours);
    std::vector<std::pair<double, double>> corners;
    for (const FieldContour& contour : contours)
        for (std::size_t i : contourCorners(contour)) corners.emplace_back(contour[i].x[0] * f, contour[i].y[0] * f);
    if (corners.empty()) return;
    const int32_t w = field.width * f, h = field.height * f;
    std::vector<uint8_t> coverage(static_cast<size_t>(w) * h, 0);
    FT_Outline scaled;
    if (FT_Outline_New(library, outline.n_points, outline.n_contours, &scaled) != 0) return;
    FT_Outline_Copy(&outline, &scaled);
    FT_Matrix m{f * 0x10000, 0, 0, f * 0x10000};
    FT_Outline_Transform(&scaled, &m);
    FT_Outline_Translate(&scaled, -static_cast<FT_Pos>(field.left) * f * 64,
                         -static_cast<FT_Pos>(field.top - field.height) * f * 64);
    FT_Bitmap target;
    FT_Bitmap_Init(&target);
    target.rows = static_cast<unsigned>(h);
    target.width = static_cast<unsigned>(w);
    target.pitch = w;
    target.buffer = coverage.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(library, &scaled, &target);
    FT_Outline_Done(library, &scaled);
    // A pixel near two corners counts once.
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
    for (const auto& [cx, cy] : corners) {
        for (int32_t y = std::max(0, static_cast<int32_t>(cy) - window); y < std::min(h, static_cast<int32_t>(cy) + window); ++y) {
            for (int32_t x = std::max(0, static_cast<int32_t>(cx) - window); x < std::min(w, static_cast<int32_t>(cx) + window); ++x) {
                if (seen[static_cast<size_t>(y) * w + x]++ != 0) continue;
                const double value = sampleField(field, (x + 0.5) / f - 0.5, (y + 0.5) / f - 0.5);
                const bool drawn = value >= 127.5;
                const bool ink = coverage[static_cast<size_t>(y) * w + x] >= 128;
                match.both[2] += drawn && ink;
                match.either[2] += drawn || ink;
            }
        }
    }
}

struct Face {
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
    params.mode = RenderMode::Sdf;  // the pass draws coverage unless told to draw a field
    params.sdfSpread = spread;
    long glyphs = 0;
    double ours = 0, theirs = 0;
    Match oursMatch, theirsMatch, oursCorners, theirsCorners;
    // The multi-channel fields: msdf, mtsdf.
    constexpr RenderMode kMulti[] = {RenderMode::Msdf, RenderMode::Mtsdf};
    double multiSeconds[2] = {0, 0};
    Match multiMatch[2], multiCorners[2];
    for (const Face& face : faces) {
        // Ours: the library's rendering pass.
        GlyphMap map;
        const double t0 = cpuSeconds();
        if (!renderGlyphs(face.data, params, face.cps, map)) return 1;
        ours += cpuSeconds() - t0;
        glyphs += static_cast<long>(map.size());
        for (int k = 0; k < 2; ++k) {
            RenderParams multi = params;
            multi.mode = kMulti[k];
            GlyphMap multiMap;
            const double t = cpuSeconds();
            if (!renderGlyphs(face.data, multi, face.cps, multiMap)) return 1;
            multiSeconds[k] += cpuSeconds() - t;
        }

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
                const Field drawn{image.pixels.data(), image.width, image.width, image.height, box.left, box.top};
                compare(library, outline, drawn, oursMatch);
                compareCorners(library, outline, drawn, oursCorners);
            }
            for (int k = 0; k < 2; ++k) {
                GlyphImage multi;
                if (!outlineMultiChannelField(library, outline, spread, kMulti[k] == RenderMode::Mtsdf, multi, box))
                    continue;
                const Field drawn{multi.pixels.data(), multi.width,  multi.width,
                                  multi.height,        box.left,     box.top,
                                  channelCount(multi.channels)};
                compare(library, outline, drawn, multiMatch[k]);
                compareCorners(library, outline, drawn, multiCorners[k]);
            }
            if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_SDF) == 0 && ft->glyph->bitmap.rows > 0) {
                const FT_Bitmap& bm = ft->glyph->bitmap;
                compare(library, outline,
                        Field{bm.buffer, bm.pitch, static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows),
                              ft->glyph->bitmap_left, ft->glyph->bitmap_top},
                        theirsMatch);
                compareCorners(library, outline,
                               Field{bm.buffer, bm.pitch, static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows),
                                     ft->glyph->bitmap_left, ft->glyph->bitmap_top},
                               theirsCorners);
            }
            FT_Outline_Done(library, &outline);
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
    std::printf("\n== %s: %ld glyphs at %g px, spread %d; match with the outline on every %d%s\n", label.c_str(),
                glyphs, size, spread, every, every == 1 ? "" : every == 2 ? "nd" : every == 3 ? "rd" : "th");
    std::printf("                        glyphs / CPU-s   IoU 1x     2x     4x   corners 4x\n");
    std::printf("  glyphmint             %14.0f   %6.3f %6.3f %6.3f   %6.3f\n", glyphs / ours, oursMatch.iou(0),
                oursMatch.iou(1), oursMatch.iou(2), oursCorners.iou(2));
    std::printf("  FreeType SDF floor    %14.0f   %6.3f %6.3f %6.3f   %6.3f\n", glyphs / theirs, theirsMatch.iou(0),
                theirsMatch.iou(1), theirsMatch.iou(2), theirsCorners.iou(2));
    for (int k = 0; k < 2; ++k) {
        std::printf("  glyphmint %-5s       %14.0f   %6.3f %6.3f %6.3f   %6.3f\n", renderModeName(kMulti[k]),
                    glyphs / multiSeconds[k], multiMatch[k].iou(0), multiMatch[k].iou(1), multiMatch[k].iou(2),
                    multiCorners[k].iou(2));
    }
    std::printf("  msdf corners at 4x %s sdf's\n", multiCorners[0].iou(2) >= oursCorners.iou(2) ? "at least as good as" : "BELOW");
    bool asGood = true;
    for (int f = 0; f < 3; ++f) asGood = asGood && oursMatch.iou(f) >= theirsMatch.iou(f);
    std::printf("  %.1f x FreeType's speed (target >= %d glyphs / CPU-s: %s); match %s FreeType's at 1x, 2x and 4x\n",
                theirs / ours, kTargetRate, glyphs / ours >= kTargetRate ? "met" : "NOT MET",
                asGood ? "at least" : "BELOW");
    return 0;
}
