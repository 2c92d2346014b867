/*
 * Builds small glyph maps by hand and checks what the glyph adjustments make of them: lowercase
 * letters replaced by capitals, kerning pairs repeated for both cases, digits set in one cell
 * width, the lowest row of solid ink and the shift between Latin and CJK baselines. The remapping
 * and the digit layout change the map in place, so tests either copy glyphs before the call or
 * compare with worked numbers. Throughout, xoffset runs from the pen to the box and xadvance from
 * the box's left edge, so their sum is the pen advance.
 */
#include "compose/glyph_adjust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Sets the exact metrics to the same values as the integer ones, so a test that needs them to
// differ must overwrite them afterwards. Fields not set here, such as yoffset and page, keep the
// defaults of Glyph.
Glyph makeGlyph(uint32_t cp, int32_t xoffset, int32_t xadvance, int32_t width = 1, int32_t height = 1,
                uint8_t fill = 0) {
    Glyph g;
    g.codepoint = cp;
    g.xoffset = xoffset;
    g.xadvance = xadvance;
    g.exactXOffset = xoffset;
    // The exact advance counts from the pen, unlike xadvance: xoffset 2 with xadvance 9 gives 11.
    g.exactAdvance = xoffset + xadvance;
    g.exactYOffset = 0.0;
    g.image.width = width;
    g.image.height = height;
    g.image.pixels.assign(static_cast<size_t>(width) * height, fill);
    return g;
}

// A glyph whose every field differs from a default one, so that a copy can be told apart.
Glyph distinctGlyph(uint32_t cp, int32_t seed) {
    Glyph g = makeGlyph(cp, seed, seed + 7, 3, 2);
    g.yoffset = seed + 1;
    // Fractions replace the whole numbers from makeGlyph, so an exact field filled from its
    // integer neighbour would show up as a difference.
    g.exactAdvance = seed + 0.25;
    g.exactXOffset = seed + 0.5;
    g.exactYOffset = seed + 0.75;
    for (size_t i = 0; i < g.image.pixels.size(); ++i)
        g.image.pixels[i] = static_cast<uint8_t>(seed * 10 + i);
    g.page = seed % 3;
    g.x = seed * 2;
    g.y = seed * 3;
    // The parity of the seed decides which override is set, so seeds 1 and 2 differ in both: 4 and
    // -1 against -1 and 5.
    g.widthOverride = seed % 2 == 0 ? -1 : 4;
    g.heightOverride = seed % 2 == 0 ? 5 : -1;
    return g;
}

// The codepoint is left out because a remapped letter keeps its own while the rest comes from the
// capital.
void expectSameExceptCodepoint(const Glyph& got, const Glyph& want) {
    test::expectSameGlyph(got, want, test::kIgnoreCodepoint);
}

TEST(RemapLowercase, CopiesTheCapitalAndKeepsTheCodepoint) {
    GlyphMap glyphs;
    glyphs['A'] = distinctGlyph('A', 1);
    glyphs['a'] = distinctGlyph('a', 2);
    glyphs['1'] = distinctGlyph('1', 3);
    ASSERT_TRUE(remapLowercaseLatinGlyphs(glyphs));
    EXPECT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs['a'].codepoint, 97u);
    // Seeds 1 and 2 give different values in the compared fields, so a field that was not copied
    // fails here.
    expectSameExceptCodepoint(glyphs['a'], glyphs['A']);
    EXPECT_EQ(glyphs['A'].codepoint, 65u);
    EXPECT_EQ(glyphs['1'].xoffset, 3);
}

TEST(RemapLowercase, CopyOwnsItsPixels) {
    GlyphMap glyphs;
    glyphs['B'] = distinctGlyph('B', 1);
    glyphs['b'] = distinctGlyph('b', 2);
    ASSERT_TRUE(remapLowercaseLatinGlyphs(glyphs));
    // Seed 1 starts the pixels at 10. If both glyphs shared one buffer, the 99 written through the
    // capital would appear in 'b' as well.
    glyphs['B'].image.pixels[0] = 99;
    EXPECT_NE(glyphs['b'].image.pixels[0], 99);
}

