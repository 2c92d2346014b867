// Distance fields of one family of typefaces: the renderer's fields (sdf,
// msdf, mtsdf) against FreeType's SDF renderer, in glyphs per CPU-second and
// in how well each matches the outline when drawn.
//
//   sdf_match --latin FILE --cjk FILE [--cjk FILE...] --chars C [--hanzi N] [--size PX] [--spread S]
//             [--every N] [--label TEXT]
//
// The Latin face is offered the characters below U+3000 of the list, each CJK
// face the first N (all) of the others, at PX pixels (32) with spread S (4),
// and a table headed TEXT is printed: a row for each kind of field over the
// family, then the same rows for each face. Speed: one thread, the library's
// whole rendering pass in each mode (renderGlyphs: outline and metrics loads,
// the field, the glyph stored) against FreeType loading each glyph and
// rendering it in FT_RENDER_MODE_SDF, and nothing else.
//
// Match with the outline, on every Nth glyph (4) (raster/field_match.h):
// each field is drawn at 1x, 2x and 4x its size the way a GPU draws it
// (bilinear between texel centres, output pixel x sampling texel coordinate
// (x + 0.5) / factor - 0.5, edges clamped; a multi-channel field's red, green
// and blue each interpolated, then their median) and its inked pixels (a
// drawn value of 127.5 or more) are set against FreeType's coverage of the
// unhinted outline scaled as much on the same grid (coverage of 128 or more);
// the intersection over the union of the inked pixels summed over the glyphs,
// per factor, with the pixels only the field inks and those only the outline
// inks at 4x as shares of the union. Corners: the same intersection over
// union at 4x, counted only within kCornerWindow texels across and down of
// each corner point of the outline (where its direction turns by more than
// kCornerTurn), a pixel near two corners once.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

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
#include "raster/multichannel_field.h"

namespace glyphmint {
namespace {

// Glyphs per CPU-second an sdf should at least be made at.
constexpr int kTargetRate = 5000;
// Match with the outline a field should at least reach at 1x and at 4x.
constexpr double kTargetIou1x = 0.98, kTargetIou4x = 0.97;
// Texels across and down of a corner point within which the corner measure counts.
constexpr double kCornerWindow = 2;
// Index of 4x in kMatchFactors.
constexpr int k4x = 2;

// The fields measured, in the order of the rows.
enum class Kind { Sdf, FreeTypeSdf, Msdf, Mtsdf };
constexpr Kind kKinds[] = {Kind::Sdf, Kind::FreeTypeSdf, Kind::Msdf, Kind::Mtsdf};
constexpr int kKindCount = 4;
// The library's own, made by its rendering pass.
constexpr Kind kOurs[] = {Kind::Sdf, Kind::Msdf, Kind::Mtsdf};

// The render mode whose field `kind` is.
RenderMode kindMode(Kind kind) {
    switch (kind) {
        case Kind::Sdf:
        case Kind::FreeTypeSdf: return RenderMode::Sdf;
        case Kind::Msdf: return RenderMode::Msdf;
        case Kind::Mtsdf: return RenderMode::Mtsdf;
    }
    return RenderMode::Sdf;
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Sdf: return "glyphmint sdf";
        case Kind::FreeTypeSdf: return "FreeType SDF floor";
        case Kind::Msdf: return "glyphmint msdf";
        case Kind::Mtsdf: return "glyphmint mtsdf";
    }
    return "";
}

// What one kind of field costs and how it matches, over some glyphs.
struct Measure {
    double seconds = 0;    // CPU-seconds of the pass that makes the glyphs
    FieldMatch match;      // over the whole glyphs
    FieldMatch corners;    // within kCornerWindow of the corner points
    void add(const Measure& other) {
        seconds += other.seconds;
        match.add(other.match);
        corners.add(other.corners);
    }
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The corner points of `outline` (26.6, y up) in pixels of the glyph.
std::vector<GlyphPoint> cornerPoints(const FT_Outline& outline) {
    // A box at the origin: field pixels are then glyph pixels with y down.
    std::vector<FieldContour> contours;
    outlineContours(outline, FieldBox{}, contours);
    std::vector<GlyphPoint> points;
    for (const FieldContour& contour : contours)
        for (std::size_t i : contourCorners(contour)) points.push_back({contour[i].x[0], -contour[i].y[0]});
    return points;
}

struct Face {
    std::string path;
    std::vector<uint8_t> data;
    std::vector<uint32_t> cps;  // the characters it is offered that it has
    long glyphs = 0;            // glyphs the library's pass makes of them
    Measure kinds[kKindCount];
};

// The union's share inked by one side only, at 4x.
double only4x(const FieldMatch& m, const double (&side)[kMatchFactorCount]) {
    const double either = m.both[k4x] + m.fieldOnly[k4x] + m.outlineOnly[k4x];
    return either > 0 ? side[k4x] / either : 0.0;
}

void printRow(const char* indent, Kind kind, const Measure& m, long glyphs) {
    std::printf("  %s%-*s%14.0f   %6.3f %6.3f %6.3f   %5.3f %5.3f   %6.3f\n", indent,
                22 - static_cast<int>(std::char_traits<char>::length(indent)), kindName(kind),
                m.seconds > 0 ? glyphs / m.seconds : 0.0, m.match.iou(0), m.match.iou(1), m.match.iou(k4x),
                only4x(m.match, m.match.fieldOnly), only4x(m.match, m.match.outlineOnly), m.corners.iou(k4x));
}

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
        std::fprintf(stderr, "usage: sdf_match --latin FILE --cjk FILE [--cjk FILE...] --chars C [--hanzi N] "
                             "[--size PX] [--spread %d..%d] [--every N] [--label TEXT]\n", kMinSdfSpread, kMaxSdfSpread);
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

