// Multi-channel distance fields: the colouring of hand-made contours, the
// field's sign by the fill rule, corners kept sharp when drawn larger where a
// single-channel field rounds them, and real glyphs drawn by the median of
// their channels against FreeType's coverage of the outline.

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "raster/distance_field.h"
#include "raster/multichannel_field.h"

namespace glyphmint {
namespace {

struct Pt {
    float x, y;
};

// A closed contour of straight edges through `points` in order.
FieldContour polygon(const std::vector<Pt>& points) {
    FieldContour c;
    for (size_t i = 0; i < points.size(); ++i) {
        FieldEdge e;
        e.order = 1;
        e.x[0] = points[i].x;
        e.y[0] = points[i].y;
        e.x[1] = points[(i + 1) % points.size()].x;
        e.y[1] = points[(i + 1) % points.size()].y;
        c.push_back(e);
    }
    return c;
}

// The square from (x0, y0) to (x1, y1), clockwise on screen (y down) or the other way.
FieldContour square(float x0, float y0, float x1, float y1, bool clockwise = true) {
    return clockwise ? polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
                     : polygon({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

// A circle of four quadratic arcs (smooth: no corner) around (cx, cy).
FieldContour circle(float cx, float cy, float r) {
    FieldContour c;
    const Pt on[4] = {{cx + r, cy}, {cx, cy + r}, {cx - r, cy}, {cx, cy - r}};
    const Pt off[4] = {{cx + r, cy + r}, {cx - r, cy + r}, {cx - r, cy - r}, {cx + r, cy - r}};
    for (int i = 0; i < 4; ++i) {
        FieldEdge e;
        e.order = 2;
        e.x[0] = on[i].x, e.y[0] = on[i].y;
        e.x[1] = off[i].x, e.y[1] = off[i].y;
        e.x[2] = on[(i + 1) % 4].x, e.y[2] = on[(i + 1) % 4].y;
        c.push_back(e);
    }
    return c;
}

// The straight pieces of line-only contours, for the fill rule.
std::vector<FieldSegment> pieces(const std::vector<FieldContour>& contours) {
    std::vector<FieldSegment> out;
    for (const FieldContour& c : contours)
        for (const FieldEdge& e : c) out.push_back({e.x[0], e.y[0], e.x[e.order], e.y[e.order]});
    return out;
}

// The channel values of the coloured `contours` (w x h, spread s).
std::vector<uint8_t> field(std::vector<FieldContour> contours, int w, int h, int s, bool evenOdd = false) {
    colourEdges(contours);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    multiChannelField(contours, evenOdd, w, h, s, MultiFieldOptions{}, rgb.data());
    return rgb;
}

// One value per texel: the median of three channels, or a single channel.
std::vector<uint8_t> medians(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> m(rgb.size() / 3);
    for (size_t i = 0; i < m.size(); ++i) m[i] = median3(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    return m;
}

// The texels of `k` channels drawn at `f` times their size as a GPU and a
// field's reader draw them (each channel bilinear between texel centres, edges
// clamped, then the median of three), inked at half or more.
std::vector<uint8_t> drawn(const std::vector<uint8_t>& v, int w, int h, int f, int k = 1) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * f * h * f);
    int channel = 0;
    auto at = [&](int x, int y) {
        return static_cast<double>(
            v[k * (static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) + channel]);
    };
    for (int y = 0; y < h * f; ++y) {
        const double fv = (y + 0.5) / f - 0.5;
        const int y0 = static_cast<int>(std::floor(fv));
        const double fy = fv - y0;
        for (int x = 0; x < w * f; ++x) {
            const double fu = (x + 0.5) / f - 0.5;
            const int x0 = static_cast<int>(std::floor(fu));
            const double fx = fu - x0;
            double s[3];
            for (channel = 0; channel < k; ++channel)
                s[channel] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                             (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
            const double value =
                k == 1 ? s[0] : std::max(std::min(s[0], s[1]), std::min(std::max(s[0], s[1]), s[2]));
            out[static_cast<size_t>(y) * w * f + x] = value >= 127.5 ? 1 : 0;
        }
    }
    return out;
}

TEST(MultiChannelField, ColouringKeepsTwoChannelsApartAtEveryCorner) {
    struct Case {
        const char* name;
        FieldContour contour;
        size_t corners;
    };
    // A teardrop: one corner, where a straight edge meets a curve that comes round to it.
    FieldEdge back;
    back.order = 3;
    back.x[0] = 20, back.y[0] = 10, back.x[1] = 30, back.y[1] = 10, back.x[2] = 10, back.y[2] = 30,
    back.x[3] = 10, back.y[3] = 10;
    FieldContour teardrop = polygon({{10, 10}, {20, 10}});
    teardrop.pop_back();
    teardrop.push_back(back);
    const Case cases[] = {
        {"square", square(2, 2, 12, 12), 4},
        {"triangle (an odd number of corners)", polygon({{2, 2}, {14, 4}, {6, 12}}), 3},
        {"pentagon", polygon({{8, 1}, {15, 6}, {12, 14}, {4, 14}, {1, 6}}), 5},
        {"circle", circle(10, 10, 6), 0},
        {"teardrop", teardrop, 1},
        {"square with a point on a side (no corner there)",
         polygon({{2, 2}, {7, 2}, {12, 2}, {12, 12}, {2, 12}}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contourCorners(c.contour).size(), c.corners);
        std::vector<FieldContour> contours = {c.contour};
        colourEdges(contours);
        const FieldContour& e = contours[0];
        if (c.corners == 0) {
            for (const FieldEdge& edge : e) EXPECT_EQ(edge.colour, kEdgeWhite);
            continue;
        }
        ASSERT_GE(e.size(), 3u);
        const std::vector<size_t> at = contourCorners(e);
        EXPECT_EQ(at.size(), c.corners);
        for (size_t i : at) {
            const uint8_t before = e[(i + e.size() - 1) % e.size()].colour, after = e[i].colour;
            EXPECT_EQ(std::popcount(static_cast<unsigned>(before & after)), 1) << "corner at edge " << i;
        }
        for (const FieldEdge& edge : e) EXPECT_GE(std::popcount(static_cast<unsigned>(edge.colour)), 2);
        // The contour stays closed and in order, also where edges were cut.
        for (size_t i = 0; i < e.size(); ++i) {
            const FieldEdge& a = e[i];
            const FieldEdge& b = e[(i + 1) % e.size()];
            EXPECT_FLOAT_EQ(a.x[a.order], b.x[0]);
            EXPECT_FLOAT_EQ(a.y[a.order], b.y[0]);
        }
    }
}

// Inside and outside by the fill rule: at every texel centre the median lies on
// the filled side of the outline (128 and above) exactly where the centre is filled.
TEST(MultiChannelField, MedianSignFollowsTheFillRule) {
    struct Case {
        const char* name;
        std::vector<FieldContour> contours;
        bool evenOdd;
    };
    const Case cases[] = {
        {"square", {square(4.3f, 4.3f, 15.6f, 15.2f)}, false},
        {"square the other way round", {square(4.3f, 4.3f, 15.6f, 15.2f, false)}, false},
        {"overlapping squares, one way",
         {square(3.2f, 3.2f, 12.4f, 12.4f), square(8.1f, 8.1f, 17.3f, 17.3f)},
         false},
        {"a square with a hole",
         {square(2.3f, 2.2f, 17.6f, 17.7f), square(7.2f, 7.2f, 12.6f, 12.6f, false)},
         false},
        {"nested squares one way (no hole by non-zero)",
         {square(2.3f, 2.2f, 17.6f, 17.7f), square(7.2f, 7.2f, 12.6f, 12.6f)},
         false},
        {"nested squares one way by even-odd (a hole)",
         {square(2.3f, 2.2f, 17.6f, 17.7f), square(7.2f, 7.2f, 12.6f, 12.6f)},
         true},
        {"overlapping squares by even-odd",
         {square(3.2f, 3.2f, 12.4f, 12.4f), square(8.1f, 8.1f, 17.3f, 17.3f)},
         true},
        {"a thin bar", {square(3.3f, 9.7f, 16.7f, 10.9f)}, false},
    };
    constexpr int w = 21, h = 21, s = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> m = medians(field(c.contours, w, h, s, c.evenOdd));
        const std::vector<FieldSegment> p = pieces(c.contours);
        int wrong = 0, filled = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool in = filledAt(p, c.evenOdd, x + 0.5f, y + 0.5f);
                filled += in;
                wrong += (m[static_cast<size_t>(y) * w + x] >= 128) != in;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(filled, 0);
    }
}

// Drawn 8 times larger, a square's corners stay where they are with msdf; the
// single-channel field of the same square rounds them off.
TEST(MultiChannelField, CornersStaySharpWhenMagnified) {
    constexpr int w = 20, h = 20, s = 4, f = 8;
    const float x0 = 5.0f, y0 = 5.0f, x1 = 15.0f, y1 = 14.0f;  // corners halfway between texel centres
    const std::vector<uint8_t> msdf = drawn(field({square(x0, y0, x1, y1)}, w, h, s), w, h, f, 3);
    std::vector<uint8_t> sdf(static_cast<size_t>(w) * h);
    segmentDistanceField(pieces({square(x0, y0, x1, y1)}), false, w, h, s, sdf.data());
    const std::vector<uint8_t> sdfDrawn = drawn(sdf, w, h, f);
    // Pixels wrong within a texel and a half of each corner, and on the whole.
    auto wrong = [&](const std::vector<uint8_t>& d, bool nearCorners) {
        int count = 0;
        for (int y = 0; y < h * f; ++y)
            for (int x = 0; x < w * f; ++x) {
                const float px = (x + 0.5f) / f, py = (y + 0.5f) / f;
                const bool in = px > x0 && px < x1 && py > y0 && py < y1;
                bool near = false;
                for (float cx : {x0, x1})
                    for (float cy : {y0, y1})
                        near = near || (std::fabs(px - cx) < 1.5f && std::fabs(py - cy) < 1.5f);
                if (nearCorners && !near) continue;
                count += d[static_cast<size_t>(y) * w * f + x] != in;
            }
        return count;
    };
    const int msdfCorners = wrong(msdf, true), sdfCorners = wrong(sdfDrawn, true);
    // The square's outline at 8x is about 300 pixels long: a pixel or two of
    // rounding per corner at most, where the single field loses a dozen.
    EXPECT_LE(msdfCorners, 8) << "sdf: " << sdfCorners;
    EXPECT_GE(sdfCorners, 4 * std::max(msdfCorners, 4));
    EXPECT_LE(wrong(msdf, false), msdfCorners + 40);
}

// The fill rules of a glyph and of mtsdf's alpha: mtsdf is msdf's channels
// with the single-channel field in alpha, byte for byte.
TEST(MultiChannelField, MtsdfIsMsdfWithTheTrueDistanceInAlpha) {
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, GLYPHMINT_FREE_LATIN, 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 32), 0);
    for (const char32_t cp : {U'A', U'g', U'8', U'@'}) {
        SCOPED_TRACE(static_cast<int>(cp));
        ASSERT_EQ(FT_Load_Char(face, cp, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        GlyphImage msdf, mtsdf, sdf;
        FieldBox a, b, c;
        ASSERT_TRUE(outlineMultiChannelField(library, face->glyph->outline, 4, false, msdf, a));
        ASSERT_TRUE(outlineMultiChannelField(library, face->glyph->outline, 4, true, mtsdf, b));
        ASSERT_TRUE(outlineDistanceField(library, face->glyph->outline, 4, sdf, c));
        EXPECT_EQ(msdf.channels, Channels::Rgb);
        EXPECT_EQ(mtsdf.channels, Channels::Rgba);
        ASSERT_EQ(std::tie(a.left, a.top, a.width, a.height), std::tie(c.left, c.top, c.width, c.height));
        ASSERT_EQ(std::tie(b.left, b.top, b.width, b.height), std::tie(c.left, c.top, c.width, c.height));
        const size_t n = static_cast<size_t>(c.width) * c.height;
        ASSERT_EQ(msdf.pixels.size(), 3 * n);
        ASSERT_EQ(mtsdf.pixels.size(), 4 * n);
        int differ = 0;
        for (size_t i = 0; i < n; ++i) {
            differ += mtsdf.pixels[4 * i + 3] != sdf.pixels[i];
            for (int k = 0; k < 3; ++k) differ += mtsdf.pixels[4 * i + k] != msdf.pixels[3 * i + k];
        }
        EXPECT_EQ(differ, 0);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// FreeType's coverage of `outline` drawn `f` times larger on the field's box, inked at half or more.
std::vector<uint8_t> outlineInk(FT_Library library, const FT_Outline& outline, const FieldBox& box, int f) {
    const int w = box.width * f, h = box.height * f;
    std::vector<uint8_t> coverage(static_cast<size_t>(w) * h, 0);
    FT_Outline scaled;
    FT_Outline_New(library, outline.n_points, outline.n_contours, &scaled);
    FT_Outline_Copy(&outline, &scaled);
    FT_Matrix m{f * 0x10000, 0, 0, f * 0x10000};
    FT_Outline_Transform(&scaled, &m);
    FT_Outline_Translate(&scaled, -static_cast<FT_Pos>(box.left) * f * 64,
                         -static_cast<FT_Pos>(box.top - box.height) * f * 64);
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
    for (uint8_t& v : coverage) v = v >= 128 ? 1 : 0;
    return coverage;
}

// fieldValue of the pseudo-distance `d` at spread `s`.
int level(double d, int s) {
    return static_cast<int>(
        std::clamp(128.0 + std::trunc(128.0 * std::clamp(d, -1.0 * s, 1.0 * s) / s), 0.0, 255.0));
}

// The channel values of the coloured `contours` the slow way, before the clash
// correction: at each texel centre, for each channel, every piece of an edge
// holding it (multiChannelPieces) measured in double; the nearest by true
// distance (of two meeting at their nearest point, the one the centre lies
// more squarely beside) gives its signed pseudo-distance (past an edge's end,
// to the line going on). Centres beyond the spread of every piece take the
// spread on their side by the non-zero fill of `fill` (a fine flattening).
// Where two pieces apart lie within a hair of one distance, float and double
// may take either: `unsure` marks those values.
std::vector<uint8_t> slowField(const std::vector<FieldContour>& contours,
                               const std::vector<FieldSegment>& fill, int w, int h, int s,
                               std::vector<uint8_t>& unsure) {
    const std::vector<FieldPiece> pieces = multiChannelPieces(contours, false, w, h, s);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    unsure.assign(out.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            int winding = 0;
            for (const FieldSegment& f : fill) {
                if ((f.y0 <= cy) == (f.y1 <= cy)) continue;
                const double at = f.x0 + (cy - f.y0) * (f.x1 - f.x0) / (f.y1 - f.y0);
                if (at > cx) winding += f.y1 > f.y0 ? 1 : -1;
            }
            for (int c = 0; c < 3; ++c) {
                struct Near {
                    double d, slant, x, y, value;
                };
                std::vector<Near> near;
                size_t best = 0;
                for (const FieldPiece& p : pieces) {
                    if ((p.colour & (1u << c)) == 0) continue;
                    const double dx = p.s.x1 - p.s.x0, dy = p.s.y1 - p.s.y0, len2 = dx * dx + dy * dy;
                    const double t = std::clamp(((cx - p.s.x0) * dx + (cy - p.s.y0) * dy) / len2, 0.0, 1.0);
                    const double nx = t == 0 ? p.s.x0 : t == 1 ? p.s.x1 : p.s.x0 + t * dx;
                    const double ny = t == 0 ? p.s.y0 : t == 1 ? p.s.y1 : p.s.y0 + t * dy;
                    const double ex = cx - nx, ey = cy - ny, d = std::sqrt(ex * ex + ey * ey);
                    const double de = ex * dx + ey * dy;
                    const double cross = dx * (cy - p.s.y0) - dy * (cx - p.s.x0);
                    const double sign = cross * p.inside >= 0 ? 1 : -1;
                    const bool past = (t == 0 && p.extendStart) || (t == 1 && p.extendEnd);
                    near.push_back({d, d > 0 ? de * de / (len2 * d * d) : 0, nx, ny,
                                    sign * (past ? std::fabs(cross) / std::sqrt(len2) : d)});
                    const Near& b = near[best];
                    const Near& n = near.back();
                    if (n.d < b.d || (n.d == b.d && n.x == b.x && n.y == b.y && n.slant < b.slant))
                        best = near.size() - 1;
                }
                const bool far = near.empty() || near[best].d >= s;
                const double value = far ? (winding != 0 ? s : -s) : near[best].value;
                const size_t i = 3 * (static_cast<size_t>(y) * w + x) + c;
                out[i] = static_cast<uint8_t>(level(value, s));
                for (const Near& n : near)
                    unsure[i] |= std::fabs(n.d - near[best].d) < 1e-4 &&
                                 (n.x != near[best].x || n.y != near[best].y) &&
                                 std::abs(level(n.value, s) - out[i]) > 1;
                unsure[i] |= !near.empty() && std::fabs(near[best].d - s) < 1e-4;
            }
        }
    }
    return out;
}

// `contours` flattened finely (64 straight pieces a curve), for the fill.
std::vector<FieldSegment> fineSegments(const std::vector<FieldContour>& contours) {
    std::vector<FieldSegment> out;
    for (const FieldContour& k : contours) {
        for (const FieldEdge& e : k) {
            const int n = e.order == 1 ? 1 : 64;
            auto point = [&](double t, double* v) {
                const double u = 1 - t;
                if (e.order == 1) return u * v[0] + t * v[1];
                if (e.order == 2) return u * u * v[0] + 2 * u * t * v[1] + t * t * v[2];
                return u * u * u * v[0] + 3 * u * u * t * v[1] + 3 * u * t * t * v[2] + t * t * t * v[3];
            };
            double ex[4], ey[4];
            for (int i = 0; i < 4; ++i) ex[i] = e.x[i], ey[i] = e.y[i];
            for (int i = 0; i < n; ++i)
                out.push_back({static_cast<float>(point(1.0 * i / n, ex)),
                               static_cast<float>(point(1.0 * i / n, ey)),
                               static_cast<float>(point(1.0 * (i + 1) / n, ex)),
                               static_cast<float>(point(1.0 * (i + 1) / n, ey))});
        }
    }
    return out;
}

// The fast field before its clash correction matches the slow one within one
// level in every channel of every texel: hand-made shapes and real glyphs at small sizes.
TEST(MultiChannelField, ValuesMatchASlowReference) {
    struct Case {
        std::string name;
        std::vector<FieldContour> contours;
        int w, h, s;
    };
    FieldEdge bow;  // a D: a straight back and a cubic bow
    bow.order = 3;
    bow.x[0] = 4.2f, bow.y[0] = 16.7f, bow.x[1] = 19.3f, bow.y[1] = 17.4f, bow.x[2] = 18.6f, bow.y[2] = 2.9f,
    bow.x[3] = 4.2f, bow.y[3] = 3.3f;
    FieldContour d = polygon({{4.2f, 3.3f}, {4.2f, 16.7f}});
    d.pop_back();
    d.push_back(bow);
    std::vector<Case> cases = {
        {"square", {square(4.3f, 5.1f, 15.6f, 14.2f)}, 21, 20, 4},
        {"square, spread 2", {square(3.3f, 2.6f, 11.7f, 9.2f)}, 15, 13, 2},
        {"triangle", {polygon({{2.6f, 3.1f}, {17.4f, 5.3f}, {7.2f, 16.8f}})}, 21, 21, 4},
        {"a D with a curve", {d}, 22, 21, 3},
        {"circle", {circle(10.3f, 9.6f, 6.2f)}, 21, 21, 4},
    };
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    const std::pair<const char*, std::u32string> glyphs[] = {{GLYPHMINT_FREE_LATIN, U"AgR8"},
                                                             {GLYPHMINT_UMING, U"国永"}};
    for (const auto& [file, text] : glyphs) {
        FT_Face face;
        ASSERT_EQ(FT_New_Face(library, file, 0, &face), 0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 14), 0);
        for (const char32_t cp : text) {
            ASSERT_EQ(FT_Load_Char(face, cp, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
            FieldBox box;
            ASSERT_TRUE(outlineFieldBox(face->glyph->outline, 3, box));
            Case c{"glyph U+" + std::to_string(static_cast<uint32_t>(cp)), {}, box.width, box.height, 3};
            outlineContours(face->glyph->outline, box, c.contours);
            cases.push_back(std::move(c));
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        colourEdges(c.contours);
        std::vector<uint8_t> fast(static_cast<size_t>(c.w) * c.h * 3), unsure;
        multiChannelField(c.contours, false, c.w, c.h, c.s, MultiFieldOptions{.correctErrors = false},
                          fast.data());
        const std::vector<uint8_t> slow =
            slowField(c.contours, fineSegments(c.contours), c.w, c.h, c.s, unsure);
        int differ = 0, skipped = 0;
        for (size_t i = 0; i < fast.size(); ++i) {
            if (unsure[i]) {
                ++skipped;
                continue;
            }
            if (std::abs(fast[i] - slow[i]) > 1 && ++differ <= 5)
                ADD_FAILURE() << "texel (" << i / 3 % c.w << ", " << i / 3 / c.w << ") channel " << i % 3
                              << ": " << int(fast[i]) << ", slowly " << int(slow[i]);
        }
        EXPECT_EQ(differ, 0);
        EXPECT_LT(skipped, static_cast<int>(fast.size() / 50)) << "values too near a tie to check";
    }
}

// Real glyphs (Latin capitals and hanzi with sharp corners) drawn by the median
// at 1x and 4x: the inked pixels match FreeType's coverage of the outline at
// least as well as the single-channel field's do.
TEST(MultiChannelField, MedianDrawsRealGlyphsAsTheOutline) {
    struct Case {
        const char* name;
        const char* file;
        std::u32string text;
        double least4x;  // IoU at 4x (thin Ming strokes at 32 px match less in either field)
    };
    const Case cases[] = {
        {"Latin capitals", GLYPHMINT_FREE_LATIN, U"AEFHKLMNTVWXYZ", 0.985},
        {"hanzi", GLYPHMINT_UMING, U"口田目品国工王正山出", 0.92},
    };
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FT_Face face;
        ASSERT_EQ(FT_New_Face(library, c.file, 0, &face), 0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 32), 0);
        double both[2][2] = {}, either[2][2] = {};  // [msdf, sdf][1x, 4x]
        for (const char32_t cp : c.text) {
            ASSERT_EQ(FT_Load_Char(face, cp, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
            const FT_Outline& outline = face->glyph->outline;
            GlyphImage msdf, sdf;
            FieldBox box, same;
            ASSERT_TRUE(outlineMultiChannelField(library, outline, 4, false, msdf, box));
            ASSERT_TRUE(outlineDistanceField(library, outline, 4, sdf, same));
            const std::vector<uint8_t> m(msdf.pixels.begin(), msdf.pixels.end());
            const std::vector<uint8_t> values[2] = {
                m, std::vector<uint8_t>(sdf.pixels.begin(), sdf.pixels.end())};
            for (int k = 0; k < 2; ++k) {
                const int f = k == 0 ? 1 : 4;
                const std::vector<uint8_t> ink = outlineInk(library, outline, box, f);
                for (int field = 0; field < 2; ++field) {
                    const std::vector<uint8_t> d =
                        drawn(values[field], box.width, box.height, f, field == 0 ? 3 : 1);
                    for (size_t i = 0; i < d.size(); ++i) {
                        both[field][k] += d[i] && ink[i];
                        either[field][k] += d[i] || ink[i];
                    }
                }
            }
        }
        FT_Done_Face(face);
        const double msdf1 = both[0][0] / either[0][0], msdf4 = both[0][1] / either[0][1];
        const double sdf4 = both[1][1] / either[1][1];
        EXPECT_GE(msdf1, 0.985);  // brought to the coverage's side of the edge, as sdf is
        EXPECT_GE(msdf4, c.least4x);
        // The corners kept: better than the single-channel field drawn as large.
        EXPECT_GE(msdf4, sdf4 + 0.005) << "sdf at 4x: " << sdf4;
        std::printf("%s: msdf IoU 1x %.4f, 4x %.4f; sdf 4x %.4f\n", c.name, msdf1, msdf4, sdf4);
    }
    FT_Done_FreeType(library);
}

}  // namespace
}  // namespace glyphmint
