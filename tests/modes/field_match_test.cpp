// The match of a distance field with its outline: the field drawn magnified
// as a GPU draws it (texel centres, bilinear, the median of three channels),
// and fields of a rectangle at sub-pixel origins against its exact distance
// and its coverage, whole and in windows about given points.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "raster/distance_field.h"
#include "raster/field_match.h"

namespace glyphmint {
namespace {

// A field of `width` x `height` texels of one straight edge at `edge` pixels
// from the field's left (or top) side, inside before it, 32 levels a pixel
// (spread 4) and 128 on the edge; `channels` bytes a texel, the first filled
// with `first` when given (a channel the median outvotes).
std::vector<uint8_t> edgeField(double edge, bool across, int32_t width, int32_t height, int32_t channels,
                               int first = -1) {
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * channels);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double centre = (across ? x : y) + 0.5;
            const double v = std::clamp(128.0 + 32.0 * (edge - centre), 0.0, 255.0);
            for (int32_t c = 0; c < channels; ++c)
                texels[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(c == 0 && first >= 0 ? first : std::lround(v));
        }
    return texels;
}

TEST(FieldDrawing, AnEdgeLandsWhereTheTexelCentresPutItAtEveryFactor) {
    struct Case {
        const char* name;
        double edge;  // field pixels
        int32_t factor;
        int32_t channels;
        int first;
        int inked;  // output pixels before the edge: those whose centre lies before it
    };
    const Case cases[] = {
        {"1x, a quarter past a texel", 5.25, 1, 1, -1, 5},
        {"2x, a quarter past a texel", 5.25, 2, 1, -1, 11},
        {"4x, a quarter past a texel", 5.25, 4, 1, -1, 21},
        {"4x, three quarters past a texel", 5.75, 4, 1, -1, 23},
        {"4x, an eighth past a texel", 5.125, 4, 1, -1, 21},
        {"4x, on a texel's side", 6.0, 4, 1, -1, 24},
        {"2x, near the field's end", 10.75, 2, 1, -1, 22},
        {"4x, three channels, the first far outside", 5.75, 4, 3, 0, 23},
        {"4x, four channels, the first far inside", 4.25, 4, 4, 255, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool across : {true, false}) {
            SCOPED_TRACE(across ? "edge across the rows" : "edge across the columns");
            const int32_t w = across ? 12 : 3, h = across ? 3 : 12;
            const std::vector<uint8_t> texels = edgeField(c.edge, across, w, h, c.channels, c.first);
            const FieldTexels field{texels.data(), w * c.channels, w, h, c.channels, 0, 0};
            int inked = 0;
            for (int32_t i = 0; i < 12 * c.factor; ++i) {
                const double v = across ? drawnValue(field, c.factor, i, c.factor) : drawnValue(field, c.factor, c.factor, i);
                inked += v >= kInkedValue;
            }
            EXPECT_EQ(inked, c.inked);
        }
    }
}

struct Library {
    FT_Library library = nullptr;
    Library() { EXPECT_EQ(FT_Init_FreeType(&library), 0); }
    ~Library() { FT_Done_FreeType(library); }
};

// A rectangle from (x0, y0) to (x1, y1), 26.6 units, y up, as an outline.
struct Rectangle {
    FT_Vector points[4];
    char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
    short end = 3;
    FT_Outline outline{};
    Rectangle(FT_Pos x0, FT_Pos y0, FT_Pos x1, FT_Pos y1)
        : points{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}} {
        outline.n_contours = 1;
        outline.n_points = 4;
        outline.points = points;
        outline.tags = tags;
        outline.contours = &end;
    }
};