// The capitals stop at 'P', so 'q' is the first letter without one. 'R' exists, which lets the
// test tell a walk that stops at 'q' from one that skips it and goes on.
TEST(RemapLowercase, MissingCapitalStopsAfterTheEarlierLetters) {
    GlyphMap glyphs;
    for (uint32_t cp = 'a'; cp <= 'q'; ++cp)
        glyphs[cp] = distinctGlyph(cp, static_cast<int32_t>(cp - 'a' + 10));
    for (uint32_t cp = 'A'; cp <= 'P'; ++cp)
        glyphs[cp] = distinctGlyph(cp, static_cast<int32_t>(cp - 'A' + 40));
    glyphs['r'] = distinctGlyph('r', 90);
    glyphs['R'] = distinctGlyph('R', 91);
    // Both copies must be taken before the call, which edits the map in place.
    const Glyph qBefore = glyphs['q'];
    const Glyph rBefore = glyphs['r'];

    EXPECT_FALSE(remapLowercaseLatinGlyphs(glyphs));
    // A failed call does not roll back: 'a' to 'p' already hold their capitals' data when it
    // returns false.
    for (uint32_t cp = 'a'; cp <= 'p'; ++cp) {
        SCOPED_TRACE(std::string(1, static_cast<char>(cp)));
        EXPECT_EQ(glyphs[cp].codepoint, cp);
        expectSameExceptCodepoint(glyphs[cp], glyphs[cp - 32]);
    }
    // 'q' failed and 'r' was never reached.
    expectSameExceptCodepoint(glyphs['q'], qBefore);
    // Since 'R' is in the map, an unchanged 'r' can only mean that the walk ended early.
    expectSameExceptCodepoint(glyphs['r'], rBefore);
}

// Failure needs a lowercase letter whose capital is absent. A capital without its lowercase letter
// is fine, and no 'z' is added for 'Z'.
TEST(RemapLowercase, EmptyAndCapitalsOnlyMapsSucceedUnchanged) {
    GlyphMap empty;
    EXPECT_TRUE(remapLowercaseLatinGlyphs(empty));
    EXPECT_TRUE(empty.empty());

    GlyphMap capitals;
    capitals['Z'] = distinctGlyph('Z', 4);
    EXPECT_TRUE(remapLowercaseLatinGlyphs(capitals));
    EXPECT_EQ(capitals.size(), 1u);
}

