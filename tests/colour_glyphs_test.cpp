// Colour glyphs: COLR layers and colour bitmap strikes drawn as straight-alpha
// RGBA images, on the baseline at the set's scale, and the sets that hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "atlas/atlas_packer.h"
#include "compose/composed_font.h"
#include "input/typeface_pack.h"
#include "raster/colour_glyph.h"
#include "raster/glyph_image.h"
#include "raster/glyph_renderer.h"
#include "test_support.h"

namespace glyphmint {
namespace {

constexpr uint32_t kFlag = 0x25A3;   // fixture-colr's colour glyph
constexpr uint32_t kBox = 0x25A0;    // the same outline as the flag's base glyph, no layers
constexpr uint32_t kGrin = 0x1F600;  // 😀 in Noto Color Emoji
constexpr uint32_t kJian = 0x8230;   // 舰

using Rgba = std::array<uint8_t, 4>;

std::vector<uint8_t> fontBytes(const std::string& path) {
    std::vector<uint8_t> bytes = test::readBytes(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

std::vector<uint8_t> colrFont() { return fontBytes(GLYPHMINT_FIXTURE_FONTS "/fixture-colr.ttf"); }

RenderParams smooth(double pixelSize, int32_t supersample, bool color = true) {
    RenderParams p;
    p.pixelSize = pixelSize;
    p.supersample = supersample;
    p.color = color;
    return p;
}

Rgba pixelAt(const GlyphImage& img, int32_t x, int32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                            static_cast<std::size_t>(x)) * 4;
    return {img.pixels[at], img.pixels[at + 1], img.pixels[at + 2], img.pixels[at + 3]};
}

uint8_t alphaAt(const GlyphImage& img, int32_t x, int32_t y) {
    const auto n = static_cast<std::size_t>(channelCount(img.channels));
    return img.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) + static_cast<std::size_t>(x)) * n +
                      n - 1];
}

// Line-top rows, y down, of the first and past the last row of `g` holding a
// pixel of alpha (or coverage) >= 128.
std::pair<int32_t, int32_t> solidRows(const Glyph& g) {
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < g.image.height; ++y) {
        for (int32_t x = 0; x < g.image.width; ++x) {
            if (alphaAt(g.image, x, y) < 128) continue;
            if (first < 0) first = y;
            last = y;
        }
    }
    return {g.yoffset + first, g.yoffset + last + 1};
}

void expectNear(const Rgba& got, const Rgba& want, int tolerance) {
    for (std::size_t c = 0; c < 4; ++c) EXPECT_LE(std::abs(got[c] - want[c]), tolerance) << "channel " << c;
}