// Signed distance (pixels, positive inside) of the point (x, y) (pixels, y up) to the rectangle.
double rectangleDistance(double x, double y, double x0, double y0, double x1, double y1) {
    const double dx = std::max(x0 - x, x - x1), dy = std::max(y0 - y, y - y1);
    if (dx <= 0 && dy <= 0) return -std::max(dx, dy);
    return -std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

TEST(FieldMatch, ARectanglesFieldAtSubPixelOriginsHasItsExactDistanceAndDrawsItMagnified) {
    struct Case {
        const char* name;
        FT_Pos x0, y0;  // 26.6
    };
    // 9 x 7 pixels and fractions, placed at origins around zero.
    const FT_Pos width = 9 * 64 + 23, height = 7 * 64 + 41;
    const Case cases[] = {
        {"on whole pixels", 2 * 64, 3 * 64},
        {"a 64th past", 2 * 64 + 1, 3 * 64 + 1},
        {"a quarter and three quarters past", 2 * 64 + 16, 3 * 64 + 48},
        {"half past", 64 + 32, 64 + 32},
        {"left of the origin and below the baseline", -5 * 64 - 19, -2 * 64 - 45},
    };
    Library lib;
    constexpr int32_t kSpread = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rectangle r(c.x0, c.y0, c.x0 + width, c.y0 + height);
        GlyphImage image;
        FieldBox box;
        ASSERT_TRUE(outlineDistanceField(lib.library, r.outline, kSpread, image, box));
        const double x0 = c.x0 / 64.0, y0 = c.y0 / 64.0, x1 = (c.x0 + width) / 64.0, y1 = (c.y0 + height) / 64.0;
        // Every texel centre against its distance on the glyph; near a corner the
        // field may be brought to the coverage's side (127 or 128).
        int off = 0;
        for (int32_t j = 0; j < box.height; ++j)
            for (int32_t i = 0; i < box.width; ++i) {
                const double d = rectangleDistance(box.left + i + 0.5, box.top - j - 0.5, x0, y0, x1, y1);
                const int v = image.pixels[static_cast<size_t>(j) * box.width + i];
                const int want = fieldValue(static_cast<float>(d), kSpread);
                if (std::abs(v - want) > 1 && !(std::abs(d) < 1 && (v == 127 || v == 128))) {
                    if (off++ < 5) ADD_FAILURE() << "texel " << i << ", " << j << ": " << v << ", distance " << d;
                }
            }
        EXPECT_EQ(off, 0);
        // Drawn at 1x, 2x and 4x it inks what the outline inks but at the corners,
        // which a field drawn larger rounds off (at 4x some 8 pixels each).
        const double minIou[kMatchFactorCount] = {0.99, 0.975, 0.965};
        FieldMatch match;
        const FieldTexels field{image.pixels.data(), image.width, image.width, image.height, 1, box.left, box.top};
        ASSERT_TRUE(addFieldMatch(lib.library, r.outline, field, match));
        for (int f = 0; f < kMatchFactorCount; ++f) {
            SCOPED_TRACE(kMatchFactors[f]);
            EXPECT_GE(match.iou(f), minIou[f]);
            EXPECT_GT(match.both[f], 60.0 * kMatchFactors[f] * kMatchFactors[f]);
        }
        // The same field a quarter pixel off its outline is seen to be off at every factor.
        FieldMatch shifted;
        Rectangle moved(c.x0 + 16, c.y0 - 16, c.x0 + width + 16, c.y0 + height - 16);
        ASSERT_TRUE(addFieldMatch(lib.library, moved.outline, field, shifted));
        for (int f = 1; f < kMatchFactorCount; ++f) {
            SCOPED_TRACE(kMatchFactors[f]);
            EXPECT_LT(shifted.iou(f), match.iou(f) - 0.03);
            EXPECT_GT(shifted.fieldOnly[f], 0);
            EXPECT_GT(shifted.outlineOnly[f], 0);
        }
    }
}

