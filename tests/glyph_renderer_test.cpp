/*
 * Follows glyphs from font bytes to finished images and metrics in a GlyphMap. The tests begin
 * with the arithmetic that sizes a canvas, go on to outlines, the weight axis, bitmap strikes and
 * distance fields, and end with threads and with free fonts. Fixture glyphs have edges on whole
 * pixels at 10 px, so their images can be written out as text, while the free fonts are held to
 * tolerances and general properties. The serial renderGlyphs gives the reference for
 * renderGlyphsOn, which spreads a pass over a TaskPool and keeps faces open in RenderWorkers
 * between passes.
 */
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "raster/glyph_image.h"
#include "raster/glyph_renderer.h"
#include "raster/render_geometry.h"
#include <limits>

#include "input/gb2312.h"
#include "test_support.h"

namespace glyphmint {
namespace {

// A missing file is reported here without ending the test; the empty vector goes on to the
// renderer, where the test then fails again.
std::vector<uint8_t> fixtureFont(const std::string& name) {
    std::vector<uint8_t> bytes = test::readBytes(std::string(GLYPHMINT_FIXTURE_FONTS) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

std::vector<uint8_t> freeFont(const char* path) {
    std::vector<uint8_t> bytes = test::readBytes(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

// Leaves the mode at its default. With a supersample of 1 a canvas pixel is an output pixel, which
// is what makes exact images possible.
RenderParams outline(double pixelSize, int32_t supersample = 1) {
    RenderParams p;
    p.pixelSize = pixelSize;
    p.supersample = supersample;
    return p;
}

// Pixel mode takes glyphs from a bitmap strike of the face, enlarged by whole pixels `scale`
// times.
RenderParams strike(double pixelSize, int32_t scale = 1) {
    RenderParams p;
    p.pixelSize = pixelSize;
    p.mode = RenderMode::Pixel;
    p.strikeScale = scale;
    return p;
}

// `px` must hold w * h values, because the sides are stored without being compared with it.
GlyphImage image(int32_t w, int32_t h, std::vector<uint8_t> px) {
    GlyphImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(px.begin(), px.end());
    return img;
}

// Rows of '#' (255) and '.' (0).
GlyphImage art(const std::vector<std::string>& rows) {
    // The width comes from the first row alone, so there must be at least one row and all rows
    // must be equally long.
    GlyphImage img;
    img.width = static_cast<int32_t>(rows[0].size());
    img.height = static_cast<int32_t>(rows.size());
    for (const auto& r : rows)
        for (char c : r) img.pixels.push_back(c == '#' ? 255 : 0);
    return img;
}

// A rendered glyph as a case table states it: whole-pixel metrics (the exact
// offsets equal to the whole ones) and the image.
struct ExpectedGlyph {
    std::string name;
    uint32_t cp;
    int32_t xoffset, yoffset, xadvance;
    // The advance before rounding and before any shift to the image's left edge, so it may differ
    // from xadvance even when it is whole, as for 'j' with 3.0 against 5.
    double exactAdvance;
    GlyphImage img;
};

void expectGlyph(const Glyph& g, const ExpectedGlyph& c) {
        EXPECT_EQ(g.xoffset, c.xoffset);
        EXPECT_EQ(g.yoffset, c.yoffset);
        EXPECT_EQ(g.xadvance, c.xadvance);
        EXPECT_EQ(g.exactAdvance, c.exactAdvance);
        // The table has no separate exact offsets, so this holds only for glyphs placed on whole
        // pixels.
        EXPECT_EQ(g.exactXOffset, c.xoffset);
        EXPECT_EQ(g.exactYOffset, c.yoffset);
        EXPECT_EQ(g.image.width, c.img.width);
        EXPECT_EQ(g.image.height, c.img.height);
        EXPECT_EQ(g.image.pixels, c.img.pixels);
}

// Walks both maps in step, so equal maps must also iterate in the same order. A fatal failure
// leaves this helper only, and the calling test goes on.
void expectSameMaps(const GlyphMap& a, const GlyphMap& b) {
    ASSERT_EQ(a.size(), b.size());
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        ASSERT_EQ(ia->first, ib->first);
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << ia->first);
        test::expectSameGlyph(ia->second, ib->second);
    }
}

// Total coverage compares the weight of two images even when their sizes differ, as they do after
// cropping.
uint64_t inkSum(const GlyphImage& img) {
    uint64_t s = 0;
    for (uint8_t p : img.pixels) s += p;
    return s;
}

// A failed pass is reported but still returns the map, which callers then read with at(), and that
// throws for a code point that is absent.
GlyphMap render(const std::vector<uint8_t>& font, const RenderParams& p, const std::vector<uint32_t>& cps) {
    GlyphMap m;
    EXPECT_TRUE(renderGlyphs(font, p, cps, m));
    return m;
}

// ---------------------------------------------------------------------------
// Arithmetic of the outline path.

TEST(RenderGeometry, CanvasOfAPass) {
    struct Case {
        std::string name;
        double pixelSize;
        int32_t supersample;
        double boldRadius;
        // The ascender in canvas pixels, that is at k times the output size.
        int32_t ascK;
        // Both heights are in 1/64 px: 15 px is 960, and at 8x the render height is 7680. The
        // metrics height leaves the supersample out.
        int64_t renderHeight, metricsHeight;
        int32_t k, pad, canvas, output, dilation;
    };
    // The canvas is the ascender plus half an em of padding, and the output height is the canvas
    // divided by k. For 23.25 px at 4x the em is 93, half of it 46.5 rounds to the even 46, 87 +
    // 46 = 133 and 133 / 4 = 33.25 gives 33. Only the output height is raised to 1; the canvas
    // itself may come out negative.
    const std::vector<Case> cases = {
        // 120 px per em at 8x, ascender 110 px: 170 rows, pyRound(21.25) = 21.
        {"15 px at 8x", 15.0, 8, 0.1, 110, 7680, 960, 8, 60, 170, 21, 1},
        {"supersample 0 is 1", 15.0, 0, 0.0, 14, 960, 960, 1, 8, 22, 22, 0},   // pad pyRound(7.5) = 8
        {"supersample -3 is 1", 13.0, -3, 0.0, 12, 832, 832, 1, 6, 18, 18, 0}, // pad pyRound(6.5) = 6
        {"15.5 px at 4x", 15.5, 4, 0.15, 57, 3968, 992, 4, 31, 88, 22, 1},    // dilation pyRound(0.6)
        {"output height tie 42.5", 10.0, 4, 0.125, 150, 2560, 640, 4, 20, 170, 42, 0},  // pyRound(0.5) = 0
        {"output height at least 1", 1.0, 8, 0.0, -5, 512, 64, 8, 4, -1, 1, 0},
        {"23.25 px at 4x", 23.25, 4, 0.375, 87, 5952, 1488, 4, 46, 133, 33, 2},  // 33.25; pyRound(1.5) = 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderParams p = outline(c.pixelSize, c.supersample);
        p.boldRadius = c.boldRadius;
        // The geometry takes the corrected factor and not p.supersample, which may be 0 or
        // negative.
        const int32_t k = effectiveSupersample(p);
        EXPECT_EQ(k, c.k);
        EXPECT_EQ(renderCharHeight(p, k), c.renderHeight);
        EXPECT_EQ(metricsCharHeight(p), c.metricsHeight);
        const CanvasGeometry g = canvasGeometry(p, k, c.ascK);
        EXPECT_EQ(g.pad, c.pad);
        EXPECT_EQ(g.canvasHeight, c.canvas);
        EXPECT_EQ(g.outputHeight, c.output);
        EXPECT_EQ(g.dilation, c.dilation);
    }
}

TEST(RenderGeometry, OutputWidth) {
    struct Case {
        int32_t bitmapWidth, k, expected;
    };
    const std::vector<Case> cases = {
        {83, 8, 10},  // pyRound(10.375)
        {10, 4, 2},   // pyRound(2.5), ties to even
        {14, 4, 4},   // pyRound(3.5)
        {3, 8, 1},    // pyRound(0.375) = 0, raised to 1
        {17, 1, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitmapWidth << " / " << c.k);
        EXPECT_EQ(outputWidth(c.bitmapWidth, c.k), c.expected);
    }
}

TEST(RenderGeometry, CanvasSideLimitIsEightEmsAndAtMost8192) {
    struct Case {
        double pixelSize;
        int32_t k;
        int64_t expected;
    };
    // The limit is 8 * size * k, so 75 px at 8x gives 4800. Sizes that make no sense still yield a
    // usable bound: NaN takes the upper limit, and zero or a negative size takes 1.
    const std::vector<Case> cases = {
        {15.0, 8, 960},    // 8 ems of 120 px
        {10.0, 1, 80},
        {75.0, 8, 4800},
        {200.0, 8, 8192},  // 12,800 pinned
        {1e300, 8, 8192},
        {std::numeric_limits<double>::quiet_NaN(), 4, 8192},
        {0.0, 1, 1},
        {-5.0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixelSize << " px at " << c.k << "x");
        EXPECT_EQ(maxCanvasSide(outline(c.pixelSize), c.k), c.expected);
    }
}

TEST(RenderGeometry, StrikeSideLimitIsEightEmsOfTheEnlargedStrikeAndAtMost8192) {
    struct Case {
        int32_t ppem, scale;
        int64_t expected;
    };
    // 16 ppem at 64x meets the limit exactly, 16 * 64 * 8 = 8192, and 12 ppem at 85x stays just
    // below it with 8160.
    const std::vector<Case> cases = {
        {12, 1, 96}, {12, 2, 192}, {16, 64, 8192}, {16, 65, 8192}, {12, 85, 8160},
        {12, 86, 8192},  // 8,256 pinned
        {0, 0, 8},       // FreeType sizes a strike to at least 1 px; no scale is 1x
        {-3, -2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ppem << " ppem at " << c.scale << "x");
        EXPECT_EQ(maxStrikeSide(c.ppem, c.scale), c.expected);
    }
}

TEST(RenderGeometry, IntegerAdvanceRule) {
    struct Case {
        std::string name;
        // In 1/64 px, so 640 is 10 px.
        int64_t adv;
        int32_t left;
        // When set, the advance counts from the image's left edge and not from the pen, so the
        // left bearing is taken off.
        bool fromLeftEdge;
        int32_t xadvance;
        double exactAdvance;
    };
    // From the left edge, 10 px with a bearing of 3 leaves 7, and a bearing of -2 gives 12. A
    // bearing of -1 is the exception and leaves the advance at 10. The fraction is floored before
    // the bearing is taken off: 660 / 64 = 10.3125 becomes 10, then 9. Flooring also applies below
    // zero, so -65 / 64 becomes -2.
    const std::vector<Case> cases = {
        {"left 3", 640, 3, true, 7, 10.0},
        {"left 0", 640, 0, true, 10, 10.0},
        {"left -1", 640, -1, true, 10, 10.0},
        {"left -2", 640, -2, true, 12, 10.0},
        {"left 3, counted from the pen", 640, 3, false, 10, 10.0},
        {"left -2, counted from the pen", 640, -2, false, 10, 10.0},
        {"fractional advance floors", 660, 1, true, 9, 10.3125},
        {"negative advance floors", -65, 0, true, -2, -65 / 64.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AdvanceMetrics m = integerAdvance(c.adv, c.left, c.fromLeftEdge);
        EXPECT_EQ(m.xadvance, c.xadvance);
        EXPECT_EQ(m.exactAdvance, c.exactAdvance);
        EXPECT_EQ(m.exactXOffset, c.left);
    }
}

TEST(RenderGeometry, VariationCoordinateRoundsHalfAwayFromZero) {
    // Coordinates are 16.16 fixed-point numbers, so one design unit is 65536 steps.
    EXPECT_EQ(variationCoordinate(700.0), 700 * 65536);
    EXPECT_EQ(variationCoordinate(800.0), 800 * 65536);
    EXPECT_EQ(variationCoordinate(0.5 / 65536), 1);
    EXPECT_EQ(variationCoordinate(1.5 / 65536), 2);
    // A tie goes away from zero here, so 2.5 steps become 3, where the rounding of the canvas
    // sizes would give the even 2.
    EXPECT_EQ(variationCoordinate(2.5 / 65536), 3);
    EXPECT_EQ(variationCoordinate(-0.5 / 65536), -1);
    EXPECT_EQ(variationCoordinate(0.4 / 65536), 0);
}

TEST(RenderGeometry, SquaringGamma) {
    EXPECT_EQ(squareCoverage(255), 255);
    EXPECT_EQ(squareCoverage(128), 64);
    EXPECT_EQ(squareCoverage(0), 0);
    EXPECT_EQ(squareCoverage(7), 0);
    for (int a = 0; a < 256; ++a) {
        SCOPED_TRACE(a);
        // Adding a half and flooring rounds to the nearest. No tie can occur, since 2 * a * a is
        // even and an odd multiple of 255 is odd, so no rule for ties enters the result.
        EXPECT_EQ(squareCoverage(static_cast<uint8_t>(a)), static_cast<int>(std::floor(a * a / 255.0 + 0.5)));
    }
}

TEST(RenderGeometry, WholePixelEnlargement) {
    // Each pixel becomes a 3 x 3 block of the same value with nothing blended between neighbours.
    const GlyphImage out = enlargeImage(image(2, 1, {1, 2}), 3);
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 3);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2}));
}

// ---------------------------------------------------------------------------
// Outline path on the fixture faces (edges on pixel boundaries at 10 px).

TEST(RenderOutlines, PixelAlignedGlyphsAtOneX) {
    const auto font = fixtureFont("fixture-static.ttf");
    const GlyphMap m = render(font, outline(10.0), {0x25A0, 'L', 'H', 'j', '|', 0x8230});
    // The integer advance is the exact one less the left bearing, so the box has 7 - 1 = 6. The
    // CJK box is 8 rows tall from row 1, so its last row lies just below the baseline.
    const std::vector<ExpectedGlyph> cases = {
        // ascender 8 px: a 7 px tall glyph on the baseline starts at row 1.
        {"box", 0x25A0, 1, 1, 6, 7.0, art(std::vector<std::string>(7, "#####"))},
        {"L", 'L', 1, 1, 5, 6.0, art({"#...", "#...", "#...", "#...", "#...", "#...", "####"})},
        {"H", 'H', 1, 1, 6, 7.0, art({"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"})},
        // left bearing -2: the integer advance counts from the image's left edge, 3 + 2.
        {"negative left bearing", 'j', -2, 3, 5, 3.0, art(std::vector<std::string>(5, "###"))},
        // 10 px tall above the baseline, cut at the ascender line (8 rows) plus 1 row below.
        {"ink above the ascender", '|', 1, 0, 2, 3.0, art(std::vector<std::string>(9, "#"))},
        {"CJK box", 0x8230, 1, 1, 9, 10.0, art(std::vector<std::string>(8, "########"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike operator[], find adds no entry, so a missing glyph fails here and not as a blank
        // image.
        auto it = m.find(c.cp);
        ASSERT_NE(it, m.end());
        const Glyph& g = it->second;
        EXPECT_EQ(g.codepoint, c.cp);
        expectGlyph(g, c);
        // Rendering does not place a glyph on a page: these fields keep the values of a glyph that
        // has no position and no overrides yet.
        EXPECT_EQ(g.page, 0);
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(g.y, 0);
        EXPECT_EQ(g.widthOverride, -1);
        EXPECT_EQ(g.heightOverride, -1);
    }
}

TEST(RenderOutlines, GlyphsWhoseCanvasWouldBeTooLargeAreSkippedAndCounted) {
    {
        SCOPED_TRACE("an ascender of 1,875 ems: every inked glyph is skipped before any canvas exists");
        std::vector<uint32_t> cps;
        for (uint32_t c = 0x20; c <= 0x7E; ++c) cps.push_back(c);
        cps.push_back(0x8230);
        GlyphMap m;
        RenderStats stats;
        // Skipped glyphs do not make the pass fail; the caller learns of them from stats.oversize
        // alone.
        ASSERT_TRUE(renderGlyphs(fixtureFont("fixture-absurd.ttf"), outline(15.0, 8), cps, m, stats));
        EXPECT_EQ(stats.oversize, cps.size());  // the space too: its canvas would be as tall
        EXPECT_TRUE(m.empty());
    }
    {
        SCOPED_TRACE("one glyph 32 ems wide among ordinary ones");
        GlyphMap m;
        RenderStats stats;
        // At 4x the em is 40 canvas pixels and the limit 320, while a width of 32 ems needs 1280.
        ASSERT_TRUE(renderGlyphs(fixtureFont("fixture-huge-glyph.ttf"), outline(10.0, 4), {'A', 'W', 'H', ' '}, m, stats));
        EXPECT_EQ(stats.oversize, 1u);
        EXPECT_EQ(m.count('W'), 0u);
        EXPECT_EQ(m.size(), 3u);
        // The others are exactly what the face without the wide glyph renders.
        const GlyphMap plain = render(fixtureFont("fixture-static.ttf"), outline(10.0, 4), {'A', 'H', ' '});
        for (uint32_t c : {'A', 'H', ' '}) {
            ASSERT_EQ(m.count(c), 1u);
            EXPECT_EQ(m.at(c).image.pixels, plain.at(c).image.pixels) << c;
            EXPECT_EQ(m.at(c).yoffset, plain.at(c).yoffset) << c;
        }
    }
    {
        SCOPED_TRACE("at 1 px per em the 8-em limit binds far below 8192");
        GlyphMap m;
        RenderStats stats;
        // 32 ems at 1 px per em and 8x: 256 px wide, under 8192 but over 8 ems (64 px).
        ASSERT_TRUE(renderGlyphs(fixtureFont("fixture-huge-glyph.ttf"), outline(1.0, 8), {'W'}, m, stats));
        EXPECT_EQ(stats.oversize, 1u);
    }
}

// A mapped glyph without ink keeps an entry with one empty pixel, so that its advance survives.
// With no entry it could not be told from an unmapped code point.
TEST(RenderOutlines, SpaceGetsABlankPixelAndItsAdvance) {
    const GlyphMap m = render(fixtureFont("fixture-static.ttf"), outline(10.0, 4), {' '});
    ASSERT_EQ(m.count(' '), 1u);
    const Glyph& g = m.at(' ');
    EXPECT_EQ(g.image.width, 1);
    EXPECT_EQ(g.image.height, 1);
    EXPECT_EQ(g.image.pixels, std::vector<uint8_t>{0});
    EXPECT_EQ(g.yoffset, 0);
    EXPECT_EQ(g.exactYOffset, 0.0);
    EXPECT_EQ(g.xoffset, 0);
    EXPECT_EQ(g.xadvance, 2);  // 2.5 px, floored
    EXPECT_EQ(g.exactAdvance, 2.5);
}

TEST(RenderOutlines, UnmappedCodePointsLeaveNoEntry) {
    GlyphMap m;
    // The face maps only the box. The other two are passed over without failing the call.
    EXPECT_TRUE(renderGlyphs(fixtureFont("fixture-static.ttf"), outline(10.0, 2), {0x4E00, 0x25A0, 0x10FFFF}, m));
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.count(0x25A0), 1u);
}

TEST(RenderOutlines, EmptyListReturnsTrueInBothPaths) {
    for (const auto& [name, font, params] : {std::tuple{"outline", "fixture-static.ttf", outline(10.0, 8)},
                                             std::tuple{"strike", "fixture-strike.ttf", strike(12.0, 2)}}) {
        SCOPED_TRACE(name);
        GlyphMap m;
        // An entry from before the call shows that an empty list neither clears the map nor
        // changes what it holds.
        m['Q'].xoffset = 42;
        EXPECT_TRUE(renderGlyphs(fixtureFont(font), params, {}, m));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m.at('Q').xoffset, 42);
    }
}

TEST(RenderOutlines, SupersampleZeroBehavesAsOne) {
    const auto font = fixtureFont("fixture-static.ttf");
    const std::vector<uint32_t> cps = {' ', 0x25A0, 'L', 'j', '0', '7', 'H'};
    // 'j' with its negative bearing and the space with its blank pixel are included, so the
    // special cases are compared along with plain glyphs.
    const GlyphMap one = render(font, outline(10.0, 1), cps);
    expectSameMaps(render(font, outline(10.0, 0), cps), one);
    expectSameMaps(render(font, outline(10.0, -4), cps), one);
}

TEST(RenderOutlines, SupersampledGlyphsKeepTheirPlaceAndInk) {
    const auto font = fixtureFont("fixture-static.ttf");
    for (int32_t k : {2, 4, 8}) {
        SCOPED_TRACE(k);
        const GlyphMap m = render(font, outline(10.0, k), {0x25A0, 'H', 0x8230});
        ASSERT_EQ(m.size(), 3u);
        const Glyph& box = m.at(0x25A0);
        EXPECT_EQ(box.xoffset, 1);
        EXPECT_EQ(box.xadvance, 6);
        EXPECT_EQ(box.exactAdvance, 7.0);
        // The 5 x 7 block keeps its solid core; ringing may add faint rows and columns.
        EXPECT_GE(box.image.width, 5);
        EXPECT_LE(box.image.width, 7);
        EXPECT_GE(box.image.height, 7);
        EXPECT_LE(box.image.height, 11);
        int solidRows = 0;
        for (int32_t y = 0; y < box.image.height; ++y)
            solidRows += box.image.pixels[static_cast<size_t>(y * box.image.width + box.image.width / 2)] >= 200;
        // Down the middle column all seven rows of the block reach 200, and the rows that ringing
        // adds stay below it. An extra solid row would mean that the block had moved or grown.
        EXPECT_EQ(solidRows, 7);
        // Canvas: ascender 8 px and half an em below: 13 output rows.
        EXPECT_LE(box.yoffset + box.image.height, 13);
        for (const auto& [cp, g] : m) {
            int32_t x0, y0, x1, y1;
            // The images are cropped after resampling, so the ink box must be the whole image.
            ASSERT_TRUE(alphaBbox(g.image, x0, y0, x1, y1));
            EXPECT_EQ(x0, 0);
            EXPECT_EQ(y0, 0);
            EXPECT_EQ(x1, g.image.width);
            EXPECT_EQ(y1, g.image.height);
            // Even the thin strokes of the H must keep a strong core and not be smeared into grey.
            EXPECT_GE(*std::max_element(g.image.pixels.begin(), g.image.pixels.end()), 192);
        }
    }
}

TEST(RenderOutlines, MonoRendersOnlyFullOrNoCoverage) {
    const auto font = fixtureFont("fixture-static.ttf");
    // Digit 0 spans 0.5 .. 3.5 px at 10 px: half-covered edge columns in grey.
    const GlyphMap grey = render(font, outline(10.0), {'0'});
    RenderParams p = outline(10.0);
    p.mode = RenderMode::Mono;
    const GlyphMap mono = render(font, p, {'0'});
    ASSERT_EQ(grey.count('0'), 1u);
    ASSERT_EQ(mono.count('0'), 1u);
    const auto& gp = grey.at('0').image.pixels;
    // The grey image must contain partial coverage, or the check on the mono image would prove
    // nothing about the mode.
    EXPECT_TRUE(std::any_of(gp.begin(), gp.end(), [](uint8_t v) { return v != 0 && v != 255; }));
    const auto& mp = mono.at('0').image.pixels;
    EXPECT_TRUE(std::all_of(mp.begin(), mp.end(), [](uint8_t v) { return v == 0 || v == 255; }));
    // An image of zeros would also pass the check above, so some ink is required.
    EXPECT_GT(inkSum(mono.at('0').image), 0u);
}

TEST(RenderOutlines, GreyCoverageIsSquared) {
    // The half-covered edge columns of digit 0 (coverage 128) come out as 64.
    const GlyphMap m = render(fixtureFont("fixture-static.ttf"), outline(10.0), {'0'});
    const Glyph& g = m.at('0');
    // Fatal, because the loop steps through the rows with a fixed width of 4.
    ASSERT_EQ(g.image.width, 4);
    ASSERT_EQ(g.image.height, 7);
    for (int32_t y = 0; y < 7; ++y) {
        SCOPED_TRACE(y);
        const uint8_t* row = g.image.pixels.data() + y * 4;
        // 128 * 128 / 255 is 64.25, so half coverage comes out as 64, while full coverage stays
        // 255.
        EXPECT_EQ(row[0], 64);
        EXPECT_EQ(row[1], 255);
        EXPECT_EQ(row[2], 255);
        EXPECT_EQ(row[3], 64);
    }
}

TEST(RenderOutlines, BoldRadiusDilatesBeforeResampling) {
    const auto font = fixtureFont("fixture-static.ttf");
    RenderParams p = outline(10.0);
    p.boldRadius = 1.0;  // one pixel at 1x
    // The stems of the H in columns 0 and 4 spread to columns 1 and 3. Column 2 takes ink only
    // from the crossbar in row 3, which now covers rows 2 to 4.
    const GlyphMap m = render(font, p, {'H', 0x25A0});
    // The window is clamped at the bitmap's border: the H fills its gap but
    // does not grow, and the solid box is unchanged.
    EXPECT_EQ(m.at('H').image.pixels,
              art({"##.##", "##.##", "#####", "#####", "#####", "##.##", "##.##"}).pixels);
    EXPECT_EQ(m.at(0x25A0).image.pixels, art(std::vector<std::string>(7, "#####")).pixels);
    // At 4x a radius of 0.15 px rounds to one supersampled pixel and adds ink.
    RenderParams thin = outline(10.0, 4);
    RenderParams bold = thin;
    bold.boldRadius = 0.15;
    EXPECT_GT(inkSum(render(font, bold, {'H'}).at('H').image), inkSum(render(font, thin, {'H'}).at('H').image));
}

TEST(RenderOutlines, RenderedEntriesAreReplacedWholeAndOthersKept) {
    // Each stale field is set to something a fresh glyph would not hold, so a value carried over
    // from the old entry would be seen.
    GlyphMap m;
    Glyph stale;
    stale.codepoint = 1;
    stale.xoffset = 99;
    stale.page = 3;
    stale.x = 17;
    stale.y = 18;
    stale.widthOverride = 40;
    stale.heightOverride = 41;
    stale.image = image(2, 2, {9, 9, 9, 9});
    m[0x25A0] = stale;
    m['Z'] = stale;  // not in the list
    // 0x4E00 is in the list but not in the face, so it must not gain an entry and the map stays at
    // two.
    ASSERT_TRUE(renderGlyphs(fixtureFont("fixture-static.ttf"), outline(10.0), {0x25A0, 0x4E00}, m));
    ASSERT_EQ(m.size(), 2u);
    const Glyph& g = m.at(0x25A0);
    EXPECT_EQ(g.codepoint, 0x25A0u);
    EXPECT_EQ(g.xoffset, 1);
    EXPECT_EQ(g.page, 0);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.widthOverride, -1);
    EXPECT_EQ(g.heightOverride, -1);
    EXPECT_EQ(g.image.width, 5);
    test::expectSameGlyph(m.at('Z'), stale);
}

TEST(RenderOutlines, SetUpFailuresReturnFalseAndLeaveTheMap) {
    const auto statics = fixtureFont("fixture-static.ttf");
    // Forty bytes hold the 12-byte font header and one whole 16-byte table record, so the table
    // directory itself is cut short.
    std::vector<uint8_t> truncated(statics.begin(), statics.begin() + 40);
    std::vector<uint8_t> garbage(2000, 0x5A);
    RenderParams weighted = outline(10.0, 4);
    weighted.weight = 700.0;
    struct Case {
        std::string name;
        // Points at vectors owned by the test, which therefore have to be declared before the
        // table and outlive it.
        const std::vector<uint8_t>* font;
        RenderParams params;
    };
    const std::vector<uint8_t> none;
    const std::vector<Case> cases = {
        {"no bytes", &none, outline(10.0, 4)},
        {"not a font", &garbage, outline(10.0, 4)},
        {"truncated font", &truncated, outline(10.0, 4)},
        {"weight on a face without variations", &statics, weighted},
        {"strike path, not a font", &garbage, strike(12.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap m;
        // This entry stands for earlier results, which a failed set-up must neither drop nor
        // change.
        m['Q'].xoffset = 5;
        EXPECT_FALSE(renderGlyphs(*c.font, c.params, {'H', 0x25A0}, m));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m.at('Q').xoffset, 5);
    }
}

// ---------------------------------------------------------------------------
// The weight axis.

TEST(RenderVariable, WeightSetsTheFirstAxis) {
    const auto font = fixtureFont("fixture-variable.ttf");
    // 'I' is 1 px wide at wght 400 and grows linearly to 4 px at 900; its
    // advance grows from 3 to 6 px.
    struct Case {
        double weight;
        double advance;  // pixels at 10 px per em
    };
    // The advance gains 3 px over 500 units of weight: at 700 it is 3 + 300 / 500 * 3 = 4.8.
    const std::vector<Case> cases = {{500, 3.6}, {700, 4.8}, {800, 5.4}, {900, 6.0}};
    uint64_t previous = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        RenderParams p = outline(10.0);
        p.weight = c.weight;
        const GlyphMap m = render(font, p, {'I'});
        ASSERT_EQ(m.count('I'), 1u);
        // The tolerance is 1/64 px, one step of the unit that advances are measured in.
        EXPECT_NEAR(m.at('I').exactAdvance, c.advance, 1.0 / 64);
        const uint64_t ink = inkSum(m.at('I').image);
        // Carrying the last sum forward demands more ink at every step, so a weight that was
        // ignored would fail at the second case.
        EXPECT_GT(ink, previous);
        previous = ink;
    }
}

TEST(RenderVariable, Weights800And900DifferInCoverage) {
    const auto font = fixtureFont("fixture-variable.ttf");
    RenderParams p800 = outline(10.0, 4), p900 = outline(10.0, 4);
    p800.weight = 800;
    p900.weight = 900;
    const GlyphMap a = render(font, p800, {'I', 'H'});
    const GlyphMap b = render(font, p900, {'I', 'H'});
    for (uint32_t cp : {uint32_t{'I'}, uint32_t{'H'}}) {
        // At 4x even this small change of stem width has to reach the coverage, since the two
        // instances are only 100 units apart.
        SCOPED_TRACE(cp);
        EXPECT_LT(inkSum(a.at(cp).image), inkSum(b.at(cp).image));
        EXPECT_LT(a.at(cp).exactAdvance, b.at(cp).exactAdvance);
    }
}

TEST(RenderVariable, NonPositiveWeightKeepsTheDefaultInstance) {
    const auto font = fixtureFont("fixture-variable.ttf");
    const std::vector<uint32_t> cps = {'I', 'H', 'o', ' '};
    RenderParams explicitDefault = outline(10.0, 2);
    // The face's default weight is 400, so asking for it by name must give the same glyphs as
    // asking for none.
    explicitDefault.weight = 400;
    const GlyphMap expected = render(font, explicitDefault, cps);
    // NaN compares false with every number, so it has to count as no weight just as zero and
    // negative values do.
    for (double w : {0.0, -1.0, -900.0, std::nan("")}) {
        SCOPED_TRACE(w);
        RenderParams p = outline(10.0, 2);
        p.weight = w;
        expectSameMaps(render(font, p, cps), expected);
    }
    // A face without variations renders normally when no weight is asked for.
    GlyphMap m;
    EXPECT_TRUE(renderGlyphs(fixtureFont("fixture-static.ttf"), outline(10.0, 2), {'H'}, m));
    EXPECT_EQ(m.size(), 1u);
}

// ---------------------------------------------------------------------------
// Bitmap strike path (strike at 12 px per em; line top 8 from the sample 'b').

TEST(RenderStrike, GlyphsComeFromTheStrike) {
    const GlyphMap m = render(fixtureFont("fixture-strike.ttf"), strike(12.0), {'A', 'g', 'b', ' ', 0x4E00});
    ASSERT_EQ(m.count(0x4E00), 0u);
    // yoffset is the line top less the glyph's top above the baseline: A is 7 rows tall and gives
    // 8 - 7 = 1. g starts at row 5 and has 6 rows, so it ends three rows below the baseline. Its
    // bearing of -1 leaves the advance at 4.
    const std::vector<ExpectedGlyph> cases = {
        {"A", 'A', 1, 1, 6, 7.0, art({"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#", "#...#"})},
        {"g, descender and left -1", 'g', -1, 5, 4, 4.0, art({".###", "#..#", "#..#", ".###", "...#", "###."})},
        {"b, the line top", 'b', 0, 0, 5, 5.0, art({"#...", "#...", "#...", "###.", "#..#", "#..#", "#..#", "###."})},
        {"space", ' ', 0, 0, 3, 3.0, art({"."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m.count(c.cp), 1u);
        const Glyph& g = m.at(c.cp);
        expectGlyph(g, c);
    }
}

TEST(RenderStrike, StrikeScaleDoublesImageAndMetrics) {
    const GlyphMap m = render(fixtureFont("fixture-strike.ttf"), strike(12.0, 2), {'A', 'g', ' '});
    const Glyph& a = m.at('A');
    EXPECT_EQ(a.image.width, 10);
    EXPECT_EQ(a.image.height, 14);
    // The enlarged image is made from the same drawing as the unscaled test, so both tests tie to
    // one strike glyph.
    EXPECT_EQ(a.image.pixels, enlargeImage(art({"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#", "#...#"}), 2).pixels);
    EXPECT_EQ(a.xoffset, 2);
    EXPECT_EQ(a.yoffset, 2);
    EXPECT_EQ(a.xadvance, 12);
    EXPECT_EQ(a.exactAdvance, 14.0);
    EXPECT_EQ(a.exactXOffset, 2.0);
    EXPECT_EQ(a.exactYOffset, 2.0);
    const Glyph& g = m.at('g');
    EXPECT_EQ(g.xoffset, -2);
    EXPECT_EQ(g.yoffset, 10);
    // The order matters: doubling first would give an advance of 8 with a bearing of -2, and the
    // rule would make that 10.
    EXPECT_EQ(g.xadvance, 8);  // the rule on 4 px with left -1, then doubled
    const Glyph& space = m.at(' ');
    // The blank pixel of a glyph without ink is enlarged like any other image, so the space
    // becomes 2 x 2.
    EXPECT_EQ(space.image.width, 2);
    EXPECT_EQ(space.image.height, 2);
    EXPECT_EQ(space.image.pixels, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(space.yoffset, 0);
    EXPECT_EQ(space.xadvance, 6);
    EXPECT_EQ(space.exactAdvance, 6.0);
}

TEST(RenderStrike, GlyphsOverEightEmsAreSkippedAndCounted) {
    // Strike at 12 px per em: M is 96 rows (8 ems, the bound), W 97 rows.
    const auto font = fixtureFont("fixture-strike-wide.ttf");
    struct Case {
        const char* name;
        int32_t scale;
        std::size_t oversize;
        bool keepsM;
    };
    // The bound is 12 * 8 = 96 rows and doubles with the scale: at 2x it is 192, which M meets
    // exactly and W exceeds with 194. At 86x the fixed limit of 8192 binds instead, and M is lost
    // too.
    const std::vector<Case> cases = {
        {"unscaled: W over by one row", 1, 1, true},
        {"2x: the bound grows with the scale", 2, 1, true},
        {"86x: 96 x 86 = 8,256 rows is over 8192", 86, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap m;
        RenderStats stats;
        ASSERT_TRUE(renderGlyphs(font, strike(12.0, c.scale), {'b', 'M', 'W'}, m, stats));
        EXPECT_EQ(stats.oversize, c.oversize);
        EXPECT_EQ(m.count('W'), 0u);
        ASSERT_EQ(m.count('M'), c.keepsM ? 1u : 0u);
        if (c.keepsM) {
            EXPECT_EQ(m.at('M').image.width, c.scale);
            EXPECT_EQ(m.at('M').image.height, 96 * c.scale);
            // M rises 96 rows above the baseline and the line top is at 8, so it starts 88 rows
            // above the line. A strike glyph is not cut at the line top as an outline is, and its
            // yoffset can be negative.
            EXPECT_EQ(m.at('M').yoffset, (8 - 96) * c.scale);
        }
        // The line top still comes from b, whose image is the whole strike glyph.
        ASSERT_EQ(m.count('b'), 1u);
        EXPECT_EQ(m.at('b').yoffset, 0);
        EXPECT_EQ(m.at('b').image.height, 8 * c.scale);
    }
}

TEST(RenderStrike, LineTopFallsBackToTheStrikeAscender) {
    // No sample code point is mapped: the line top is the strike's ascender, 10.
    const GlyphMap m = render(fixtureFont("fixture-strike-nosample.ttf"), strike(12.0), {'x'});
    ASSERT_EQ(m.count('x'), 1u);
    // With the line top at 10, a 5 x 5 glyph standing on the baseline starts at row 10 - 5 = 5.
    EXPECT_EQ(m.at('x').yoffset, 5);
    EXPECT_EQ(m.at('x').image.pixels, std::vector<uint8_t>(25, 255));
}

TEST(RenderStrike, OutlineSettingsAreIgnored) {
    const auto font = fixtureFont("fixture-strike.ttf");
    const std::vector<uint32_t> cps = {'A', 'H', 'b', 'g', ' '};
    const GlyphMap plain = render(font, strike(12.0), cps);
    // Each setting below would change or fail an outline pass, so equal maps show that none of
    // them reaches the strike path.
    RenderParams p = strike(12.0);
    p.supersample = 8;
    p.sdfSpread = 4;  // a spread belongs to the sdf mode alone
    p.weight = 700;  // the face has no variations: the outline path would fail
    p.boldRadius = 2.0;
    expectSameMaps(render(font, p, cps), plain);
    RenderParams fractional = strike(12.9);  // truncated to 12
    expectSameMaps(render(font, fractional, cps), plain);
}

TEST(RenderStrike, SizeWithoutAStrikeDrawsOutlinesInOneBit) {
    // The face's only strike is at 12 px: at 13 px its glyphs are outlines,
    // drawn as the monochrome outline path draws them, never in grey.
    const auto font = fixtureFont("fixture-strike.ttf");
    // The reference is a mono pass over the same face and size, so the fallback must match it
    // pixel for pixel and not only in being free of grey.
    RenderParams mono = outline(13.0);
    mono.mode = RenderMode::Mono;
    const GlyphMap outlines = render(font, mono, {'H', 'b'});
    const GlyphMap m = render(font, strike(13.0), {'H', 'b', ' '});
    for (uint32_t cp : {'H', 'b'}) {
        SCOPED_TRACE(static_cast<char>(cp));
        ASSERT_EQ(m.count(cp), 1u);
        const GlyphImage& img = m.at(cp).image;
        EXPECT_GT(std::count(img.pixels.begin(), img.pixels.end(), 255), 0);
        // Counting the pixels that are 0 or 255 and comparing with the total proves that no value
        // lies between them.
        EXPECT_EQ(std::count(img.pixels.begin(), img.pixels.end(), 0) +
                      std::count(img.pixels.begin(), img.pixels.end(), 255),
                  static_cast<std::ptrdiff_t>(img.pixels.size()));
        EXPECT_EQ(img.pixels, outlines.at(cp).image.pixels);
    }
    EXPECT_EQ(m.at(' ').image.pixels, std::vector<uint8_t>(1, 0));
    EXPECT_EQ(m.at(' ').yoffset, 0);
}

// ---------------------------------------------------------------------------
// Distance fields.

TEST(RenderDistanceField, BoxGrowsBySpreadAndPenStaysTheOutlines) {
    const auto font = fixtureFont("fixture-static.ttf");
    const std::vector<uint32_t> cps = {'H', 'j', 0x8230, ' '};
    // The coverage pass at the same size gives the pen positions and ink rows that the fields are
    // measured against.
    const GlyphMap smooth = render(font, outline(20.0, 1), cps);
    for (int32_t spread : {2, 5}) {
        SCOPED_TRACE(spread);
        RenderParams p = outline(20.0);
        p.mode = RenderMode::Sdf;
        p.sdfSpread = spread;
        const GlyphMap field = render(font, p, cps);
        for (uint32_t cp : cps) {
            SCOPED_TRACE(cp);
            const Glyph& f = field.at(cp);
            const Glyph& c = smooth.at(cp);
            // The integer advance counts from the image's left edge. When the box grows to the
            // left by the spread, xoffset falls and xadvance rises by the same amount: 2 and 12
            // become 0 and 14 with a spread of 2, and the next pen position stays put.
            EXPECT_EQ(f.xoffset + f.xadvance, c.xoffset + c.xadvance);
            EXPECT_EQ(f.exactAdvance, c.exactAdvance);
            // A space has no outline to measure a distance from, so it keeps the single blank
            // pixel and gets no margin.
            if (cp == ' ') {
                EXPECT_EQ(f.image.pixels, std::vector<uint8_t>(1, 0));
                continue;
            }
            EXPECT_EQ(f.xoffset, c.xoffset - spread);
            EXPECT_EQ(f.exactXOffset, c.exactXOffset - spread);
            // Inside the outline above 128, on the box's rim far outside it.
            const GlyphImage& img = f.image;
            for (int32_t x = 0; x < img.width; ++x) {
                // Only the top and bottom rows are checked. Each lies about a spread away from the
                // ink, so its values belong to the outside.
                EXPECT_LT(img.pixels[x], 128);
                EXPECT_LT(img.pixels[static_cast<size_t>(img.height - 1) * img.width + x], 128);
            }
            // Rows with a value of 128 or more lie inside the outline, so the first and last of
            // them recover the glyph's height from the field.
            int32_t inkTop = img.height, inkBottom = -1;
            for (int32_t y = 0; y < img.height; ++y) {
                for (int32_t x = 0; x < img.width; ++x) {
                    if (img.pixels[static_cast<size_t>(y) * img.width + x] >= 128) {
                        inkTop = std::min(inkTop, y);
                        inkBottom = y;
                    }
                }
            }
            // The field's inside spans the coverage image's rows, give or take the edge pixel.
            EXPECT_NEAR(inkBottom - inkTop + 1, c.image.height, 1);
            // The field's yoffset includes its margin, so the row of the first inside pixel is
            // added before the two tops are compared.
            EXPECT_NEAR(f.yoffset + inkTop, c.yoffset, 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Determinism and threads.

TEST(RenderGlyphs, RepeatableAndIdenticalOnEightThreads) {
    const auto font = freeFont(GLYPHMINT_FREE_CJK);
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c < 0x7F; ++c) cps.push_back(c);
    const std::vector<uint32_t> hanzi = gb2312Hanzi();
    // Guards the sampling below: with a short list the test would still pass but cover few glyphs.
    ASSERT_GE(hanzi.size(), 6000u);
    // Every 40th of 6763 gives 170 characters, which with the 95 of ASCII keeps the pass short and
    // still varied.
    for (size_t i = 0; i < hanzi.size(); i += 40) cps.push_back(hanzi[i]);
    RenderParams p = outline(15.0, 4);
    p.boldRadius = 0.15;
    const GlyphMap first = render(font, p, cps);
    ASSERT_GT(first.size(), 200u);
    // A second serial pass comes first, so that a difference between threads is not mistaken for
    // one between runs.
    expectSameMaps(render(font, p, cps), first);

    // Sized before any thread starts, so each thread writes its own element and the vector never
    // moves.
    std::vector<GlyphMap> results(8);
    // char and not bool: std::vector<bool> packs its elements into shared words, and threads
    // writing neighbouring ones would race.
    std::vector<char> ok(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { ok[t] = renderGlyphs(font, p, cps, results[t]); });
    // All threads must have ended before their results are read.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(ok[t]);
        expectSameMaps(results[t], first);
    }
}

TEST(RenderGlyphsOn, SameGlyphsAsOneThreadWhateverWorkerRendersThem) {
    // Passes interleaved on a pool whose workers keep their faces: sizes,
    // weights and render modes switch on the same faces from chunk to chunk,
    // and the CJK face is asked for more sizes than a worker keeps on a face;
    // then on workers that close their faces and open them again.
    const auto cjk = freeFont(GLYPHMINT_FREE_CJK);
    const auto variable = freeFont(GLYPHMINT_FREE_VARIABLE);
    const auto strikes = fixtureFont("fixture-strike.ttf");
    const auto huge = fixtureFont("fixture-huge-glyph.ttf");
    const auto wide = fixtureFont("fixture-strike-wide.ttf");
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c < 0x7F; ++c) cps.push_back(c);
    const std::vector<uint32_t> hanzi = gb2312Hanzi();
    // Every 23rd character gives 295, which with ASCII makes a list long enough to be cut into
    // chunks for several workers.
    for (size_t i = 0; i < hanzi.size(); i += 23) cps.push_back(hanzi[i]);
    RenderParams bold = outline(15.0, 8);
    bold.boldRadius = 0.1;
    RenderParams w800 = outline(15.5, 4), w900 = outline(10.0, 4);
    w800.weight = 800;
    w900.weight = 900;
    RenderParams mono = outline(13.0);
    mono.mode = RenderMode::Mono;
    struct Case {
        const char* name;
        const std::vector<uint8_t>* font;
        RenderParams params;
    };
    // The fonts are shared by pointer, so cases over the same vector also share its address, by
    // which workers know a face. The two cases with one glyph too large have to stay last, because
    // the checks below count from the end.
    const std::vector<Case> cases = {
        {"cjk 15 px 8x bold", &cjk, bold},       {"cjk 30 px 8x bold", &cjk, outline(30.0, 8)},
        {"cjk 15 px 4x", &cjk, outline(15.0, 4)}, {"cjk 11 px 2x", &cjk, outline(11.0, 2)},
        {"cjk 17 px 3x", &cjk, outline(17.0, 3)}, {"variable 800", &variable, w800},
        {"variable 900", &variable, w900},        {"variable default", &variable, outline(15.5, 4)},
        {"cjk mono", &cjk, mono},                 {"strike", &strikes, strike(12.0, 2)},
        {"strike glyph too large", &wide, strike(12.0)},
        {"one glyph too large", &huge, outline(10.0, 4)},
    };
    std::vector<GlyphMap> expected(cases.size());
    std::vector<RenderStats> expectedStats(cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(renderGlyphs(*cases[i].font, cases[i].params, cps, expected[i], expectedStats[i]));
    EXPECT_EQ(expectedStats.back().oversize, 1u);
    // W is the glyph over the limit here, one row above the bound of 96.
    EXPECT_EQ(expectedStats[expectedStats.size() - 2].oversize, 1u);

    // Fewer workers than passes, so each worker has to switch between fonts, sizes and modes.
    TaskPool pool(3);
    // Workers that keep their faces, and workers that close all others
    // whenever they open one.
    for (const std::size_t faceBytes : {kWorkerFaceBytes, std::size_t{0}})
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(faceBytes);
        // New workers start without open faces in every round, so the second round repeats the
        // opening under another interleaving of the passes.
        RenderWorkers workers(pool.size(), faceBytes);
        // All passes at once from several threads, as the jobs of a run do.
        std::vector<GlyphMap> got(cases.size());
        std::vector<RenderStats> stats(cases.size());
        std::vector<char> ok(cases.size(), 0);
        std::vector<std::thread> jobs;
        for (size_t i = 0; i < cases.size(); ++i) {
            // The index is captured by value, since the loop variable moves on while the thread
            // runs. Everything else is captured by reference and has to live until the join.
            jobs.emplace_back([&, i] {
                ok[i] = renderGlyphsOn(pool, workers, *cases[i].font, cases[i].params, cps, got[i], stats[i]);
            });
        }
        // The joins come before the results are read and before the workers leave their scope at
        // the end of the round.
        for (auto& j : jobs) j.join();
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_TRUE(ok[i]);
            // The counts of skipped glyphs are gathered from several chunks, and their sum must
            // equal the serial count.
            EXPECT_EQ(stats[i].oversize, expectedStats[i].oversize);
            expectSameMaps(got[i], expected[i]);
        }
    }
}

// Faces are known by the address of their bytes: once closed, a face over
// bytes that now hold another typeface at the same address is opened anew.
TEST(RenderGlyphsOn, ClosedFacesAreOpenedAgainOverTheirBytes) {
    const auto first = fixtureFont("fixture-static.ttf");
    const auto second = freeFont(GLYPHMINT_FREE_VARIABLE);
    // As long as the longer font, so that neither copy makes the vector move. The test depends on
    // both fonts lying at one address.
    std::vector<uint8_t> bytes(std::max(first.size(), second.size()), 0);
    const std::vector<uint32_t> cps = {'A', 'H', 'g', 0x4E2D};
    const RenderParams params = outline(14.0, 4);
    GlyphMap expectFirst, expectSecond;
    // Clears the whole buffer first, or the end of a longer font would remain behind a shorter
    // one.
    auto padded = [&](const std::vector<uint8_t>& font) {
        std::fill(bytes.begin(), bytes.end(), 0);
        std::copy(font.begin(), font.end(), bytes.begin());
    };
    padded(first);
    // The references are rendered from the same padded bytes and length that the workers will see.
    ASSERT_TRUE(renderGlyphs(bytes, params, cps, expectFirst));
    padded(second);
    ASSERT_TRUE(renderGlyphs(bytes, params, cps, expectSecond));

    // With one worker, the second pass certainly meets the thread that opened the first face.
    TaskPool pool(1);
    RenderWorkers workers(pool.size());
    RenderStats stats;
    padded(first);
    GlyphMap got;
    ASSERT_TRUE(renderGlyphsOn(pool, workers, bytes, params, cps, got, stats));
    expectSameMaps(got, expectFirst);
    // This must come before the bytes are overwritten: an open face goes on reading the memory it
    // was opened on, and the address alone would not show that the font has changed.
    workers.closeFaces(bytes.data());
    padded(second);
    // A pass keeps entries it does not render, so glyphs of the first font could otherwise remain
    // where the second has none.
    got.clear();
    ASSERT_TRUE(renderGlyphsOn(pool, workers, bytes, params, cps, got, stats));
    expectSameMaps(got, expectSecond);
}

TEST(RenderGlyphsOn, AStoppedRunRendersNothing) {
    const auto font = fixtureFont("fixture-static.ttf");
    RunStop stop;
    // Stopped before the pool exists, so no chunk can start and the outcome does not depend on
    // timing.
    stop.stop();
    // The pool is given the address of `stop`, which is declared first and so outlives it.
    TaskPool pool(2, &stop);
    RenderWorkers workers(pool.size());
    RenderStats stats;
    GlyphMap got;
    const std::vector<uint32_t> cps = {'A', 'B', 'C'};
    // A stopped run is reported by an exception and not by false, which stands for a failed
    // set-up.
    EXPECT_THROW(renderGlyphsOn(pool, workers, font, outline(10.0, 2), cps, got, stats), RunStopped);
    EXPECT_TRUE(got.empty());
}

TEST(RenderGlyphsOn, KeepsTheMapContractOfRenderGlyphs) {
    const auto statics = fixtureFont("fixture-static.ttf");
    std::vector<uint8_t> garbage(2000, 0x5A);
    RenderParams weighted = outline(10.0, 4);
    weighted.weight = 700.0;
    TaskPool pool(2);
    RenderWorkers workers(pool.size());

    // Set-up failures, also with an empty list: false and the map untouched.
    struct Failure {
        const char* name;
        const std::vector<uint8_t>* font;
        RenderParams params;
        std::vector<uint32_t> cps;
    };
    // 512 code points, enough to spread over several chunks.
    std::vector<uint32_t> many;
    for (uint32_t c = 0x20; c < 0x220; ++c) many.push_back(c);
    // The empty list matters: a good font with nothing to render returns true, but bytes that are
    // no font must still be refused.
    const std::vector<Failure> failures = {
        {"not a font", &garbage, outline(10.0, 4), many},
        {"not a font, empty list", &garbage, outline(10.0, 4), {}},
        {"weight without variations", &statics, weighted, many},
        {"strike, not a font", &garbage, strike(12.0), {'H'}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        GlyphMap m;
        m['Q'].xoffset = 5;
        RenderStats stats;
        EXPECT_FALSE(renderGlyphsOn(pool, workers, *f.font, f.params, f.cps, m, stats));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m.at('Q').xoffset, 5);
    }

    // Entries rendered again are replaced whole, others kept; a code point
    // listed twice in chunks far apart ends as in the serial pass.
    std::vector<uint32_t> list = many;
    // 'H' is already among the first hundred entries, so it is rendered once near the start and
    // once at the very end.
    list.push_back('H');
    GlyphMap serial, pooled;
    // Both maps start alike. 'H' is rendered again and must lose its page, while 0x10FFFF is not
    // in the list and must keep its offset.
    for (GlyphMap* m : {&serial, &pooled}) {
        (*m)['H'].page = 3;
        (*m)[0x10FFFF].xoffset = 9;
    }
    ASSERT_TRUE(renderGlyphs(statics, outline(10.0, 2), list, serial));
    RenderStats stats;
    ASSERT_TRUE(renderGlyphsOn(pool, workers, statics, outline(10.0, 2), list, pooled, stats));
    expectSameMaps(pooled, serial);
    EXPECT_EQ(pooled.at('H').page, 0);
    EXPECT_EQ(pooled.at(0x10FFFF).xoffset, 9);
}

// ---------------------------------------------------------------------------
// Properties on the free fonts.

void expectInkInside(const GlyphMap& m, uint32_t space) {
    for (const auto& [cp, g] : m) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
        // Fatal, because the scan below reads width * height bytes.
        ASSERT_EQ(g.image.pixels.size(), static_cast<size_t>(g.image.width) * g.image.height);
        int32_t x0, y0, x1, y1;
        const bool ink = alphaBbox(g.image, x0, y0, x1, y1);
        if (cp == space) {
            EXPECT_FALSE(ink);
            EXPECT_EQ(g.image.width, 1);
            EXPECT_EQ(g.image.height, 1);
            continue;
        }
        if (!ink) {
            // Only a blank pixel may stand for a glyph without ink.
            EXPECT_EQ(g.image.width, 1);
            EXPECT_EQ(g.image.height, 1);
            continue;
        }
        // Cropped to the ink: every edge row and column has some.
        EXPECT_EQ(x0, 0);
        EXPECT_EQ(y0, 0);
        EXPECT_EQ(x1, g.image.width);
        EXPECT_EQ(y1, g.image.height);
        // Outline glyphs are cut at the ascender line, so none of these can start above row 0.
        EXPECT_GE(g.yoffset, 0);
        EXPECT_EQ(g.xoffset, g.exactXOffset);
        EXPECT_EQ(g.yoffset, g.exactYOffset);
        EXPECT_EQ(g.page, 0);
    }
}

// Rows [first, last) holding coverage of at least one half: the glyph without
// the faint rows that the filter's lobes add around it.
struct SolidRows {
    // With no solid row both stay -1, which makes last - first zero.
    int32_t first = -1, last = -1;
};

SolidRows solidRows(const GlyphImage& img) {
    SolidRows r;
    for (int32_t y = 0; y < img.height; ++y) {
        const uint8_t* row = img.pixels.data() + y * img.width;
        if (std::any_of(row, row + img.width, [](uint8_t v) { return v >= 128; })) {
            // `first` is set once, while `last` moves on with every solid row, so a gap inside a
            // glyph such as 'i' does not end the range.
            if (r.first < 0) r.first = y;
            r.last = y + 1;
        }
    }
    return r;
}

TEST(RenderFreeFonts, LatinAt15pxWith8x) {
    const auto font = freeFont(GLYPHMINT_FREE_LATIN);
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c < 0x7F; ++c) cps.push_back(c);
    const GlyphMap m = render(font, outline(15.0, 8), cps);
    EXPECT_EQ(m.size(), cps.size());
    expectInkInside(m, ' ');
    // DejaVu Sans: ascender 1901 and cap height 1493 of 2048 units; 'H' advances 1542.
    const double em = 15.0;
    const Glyph& h = m.at('H');
    // 1542 / 2048 * 15 is 11.29 px, and the tolerance of 1/32 is two steps of 1/64 px.
    EXPECT_NEAR(h.exactAdvance, 1542.0 / 2048 * em, 1.0 / 32);
    const SolidRows hs = solidRows(h.image);
    // The cap height is 1493 / 2048 * 15 = 10.94 px. Solid rows are counted because faint filter
    // rows would make the image taller than the letter.
    EXPECT_NEAR(hs.last - hs.first, 1493.0 / 2048 * em, 1.0);
    // Flat-bottomed glyphs sit on the baseline, about 14 px below the line top.
    const int32_t hBottom = h.yoffset + hs.last;
    EXPECT_NEAR(hBottom, 1901.0 / 2048 * em, 1.0);
    for (uint32_t cp : {'x', 'E', 'L', 'z', '1'}) {
        SCOPED_TRACE(cp);
        // Compared exactly and not within a tolerance: flat glyphs of one line must end on the
        // same row, or the text would look uneven.
        EXPECT_EQ(m.at(cp).yoffset + solidRows(m.at(cp).image).last, hBottom);
    }
    for (const auto& [cp, g] : m) {
        SCOPED_TRACE(cp);
        EXPECT_LE(g.yoffset + g.image.height, 23);  // the canvas: ascender plus half an em
        EXPECT_LE(g.image.width, 2 * em);
    }
    EXPECT_GT(m.at('W').image.width, m.at('i').image.width);
    // The space has no bearing to take off, so its integer advance is just the floor of the exact
    // one.
    EXPECT_EQ(m.at(' ').xadvance, static_cast<int32_t>(std::floor(m.at(' ').exactAdvance)));
}

TEST(RenderFreeFonts, VariableLatinWeights) {
    const auto font = freeFont(GLYPHMINT_FREE_VARIABLE);
    const std::vector<uint32_t> cps = {'H', 'O', 'W', 'a', 'e', 'n', '0', ' '};
    RenderParams p800 = outline(15.5, 4), p900 = outline(15.5, 4);
    p800.weight = 800;
    p900.weight = 900;
    const GlyphMap a = render(font, p800, cps);
    const GlyphMap b = render(font, p900, cps);
    ASSERT_EQ(a.size(), cps.size());
    ASSERT_EQ(b.size(), cps.size());
    expectInkInside(a, ' ');
    expectInkInside(b, ' ');
    // Summed over all glyphs, because rounding could hide the change in a single one; the space
    // adds nothing to either side.
    uint64_t inkA = 0, inkB = 0;
    for (uint32_t cp : cps) {
        inkA += inkSum(a.at(cp).image);
        inkB += inkSum(b.at(cp).image);
    }
    EXPECT_LT(inkA, inkB);
    // The static Latin face has no variations to set.
    GlyphMap m;
    // The same parameters succeed on the variable face above, so the weight is what makes this
    // pass fail, and the map stays empty.
    EXPECT_FALSE(renderGlyphs(freeFont(GLYPHMINT_FREE_LATIN), p800, cps, m));
    EXPECT_TRUE(m.empty());
}

TEST(RenderFreeFonts, CjkCoversGb2312) {
    const auto font = freeFont(GLYPHMINT_FREE_CJK);
    const std::vector<uint32_t> hanzi = gb2312Hanzi();
    // GB 2312 has 3755 characters in its first level and 3008 in its second, 6763 together.
    ASSERT_EQ(hanzi.size(), 6763u);
    RenderParams p = outline(12.0, 2);
    // 0.17 px at 2x is 0.34 of a canvas pixel, which canvasGeometry rounds to a dilation of 0.
    p.boldRadius = 0.17;
    const GlyphMap m = render(font, p, hanzi);
    // Equal sizes mean that every character is mapped and none was skipped as too large.
    EXPECT_EQ(m.size(), hanzi.size());
    // The list has no space, so 0 names a code point that does not occur in it.
    expectInkInside(m, 0);
    int32_t widest = 0, tallest = 0;
    for (const auto& [cp, g] : m) {
        widest = std::max(widest, g.image.width);
        tallest = std::max(tallest, g.image.height);
        // Every hanzi has ink and roughly one em of advance.
        EXPECT_GT(inkSum(g.image), 0u) << cp;
        EXPECT_NEAR(g.exactAdvance, 12.0, 1.0) << cp;
    }
    // An em is 12 px here, which leaves 3 px for strokes beyond it and for faint filter rows. The
    // lower bound on the width catches glyphs that come out shrunken or cut.
    EXPECT_LE(widest, 15);
    EXPECT_LE(tallest, 15);
    EXPECT_GE(widest, 10);
}

}  // namespace
}  // namespace glyphmint
