#include "output/gmnt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "output_fonts.h"

namespace glyphmint {
namespace {

using test::makeGlyph;
using test::makePage;
using Bytes = std::vector<uint8_t>;

Bytes slice(const Bytes& b, size_t offset, size_t n) {
    if (offset + n > b.size()) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

uint32_t u32At(const Bytes& b, size_t offset) {
    return static_cast<uint32_t>(b.at(offset)) | static_cast<uint32_t>(b.at(offset + 1)) << 8 |
           static_cast<uint32_t>(b.at(offset + 2)) << 16 | static_cast<uint32_t>(b.at(offset + 3)) << 24;
}

float f32At(const Bytes& b, size_t offset) {
    const uint32_t bits = u32At(b, offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One glyph "A" at (1, 1), box 10 x 12, exact offsets -0.2 / 3 and advance 11.2, on a 256 x 128 page.
ComposedFont oneGlyphFont() {
    ComposedFont f;
    f.exactLineHeight = 20.0;
    f.exactBase = 16.0;
    f.pages.push_back(makePage(256, 128));
    Glyph a = makeGlyph(0x41, 1, 1, 10, 12, 0, 3, 11);
    a.exactXOffset = -0.2;
    a.exactYOffset = 3.0;
    a.exactAdvance = 11.2;
    f.glyphs[0x41] = a;
    return f;
}

TEST(Gmnt, OneGlyphFontBytes) {
    const Bytes expected = {
        // header
        'O', 'L', 'G', 'L', 'Y', 'P', 'H', 0x00,         // magic
        0x01, 0x00, 0x00, 0x00,                          // always 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f,  // screenScale 1.5 (float64)
        0x00, 0x00, 0xc0, 0x3f,                          // nominalSize 1.5
        0x00, 0x00, 0xa0, 0x41,                          // exactLineHeight 20
        0x00, 0x00, 0x80, 0x41,                          // exactBase 16
        0x00, 0x01, 0x00, 0x00,                          // page width 256
        0x80, 0x00, 0x00, 0x00,                          // page height 128
        0x01, 0x00, 0x00, 0x00,                          // G
        0x00, 0x00, 0x00, 0x00,                          // K
        // glyph record
        0x41, 0x00, 0x00, 0x00,  // code point
        0x01, 0x00, 0x00, 0x00,  // x
        0x01, 0x00, 0x00, 0x00,  // y
        0x0a, 0x00, 0x00, 0x00,  // box width
        0x0c, 0x00, 0x00, 0x00,  // box height
        0xcd, 0xcc, 0x4c, 0xbe,  // -0.2f
        0x00, 0x00, 0x40, 0x40,  // 3.0f
        0x33, 0x33, 0x33, 0x41,  // 11.2f
    };
    const Bytes bytes = buildGmnt(1.5, 1.5f, oneGlyphFont());
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(bytes, expected);
}

TEST(Gmnt, IntegerFallbacksForAbsentExactValues) {
    struct Case {
        const char* name;
        double exact;
    };
    const Case cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"+infinity", std::numeric_limits<double>::infinity()},
        {"-infinity", -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = oneGlyphFont();
        Glyph& g = f.glyphs[0x41];
        g.xoffset = -2;
        g.yoffset = 5;
        g.xadvance = 9;
        g.exactXOffset = c.exact;
        g.exactYOffset = c.exact;
        g.exactAdvance = c.exact;
        const Bytes bytes = buildGmnt(1.0, 15.0f, f);
        ASSERT_EQ(bytes.size(), 80u);
        EXPECT_EQ(f32At(bytes, 48 + 20), -2.0f);
        EXPECT_EQ(f32At(bytes, 48 + 24), 5.0f);
        EXPECT_EQ(f32At(bytes, 48 + 28), 7.0f);  // xoffset + xadvance
    }
}

TEST(Gmnt, NegativeValuesAndSkippedGlyphs) {
    ComposedFont f = oneGlyphFont();
    // Skipped by the packer: still written with the place it had.
    Glyph skipped = makeGlyph(0x42, -3, -1, 400, 7, -5, -6, 2);
    skipped.page = -1;
    skipped.exactXOffset = -4.75;
    f.glyphs[0x42] = skipped;
    Glyph brace = makeGlyph('{', 20, 30, 6, 9, 1, 1, 0);
    brace.widthOverride = 0;
    brace.heightOverride = 0;
    f.glyphs['{'] = brace;

    const Bytes bytes = buildGmnt(2.25, 15.0f, f);
    ASSERT_EQ(bytes.size(), 48u + 3 * 32u);
    EXPECT_EQ(u32At(bytes, 40), 3u);
    // Records ascend by code point: 0x41, 0x42, 0x7B.
    const size_t b = 48 + 32;
    EXPECT_EQ(u32At(bytes, b + 0), 0x42u);
    EXPECT_EQ(slice(bytes, b + 4, 4), (Bytes{0xfd, 0xff, 0xff, 0xff}));  // x = -3
    EXPECT_EQ(slice(bytes, b + 8, 4), (Bytes{0xff, 0xff, 0xff, 0xff}));  // y = -1
    EXPECT_EQ(u32At(bytes, b + 12), 400u);
    EXPECT_EQ(u32At(bytes, b + 16), 7u);
    EXPECT_EQ(f32At(bytes, b + 20), -4.75f);
    EXPECT_EQ(f32At(bytes, b + 24), -6.0f);
    EXPECT_EQ(f32At(bytes, b + 28), -3.0f);
    const size_t c = 48 + 64;
    EXPECT_EQ(u32At(bytes, c + 0), 0x7Bu);
    EXPECT_EQ(u32At(bytes, c + 12), 0u);  // box overrides
    EXPECT_EQ(u32At(bytes, c + 16), 0u);
}

TEST(Gmnt, KerningRecordsInStoredOrderIncludingZero) {
    ComposedFont f = oneGlyphFont();
    f.kernings = {{1, 2, -9}};  // not part of the file
    f.exactKernings = {{0x56, 0x41, -0.75}, {0x41, 0x56, 0.0}, {0x4E2D, 0x41, 1.0 / 3.0}};
    const Bytes bytes = buildGmnt(1.0, 15.0f, f);
    ASSERT_EQ(bytes.size(), 48u + 32u + 3 * 12u);
    EXPECT_EQ(u32At(bytes, 44), 3u);
    const size_t k = 80;
    EXPECT_EQ(slice(bytes, k, 12), (Bytes{0x56, 0, 0, 0, 0x41, 0, 0, 0, 0x00, 0x00, 0x40, 0xbf}));
    EXPECT_EQ(slice(bytes, k + 12, 12), (Bytes{0x41, 0, 0, 0, 0x56, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(u32At(bytes, k + 24), 0x4E2Du);
    EXPECT_EQ(f32At(bytes, k + 32), static_cast<float>(1.0 / 3.0));
}

TEST(Gmnt, FloatFieldsRoundToNearestFloat) {
    ComposedFont f = oneGlyphFont();
    f.exactLineHeight = 0.1;
    f.exactBase = -16.5;
    const Bytes bytes = buildGmnt(1.1, 12.25f, f);
    EXPECT_EQ(slice(bytes, 12, 8), (Bytes{0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xf1, 0x3f}));  // 1.1
    EXPECT_EQ(slice(bytes, 24, 4), (Bytes{0xcd, 0xcc, 0xcc, 0x3d}));                          // 0.1f
    EXPECT_EQ(f32At(bytes, 28), -16.5f);
    EXPECT_EQ(f32At(bytes, 20), 12.25f);
}

TEST(Gmnt, RequiresExactlyOnePage) {
    for (size_t pages : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(pages);
        ComposedFont f = oneGlyphFont();
        f.pages.assign(pages, makePage(4, 4));
        try {
            (void)buildGmnt(1.0, 15.0f, f);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "gmnt requires exactly one atlas page");
        }
    }
}

}  // namespace
}  // namespace glyphmint