TEST(FieldMatch, AWindowCountsThePixelsWhoseCentresLieWithinItOnce) {
    struct Case {
        const char* name;
        std::vector<GlyphPoint> points;
        double radius;          // field pixels
        double both[kMatchFactorCount];  // output pixels of the windows, all inside the rectangle
    };
    // Inside the rectangle from (2, 3) to (11.36, 10.64), far from its edges: every
    // pixel of a window is inked by both. Across, 5.5..7.5 holds 3, 4 and 8
    // centres at 1x, 2x and 4x; down, 6..8 holds 2, 4 and 8.
    const Case cases[] = {
        {"one point", {{6.5, 7}}, 1, {3 * 2, 4 * 4, 8 * 8}},
        {"two overlapping windows, the overlap once", {{6.5, 7}, {7.5, 7}}, 1, {4 * 2, 6 * 4, 12 * 8}},
        {"the same point twice", {{6.5, 7}, {6.5, 7}}, 1, {3 * 2, 4 * 4, 8 * 8}},
        {"half a pixel: one centre each way at 1x", {{6.5, 6.5}}, 0.5, {1, 2 * 2, 4 * 4}},
        {"a point far outside the field", {{-50, 60}}, 2, {0, 0, 0}},
        {"no points", {}, 2, {0, 0, 0}},
    };
    Library lib;
    Rectangle r(2 * 64, 3 * 64, 2 * 64 + 9 * 64 + 23, 3 * 64 + 7 * 64 + 41);
    GlyphImage image;
    FieldBox box;
    ASSERT_TRUE(outlineDistanceField(lib.library, r.outline, 4, image, box));
    const FieldTexels field{image.pixels.data(), image.width, image.width, image.height, 1, box.left, box.top};
    FieldMatch whole;
    ASSERT_TRUE(addFieldMatch(lib.library, r.outline, field, whole));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldMatch match, near;
        ASSERT_TRUE(addFieldMatch(lib.library, r.outline, field, match, c.points, c.radius, near));
        for (int f = 0; f < kMatchFactorCount; ++f) {
            SCOPED_TRACE(kMatchFactors[f]);
            EXPECT_EQ(near.both[f], c.both[f]);
            EXPECT_EQ(near.fieldOnly[f] + near.outlineOnly[f], 0);
            // The whole glyph is counted as without windows.
            EXPECT_EQ(match.both[f], whole.both[f]);
            EXPECT_EQ(match.fieldOnly[f], whole.fieldOnly[f]);
            EXPECT_EQ(match.outlineOnly[f], whole.outlineOnly[f]);
        }
    }
}

TEST(FieldMatch, WindowsAtARectanglesCornersHoldWhatItsFieldLosesDrawnLarger) {
    Library lib;
    const FT_Pos x0 = 2 * 64 + 16, y0 = 3 * 64 + 48, x1 = x0 + 9 * 64 + 23, y1 = y0 + 7 * 64 + 41;
    Rectangle r(x0, y0, x1, y1);
    GlyphImage image;
    FieldBox box;
    ASSERT_TRUE(outlineDistanceField(lib.library, r.outline, 4, image, box));
    const FieldTexels field{image.pixels.data(), image.width, image.width, image.height, 1, box.left, box.top};
    const std::vector<GlyphPoint> corners = {
        {x0 / 64.0, y0 / 64.0}, {x0 / 64.0, y1 / 64.0}, {x1 / 64.0, y1 / 64.0}, {x1 / 64.0, y0 / 64.0}};
    FieldMatch match, near;
    ASSERT_TRUE(addFieldMatch(lib.library, r.outline, field, match, corners, 2, near));
    // The corners rounded off at 4x lie in the windows, and the windows see a
    // poorer match than the whole glyph; each window holds a quarter of its
    // 16 x 16 pixels inside the rectangle.
    const int f4 = 2;
    const double lost = match.fieldOnly[f4] + match.outlineOnly[f4];
    EXPECT_GT(lost, 0);
    EXPECT_GE(near.fieldOnly[f4] + near.outlineOnly[f4], 0.9 * lost);
    EXPECT_LT(near.iou(f4), match.iou(f4) - 0.02);
    EXPECT_GT(near.both[f4], 0.75 * 4 * 8 * 8);
    EXPECT_LT(near.both[f4] + near.fieldOnly[f4] + near.outlineOnly[f4], 4 * 17 * 17);
    // Off its outline by a quarter pixel, the field errs along every edge, most of it outside the windows.
    FieldMatch shiftedMatch, shiftedNear;
    Rectangle moved(x0 + 16, y0 - 16, x1 + 16, y1 - 16);
    ASSERT_TRUE(addFieldMatch(lib.library, moved.outline, field, shiftedMatch, corners, 2, shiftedNear));
    EXPECT_LT(shiftedNear.fieldOnly[f4] + shiftedNear.outlineOnly[f4],
              0.5 * (shiftedMatch.fieldOnly[f4] + shiftedMatch.outlineOnly[f4]));
}

}  // namespace
}  // namespace glyphmint
