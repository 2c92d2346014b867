// Distance fields from outlines, against a slow, obvious reference: every
// contour sampled densely (curves evaluated at many points, no flattening
// tolerance, no band, no row buckets), each pixel centre's distance the
// smallest to any sampled piece of the filled area's boundary, its sign the
// winding number counted over all pieces.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "raster/distance_field.h"

namespace glyphmint {
namespace {

// Checks distance fields along two routes that meet in one comparison. Straight contours go in as
// segments and come back through asPolyline, while FreeType outlines go through denseOutline.
// Either way referenceField turns the pieces into signed distances, and referenceValue turns those
// into levels to hold against the library's bytes. Coordinates are field pixels with y down, so
// glyph points are flipped and shifted by the field's box first. Real glyphs are also held against
// FreeType's coverage, and FreeType's own field is rendered last because that overwrites the glyph
// slot's bitmap.
struct Pt {
    double x, y;
};
using Polyline = std::vector<std::pair<Pt, Pt>>;  // pieces of closed contours

// Winding number (non-zero rule) or crossing count (even-odd) around p.
bool filledAt(const Polyline& pieces, Pt p, bool evenOdd) {
    int winding = 0, crossings = 0;
    for (const auto& [a, b] : pieces) {
        // One end counts as above when its y is at or below p.y in value, the other only when
        // strictly greater. A contour passing through a vertex level with p is therefore counted
        // once, not twice, and horizontal pieces are skipped, which keeps the division below from
        // dividing by zero.
        if ((a.y <= p.y) == (b.y <= p.y)) continue;
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        // Only crossings to the right of p count, as along a ray. Inside two overlapping squares
        // turning the same way the ray meets two edges: the winding is 2 or -2, so the point is
        // filled, but two crossings make it a hole under the even-odd rule.
        if (x > p.x) {
            winding += b.y > a.y ? 1 : -1;
            ++crossings;
        }
    }
    return evenOdd ? (crossings % 2) != 0 : winding != 0;
}

// Projects p on the line through a and b and clamps to the ends. For a = (0, 0), b = (4, 0), p =
// (7, 4), t is 28 / 16, held to 1, and the distance is hypot(3, 4) = 5. A piece of no length takes
// t = 0 and is measured as a point.
double pieceDistance(Pt p, Pt a, Pt b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Signed distance (pixels, positive inside) of every pixel centre of a w x h
// grid to the boundary of the area `pieces` fill: pieces cut into bits of at
// most 1/16 pixel, those with the filled area on both sides or on neither left out.
std::vector<double> referenceField(const Polyline& pieces, bool evenOdd, int w, int h) {
    Polyline boundary;
    for (const auto& [a, b] : pieces) {
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        // A piece 9.3 pixels long gives ceil(148.8) = 149 bits. The boundary test is made for each
        // bit because a piece may be boundary over only part of its length, as where two squares
        // share part of an edge. At least one bit is kept so that n is never zero.
        const int n = std::max(1, static_cast<int>(std::ceil(len * 16)));
        for (int k = 0; k < n; ++k) {
            const Pt p{a.x + (b.x - a.x) * k / n, a.y + (b.y - a.y) * k / n};
            const Pt q{a.x + (b.x - a.x) * (k + 1) / n, a.y + (b.y - a.y) * (k + 1) / n};
            // A piece of no length has no normal to step along, so it skips the side test and
            // stays in as a point.
            if (len > 0) {
                const Pt m{(p.x + q.x) / 2, (p.y + q.y) / 2};
                // A step of a millionth of a pixel along the normal, to either side of the bit's
                // middle. Testing the middle itself would ask about a point lying on the piece.
                const double nx = -(b.y - a.y) / len * 1e-6, ny = (b.x - a.x) / len * 1e-6;
                // Where two squares overlap, an inner edge has winding 1 on one side and 2 on the
                // other: both filled by the non-zero rule, so it is dropped, but different by
                // even-odd, so it stays.
                if (filledAt(pieces, {m.x + nx, m.y + ny}, evenOdd) == filledAt(pieces, {m.x - nx, m.y - ny}, evenOdd))
                    continue;
            }
            boundary.push_back({p, q});
        }
    }
    std::vector<double> field(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pt c{x + 0.5, y + 0.5};
            // With no boundary at all this distance remains, and referenceValue then holds it to 0
            // or 255.
            double d = 1e9;
            for (const auto& [a, b] : boundary) d = std::min(d, pieceDistance(c, a, b));
            // The sign comes from all pieces, not from the boundary bits: with pieces left out the
            // contours would no longer be closed and the count would be wrong.
            field[static_cast<size_t>(y) * w + x] = filledAt(pieces, c, evenOdd) ? d : -d;
        }
    return field;
}

// The reference's value of a distance: 128 + 128 d / spread rounded toward 128, held to 0..255.
int referenceValue(double d, int spread) {
    // Truncation goes toward zero on both sides of the edge. At spread 4, d = -0.03 gives -0.96,
    // cut to 0, so 128; d = -0.04 gives -1.28, cut to -1, so 127. A value of 128 can thus lie
    // slightly outside, by less than spread / 128. At d = 4 the sum is 256, held to 255.
    return static_cast<int>(std::clamp(128.0 + std::trunc(128.0 * d / spread), 0.0, 255.0));
}

// Expected levels are literals, so fieldValue is checked independently of referenceValue. A level
// is spread / 128 pixels: 0.03125 at spread 4, 0.25 at spread 32, which is why 0.25 there is
// exactly one level and gives 129.
TEST(FieldValues, OneTwentyEighthOfTheSpreadALevelAndTheEdgeAt128) {
    struct Case {
        const char* name;
        float d;
        int32_t spread;
        int expected;
    };
    const Case cases[] = {
        {"on the edge", 0.0f, 4, 128},
        {"less than a level outside", -0.03f, 4, 128},
        {"a level outside", -0.04f, 4, 127},
        {"just inside", 0.001f, 4, 128},
        {"a level inside", 0.04f, 4, 129},
        {"half the spread inside", 2.0f, 4, 192},
        {"half the spread outside", -2.0f, 4, 64},
        {"a level below the spread inside", 4.0f * 127 / 128, 4, 255},
        {"the spread inside", 4.0f, 4, 255},
        {"the spread outside", -4.0f, 4, 0},
        {"far inside", 50.0f, 4, 255},
        {"far outside", -50.0f, 4, 0},
        {"a level at spread 32", 0.25f, 32, 129},
        {"a level at spread 2", -1.0f / 64, 2, 127},
        {"less than a level at spread 32", -0.2f, 32, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fieldValue(c.d, c.spread), c.expected);
    }
}

// Taking the float segments rather than the original double corners gives the reference the same
// rounded coordinates the library was given.
Polyline asPolyline(const std::vector<FieldSegment>& segments) {
    Polyline p;
    for (const FieldSegment& s : segments) p.push_back({{s.x0, s.y0}, {s.x1, s.y1}});
    return p;
}

// Compares `field` with the reference; returns the number of pixels more than
// one level off (float rounding moves a value across a level now and then).
int offPixels(const std::vector<uint8_t>& field, const std::vector<double>& reference, int w, int spread) {
    int off = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        const int want = referenceValue(reference[i], spread);
        if (std::abs(field[i] - want) > 1) {
            // Only the first five pixels are reported, to keep the output readable on a bad field;
            // the count goes on over the rest.
            if (off < 5)
                ADD_FAILURE() << "pixel (" << i % w << ", " << i / w << "): " << int(field[i]) << ", reference " << want
                              << " (distance " << reference[i] << ")";
            ++off;
        }
    }
    return off;
}

// Turns each case's corners into segments, draws the field and compares it pixel by pixel with the
// reference at the same size, fill rule and spread.
TEST(SegmentFields, MatchTheReferenceOnShapesWithHolesOverlapsAndSlivers) {
    struct Case {
        const char* name;
        std::vector<std::vector<Pt>> contours;
        bool evenOdd;
        int w, h, spread;
    };
    const Case cases[] = {
        {"square at fractional corners", {{{5.3, 4.7}, {14.6, 4.7}, {14.6, 13.2}, {5.3, 13.2}}}, false, 20, 18, 4},
        {"the same turning the other way", {{{5.3, 4.7}, {5.3, 13.2}, {14.6, 13.2}, {14.6, 4.7}}}, false, 20, 18, 4},
        {"ring: a hole turning against the outer contour",
         {{{4.2, 4.2}, {19.8, 4.2}, {19.8, 19.8}, {4.2, 19.8}}, {{9.1, 9.3}, {9.1, 14.6}, {14.8, 14.6}, {14.8, 9.3}}},
         false, 24, 24, 4},
        {"two squares overlapping, one way round (inner edges are no boundary)",
         {{{4.2, 4.4}, {14.3, 4.4}, {14.3, 14.1}, {4.2, 14.1}}, {{9.6, 8.7}, {19.4, 8.7}, {19.4, 18.6}, {9.6, 18.6}}},
         false, 24, 23, 4},
        {"the same overlap by the even-odd rule (the overlap is a hole)",
         {{{4.2, 4.4}, {14.3, 4.4}, {14.3, 14.1}, {4.2, 14.1}}, {{9.6, 8.7}, {19.4, 8.7}, {19.4, 18.6}, {9.6, 18.6}}},
         true, 24, 23, 4},
        {"a square inside another turning the same way (its edges are no boundary)",
         {{{4.2, 4.2}, {19.8, 4.2}, {19.8, 19.8}, {4.2, 19.8}}, {{9.1, 9.3}, {14.8, 9.3}, {14.8, 14.6}, {9.1, 14.6}}},
         false, 24, 24, 4},
        {"two squares sharing part of an edge (the shared part is no boundary)",
         {{{4.3, 4.6}, {11.7, 4.6}, {11.7, 13.4}, {4.3, 13.4}}, {{11.7, 7.2}, {19.6, 7.2}, {19.6, 17.1}, {11.7, 17.1}}},
         false, 24, 21, 4},
        {"a cross of two bars, one way round",
         {{{3.3, 10.2}, {22.6, 10.2}, {22.6, 14.1}, {3.3, 14.1}}, {{11.1, 3.4}, {14.8, 3.4}, {14.8, 22.3}, {11.1, 22.3}}},
         false, 26, 26, 5},
        {"sliver thinner than a pixel", {{{4.1, 5.2}, {21.7, 9.9}, {4.1, 5.6}}}, false, 26, 15, 4},
        {"triangle at spread 2", {{{3.1, 12.6}, {9.4, 2.3}, {14.7, 12.2}}}, false, 18, 15, 2},
        {"contour wider than the grid", {{{-3.5, 2.5}, {30.5, 2.5}, {30.5, 6.5}, {-3.5, 6.5}}}, false, 12, 12, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FieldSegment> segments;
        for (const auto& contour : c.contours) {
            std::vector<FieldSegment> one;
            for (size_t i = 0; i < contour.size(); ++i) {
                // The index wraps, so the last corner joins the first and the contour is closed;
                // an open one would break the winding count.
                const Pt a = contour[i], b = contour[(i + 1) % contour.size()];
                one.push_back(FieldSegment{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                                           static_cast<float>(b.y)});
            }
            segments.insert(segments.end(), one.begin(), one.end());
        }
        // Filled with 170 beforehand, so a pixel the library leaves unwritten shows up as a
        // difference wherever the reference is not within a level of that.
        std::vector<uint8_t> field(static_cast<size_t>(c.w) * c.h, 0xAA);
        segmentDistanceField(segments, c.evenOdd, c.w, c.h, c.spread, field.data());
        const std::vector<double> reference = referenceField(asPolyline(segments), c.evenOdd, c.w, c.h);
        EXPECT_EQ(offPixels(field, reference, c.w, c.spread), 0);
        // Both sides of the edge are there, and the far pixels are at the ends of the range.
        EXPECT_NE(std::count(field.begin(), field.end(), 0), 0);
        // The sliver case needs this too: although thinner than a pixel, it must bring some pixel
        // centre to 128 or more.
        EXPECT_GT(std::count_if(field.begin(), field.end(), [](uint8_t v) { return v >= 128; }), 0);
    }
}

// --- Real glyphs.

// A glyph's outline (26.6, y up) as dense pieces in field pixels of `box`:
// curves evaluated at 256 points each.
Polyline denseOutline(const FT_Outline& outline, const FieldBox& box) {
    struct Sampler {
        const FieldBox* box;
        Polyline pieces;
        Pt at{0, 0};
        // 26.6 units become pixels, measured from the box's left side and down from its top. With
        // left 2 and top 20, the point (192, 640) is (3, 10) in pixels and maps to (1, 10).
        Pt map(const FT_Vector* v) const { return {v->x / 64.0 - box->left, box->top - v->y / 64.0}; }
        void to(Pt p) {
            pieces.push_back({at, p});
            at = p;
        }
    } s{&box, {}, {0, 0}};
    // Zeroed so that shift and delta are 0 and FreeType passes the coordinates on unscaled.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        auto* s = static_cast<Sampler*>(user);
        // Moves the pen without adding a piece, so that separate contours are not joined. FreeType
        // ends each contour back at its start point, which closes it.
        s->at = s->map(to);
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        auto* s = static_cast<Sampler*>(user);
        s->to(s->map(to));
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        auto* s = static_cast<Sampler*>(user);
        // The start is copied because s->to moves the pen at each step; reading s->at inside the
        // loop would bend the curve.
        const Pt p0 = s->at, p1 = s->map(c), p2 = s->map(to);
        // Starts at 1 since the pen is already at t = 0. At k = 256, u is 0 and the last point is
        // exactly p2, where the next piece begins.
        for (int k = 1; k <= 256; ++k) {
            const double t = k / 256.0, u = 1 - t;
            s->to({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
        }
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* s = static_cast<Sampler*>(user);
        const Pt p0 = s->at, p1 = s->map(c1), p2 = s->map(c2), p3 = s->map(to);
        for (int k = 1; k <= 256; ++k) {
            const double t = k / 256.0, u = 1 - t;
            // Bernstein weights, which add up to 1: at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
            const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
            s->to({a * p0.x + b * p1.x + cc * p2.x + d * p3.x, a * p0.y + b * p1.y + cc * p2.y + d * p3.y});
        }
        return 0;
    };
    // A shallow copy that shares the outline's points; FT_Outline_Decompose takes a non-const
    // pointer.
    FT_Outline copy = outline;
    FT_Outline_Decompose(&copy, &funcs, &s);
    return s.pieces;
}

// Owns the FreeType library for one test. Its destructor also releases faces still open when an
// ASSERT leaves the test early. The constructor uses EXPECT because ASSERT returns from the
// function, which a constructor does not allow.
struct Library {
    FT_Library library = nullptr;
    Library() { EXPECT_EQ(FT_Init_FreeType(&library), 0); }
    ~Library() { FT_Done_FreeType(library); }
};

// FreeType's coverage of the outline on the pixels of `box` (the test's own drawing).
std::vector<uint8_t> coverageOn(FT_Library library, FT_Outline* outline, const FieldBox& box) {
    std::vector<uint8_t> pixels(static_cast<size_t>(box.width) * box.height, 0);
    // Brings the box's lower left corner to the origin, where the bitmap begins. The shift is a
    // whole number of pixels, so the outline's place within a pixel, and with it the coverage, is
    // unchanged.
    FT_Outline_Translate(outline, -box.left * 64, -(box.top - box.height) * 64);
    FT_Bitmap target;
    FT_Bitmap_Init(&target);
    target.rows = box.height;
    target.width = box.width;
    // A positive pitch puts the top row first, matching the field's row order, and rows without
    // padding let both share one index.
    target.pitch = box.width;
    target.buffer = pixels.data();
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    EXPECT_EQ(FT_Outline_Get_Bitmap(library, outline, &target), 0);
    // The outline belongs to the glyph slot, and the caller renders it again afterwards, so it
    // must be put back where it was.
    FT_Outline_Translate(outline, box.left * 64, (box.top - box.height) * 64);
    return pixels;
}

TEST(OutlineFields, RealGlyphsMatchTheReferenceFreeTypesBoxesAndTheCoverageAtOneX) {
    struct Case {
        const char* name;
        const char* font;
        double px;
        int spread;
        std::u32string text;
    };
    const Case cases[] = {
        {"TrueType curves", GLYPHMINT_FREE_LATIN, 30, 8, U"uOg&@"},
        {"TrueType CJK", GLYPHMINT_UMING, 32, 4, U"舰队汉"},
        {"CFF cubic curves", GLYPHMINT_NOTO_CJK, 32, 4, U"舰永Ag"},
        {"variable font at 900, overlapping contours", GLYPHMINT_FREE_VARIABLE, 32, 4, U"AKR&$"},
        {"small and far-reaching", GLYPHMINT_FREE_LATIN, 9, 32, U"e"},
    };
    Library lib;
    FT_Int ftSpread = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(lib.library, c.font, 0, &face), 0) << c.font;
        ftSpread = c.spread;
        // FreeType's field renderer must reach as far as this case's spread, or its box, compared
        // at the end, would have another size.
        ASSERT_EQ(FT_Property_Set(lib.library, "sdf", "spread", &ftSpread), 0);
        // At 72 dpi a point is a pixel, so 30 pixels are passed as 1920.
        ASSERT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(c.px * 64)), 72, 72), 0);
        for (char32_t ch : c.text) {
            SCOPED_TRACE(static_cast<uint32_t>(ch));
            const FT_UInt idx = FT_Get_Char_Index(face, ch);
            ASSERT_NE(idx, 0u);
            // No embedded bitmap may be loaded in place of the outline, which the slot has to hold
            // for the steps below.
            ASSERT_EQ(FT_Load_Glyph(face, idx, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
            FT_Outline* outline = &face->glyph->outline;
            GlyphImage image;
            FieldBox box;
            ASSERT_TRUE(outlineDistanceField(lib.library, *outline, c.spread, image, box));
            ASSERT_EQ(image.width, box.width);
            ASSERT_EQ(image.height, box.height);
            const Polyline dense = denseOutline(*outline, box);
            const std::vector<double> reference =
                referenceField(dense, (outline->flags & FT_OUTLINE_EVEN_ODD_FILL) != 0, box.width, box.height);
            const std::vector<uint8_t> coverage = coverageOn(lib.library, outline, box);
            // Neighbours beyond the grid count as outside, so the thin test below needs no special
            // case at the borders.
            auto outsideAt = [&](int x, int y) {
                return x < 0 || y < 0 || x >= box.width || y >= box.height ||
                       referenceValue(reference[static_cast<size_t>(y) * box.width + x], c.spread) < 128;
            };
            int off = 0, moved = 0, kept = 0;
            for (int y = 0; y < box.height; ++y) {
                for (int x = 0; x < box.width; ++x) {
                    SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
                    const size_t i = static_cast<size_t>(y) * box.width + x;
                    const int v = image.pixels[i], want = referenceValue(reference[i], c.spread);
                    // Inked means covered by about half or more, which can disagree with the side
                    // the pixel's centre is on, as at a corner.
                    const bool inked = coverage[i] >= 128;
                    // Thin means outside on both left and right, or on both top and bottom. Such a
                    // pixel is not expected to be brought outside when its coverage is low; it
                    // falls to the last branch and must keep its reference value within a level.
                    const bool thin = (outsideAt(x - 1, y) && outsideAt(x + 1, y)) || (outsideAt(x, y - 1) && outsideAt(x, y + 1));
                    if (inked && want < 128) {
                        EXPECT_EQ(v, 128);  // brought inside, as near the edge as can be
                        ++moved;
                    } else if (!inked && want >= 128 && !thin) {
                        EXPECT_EQ(v, 127);  // brought outside
                        ++moved;
                    } else if (std::abs(v - want) > 1) {
                        ++off;
                    }
                    // At its own size the field inks what the coverage inks, but for one-pixel-thin parts.
                    if (v >= 128 && !inked) ++kept;
                    // One direction has no exception: an inked pixel must be 128 or more. The
                    // reverse cases are counted in kept and bounded below.
                    EXPECT_TRUE(v >= 128 || !inked);
                }
            }
            EXPECT_EQ(off, 0);
            // The bounds grow with the box's sides, not its area: a 40 x 40 box allows fewer than
            // 20 kept and fewer than 40 moved pixels.
            EXPECT_LT(kept * 4, box.width + box.height);
            EXPECT_LT(moved * 2, box.width + box.height);  // a few pixels at corners and thin parts
            // The box FreeType's own field renderer gives the same outline.
            ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF), 0);
            EXPECT_EQ(box.left, face->glyph->bitmap_left);
            EXPECT_EQ(box.top, face->glyph->bitmap_top);
            EXPECT_EQ(box.width, static_cast<int32_t>(face->glyph->bitmap.width));
            EXPECT_EQ(box.height, static_cast<int32_t>(face->glyph->bitmap.rows));
        }
        FT_Done_Face(face);
    }
}

TEST(OutlineFields, NoFieldWithoutContours) {
    Library lib;
    // Zeroed, so it has no contours and no points.
    FT_Outline empty{};
    GlyphImage image;
    FieldBox box;
    EXPECT_FALSE(outlineDistanceField(lib.library, empty, 4, image, box));
    // A contour of one point: a box of no area.
    FT_Vector point{5 * 64, 7 * 64};
    char tag = FT_CURVE_TAG_ON;
    // A contour's entry is the index of its last point, so 0 for a contour of one point.
    short end = 0;
    FT_Outline dot{};
    dot.n_contours = 1;
    dot.n_points = 1;
    // The outline only borrows these locals, which must outlive the call below.
    dot.points = &point;
    dot.tags = &tag;
    dot.contours = &end;
    EXPECT_FALSE(outlineDistanceField(lib.library, dot, 4, image, box));
}

}  // namespace
}  // namespace glyphmint
