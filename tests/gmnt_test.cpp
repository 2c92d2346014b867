/*
 * Pins down the .gmnt binary format from both sides: some tests compare the bytes buildGmnt
 * produces with hand-written ones, others pass them through readGmnt and check the decoded fields.
 * Each test starts from the font of oneGlyphFont, changes what it needs and builds a file from
 * that. Trouble is reported differently in the two directions: the writer throws
 * std::invalid_argument, while the reader returns a Result carrying a diagnostic. The raw byte
 * comparisons matter because a mistake shared by writer and reader would cancel out in a round
 * trip.
 */
#include "output/gmnt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <limits>
#include <stdexcept>
#include <vector>

#include "output_fonts.h"

namespace glyphmint {
namespace {

using test::makeGlyph;
using test::makePage;
using Bytes = MappedBytes;

Bytes slice(const Bytes& b, size_t offset, size_t n) {
    // A range past the end gives an empty vector, so a file that came out too short fails the
    // comparison instead of being read out of bounds.
    if (offset + n > b.size()) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// The file read back through the format's reader; fails the test when it does not parse.
GmntFile readBack(const Bytes& bytes) {
    Result<GmntFile> file = readGmnt(bytes.data(), bytes.size(), "a.gmnt");
    EXPECT_TRUE(file.ok()) << textParam(file.diagnostic(), 1);
    // EXPECT_TRUE does not stop the test, so a failed parse hands back an empty GmntFile. Tests
    // that index the records therefore assert their count first.
    return file ? std::move(file).value() : GmntFile{};
}

// One glyph "A" at (1, 1), box 10 x 12, exact offsets -0.2 / 3 and advance 11.2, on a 256 x 128 page.
ComposedFont oneGlyphFont() {
    ComposedFont f;
    f.exactLineHeight = 20.0;
    f.exactBase = 16.0;
    f.pages.push_back(makePage(256, 128));
    // The integer offset 0 and advance 11 differ from the exact -0.2 and 11.2 set below, so a
    // writer that took the integers would be noticed.
    Glyph a = makeGlyph(0x41, 1, 1, 10, 12, 0, 3, 11);
    a.exactXOffset = -0.2;
    a.exactYOffset = 3.0;
    a.exactAdvance = 11.2;
    f.glyphs[0x41] = a;
    return f;
}

TEST(Gmnt, OneGlyphFontBytes) {
    // Numbers are stored low byte first and without padding. The header adds up to 8 + 4 + 8 + 7 *
    // 4 = 48 bytes and a glyph record to 8 * 4 = 32, which gives the 80 checked below.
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
    // An exact value counts as absent when it is not finite, so both infinities must fall back
    // just as NaN does.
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
        const GmntFile file = readBack(buildGmnt(1.0, 15.0f, f));
        ASSERT_EQ(file.glyphs.size(), 1u);
        EXPECT_EQ(file.glyphs[0].xoffset, -2.0f);
        EXPECT_EQ(file.glyphs[0].yoffset, 5.0f);
        EXPECT_EQ(file.glyphs[0].advance, 7.0f);  // xoffset + xadvance
    }
}

TEST(Gmnt, NegativeValuesAndSkippedGlyphs) {
    ComposedFont f = oneGlyphFont();
    // Skipped by the packer: still written with the place it had.
    Glyph skipped = makeGlyph(0x42, -3, -1, 400, 7, -5, -6, 2);
    skipped.page = -1;
    // Only the x offset gets a fractional value here. The advance expected below is still -5 + 2 =
    // -3, built on the integer offset; building on -4.75 would give -2.75.
    skipped.exactXOffset = -4.75;
    f.glyphs[0x42] = skipped;
    Glyph brace = makeGlyph('{', 20, 30, 6, 9, 1, 1, 0);
    // Zero is a real override and not a sign for "none": the record must say 0 x 0 although the
    // glyph's own box is 6 x 9.
    brace.widthOverride = 0;
    brace.heightOverride = 0;
    f.glyphs['{'] = brace;

    const Bytes bytes = buildGmnt(2.25, 15.0f, f);
    ASSERT_EQ(bytes.size(), 48u + 3 * 32u);
    // Skips the header, the record of 0x41 and the code point of the second record, which leaves
    // its x field.
    EXPECT_EQ(slice(bytes, 48 + 32 + 4, 4), (Bytes{0xfd, 0xff, 0xff, 0xff}));  // x = -3, two's complement
    const GmntFile file = readBack(bytes);
    ASSERT_EQ(file.glyphs.size(), 3u);
    // Records ascend by code point: 0x41, 0x42, 0x7B.
    const GmntGlyph& b = file.glyphs[1];
    EXPECT_EQ(b.codepoint, 0x42u);
    EXPECT_EQ(b.x, -3);
    EXPECT_EQ(b.y, -1);
    EXPECT_EQ(b.width, 400);
    EXPECT_EQ(b.height, 7);
    EXPECT_EQ(b.xoffset, -4.75f);
    EXPECT_EQ(b.yoffset, -6.0f);
    EXPECT_EQ(b.advance, -3.0f);
    const GmntGlyph& c = file.glyphs[2];
    EXPECT_EQ(c.codepoint, 0x7Bu);
    EXPECT_EQ(c.width, 0);  // box overrides
    EXPECT_EQ(c.height, 0);
}

TEST(Gmnt, KerningRecordsInStoredOrderIncludingZero) {
    ComposedFont f = oneGlyphFont();
    f.kernings = {{1, 2, -9}};  // not part of the file
    // The first pair has the higher code point, so sorting the records would show up, and the zero
    // amount shows whether such pairs are dropped.
    f.exactKernings = {{0x56, 0x41, -0.75}, {0x41, 0x56, 0.0}, {0x4E2D, 0x41, 1.0 / 3.0}};
    const Bytes bytes = buildGmnt(1.0, 15.0f, f);
    // Three records of 12 bytes bring the file to 116 bytes; writing the integer pair as well
    // would make it 128.
    ASSERT_EQ(bytes.size(), 48u + 32u + 3 * 12u);
    const size_t k = 80;
    EXPECT_EQ(slice(bytes, k, 12), (Bytes{0x56, 0, 0, 0, 0x41, 0, 0, 0, 0x00, 0x00, 0x40, 0xbf}));
    EXPECT_EQ(slice(bytes, k + 12, 12), (Bytes{0x41, 0, 0, 0, 0x56, 0, 0, 0, 0, 0, 0, 0}));
    const GmntFile file = readBack(bytes);
    ASSERT_EQ(file.kernings.size(), 3u);
    EXPECT_EQ(file.kernings[2].first, 0x4E2Du);
    EXPECT_EQ(file.kernings[2].second, 0x41u);
    EXPECT_EQ(file.kernings[2].amount, static_cast<float>(1.0 / 3.0));
}

TEST(Gmnt, FloatFieldsRoundToNearestFloat) {
    ComposedFont f = oneGlyphFont();
    f.exactLineHeight = 0.1;
    f.exactBase = -16.5;
    const Bytes bytes = buildGmnt(1.1, 12.25f, f);
    // The scale sits at byte 12, after the magic and the format number, and keeps all eight bytes
    // of the double. The line height at byte 24 is narrowed to four.
    EXPECT_EQ(slice(bytes, 12, 8), (Bytes{0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xf1, 0x3f}));  // 1.1
    EXPECT_EQ(slice(bytes, 24, 4), (Bytes{0xcd, 0xcc, 0xcc, 0x3d}));                          // 0.1f
    const GmntFile file = readBack(bytes);
    EXPECT_EQ(file.screenScale, 1.1);
    // Compared with 0.1f because the stored float, widened to double, is not equal to 0.1.
    EXPECT_EQ(file.lineHeight, 0.1f);
    EXPECT_EQ(file.base, -16.5f);
    EXPECT_EQ(file.nominalSize, 12.25f);
}

TEST(Gmnt, RequiresExactlyOnePage) {
    for (size_t pages : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(pages);
        ComposedFont f = oneGlyphFont();
        f.pages.assign(pages, makePage(4, 4));
        try {
            (void)buildGmnt(1.0, 15.0f, f);
            // Without this line a call that returns normally would let the test pass, as the only
            // other check is in the handler.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "gmnt requires exactly one atlas page");
        }
    }
}

TEST(Gmnt, ReaderReturnsEveryHeaderField) {
    const GmntFile file = readBack(buildGmnt(1.5, 1.5f, oneGlyphFont()));
    EXPECT_EQ(file.format, 1u);
    EXPECT_EQ(file.screenScale, 1.5);
    EXPECT_EQ(file.nominalSize, 1.5f);
    EXPECT_EQ(file.lineHeight, 20.0f);
    EXPECT_EQ(file.base, 16.0f);
    EXPECT_EQ(file.pageWidth, 256);
    EXPECT_EQ(file.pageHeight, 128);
    ASSERT_EQ(file.glyphs.size(), 1u);
    const GmntGlyph& a = file.glyphs[0];
    EXPECT_EQ(a.codepoint, 0x41u);
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 1);
    EXPECT_EQ(a.width, 10);
    EXPECT_EQ(a.height, 12);
    EXPECT_EQ(a.xoffset, -0.2f);
    EXPECT_EQ(a.yoffset, 3.0f);
    EXPECT_EQ(a.advance, 11.2f);
    EXPECT_TRUE(file.kernings.empty());
}

TEST(Gmnt, ReaderRefusesWhatIsNotAWholeFile) {
    const Bytes good = buildGmnt(1.5, 1.5f, oneGlyphFont());
    // Works on a copy, so the cases stay independent of each other. The index is not checked and
    // has to lie within the 80 bytes.
    auto changed = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // Each case spoils one thing in a good file. Sizes must match exactly, so a missing byte and a
    // surplus one are both refused. The expected size follows from the counts: 48 + 2 * 32 = 112
    // for two glyphs, 48 + 32 + 12 = 92 with one kerning pair.
    const Case cases[] = {
        {"empty", {}, "shorter than the 48-byte header"},
        {"header cut", slice(good, 0, 47), "shorter than the 48-byte header"},
        {"magic", changed(6, 'X'), "not a .gmnt file (magic differs)"},
        {"format 2", changed(8, 2), "format 2 is not 1"},
        {"last byte missing", slice(good, 0, good.size() - 1),
         "size 79 differs from the expected 80 (1 glyphs, 0 kernings)"},
        {"a byte after the last record", [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "size 81 differs from the expected 80 (1 glyphs, 0 kernings)"},
        {"glyph count too large", changed(40, 2), "size 80 differs from the expected 112 (2 glyphs, 0 kernings)"},
        {"a kerning record announced", changed(44, 1), "size 80 differs from the expected 92 (1 glyphs, 1 kernings)"},
        {"counts beyond 32-bit sizes", [&] {
             Bytes b = good;
             // Bytes 40 to 47 hold both counts. The true size is 48 + 4294967295 * (32 + 12) =
             // 188978561028; in 32-bit arithmetic it would wrap round to 4.
             for (size_t i = 40; i < 48; ++i) b[i] = 0xFF;
             return b;
         }(),
         "size 80 differs from the expected 188978561028 (4294967295 glyphs, 4294967295 kernings)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<GmntFile> file = readGmnt(c.bytes.data(), c.bytes.size(), "damaged.gmnt");
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.diagnostic().code, Code::GmntMalformed);
        EXPECT_EQ(textParam(file.diagnostic(), 0), "damaged.gmnt");
        EXPECT_EQ(textParam(file.diagnostic(), 1), c.error);
    }
}

}  // namespace
}  // namespace glyphmint
