#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "raster/glyph_effects.h"
#include "raster/glyph_image.h"

namespace glyphmint {
namespace {

// A `w` x `h` coverage image with a vertical bar of full ink in columns [x0, x1)
// and rows [y0, y1); the column x1 takes `edge` coverage (an anti-aliased side).
GlyphImage bar(int32_t w, int32_t h, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint8_t edge = 0) {
    GlyphImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<size_t>(w * h), 0);
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) img.pixels[static_cast<size_t>(y * w + x)] = 255;
        if (x1 < w) img.pixels[static_cast<size_t>(y * w + x1)] = edge;
    }
    return img;
}

const uint8_t* pixel(const GlyphImage& img, int32_t x, int32_t y) {
    return img.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 4;
}

// Sum of alpha / 255 along row `y` of an RGBA image.
double rowInk(const GlyphImage& img, int32_t y) {
    double sum = 0.0;
    for (int32_t x = 0; x < img.width; ++x) sum += pixel(img, x, y)[3] / 255.0;
    return sum;
}

// Alpha-weighted centre of an RGBA image's pixels whose colour is `rgb`, in
// the coverage image's frame (the drawn image lies `left`, `top` beyond it).
std::pair<double, double> centreOf(const GlyphImage& img, int32_t left, int32_t top, Colour rgb) {
    double sx = 0.0, sy = 0.0, sum = 0.0;
    for (int32_t y = 0; y < img.height; ++y) {
        for (int32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = pixel(img, x, y);
            if (p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2] || p[3] == 0) continue;
            sx += (x - left + 0.5) * p[3];
            sy += (y - top + 0.5) * p[3];
            sum += p[3];
        }
    }
    return {sx / sum, sy / sum};
}

GlyphEffects outlineOf(double width) {
    GlyphEffects e;
    e.fill = {255, 255, 255, 255};
    e.outlineWidth = width;
    e.outlineColour = {200, 0, 0, 255};
    return e;
}

TEST(RgbaFromCoverage, ColourEverywhereAlphaTimesCoverage) {
    GlyphImage cov = bar(3, 1, 0, 1, 0, 1, 128);
    const GlyphImage out = rgbaFromCoverage(cov, {10, 20, 30, 200});
    ASSERT_EQ(out.channels, Channels::Rgba);
    ASSERT_EQ(out.width, 3);
    const std::vector<uint8_t> want = {10, 20, 30, 200, 10, 20, 30, 100, 10, 20, 30, 0};
    EXPECT_EQ(std::vector<uint8_t>(out.pixels.begin(), out.pixels.end()), want);
}