// Premultiplied BGRA as FreeType gives it becomes straight RGBA: the order of
// the bytes swapped, each colour divided by its alpha.
TEST(ColourImages, FreeTypeBgraBecomesStraightRgba) {
    struct Case {
        const char* name;
        Rgba bgra;  // premultiplied, B G R A
        Rgba rgba;  // straight
    };
    const Case cases[] = {
        {"opaque red", {0, 0, 255, 255}, {255, 0, 0, 255}},
        {"opaque blue", {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"half clear amber", {0, 96, 128, 128}, {255, 191, 0, 128}},
        {"a quarter of grey", {16, 16, 16, 64}, {64, 64, 64, 64}},
        {"clear", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphImage img = premultipliedRgba(c.bgra.data(), 4, 1, 1);
        ASSERT_EQ(img.channels, Channels::Rgba);
        unpremultiply(img);
        EXPECT_EQ(pixelAt(img, 0, 0), c.rgba);
    }
}

// A coverage image in a colour set: the colour everywhere, alpha = coverage
// scaled by the colour's alpha.
TEST(ColourImages, CoverageBecomesAColourWithItsCoverageAsAlpha) {
    GlyphImage coverage;
    coverage.width = 3;
    coverage.height = 1;
    coverage.pixels.assign({0, 128, 255});
    const GlyphImage white = rgbaFromCoverage(coverage, {255, 255, 255, 255});
    ASSERT_EQ(white.channels, Channels::Rgba);
    EXPECT_EQ(pixelAt(white, 0, 0), (Rgba{255, 255, 255, 0}));
    EXPECT_EQ(pixelAt(white, 1, 0), (Rgba{255, 255, 255, 128}));
    EXPECT_EQ(pixelAt(white, 2, 0), (Rgba{255, 255, 255, 255}));
    const GlyphImage halfRed = rgbaFromCoverage(coverage, {255, 0, 0, 128});
    EXPECT_EQ(pixelAt(halfRed, 1, 0), (Rgba{255, 0, 0, 64}));
    EXPECT_EQ(pixelAt(halfRed, 2, 0), (Rgba{255, 0, 0, 128}));
}

// fixture-colr's flag: each layer's colour where that layer is on top, far
// enough from every edge that the resampler's lobes do not reach; its ink
// where the outline of the same box puts it, on the baseline.
TEST(ColrGlyphs, LayerColoursWhereTheLayersAreOnTheOutlinesBaseline) {
    const std::vector<uint8_t> font = colrFont();
    struct Sample {
        double x, y;  // font units, y up from the baseline
        Rgba rgba;
    };
    // The layers (make_fonts.py): red (100,0)-(350,500), blue (350,0)-(600,500),
    // green (100,200)-(600,300) over both, amber (100,500)-(600,700) at alpha 128.
    const Sample red{225, 100, {255, 0, 0, 255}};
    const Sample blue{475, 100, {0, 0, 255, 255}};
    const Sample green{225, 250, {0, 128, 0, 255}};
    const Sample amber{350, 600, {255, 192, 0, 128}};
    struct Case {
        const char* name;
        double pixelSize;
        int32_t supersample;
        std::vector<Sample> samples;
        int tolerance;
    };
    const Case cases[] = {
        // Every edge on a pixel boundary and no resampling: FreeType's layers exactly.
        {"20 px, no supersampling", 20, 1, {red, blue, green, amber}, 1},
        // Supersampled 4x and brought down by the resampler; the green band is too thin here.
        {"40 px, supersampled 4x", 40, 4, {red, blue, amber}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderParams params = smooth(c.pixelSize, c.supersample);
        GlyphMap glyphs;
        ASSERT_TRUE(renderGlyphs(font, params, {kBox, kFlag}, glyphs));
        const Glyph& flag = glyphs.at(kFlag);
        const Glyph& box = glyphs.at(kBox);
        ASSERT_EQ(flag.image.channels, Channels::Rgba);
        ASSERT_EQ(box.image.channels, Channels::Grey);
        SourceLineMetrics lines;
        ASSERT_TRUE(sourceLineMetrics(font, params, lines));
        const double em = c.pixelSize / 1000;
        for (const Sample& s : c.samples) {
            SCOPED_TRACE(std::to_string(s.x) + ", " + std::to_string(s.y));
            const auto x = static_cast<int32_t>(std::floor(s.x * em)) - flag.xoffset;
            const auto y = static_cast<int32_t>(std::floor(lines.baseline - s.y * em)) - flag.yoffset;
            ASSERT_GE(x, 0);
            ASSERT_GE(y, 0);
            ASSERT_LT(x, flag.image.width);
            ASSERT_LT(y, flag.image.height);
            expectNear(pixelAt(flag.image, x, y), s.rgba, c.tolerance);
        }
        // The layers cover the base outline's box: the opaque bottom layers end
        // where the box does, on the baseline; the same pen.
        EXPECT_EQ(solidRows(flag).second, solidRows(box).second);
        EXPECT_EQ(solidRows(flag).second, static_cast<int32_t>(std::lround(lines.baseline)));
        EXPECT_EQ(flag.xoffset, box.xoffset);
        EXPECT_EQ(flag.xadvance, box.xadvance);
        EXPECT_EQ(flag.exactAdvance, box.exactAdvance);
    }
}

// Colour off, or a mode that draws no colour, gives the grey form (the base
// glyph's outline); the grey glyphs of a colour face are those of the same
// outlines in a face without colour.
TEST(ColrGlyphs, GreyFormsAndGreyGlyphsAsWithoutColour) {
    const std::vector<uint8_t> colr = colrFont();
    const std::vector<uint8_t> plain = fontBytes(GLYPHMINT_FIXTURE_FONTS "/fixture-static.ttf");
    for (const int32_t supersample : {1, 4}) {
        SCOPED_TRACE(supersample);
        GlyphMap off, on, without;
        ASSERT_TRUE(renderGlyphs(colr, smooth(24, supersample, false), {kFlag, kBox}, off));
        ASSERT_TRUE(renderGlyphs(colr, smooth(24, supersample, true), {'H', 'A', kBox}, on));
        ASSERT_TRUE(renderGlyphs(plain, smooth(24, supersample, true), {'H', 'A', kBox}, without));
        EXPECT_EQ(off.at(kFlag).image.channels, Channels::Grey);
        EXPECT_EQ(off.at(kFlag).image.pixels, off.at(kBox).image.pixels);
        for (const uint32_t cp : {uint32_t{'H'}, uint32_t{'A'}, kBox}) {
            SCOPED_TRACE(cp);
            const Glyph& a = on.at(cp);
            const Glyph& b = without.at(cp);
            EXPECT_EQ(a.image.channels, Channels::Grey);
            EXPECT_EQ(a.image.pixels, b.image.pixels);
            EXPECT_EQ(std::tie(a.xoffset, a.yoffset, a.xadvance), std::tie(b.xoffset, b.yoffset, b.xadvance));
        }
    }
    // Colour is asked for in the modes that draw coverage images only.
    SourceSpec source;
    source.size = 24;
    for (const RenderMode mode : {RenderMode::Smooth, RenderMode::Mono, RenderMode::Pixel, RenderMode::Sdf}) {
        source.render = mode;
        source.sdfSpread = 4;
        EXPECT_EQ(deriveParams(source, 1.0).color, mode == RenderMode::Smooth || mode == RenderMode::Pixel)
            << renderModeName(mode);
        source.color = false;
        EXPECT_FALSE(deriveParams(source, 1.0).color) << renderModeName(mode);
        source.color = true;
    }
}

// Noto Color Emoji has one strike, 109 px per em (bitmaps 136 x 128 from the
// strike's ascender down to its descender). At 109 px the emoji is its strike
// bitmap as it is; scaled to two other sizes, its image holds its ink, its box
// and its place about the baseline scale with the size, the strike's lines
// with it, and it advances the scaled advance; its colours are the strike's.
TEST(ColourStrikes, EmojiScaledToTheSourceSizeOnTheBaseline) {
    const std::vector<uint8_t> emoji = fontBytes(GLYPHMINT_FREE_EMOJI);
    GlyphMap strikeSize;
    ASSERT_TRUE(renderGlyphs(emoji, smooth(109, 1), {kGrin}, strikeSize));
    SourceLineMetrics strikeLines;
    ASSERT_TRUE(sourceLineMetrics(emoji, smooth(109, 1), strikeLines));
    const Glyph& unscaled = strikeSize.at(kGrin);
    EXPECT_EQ(unscaled.exactAdvance, 136.0);
    // Above and below the baseline in strike pixels.
    const double above = strikeLines.baseline - unscaled.exactYOffset;
    const double below = unscaled.exactYOffset + unscaled.image.height - strikeLines.baseline;
    EXPECT_GT(above, 64);
    EXPECT_GT(below, 0);
    EXPECT_LE(below, strikeLines.descender);
    for (const double size : {32.0, 72.0}) {
        SCOPED_TRACE(size);
        for (const int32_t supersample : {1, 4}) {
            SCOPED_TRACE(supersample);
            const RenderParams params = smooth(size, supersample);
            GlyphMap glyphs;
            ASSERT_TRUE(renderGlyphs(emoji, params, {kGrin}, glyphs));
            const Glyph& g = glyphs.at(kGrin);
            ASSERT_EQ(g.image.channels, Channels::Rgba);
            SourceLineMetrics lines;
            ASSERT_TRUE(sourceLineMetrics(emoji, params, lines));
            // The strike's lines scaled: 109 px per em brought to `size`.
            EXPECT_NEAR(lines.ascender + lines.descender, size * 128 / 109, 0.01);
            // Cropped to its ink: every edge of the image holds some.
            const GlyphImage& img = g.image;
            bool top = false, bottom = false, left = false, right = false;
            for (int32_t x = 0; x < img.width; ++x) {
                top |= alphaAt(img, x, 0) != 0;
                bottom |= alphaAt(img, x, img.height - 1) != 0;
            }
            for (int32_t y = 0; y < img.height; ++y) {
                left |= alphaAt(img, 0, y) != 0;
                right |= alphaAt(img, img.width - 1, y) != 0;
            }
            EXPECT_TRUE(top && bottom && left && right);
            // The strike's place about the baseline, scaled, within the resampler's pixel.
            const double f = size / 109;
            EXPECT_NEAR(lines.baseline - g.exactYOffset, above * f, 1.0);
            EXPECT_NEAR(g.exactYOffset + img.height - lines.baseline, below * f, 1.0);
            EXPECT_NEAR(img.width, unscaled.image.width * f, 1.0);
            EXPECT_NEAR(g.exactAdvance, 136.0 * f, 1.0 / 64);
            EXPECT_EQ(g.xoffset + g.xadvance, static_cast<int32_t>(std::floor(g.exactAdvance)));
            // The middle of the face is its yellow, opaque.
            const Rgba middle = pixelAt(img, img.width / 2, img.height / 3);
            EXPECT_GT(middle[0], 200);
            EXPECT_GT(middle[1], 150);
            EXPECT_LT(middle[2], 100);
            EXPECT_EQ(middle[3], 255);
        }
    }
}

// Render pixel draws a colour strike at its own size in colour, enlarged by
// whole pixels: each pixel of the strike an s x s block of its straight colour.
TEST(ColourStrikes, PixelModeKeepsTheStrikesColoursInWholePixelBlocks) {
    const std::vector<uint8_t> emoji = fontBytes(GLYPHMINT_FREE_EMOJI);
    RenderParams params;
    params.pixelSize = 109;
    params.mode = RenderMode::Pixel;
    params.color = true;
    GlyphMap one, two, grey;
    ASSERT_TRUE(renderGlyphs(emoji, params, {kGrin}, one));
    params.strikeScale = 2;
    ASSERT_TRUE(renderGlyphs(emoji, params, {kGrin}, two));
    params.color = false;
    ASSERT_TRUE(renderGlyphs(emoji, params, {kGrin}, grey));
    const GlyphImage& a = one.at(kGrin).image;
    const GlyphImage& b = two.at(kGrin).image;
    ASSERT_EQ(a.channels, Channels::Rgba);
    ASSERT_EQ(b.channels, Channels::Rgba);
    EXPECT_EQ(grey.at(kGrin).image.channels, Channels::Grey);
    ASSERT_EQ(std::tie(b.width, b.height), std::make_tuple(2 * a.width, 2 * a.height));
    int differ = 0;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) differ += pixelAt(b, x, y) != pixelAt(a, x / 2, y / 2);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(two.at(kGrin).xadvance, 2 * one.at(kGrin).xadvance);
    const Rgba middle = pixelAt(a, a.width / 2, a.height / 3);
    EXPECT_GT(middle[0], 200);
    EXPECT_LT(middle[2], 100);
    EXPECT_EQ(middle[3], 255);
}

// A line of Latin, hanzi and emoji in one set of the standard formats: the
// pages are RGBA; the Latin and CJK glyphs are white with the coverage they
// have in the set without the emoji as alpha, at the same place; the emoji, a
// further source aligned by its typographic baseline, keeps the colours it was
// drawn in and sits on the line's baseline ("H" stands on it).
TEST(ColourSets, LatinHanziAndEmojiInOneSet) {
    TypefacePack pack;
    pack["latin.ttf"] = fontBytes(GLYPHMINT_FREE_LATIN);
    pack["cjk.ttf"] = fontBytes(GLYPHMINT_FREE_CJK);
    pack["emoji.ttf"] = fontBytes(GLYPHMINT_FREE_EMOJI);
    SourceSpec emoji;
    emoji.file = "emoji.ttf";
    emoji.size = 30;
    emoji.supersample = 4;
    OutputSpec spec;
    spec.name = "mixed";
    spec.size = 30;
    spec.smooth = spec.aa = 1;
    spec.gamePlacement = false;
    spec.latin.file = "latin.ttf";
    spec.latin.size = 28;
    spec.latin.supersample = 4;
    spec.latin.range = kLatinDefaultRange;
    spec.cjk.file = "cjk.ttf";
    spec.cjk.size = 30;
    spec.cjk.supersample = 4;
    spec.fallbacks = &emoji;
    spec.fallbackCount = 1;
    const std::vector<uint32_t> line = {'H', 'g', 'x', kJian, 0x4E2D, kGrin, 0x1F389};
    const PagePlan plan = severalPagesPlan(256, 256, 4);

    test::LogCapture log;
    ComposedFont colour, grey;
    ASSERT_TRUE(composeOutput(spec, 1.5, pack, line, plan, colour));
    OutputSpec plain = spec;
    plain.fallbackCount = 0;
    ASSERT_TRUE(composeOutput(plain, 1.5, pack, line, plan, grey));

    ASSERT_FALSE(colour.pages.empty());
    for (const AtlasPage& page : colour.pages) EXPECT_EQ(page.channels, Channels::Rgba);
    for (const AtlasPage& page : grey.pages) EXPECT_EQ(page.channels, Channels::Grey);
    for (const uint32_t cp : {uint32_t{'H'}, uint32_t{'g'}, uint32_t{'x'}, kJian, uint32_t{0x4E2D}}) {
        SCOPED_TRACE(cp);
        const Glyph& c = colour.glyphs.at(cp);
        const Glyph& g = grey.glyphs.at(cp);
        EXPECT_EQ(std::tie(c.xoffset, c.yoffset, c.xadvance), std::tie(g.xoffset, g.yoffset, g.xadvance));
        ASSERT_EQ(c.image.channels, Channels::Rgba);
        ASSERT_EQ(std::tie(c.image.width, c.image.height), std::tie(g.image.width, g.image.height));
        int wrong = 0;
        for (int32_t y = 0; y < g.image.height; ++y) {
            for (int32_t x = 0; x < g.image.width; ++x) {
                const uint8_t coverage = g.image.pixels[static_cast<std::size_t>(y * g.image.width + x)];
                const Rgba p = pixelAt(c.image, x, y);
                wrong += p[3] != coverage || (coverage != 0 && p != Rgba{255, 255, 255, coverage});
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // The emoji's rows as drawn alone, padded by the set's one empty pixel.
    GlyphMap alone;
    ASSERT_TRUE(renderGlyphs(*&pack.at("emoji.ttf").bytes(), deriveParams(emoji, 1.5), {kGrin}, alone));
    const Glyph& drawn = alone.at(kGrin);
    const Glyph& grin = colour.glyphs.at(kGrin);
    ASSERT_EQ(grin.image.width, drawn.image.width + 2);
    ASSERT_EQ(grin.image.height, drawn.image.height + 2);
    for (int32_t y = 0; y < drawn.image.height; ++y) {
        for (int32_t x = 0; x < drawn.image.width; ++x) {
            if (pixelAt(grin.image, x + 1, y + 1) == pixelAt(drawn.image, x, y)) continue;
            ADD_FAILURE() << "pixel " << x << ", " << y << " changed";
            y = drawn.image.height;
            break;
        }
    }
    // Its baseline is H's foot: its ink as far below that as below its own baseline alone.
    SourceLineMetrics lines;
    ASSERT_TRUE(sourceLineMetrics(pack.at("emoji.ttf").bytes(), deriveParams(emoji, 1.5), lines));
    const double foot = solidRows(colour.glyphs.at('H')).second;
    const double bottom = grin.exactYOffset + 1 + drawn.image.height;  // inside the padding
    EXPECT_NEAR(bottom - foot, drawn.exactYOffset + drawn.image.height - lines.baseline, 1.0);
    EXPECT_GT(bottom - foot, 2.0);  // an emoji reaches below the baseline
}

}  // namespace
}  // namespace glyphmint