    for (Face& face : faces) {
        // Ours: the library's rendering pass in each mode.
        for (const Kind kind : kOurs) {
            RenderParams params;
            params.pixelSize = size;
            params.mode = kindMode(kind);  // the pass draws coverage unless told to draw a field
            params.sdfSpread = spread;
            GlyphMap map;
            const double t = cpuSeconds();
            if (!renderGlyphs(face.data, params, face.cps, map)) return 1;
            face.kinds[static_cast<int>(kind)].seconds = cpuSeconds() - t;
            if (kind == Kind::Sdf) face.glyphs = static_cast<long>(map.size());
        }

        FT_Face ft;
        if (FT_New_Memory_Face(library, face.data.data(), static_cast<FT_Long>(face.data.size()), 0, &ft) != 0 ||
            FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0)
            return 1;
        // FreeType's: load and render, nothing else.
        const double t = cpuSeconds();
        for (uint32_t cp : face.cps) {
            if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, cp), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                ft->glyph->outline.n_contours > 0)
                FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_SDF);
        }
        face.kinds[static_cast<int>(Kind::FreeTypeSdf)].seconds = cpuSeconds() - t;

        for (size_t i = 0; i < face.cps.size(); i += static_cast<size_t>(every)) {
            if (FT_Load_Glyph(ft, FT_Get_Char_Index(ft, face.cps[i]), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
                ft->glyph->outline.n_contours <= 0)
                continue;
            FT_Outline outline;
            if (FT_Outline_New(library, ft->glyph->outline.n_points, ft->glyph->outline.n_contours, &outline) != 0)
                return 1;
            FT_Outline_Copy(&ft->glyph->outline, &outline);
            const std::vector<GlyphPoint> corners = cornerPoints(outline);
            auto measure = [&](Kind kind, const FieldTexels& field) {
                Measure& m = face.kinds[static_cast<int>(kind)];
                addFieldMatch(library, outline, field, m.match, corners, kCornerWindow, m.corners);
            };
            GlyphImage image;
            FieldBox box;
            if (outlineDistanceField(library, outline, spread, image, box))
                measure(Kind::Sdf, FieldTexels{image.pixels.data(), image.width, image.width, image.height, 1, box.left,
                                               box.top});
            for (const Kind kind : {Kind::Msdf, Kind::Mtsdf}) {
                GlyphImage multi;
                if (!outlineMultiChannelField(library, outline, spread, kind == Kind::Mtsdf, multi, box)) continue;
                const int32_t channels = channelCount(multi.channels);
                measure(kind, FieldTexels{multi.pixels.data(), multi.width * channels, multi.width, multi.height,
                                          channels, box.left, box.top});
            }
            if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_SDF) == 0 && ft->glyph->bitmap.rows > 0) {
                const FT_Bitmap& bm = ft->glyph->bitmap;
                measure(Kind::FreeTypeSdf, FieldTexels{bm.buffer, bm.pitch, static_cast<int32_t>(bm.width),
                                                       static_cast<int32_t>(bm.rows), 1, ft->glyph->bitmap_left,
                                                       ft->glyph->bitmap_top});
            }
            FT_Outline_Done(library, &outline);
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);

    long glyphs = 0;
    Measure family[kKindCount];
    for (const Face& face : faces) {
        glyphs += face.glyphs;
        for (int k = 0; k < kKindCount; ++k) family[k].add(face.kinds[k]);
    }
    std::printf("\n== %s: %ld glyphs at %g px, spread %d; match with the outline on every %d%s\n", label.c_str(),
                glyphs, size, spread, every, every == 1 ? "" : every == 2 ? "nd" : every == 3 ? "rd" : "th");
    std::printf("                        glyphs / CPU-s   IoU 1x     2x     4x   4x: field only, outline only   "
                "corners 4x\n");
    for (const Kind kind : kKinds) printRow("", kind, family[static_cast<int>(kind)], glyphs);
    for (const Face& face : faces) {
        std::printf("   %s (%ld glyphs)\n", face.path.substr(face.path.find_last_of('/') + 1).c_str(), face.glyphs);
        for (const Kind kind : kKinds) printRow("  ", kind, face.kinds[static_cast<int>(kind)], face.glyphs);
    }

    const Measure& sdf = family[static_cast<int>(Kind::Sdf)];
    const Measure& theirs = family[static_cast<int>(Kind::FreeTypeSdf)];
    bool asGood = true;
    for (int f = 0; f < kMatchFactorCount; ++f) asGood = asGood && sdf.match.iou(f) >= theirs.match.iou(f);
    std::printf("  sdf: %.1f x FreeType's speed (target >= %d glyphs / CPU-s: %s); match %s FreeType's at 1x, 2x and 4x\n",
                theirs.seconds / sdf.seconds, kTargetRate, glyphs / sdf.seconds >= kTargetRate ? "met" : "NOT MET",
                asGood ? "at least" : "BELOW");
    std::printf("  IoU target >= %.2f at 1x and >= %.2f at 4x:", kTargetIou1x, kTargetIou4x);
    for (const Kind kind : kOurs) {
        const Measure& m = family[static_cast<int>(kind)];
        std::printf("%s %s %s", kind == kOurs[0] ? "" : ",", renderModeName(kindMode(kind)),
                    m.match.iou(0) >= kTargetIou1x && m.match.iou(k4x) >= kTargetIou4x ? "met" : "NOT MET");
    }
    std::printf("\n");
    std::printf("  corners at 4x against sdf's: msdf %s, mtsdf %s\n",
                family[static_cast<int>(Kind::Msdf)].corners.iou(k4x) >= sdf.corners.iou(k4x) ? "at least as good"
                                                                                               : "BELOW",
                family[static_cast<int>(Kind::Mtsdf)].corners.iou(k4x) >= sdf.corners.iou(k4x) ? "at least as good"
                                                                                                : "BELOW");
    return 0;
}