// A capital on either side stands for both of its cases, so A V yields four pairs and A with a
// full stop yields two. A pair that already names a lowercase letter yields none. The comparison
// includes order, with the capital form first. The characters right next to the two letter ranges
// guard the range limits.
TEST(KerningAliases, Combinations) {
    struct Case {
        const char* name;
        uint32_t first;
        uint32_t second;
        Pairs want;
    };
    const Case cases[] = {
        {"A V", 'A', 'V', {{'A', 'V'}, {'A', 'v'}, {'a', 'V'}, {'a', 'v'}}},
        {"A full stop", 'A', '.', {{'A', '.'}, {'a', '.'}}},
        {"full stop Z", '.', 'Z', {{'.', 'Z'}, {'.', 'z'}}},
        {"1 full stop", '1', '.', {{'1', '.'}}},
        {"a V", 'a', 'V', {}},
        {"V a", 'V', 'a', {}},
        {"a v", 'a', 'v', {}},
        {"z Z", 'z', 'Z', {}},
        {"@ [ around the capitals", '@', '[', {{'@', '['}}},
        {"backquote brace around the lowercase", '`', '{', {{'`', '{'}}},
        {"CJK", 0x4E2D, 'T', {{0x4E2D, 'T'}, {0x4E2D, 't'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uppercaseLatinKerningAliases(c.first, c.second), c.want);
    }
}

// The integer cell is the widest pen advance, 0 + 10 = 10, and the exact cell is found separately
// as 10.5. Digit '1' has 10 - 9 = 1 to spare and moves by half of it, 0.5, rounded to 0. Digit '3'
// has 3 to spare and moves by 1.5 rounded to 2, which gives xoffset 4 and xadvance 6.
TEST(TabularDigits, CentresInkInTheWidestCell) {
    GlyphMap glyphs;
    glyphs['1'] = makeGlyph('1', 1, 8);
    glyphs['2'] = makeGlyph('2', 0, 10);
    glyphs['3'] = makeGlyph('3', 2, 5);
    glyphs['A'] = makeGlyph('A', 1, 30);
    glyphs['1'].exactAdvance = 9.25;
    glyphs['2'].exactAdvance = 10.5;
    glyphs['3'].exactAdvance = std::nan("");
    glyphs['1'].exactXOffset = 1.0;
    glyphs['2'].exactXOffset = 0.0;
    glyphs['3'].exactXOffset = 2.0;
    makeDigitsTabular(glyphs);

    struct Case {
        uint32_t cp;
        int32_t xoffset;
        int32_t xadvance;
    };
    // pyRound(0.5) = 0 and pyRound(1.5) = 2: ties go to even.
    const Case cases[] = {{'1', 1, 9}, {'2', 0, 10}, {'3', 4, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.cp)));
        const Glyph& g = glyphs.at(c.cp);
        EXPECT_EQ(g.xoffset, c.xoffset);
        EXPECT_EQ(g.xadvance, c.xadvance);
        EXPECT_EQ(g.xoffset + g.xadvance, 10);
        EXPECT_EQ(g.exactAdvance, 10.5);
    }
    // The exact offset moves by half the spare width without rounding, here 0.625, even though the
    // integer offset of the same digit stays at 1.
    EXPECT_DOUBLE_EQ(glyphs['1'].exactXOffset, 1.0 + (10.5 - 9.25) * 0.5);
    EXPECT_DOUBLE_EQ(glyphs['2'].exactXOffset, 0.0);
    // A NaN advance stays out of the maximum but the digit still gets the cell.
    EXPECT_TRUE(std::isnan(glyphs['3'].exactXOffset));
    // With a pen advance of 31, 'A' would have set the cell if anything but digits were measured.
    EXPECT_EQ(glyphs['A'].xoffset, 1);
    EXPECT_EQ(glyphs['A'].xadvance, 30);
    EXPECT_EQ(glyphs.count('0'), 0u);
    EXPECT_EQ(glyphs.size(), 4u);
}