// The outline is a disc dilation of the anti-aliased coverage: a straight
// stem grows by the width on each side, whatever the sub-pixel position of
// its edge, and a point grows into a disc, not a square.
TEST(DrawEffects, OutlineGrowsAStemByItsWidthEachSide) {
    struct Case {
        const char* name;
        double width;
        uint8_t edge;  // coverage of the stem's right column
    };
    const Case cases[] = {
        {"1 px, whole-pixel stem", 1.0, 0},
        {"2 px, half-covered edge", 2.0, 128},
        {"2.5 px, quarter-covered edge", 2.5, 64},
        {"0.5 px", 0.5, 200},
        {"4.25 px", 4.25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphImage cov = bar(12, 30, 4, 7, 0, 30, c.edge);
        int32_t left = 0, top = 0;
        const GlyphImage out = drawEffects(cov, outlineOf(c.width), left, top);
        // Mid-height, away from the stem's ends, where the outline is straight.
        const double stem = 3 + c.edge / 255.0;
        const double measured = (rowInk(out, top + 15) - stem) / 2.0;
        EXPECT_NEAR(measured, c.width, 0.5);
        EXPECT_NEAR(measured, c.width, 0.15) << "the coverage's sub-pixel edge is kept";
    }

    // A single pixel at the centre grows into a disc of radius width + 1/2.
    GlyphImage dot = bar(1, 1, 0, 1, 0, 1);
    int32_t left = 0, top = 0;
    const GlyphImage disc = drawEffects(dot, outlineOf(6.0), left, top);
    double area = 0.0;
    for (int32_t y = 0; y < disc.height; ++y) area += rowInk(disc, y);
    EXPECT_NEAR(area, M_PI * 6.5 * 6.5, 0.05 * M_PI * 6.5 * 6.5);
    // A square window would ink the corner of the box the disc fits in.
    EXPECT_EQ(pixel(disc, 0, 0)[3], 0);
    EXPECT_EQ(disc.width, disc.height);
    EXPECT_EQ(left, top);
}

// Layers in straight alpha: the fill over the outline over the shadow.
TEST(DrawEffects, FillOverOutlineOverShadow) {
    const GlyphImage cov = bar(20, 20, 5, 15, 5, 15);
    GlyphEffects e = outlineOf(2.0);
    e.fill = {0, 255, 0, 255};
    e.shadow = true;
    e.shadowX = 3.0;
    e.shadowY = 3.0;
    e.shadowColour = {0, 0, 255, 255};
    int32_t left = 0, top = 0;
    const GlyphImage out = drawEffects(cov, e, left, top);
    const auto at = [&](int32_t x, int32_t y) { return pixel(out, x + left, y + top); };
    // The fill's corner, where the shadow lies beneath it: the fill.
    EXPECT_EQ(std::vector<uint8_t>(at(13, 13), at(13, 13) + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
    // Just outside the fill, on the outline that the shadow also covers: the outline.
    EXPECT_EQ(std::vector<uint8_t>(at(15, 15), at(15, 15) + 4), (std::vector<uint8_t>{200, 0, 0, 255}));
    // Past the outline, where only the shadow reaches.
    EXPECT_EQ(std::vector<uint8_t>(at(19, 10), at(19, 10) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
    // A half-transparent fill shows the outline through it, blended.
    e.fill = {0, 255, 0, 128};
    const GlyphImage seeThrough = drawEffects(cov, e, left, top);
    const uint8_t* p = pixel(seeThrough, 10 + left, 10 + top);
    EXPECT_EQ(p[3], 255);
    EXPECT_NEAR(p[0], 200 * 127 / 255.0, 1.5);
    EXPECT_NEAR(p[1], 128, 1.5);
}

// The shadow lies at its offset, fractions included, and a blur keeps its centre.
TEST(DrawEffects, ShadowAtItsOffset) {
    struct Case {
        const char* name;
        double x, y, blur;
    };
    const Case cases[] = {
        {"right and down", 4.0, 3.0, 0.0},
        {"left and up, fractional", -2.5, -1.25, 0.0},
        {"blurred", 3.0, 5.0, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphImage cov = bar(9, 9, 2, 5, 2, 7);
        GlyphEffects e;
        e.fill = {255, 255, 255, 255};
        e.shadow = true;
        e.shadowX = c.x;
        e.shadowY = c.y;
        e.shadowBlur = c.blur;
        e.shadowColour = {0, 0, 0, 255};
        // Transparent fill: the shadow alone is drawn, and its centre is measured.
        e.fill[3] = 0;
        int32_t left = 0, top = 0;
        const GlyphImage out = drawEffects(cov, e, left, top);
        const auto [cx, cy] = centreOf(out, left, top, {0, 0, 0});
        EXPECT_NEAR(cx, 3.5 + c.x, 0.05);
        EXPECT_NEAR(cy, 4.5 + c.y, 0.05);
    }
}

// The image holds all the ink: drawn on a coverage with a wide empty margin,
// the same pixels come out, the margin further away.
TEST(DrawEffects, BoxHoldsAllTheInk) {
    const GlyphImage cov = bar(6, 8, 0, 6, 0, 8);  // ink to every edge
    GlyphImage wide;
    wide.width = cov.width + 80;
    wide.height = cov.height + 80;
    wide.pixels.assign(static_cast<size_t>(wide.width * wide.height), 0);
    pasteClipped(wide, cov, 40, 40);
    GlyphEffects e = outlineOf(3.5);
    e.shadow = true;
    e.shadowX = -5.5;
    e.shadowY = 7.0;
    e.shadowBlur = 4.0;
    e.shadowColour = {0, 0, 0, 160};
    int32_t left = 0, top = 0, wideLeft = 0, wideTop = 0;
    const GlyphImage out = drawEffects(cov, e, left, top);
    const GlyphImage ref = drawEffects(wide, e, wideLeft, wideTop);
    EXPECT_EQ(out.width, ref.width);
    EXPECT_EQ(out.height, ref.height);
    EXPECT_EQ(left, wideLeft + 40);
    EXPECT_EQ(top, wideTop + 40);
    EXPECT_TRUE(std::equal(out.pixels.begin(), out.pixels.end(), ref.pixels.begin(), ref.pixels.end()));
}

TEST(DrawEffects, NoInkNoImage) {
    GlyphImage blank = bar(4, 4, 0, 0, 0, 0);
    int32_t left = 7, top = 7;
    const GlyphImage out = drawEffects(blank, outlineOf(2.0), left, top);
    EXPECT_EQ(out.channels, Channels::Rgba);
    EXPECT_EQ(out.width * out.height, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
}

}  // namespace
}  // namespace glyphmint