// In the first case the pen advances are 10 and 11, so the cell is 11 although the largest
// xadvance is 10. In the last case the pen advance is -3 + 2 = -1 and the cell is held at 0. The
// spare 1 halves to 0.5 and rounds to 0, so only xadvance grows, from 2 to 3.
TEST(TabularDigits, CellIsTheWidestPenAdvance) {
    struct Digit {
        uint32_t cp;
        int32_t xoffset;
        int32_t xadvance;
    };
    struct Case {
        const char* name;
        std::vector<Digit> in;
        int32_t cell;
        std::vector<Digit> want;
    };
    // The pen advance is xoffset + xadvance; the widest xadvance alone is not the cell.
    const Case cases[] = {
        {"widest pen advance at a positive xoffset",
         {{'0', 0, 10}, {'1', 2, 9}},
         11,
         {{'0', 0, 11}, {'1', 2, 9}}},
        {"same positive xoffset everywhere", {{'0', 2, 6}, {'5', 2, 8}}, 10, {{'0', 3, 7}, {'5', 2, 8}}},
        {"widest digit starts left of the pen",
         {{'0', -1, 10}, {'1', 0, 8}},
         9,
         {{'0', -1, 10}, {'1', 0, 9}}},
        {"a single digit keeps its place", {{'7', 3, 4}}, 7, {{'7', 3, 4}}},
        {"the cell never drops below 0", {{'4', -3, 2}}, 0, {{'4', -3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        for (const Digit& d : c.in) glyphs[d.cp] = makeGlyph(d.cp, d.xoffset, d.xadvance);
        // The expected exact offsets are worked out from the old metrics, which the call
        // overwrites.
        const GlyphMap before = glyphs;
        makeDigitsTabular(glyphs);
        ASSERT_EQ(glyphs.size(), c.want.size());
        for (const Digit& d : c.want) {
            SCOPED_TRACE(std::string(1, static_cast<char>(d.cp)));
            const Glyph& g = glyphs.at(d.cp);
            const Glyph& old = before.at(d.cp);
            EXPECT_EQ(g.xoffset, d.xoffset);
            EXPECT_EQ(g.xadvance, d.xadvance);
            EXPECT_EQ(g.xoffset + g.xadvance, c.cell);
            // makeGlyph's exact advance is its pen advance, so the exact cell is the same number.
            EXPECT_EQ(g.exactAdvance, c.cell);
            EXPECT_DOUBLE_EQ(g.exactXOffset, old.exactXOffset + (c.cell - old.exactAdvance) * 0.5);
        }
    }
}

// '/' and ':' are the direct neighbours of '0' and '9' in ASCII, so a digit range one too wide on
// either side would change them.
TEST(TabularDigits, MapWithoutDigitsIsUntouched) {
    GlyphMap glyphs;
    glyphs['/'] = makeGlyph('/', 1, 3);
    glyphs[':'] = makeGlyph(':', 2, 4);
    makeDigitsTabular(glyphs);
    EXPECT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs['/'].xoffset, 1);
    EXPECT_EQ(glyphs['/'].xadvance, 3);
    EXPECT_EQ(glyphs[':'].xoffset, 2);
    EXPECT_EQ(glyphs[':'].xadvance, 4);
    EXPECT_EQ(glyphs[':'].exactAdvance, 6.0);
}

// The result is the lower edge of the lowest row with coverage of at least 128: row + 1 + yoffset.
// Row 9 at yoffset 3 gives 13; with only 127 there, row 6 gives 10. Results can be negative, as 0
// + 1 - 2 = -1, so a glyph without solid ink is reported as nullopt and not as a number.
TEST(SolidBottom, Rows) {
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        int32_t yoffset;
        std::vector<std::pair<int32_t, uint8_t>> rowFill;  // (row, coverage of its last pixel)
        std::optional<int32_t> want;
    };
    const Case cases[] = {
        {"row 9 with yoffset 3", 4, 10, 3, {{9, 200}}, 13},
        {"lowest row only 127", 4, 10, 3, {{9, 127}, {6, 128}}, 10},
        {"everything below 128", 4, 10, 0, {{9, 127}, {0, 100}}, std::nullopt},
        {"top row only", 2, 5, -2, {{0, 255}}, -1},
        {"negative yoffset", 3, 3, -5, {{2, 128}}, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        Glyph g = makeGlyph('H', 0, 5, c.width, c.height);
        g.yoffset = c.yoffset;
        // Only the last pixel of a row is filled, so a scan that stops short of the right edge
        // misses it.
        for (const auto& [row, value] : c.rowFill)
            g.image.pixels[static_cast<size_t>(row) * c.width + c.width - 1] = value;
        glyphs['H'] = g;
        EXPECT_EQ(solidBottom(glyphs, 'H'), c.want);
    }
}

// The ink of a pixel of several channels: its alpha where it has one, the
// median of red, green and blue in a three-channel field.
TEST(SolidBottom, InkOfPixelsOfSeveralChannels) {
    // A want of 4 means that row 3 counted as solid, and 2 that only row 1 did. The median of 255,
    // 128 and 0 is 128, which is enough; with 127 in the middle it is not, despite the 255.
    struct Case {
        const char* name;
        Channels channels;
        std::vector<uint8_t> lowRow, highRow;  // the last pixel of rows 3 and 1
        std::optional<int32_t> want;
    };
    const Case cases[] = {
        {"field median 128 in row 3", Channels::Rgb, {255, 128, 0}, {255, 255, 255}, 4},
        {"field median below in row 3 (one channel alone inside)", Channels::Rgb, {255, 127, 0}, {0, 200, 255}, 2},
        {"alpha of RGBA decides", Channels::Rgba, {255, 255, 255, 100}, {0, 0, 0, 128}, 2},
        {"alpha of grey and alpha decides", Channels::GreyAlpha, {0, 200}, {255, 0}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Glyph g = makeGlyph('H', 0, 5, 2, 4);
        g.yoffset = 0;
        g.image.channels = c.channels;
        const auto k = static_cast<size_t>(channelCount(c.channels));
        // makeGlyph sized the buffer for one byte per pixel, so it is laid out again with k bytes
        // for each of the 2 x 4 pixels.
        g.image.pixels.assign(2 * 4 * k, 0);
        // Row 3, column 1 of a glyph two pixels wide is pixel 7, which starts at byte 28 with four
        // channels.
        std::copy(c.lowRow.begin(), c.lowRow.end(), g.image.pixels.begin() + static_cast<std::ptrdiff_t>((3 * 2 + 1) * k));
        std::copy(c.highRow.begin(), c.highRow.end(), g.image.pixels.begin() + static_cast<std::ptrdiff_t>((1 * 2 + 1) * k));
        GlyphMap glyphs;
        glyphs['H'] = g;
        EXPECT_EQ(solidBottom(glyphs, 'H'), c.want);
    }
}

TEST(SolidBottom, MissingOrEmptyGlyph) {
    GlyphMap glyphs;
    EXPECT_EQ(solidBottom(glyphs, 'H'), std::nullopt);
    Glyph empty;
    empty.codepoint = 'H';
    glyphs['H'] = empty;
    EXPECT_EQ(solidBottom(glyphs, 'H'), std::nullopt);
    // The image has three rows but no columns, so there is no pixel to read in any of them.
    glyphs['H'] = makeGlyph('H', 0, 1, 0, 3);
    EXPECT_EQ(solidBottom(glyphs, 'H'), std::nullopt);
    // Solid ink in another glyph must not answer for 'H'; only the requested codepoint is looked
    // at.
    glyphs['I'] = makeGlyph('I', 0, 1, 1, 1, 255);
    EXPECT_EQ(solidBottom(glyphs, 'H'), std::nullopt);
    EXPECT_EQ(solidBottom(glyphs, 'I'), 1);
}

// Each result is the CJK bottom less the Latin bottom less the offset. The worked example gives 22
// - 20 - 1 = 1 from the integer bottoms and 21.9 - 20.3 - 1 = 0.6 from the exact ones. An offset
// of 2.5 counts as 2 in the integer result, 14 - 10 - 2 = 2, while the exact result keeps the
// fraction, 1.5.
TEST(BaselineDeltas, Examples) {
    struct Case {
        const char* name;
        int32_t latin;
        int32_t cjk;
        double latinExact;
        double cjkExact;
        double offset;
        int32_t wantDelta;
        double wantExact;
    };
    const Case cases[] = {
        {"worked example", 20, 22, 20.3, 21.9, 1.0, 1, 0.6},
        {"no offset", 15, 15, 15.0, 15.0, 0.0, 0, 0.0},
        {"offset tie rounds to even", 10, 14, 10.0, 14.0, 2.5, 2, 1.5},
        {"offset 3.5 rounds to 4", 10, 14, 10.0, 14.0, 3.5, 0, 0.5},
        {"latin below cjk", 30, 22, 30.25, 22.0, 2.0, -10, -10.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [delta, exact] =
            calculateBaselineDeltas(c.latin, c.cjk, c.latinExact, c.cjkExact, c.offset);
        EXPECT_EQ(delta, c.wantDelta);
        EXPECT_NEAR(exact, c.wantExact, 1e-12);
        // This compares without tolerance, so regrouping the terms in calculateBaselineDeltas can
        // fail here through a different last bit, even where the check above still passes.
        EXPECT_EQ(exact, -c.offset - (c.latinExact - c.cjkExact));
    }
}

}  // namespace
}  // namespace glyphmint
