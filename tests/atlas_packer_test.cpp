/*
 * Checks how pack lays glyph boxes out in rows on atlas pages, tallest box first and equal heights
 * by codepoint. The tests build a GlyphMap with add, hand it to pack with a page plan and a
 * padding, then read back the places written into the glyphs and the bytes of the returned pages.
 * Expected numbers follow from the cell, which is the box plus the padding on both sides, while x
 * and y name the box inside it. Two kinds of plan are covered: gamePagePlan, with a chosen or
 * given width and heights rounded page by page, and severalPagesPlan, with one size for all pages.
 * The last tests compare pages painted on reading, and pages of four layers, with plainly copied
 * ones.
 */
#include "atlas/atlas_packer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

// A glyph whose pixels are a recognisable non-zero pattern.
Glyph makeGlyph(uint32_t cp, int32_t width, int32_t height) {
    // One byte is stored per pixel, so a test that wants more channels has to set both the
    // channels and a pixel buffer of matching size itself.
    Glyph g;
    g.codepoint = cp;
    g.image.width = width;
    g.image.height = height;
    g.image.pixels.resize(static_cast<size_t>(width) * height);
    // The remainder is 0 to 254 and the added 1 makes it 1 to 255, so a zero byte on a page can
    // only be padding or unused space. The ink counts below rely on this.
    for (size_t i = 0; i < g.image.pixels.size(); ++i)
        g.image.pixels[i] = static_cast<uint8_t>(1 + (cp * 7 + i) % 255);
    return g;
}

// A glyph already stored under the codepoint is replaced whole, so overrides and preset places
// must be set after this call.
void add(GlyphMap& glyphs, uint32_t cp, int32_t width, int32_t height) {
    glyphs[cp] = makeGlyph(cp, width, height);
}

// Clearing the lowest set bit of a power of two leaves nothing: 8 & 7 is 0, while 12 & 11 is 8.
// Zero would pass that test too, hence the check for a positive value.
bool isPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A negative override means there is none. An override larger than the image reserves room but
// adds no pixels, so the smaller of the two is what gets copied: 3 over a 5 wide image gives 3, 7
// gives 5.
int32_t copiedWidth(const Glyph& g) {
    return g.widthOverride >= 0 ? std::min(g.widthOverride, g.image.width) : g.image.width;
}
int32_t copiedHeight(const Glyph& g) {
    return g.heightOverride >= 0 ? std::min(g.heightOverride, g.image.height) : g.image.height;
}

// Holds for pages of one byte a pixel whose pixels were copied; a page painted later has an empty
// buffer and must be read with pageRows.
uint8_t pagePixel(const AtlasPage& page, int32_t x, int32_t y) {
    return page.pixels[static_cast<size_t>(y) * page.width + x];
}

// Every placed glyph's copied pixels appear at its place on its page.
void expectPixelsCopied(const GlyphMap& glyphs, const std::vector<AtlasPage>& pages) {
    // Each glyph in the map must have been placed, since its page is used as an index; the tests
    // with misfits therefore do not call this. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    for (const auto& [cp, g] : glyphs) {
        ASSERT_LT(g.page, static_cast<int32_t>(pages.size()));
        const AtlasPage& page = pages[g.page];
        for (int32_t r = 0; r < copiedHeight(g); ++r) {
            for (int32_t c = 0; c < copiedWidth(g); ++c) {
                ASSERT_EQ(pagePixel(page, g.x + c, g.y + r),
                          g.image.pixels[static_cast<size_t>(r) * g.image.width + c])
                    << "U+" << std::hex << cp << " at " << std::dec << c << "," << r;
            }
        }
    }
}

// The misfits as "too wide" lines, to compare with tooWideLine.
std::vector<std::string> misfitLines(const std::vector<PackMisfit>& misfits) {
    std::vector<std::string> lines;
    for (const PackMisfit& m : misfits) {
        // A misfit that is only too high has no line of this wording, so it fails the test here
        // instead of passing as a width problem.
        EXPECT_TRUE(m.tooWide);
        char buf[96];
        std::snprintf(buf, sizeof buf, "[warning] glyph U+%04X width %d too wide for atlas, skipped", m.codepoint,
                      m.boxWidth);
        lines.push_back(buf);
    }
    return lines;
}

// The wording must stay the same as in misfitLines, because the two results are compared as whole
// strings.
std::string tooWideLine(uint32_t cp, int32_t width) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "[warning] glyph U+%04X width %d too wide for atlas, skipped", cp, width);
    return buf;
}

// As many pages as the glyphs need.
constexpr int32_t kAnyPages = 1 << 20;

// With padding 1 the 10 x 12 box becomes a 12 x 14 cell, which puts the glyph at 1,1 and rounds
// the page height from 14 up to 16.
TEST(AtlasPacker, SingleGlyph) {
    GlyphMap glyphs;
    add(glyphs, 'A', 10, 12);
    const auto pages = pack(glyphs, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 256);
    EXPECT_EQ(pages[0].height, 16);
    EXPECT_EQ(pages[0].pixels.size(), 256u * 16u);
    const Glyph& g = glyphs['A'];
    EXPECT_EQ(g.page, 0);
    EXPECT_EQ(g.x, 1);
    EXPECT_EQ(g.y, 1);
    expectPixelsCopied(glyphs, pages);
    // Padding and the rest of the page stay empty.
    size_t ink = 0;
    for (uint8_t a : pages[0].pixels) ink += a != 0;
    // The glyph has 10 * 12 = 120 pixels and none of them is zero, so a higher count would mean
    // stray bytes outside the box.
    EXPECT_EQ(ink, 120u);
}

// Callers can count on at least one page even without glyphs. No rows are used, and the height
// becomes 1, the smallest power of two, so the page still has 256 zero bytes.
TEST(AtlasPacker, EmptyMapGivesOneEmptyPage) {
    GlyphMap glyphs;
    const auto pages = pack(glyphs, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 256);
    EXPECT_EQ(pages[0].height, 1);
    EXPECT_EQ(pages[0].pixels, MappedBytes(256, 0));
}

// One page holds one kind of pixel: the channels of the images with pixels,
// over several pages too; images of two kinds are refused before anything is placed.
TEST(AtlasPacker, PagesTakeTheChannelsOfTheirImages) {
    struct Case {
        const char* name;
        std::vector<Channels> images;  // of glyphs 1, 2, ...; a 0 x 0 image is added of Rgba
        bool refused;
        Channels page;
    };
    const Case cases[] = {
        {"one channel", {Channels::Grey, Channels::Grey}, false, Channels::Grey},
        {"RGB", {Channels::Rgb, Channels::Rgb, Channels::Rgb}, false, Channels::Rgb},
        {"grey + alpha", {Channels::GreyAlpha}, false, Channels::GreyAlpha},
        {"an empty image does not count", {Channels::Grey}, false, Channels::Grey},
        {"grey beside RGBA", {Channels::Grey, Channels::Rgba}, true, Channels::Grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        uint32_t cp = 1;
        for (const Channels channels : c.images) {
            // The cell is 42 x 102. A second one fits neither beside it (84 > 64) nor below it
            // (204 > 128), so the number of images is also the number of pages.
            Glyph g = makeGlyph(cp, 40, 100);
            g.image.channels = channels;
            // All bytes of a glyph equal its codepoint, so a channel that was dropped or taken
            // from a neighbouring glyph shows up as a wrong value.
            g.image.pixels.assign(40u * 100u * static_cast<size_t>(channelCount(channels)), static_cast<uint8_t>(cp));
            glyphs[cp++] = g;
        }
        // This glyph has no pixels and a different kind of channels from most of the cases. If it
        // counted, the grey and RGB cases would be refused as mixed.
        Glyph empty = makeGlyph(cp, 0, 0);
        empty.image.channels = Channels::Rgba;
        glyphs[cp] = empty;
        // Pages of 64 x 128: one glyph a page.
        const PagePlan plan = severalPagesPlan(64, 128, 8);
        if (c.refused) {
            EXPECT_THROW(pack(glyphs, plan, 1), std::invalid_argument);
            continue;
        }
        const std::vector<AtlasPage> pages = pack(glyphs, plan, 1);
        ASSERT_EQ(pages.size(), c.images.size());
        const auto n = static_cast<size_t>(channelCount(c.page));
        for (const AtlasPage& page : pages) {
            EXPECT_EQ(page.channels, c.page);
            EXPECT_EQ(page.pixels.size(), 64u * 128u * n);
        }
        // Each glyph's last pixel, all its channels, at its place on its page.
        for (const auto& [code, g] : glyphs) {
            if (g.image.width == 0) continue;
            const AtlasPage& page = pages[static_cast<size_t>(g.page)];
            // The last pixel of the 40 x 100 image is at column 39, row 99. The offset is counted
            // in pixels of a 64 wide page first and then multiplied by the bytes per pixel.
            const size_t at = ((static_cast<size_t>(g.y) + 99) * 64 + static_cast<size_t>(g.x) + 39) * n;
            for (size_t k = 0; k < n; ++k) EXPECT_EQ(page.pixels[at + k], code) << code;
            // One pixel further on is the padding column right of the glyph, which catches a copy
            // that runs too long by even a single pixel.
            EXPECT_EQ(page.pixels[at + n], 0) << "the padding after glyph " << code;
        }
    }
}

TEST(AtlasPacker, EqualAreaPrefersTheWiderCandidate) {
    // A 300-row first row makes every width at least 512 rows high. At 256 the
    // 10-row cells go two a row (590 rows -> 1024), at 512 four a row (440 -> 512):
    // both 262144 pixels. From 1024 up the area only grows.
    GlyphMap glyphs;
    // With padding 1 this is a 20 x 300 cell, and the 59 short glyphs are 118 x 10 cells. At width
    // 256 the first row is filled exactly: 20 + 2 * 118 = 256.
    add(glyphs, 0x20, 18, 298);
    for (uint32_t cp = 0x100; cp < 0x100 + 59; ++cp) add(glyphs, cp, 116, 8);
    const auto pages = pack(glyphs, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 512);
    EXPECT_EQ(pages[0].height, 512);
    // Row 0: the tall glyph and four short ones; then four a row.
    EXPECT_EQ(glyphs[0x20].x, 1);
    EXPECT_EQ(glyphs[0x100].x, 21);
    EXPECT_EQ(glyphs[0x103].x, 21 + 3 * 118);
    EXPECT_EQ(glyphs[0x103].y, 1);
    EXPECT_EQ(glyphs[0x104].x, 1);
    EXPECT_EQ(glyphs[0x104].y, 301);
    // Four of the short glyphs sit beside the tall one, so index 58 is number 54 of the rest. 54 /
    // 4 gives row 13 below the first, at 301 + 130 = 431.
    EXPECT_EQ(glyphs[0x100 + 58].y, 301 + 13 * 10);
    expectPixelsCopied(glyphs, pages);
}

TEST(AtlasPacker, SmallestAreaWins) {
    // 40 cells of 100 x 100 need 2048, 1024, 512, 256 and 128 rows at the widths
    // 256 ... 4096: every area is 524288, so the widest candidate wins.
    GlyphMap glyphs;
    for (uint32_t cp = 1; cp <= 40; ++cp) add(glyphs, cp, 98, 98);
    auto pages = pack(glyphs, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 4096);
    EXPECT_EQ(pages[0].height, 128);

    // 21 cells: 256 -> 1100 rows (2048), 512 -> 500 (512), 1024 -> 300 (512),
    // 2048 -> 200 (256), 4096 -> 100 (128); 512 x 512 is the one smallest area.
    GlyphMap fewer;
    for (uint32_t cp = 1; cp <= 21; ++cp) add(fewer, cp, 98, 98);
    pages = pack(fewer, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    // 512 * 512 is 262144 pixels, half of the 524288 that each of the other four widths needs.
    // Here the area decides and the preference for wider pages does not come into play.
    EXPECT_EQ(pages[0].width, 512);
    EXPECT_EQ(pages[0].height, 512);
}

TEST(AtlasPacker, TooWideCellPicks4096WithoutTrialsAndIsSkipped) {
    test::LogCapture log;
    GlyphMap glyphs;
    add(glyphs, 'W', 4998, 4);  // cell 5000 x 6
    add(glyphs, 'a', 10, 12);
    add(glyphs, 'b', 10, 12);
    // These values are marks: a glyph that the game's plan skips must keep the place it had
    // before, unlike under severalPagesPlan, where its page becomes -1.
    glyphs['W'].page = 7;
    glyphs['W'].x = 8;
    glyphs['W'].y = 9;
    std::vector<PackMisfit> misfits;
    const auto pages = pack(glyphs, gamePagePlan(-1), 1, &misfits);
    ASSERT_EQ(pages.size(), 1u);
    // The two small cells alone would fit in a 256 x 16 page, so a width of 4096 shows that the
    // skipped glyph still decided the choice.
    EXPECT_EQ(pages[0].width, 4096);
    EXPECT_EQ(pages[0].height, 16);
    EXPECT_EQ(glyphs['W'].page, 7);
    EXPECT_EQ(glyphs['W'].x, 8);
    EXPECT_EQ(glyphs['W'].y, 9);
    EXPECT_EQ(glyphs['a'].x, 1);
    EXPECT_EQ(glyphs['b'].x, 13);
    EXPECT_EQ(glyphs['b'].y, 1);
    EXPECT_EQ(misfitLines(misfits), std::vector<std::string>{tooWideLine('W', 4998)});
    // The packer reports misfits only through the vector passed in; writing the warning is left to
    // the caller.
    EXPECT_TRUE(log.lines().empty());
}

TEST(AtlasPacker, TooWideForAnExplicitWidth) {
    test::LogCapture log;
    GlyphMap glyphs;
    add(glyphs, 0x4E2D, 30, 5);
    add(glyphs, 'i', 3, 5);
    // The override counts for the fit and not the 30 pixel image: 19 + 2 = 21 is one column more
    // than the page has. The reported width is 19 as well.
    glyphs[0x4E2D].widthOverride = 19;  // cell 21 > 20
    std::vector<PackMisfit> misfits;
    const auto pages = pack(glyphs, gamePagePlan(20), 1, &misfits);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 20);
    EXPECT_EQ(pages[0].height, 8);
    EXPECT_EQ(glyphs['i'].x, 1);
    EXPECT_EQ(glyphs['i'].y, 1);
    EXPECT_EQ(misfitLines(misfits), std::vector<std::string>{tooWideLine(0x4E2D, 19)});
    EXPECT_TRUE(log.lines().empty());
}

TEST(AtlasPacker, CellAsWideAsThePageFillsItsRow) {
    struct Case {
        const char* name;
        int32_t atlasWidth;
        int32_t boxWidth;
        int32_t wantWidth;
    };
    const Case cases[] = {{"width 100", 100, 98, 100}, {"width 256", 256, 254, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        add(glyphs, 'A', c.boxWidth, 10);
        add(glyphs, 'B', 5, 10);
        const auto pages = pack(glyphs, gamePagePlan(c.atlasWidth), 1);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].width, c.wantWidth);
        EXPECT_EQ(glyphs['A'].x, 1);
        EXPECT_EQ(glyphs['A'].y, 1);
        EXPECT_EQ(glyphs['B'].x, 1);
        // A's 100 or 256 wide cell leaves no column free, so B starts below its 12 rows, at 12 + 1
        // = 13. Two rows of 12 use 24 rows, which round up to 32.
        EXPECT_EQ(glyphs['B'].y, 13);
        EXPECT_EQ(pages[0].height, 32);
        expectPixelsCopied(glyphs, pages);
    }
}

TEST(AtlasPacker, CellEndingAtTheRowLimitStays) {
    // x + cw == W still fits on the row: two 50-wide cells share a 100-wide row.
    GlyphMap glyphs;
    add(glyphs, 'A', 48, 7998);  // cell 50 x 8000
    add(glyphs, 'B', 48, 190);   // cell 50 x 192
    add(glyphs, 'C', 48, 190);   // next row, bottom 8000 + 192 = 8192
    const auto pages = pack(glyphs, gamePagePlan(100), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].height, 8192);
    EXPECT_EQ(glyphs['B'].x, 51);
    EXPECT_EQ(glyphs['B'].y, 1);
    EXPECT_EQ(glyphs['C'].page, 0);
    EXPECT_EQ(glyphs['C'].x, 1);
    // After A and B the row is full at 100, so C starts at row 8000 plus the padding. Its cell
    // ends at 8192, the last height a page of the game's plan may have, and so it opens no new
    // page.
    EXPECT_EQ(glyphs['C'].y, 8001);
    expectPixelsCopied(glyphs, pages);
}

// B cannot stand beside A, as 50 + 100 exceeds 100, and a row below would end at 8000 + 193 =
// 8193. That is one row over the limit, so it moves to a new page and C follows it there.
TEST(AtlasPacker, CellPassingTheRowLimitOpensAPage) {
    GlyphMap glyphs;
    add(glyphs, 'A', 48, 7998);  // cell 50 x 8000
    add(glyphs, 'B', 98, 191);   // cell 100 x 193: bottom would be 8193
    add(glyphs, 'C', 48, 191);
    const auto pages = pack(glyphs, gamePagePlan(100), 1);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].width, 100);
    EXPECT_EQ(pages[1].width, 100);
    EXPECT_EQ(pages[0].height, 8192);  // 8000 rounded up
    // Pages of the game's plan share their width, but each height is rounded from the rows that
    // page uses: 2 * 193 = 386 gives 512 beside a first page of 8192.
    EXPECT_EQ(pages[1].height, 512);   // 386 rounded up
    EXPECT_EQ(glyphs['A'].page, 0);
    EXPECT_EQ(glyphs['B'].page, 1);
    EXPECT_EQ(glyphs['B'].x, 1);
    EXPECT_EQ(glyphs['B'].y, 1);
    EXPECT_EQ(glyphs['C'].page, 1);
    EXPECT_EQ(glyphs['C'].y, 194);
    expectPixelsCopied(glyphs, pages);
}

// A box of size zero is still placed and still takes a 2 x 2 cell of padding, so it gets a real
// page and position, and the preset page 5 is replaced.
TEST(AtlasPacker, ZeroSizeOverridesTakeAPaddingCell) {
    GlyphMap glyphs;
    add(glyphs, 'A', 10, 12);
    add(glyphs, '{', 5, 20);
    glyphs['{'].widthOverride = 0;
    glyphs['{'].heightOverride = 0;
    glyphs['{'].page = 5;
    const auto pages = pack(glyphs, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    // Sorted by box height, the brace (0) comes after A (12) despite its taller image.
    EXPECT_EQ(glyphs['{'].page, 0);
    // A's cell is 10 + 2 = 12 columns wide, so the next box begins at 12 + 1 = 13.
    EXPECT_EQ(glyphs['{'].x, 13);
    EXPECT_EQ(glyphs['{'].y, 1);
    EXPECT_EQ(pages[0].height, 16);
    size_t ink = 0;
    for (uint8_t a : pages[0].pixels) ink += a != 0;
    EXPECT_EQ(ink, 120u);  // only A's pixels
}

TEST(AtlasPacker, PartialOverridesCopyTheSmallerSize) {
    GlyphMap glyphs;
    add(glyphs, 'A', 5, 5);
    glyphs['A'].widthOverride = 3;   // copies 3 of 5 columns
    glyphs['A'].heightOverride = 7;  // box taller than the image: copies 5 rows
    add(glyphs, 'B', 2, 2);
    const auto pages = pack(glyphs, gamePagePlan(64), 1);
    ASSERT_EQ(pages.size(), 1u);
    // The box height of 7 makes the cell 7 + 2 = 9 rows, which round up to 16, even though only 5
    // rows of pixels are copied.
    EXPECT_EQ(pages[0].height, 16);  // cell 9 high
    EXPECT_EQ(glyphs['A'].x, 1);
    EXPECT_EQ(glyphs['B'].x, 6);  // A's cell is 3 + 2 wide
    expectPixelsCopied(glyphs, pages);
    const Glyph& a = glyphs['A'];
    // Column 3 is A's right padding and column 4 is B's left padding. A's image has ink in both of
    // those columns, so a copy that ignored the width override would be seen here.
    for (int32_t r = 0; r < 5; ++r) {
        EXPECT_EQ(pagePixel(pages[0], a.x + 3, a.y + r), 0) << r;
        EXPECT_EQ(pagePixel(pages[0], a.x + 4, a.y + r), 0) << r;
    }
}

// A given width is kept even when it is no power of two; only the height is rounded.
TEST(AtlasPacker, ExplicitWidthIsUsedUnchanged) {
    GlyphMap glyphs;
    for (uint32_t cp = 1; cp <= 200; ++cp) add(glyphs, cp, 8 + cp % 13, 6 + cp % 9);
    const auto pages = pack(glyphs, gamePagePlan(1000), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 1000);
    EXPECT_TRUE(isPow2(pages[0].height));
    EXPECT_EQ(pages[0].pixels.size(), 1000u * pages[0].height);
    expectPixelsCopied(glyphs, pages);
}

TEST(AtlasPacker, PageHeightRoundsUpToAPowerOfTwo) {
    struct Case {
        const char* name;
        int32_t boxHeight;
        int32_t want;
    };
    // The used rows are the box height plus 2. A height that is already a power of two stays, so
    // 510 + 2 gives 512, while one row more doubles the page to 1024.
    const Case cases[] = {
        {"used 300", 298, 512}, {"used 512", 510, 512}, {"used 513", 511, 1024}, {"used 2", 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        add(glyphs, 'A', 4, c.boxHeight);
        const auto pages = pack(glyphs, gamePagePlan(-1), 1);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].height, c.want);
        EXPECT_EQ(pages[0].pixels.size(), static_cast<size_t>(pages[0].width) * c.want);
    }
}

// The glyphs are added out of order on purpose. Each cell is 6 wide, so the positions 1, 7, 13, 19
// and 25 show the order directly; '!' has the lowest codepoint but comes last because it is the
// shortest.
TEST(AtlasPacker, TallestFirstThenCodepointOrder) {
    GlyphMap glyphs;
    add(glyphs, 'C', 4, 10);
    add(glyphs, 'A', 4, 10);
    add(glyphs, 'z', 4, 11);
    add(glyphs, 'B', 4, 10);
    add(glyphs, '!', 4, 3);
    const auto pages = pack(glyphs, gamePagePlan(-1), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(glyphs['z'].x, 1);
    EXPECT_EQ(glyphs['A'].x, 7);
    EXPECT_EQ(glyphs['B'].x, 13);
    EXPECT_EQ(glyphs['C'].x, 19);
    EXPECT_EQ(glyphs['!'].x, 25);
    for (uint32_t cp : {'z', 'A', 'B', 'C', '!'}) EXPECT_EQ(glyphs[cp].y, 1);
}

// By image height B (20) would come before A (4), by box height A (30) comes before B (2). Only
// the second order puts A at 1 and B at 1 + 6 = 7.
TEST(AtlasPacker, SortKeyIsTheOverriddenHeight) {
    GlyphMap glyphs;
    add(glyphs, 'A', 4, 4);
    add(glyphs, 'B', 4, 20);
    glyphs['A'].heightOverride = 30;
    glyphs['B'].heightOverride = 2;
    pack(glyphs, gamePagePlan(-1), 1);
    EXPECT_EQ(glyphs['A'].x, 1);
    EXPECT_EQ(glyphs['B'].x, 7);
}

TEST(AtlasPacker, OnlyPlacementFieldsChange) {
    GlyphMap glyphs;
    add(glyphs, 'A', 6, 7);
    Glyph& a = glyphs['A'];
    a.xoffset = 3;
    a.yoffset = -2;
    a.xadvance = 9;
    a.exactAdvance = 9.5;
    // The copy holds the state before packing, while a still refers to the glyph inside the map,
    // so the checks below compare old and new values.
    const Glyph before = a;
    pack(glyphs, gamePagePlan(-1), 1);
    EXPECT_EQ(a.xoffset, before.xoffset);
    EXPECT_EQ(a.yoffset, before.yoffset);
    EXPECT_EQ(a.xadvance, before.xadvance);
    EXPECT_EQ(a.exactAdvance, before.exactAdvance);
    EXPECT_EQ(a.image.pixels, before.image.pixels);
    // A glyph without overrides must stay so; writing the box size back would turn the image size
    // into an override.
    EXPECT_EQ(a.widthOverride, -1);
    EXPECT_EQ(a.heightOverride, -1);
}

// Seeded random glyph sets: boxes inside their pages, cells disjoint, padding
// and unused space empty, pixels where the glyph says, and a repeat run identical.
TEST(AtlasPacker, RandomSetInvariants) {
    // The seed also picks the settings: the padding runs through 1, 2, 0, and seeds 4, 8 and 12
    // use a given width of 300 while the others let the packer choose.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // The largest cell is 48 + 2 * 2 = 52 pixels a side and fits every page width used here,
        // so no glyph may be left out and each must get a page.
        std::uniform_int_distribution<int32_t> size(0, 48);
        std::uniform_int_distribution<int32_t> count(1, 1500);
        std::uniform_int_distribution<int32_t> choice(0, 9);
        const int32_t padding = static_cast<int32_t>(seed % 3);
        const int32_t atlasWidth = seed % 4 == 0 ? 300 : -1;

        GlyphMap glyphs;
        const int32_t n = count(rng);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t cp = 0x20 + static_cast<uint32_t>(i) * 3;
            // The two draws may be made in either order, and the standard distributions differ
            // between libraries, so the sets are not the same everywhere. The checks below hold
            // for whatever sizes come out.
            Glyph g = makeGlyph(cp, size(rng), size(rng));
            // About one glyph in ten gets an override in each direction, which may be smaller or
            // larger than its image, so both cut boxes and boxes with empty room occur.
            if (choice(rng) == 0) g.widthOverride = size(rng);
            if (choice(rng) == 0) g.heightOverride = size(rng);
            glyphs[cp] = g;
        }
        // The copy has to be made before the first pack, so that both runs start from the same
        // input and any difference comes from the packer.
        GlyphMap again = glyphs;
        const auto pages = pack(glyphs, gamePagePlan(atlasWidth), padding);
        const auto pagesAgain = pack(again, gamePagePlan(atlasWidth), padding);

        ASSERT_FALSE(pages.empty());
        ASSERT_EQ(pages.size(), pagesAgain.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].width, pages[0].width);
            EXPECT_TRUE(isPow2(pages[i].height));
            EXPECT_LE(pages[i].height, 8192);
            ASSERT_EQ(pages[i].pixels.size(), static_cast<size_t>(pages[i].width) * pages[i].height);
            EXPECT_EQ(pages[i].pixels, pagesAgain[i].pixels);
        }
        if (atlasWidth == -1) {
            EXPECT_TRUE(isPow2(pages[0].width) && pages[0].width >= 256 && pages[0].width <= 4096);
        }

        // The far edges x1 and y1 are exclusive, so cells that merely touch do not count as
        // overlapping.
        struct Cell {
            int32_t page, x0, y0, x1, y1;
        };
        std::vector<Cell> cells;
        // One flag per page byte, set where some glyph's pixels were copied. Whatever stays 0 must
        // be empty on the page.
        std::vector<std::vector<uint8_t>> covered;
        for (const auto& page : pages) covered.emplace_back(page.pixels.size(), 0);
        for (const auto& [cp, g] : glyphs) {
            const Glyph& h = again.at(cp);
            EXPECT_EQ(g.page, h.page);
            EXPECT_EQ(g.x, h.x);
            EXPECT_EQ(g.y, h.y);
            ASSERT_GE(g.page, 0);
            ASSERT_LT(g.page, static_cast<int32_t>(pages.size()));
            const AtlasPage& page = pages[g.page];
            // The cell is worked back from the glyph's place, which is inside the padding. It
            // spans the box size, even where fewer pixels are copied.
            const Cell c{g.page, g.x - padding, g.y - padding, g.x + boxWidth(g) + padding,
                         g.y + boxHeight(g) + padding};
            ASSERT_GE(c.x0, 0);
            ASSERT_GE(c.y0, 0);
            ASSERT_LE(c.x1, page.width);
            ASSERT_LE(c.y1, page.height);
            cells.push_back(c);
            for (int32_t r = 0; r < copiedHeight(g); ++r) {
                for (int32_t col = 0; col < copiedWidth(g); ++col) {
                    covered[g.page][static_cast<size_t>(g.y + r) * page.width + g.x + col] = 1;
                }
            }
        }
        // Each pair is compared once. With 1500 glyphs that is about 1.1 million pairs, so a much
        // larger glyph count would slow the test quadratically.
        for (size_t i = 0; i < cells.size(); ++i) {
            for (size_t j = i + 1; j < cells.size(); ++j) {
                const Cell& a = cells[i];
                const Cell& b = cells[j];
                const bool overlap =
                    a.page == b.page && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
                ASSERT_FALSE(overlap) << i << " " << j;
            }
        }
        expectPixelsCopied(glyphs, pages);
        for (size_t p = 0; p < pages.size(); ++p) {
            for (size_t i = 0; i < pages[p].pixels.size(); ++i) {
                // Together with expectPixelsCopied this accounts for all bytes of the pages:
                // covered ones hold glyph pixels, the others are zero.
                if (!covered[p][i]) {
                    ASSERT_EQ(pages[p].pixels[i], 0) << "page " << p << " byte " << i;
                }
            }
        }
    }
}

// Pages of a given size: as many as the glyphs need, one size for all of them.
TEST(AtlasPackerPages, AsManyPagesAsTheGlyphsNeed) {
    struct Case {
        const char* name;
        int32_t pageWidth, pageHeight, glyphCount, glyphSize;
        size_t pages;
        int32_t width, height;  // the one size every page gets
    };
    // 20 x 20 boxes with padding 1 are 22 x 22 cells: two per row and two rows on a 64 x 64 page.
    const Case cases[] = {
        {"ten glyphs on three pages", 64, 64, 10, 20, 3, 64, 64},
        {"exactly two full pages", 64, 64, 8, 20, 2, 64, 64},
        {"one page, one row used, rounds to 32", 64, 64, 2, 20, 1, 64, 32},
        {"a height that is no power of two caps the rounding", 64, 50, 10, 20, 3, 64, 50},
        {"cells ending exactly on the last row stay", 44, 44, 5, 20, 2, 44, 44},
        // 256, 512 and 1024 columns all give 262144 pixels; the wider wins, as in the game's choice.
        {"one page: the smallest area among the widths", 4096, 8192, 500, 20, 1, 1024, 256},
        {"several pages take the whole width", 1000, 100, 500, 20, 3, 1000, 100},
        {"one row on a wide page narrows to 256", 4096, 4096, 3, 20, 1, 256, 32},
        {"a cell exactly as high as the page narrows to 256", 512, 64, 1, 62, 1, 256, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        for (int32_t i = 0; i < c.glyphCount; ++i) add(glyphs, 0x4E00 + i, c.glyphSize, c.glyphSize);
        // Four 22 x 22 cells fill a 64 x 64 page, so ten glyphs split 4, 4, 2. On a 1000 x 100
        // page there are 45 in a row and 4 rows, 180 in all, so 500 glyphs need three pages.
        const auto pages = pack(glyphs, severalPagesPlan(c.pageWidth, c.pageHeight, kAnyPages), 1);
        ASSERT_EQ(pages.size(), c.pages);
        // Counts the glyphs on each page, to show that no page is opened and then left without
        // one.
        std::vector<int> used(pages.size(), 0);
        for (const AtlasPage& page : pages) {
            EXPECT_EQ(page.width, c.width);
            EXPECT_EQ(page.height, c.height);
            EXPECT_EQ(page.pixels.size(), static_cast<size_t>(page.width) * page.height);
        }
        for (const auto& [cp, g] : glyphs) {
            ASSERT_GE(g.page, 0);
            ASSERT_LT(g.page, static_cast<int32_t>(pages.size()));
            // The added 1 is the padding on the far side, which must lie on the page as well as
            // the box.
            EXPECT_LE(g.x + boxWidth(g) + 1, c.width);
            EXPECT_LE(g.y + boxHeight(g) + 1, c.height);
            ++used[g.page];
        }
        for (size_t p = 0; p < pages.size(); ++p) EXPECT_GT(used[p], 0) << "page " << p << " holds no glyph";
        expectPixelsCopied(glyphs, pages);
    }
}

TEST(AtlasPackerPages, PageBreaksFollowTheShelfOrder) {
    GlyphMap glyphs;
    for (uint32_t i = 0; i < 6; ++i) add(glyphs, 'A' + i, 20, 20);
    const auto pages = pack(glyphs, severalPagesPlan(64, 64, kAnyPages), 1);
    ASSERT_EQ(pages.size(), 2u);
    // All boxes are equally high, so the codepoint decides the order. A to D fill two rows of two,
    // the second at 22 + 1 = 23, and E starts again at the top of the next page.
    const int32_t expectedPage[] = {0, 0, 0, 0, 1, 1};
    const int32_t expectedX[] = {1, 23, 1, 23, 1, 23};
    const int32_t expectedY[] = {1, 1, 23, 23, 1, 1};
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(std::string(1, static_cast<char>('A' + i)));
        const Glyph& g = glyphs.at('A' + i);
        EXPECT_EQ(g.page, expectedPage[i]);
        EXPECT_EQ(g.x, expectedX[i]);
        EXPECT_EQ(g.y, expectedY[i]);
    }
}

TEST(AtlasPackerPages, CellsLargerThanAPageAreMisfitsOnNoPage) {
    test::LogCapture log;
    GlyphMap glyphs;
    add(glyphs, 'a', 10, 10);
    add(glyphs, 'T', 10, 63);  // cell 12 x 65 on a 64-row page
    add(glyphs, 'W', 63, 10);  // cell 65 x 12 on a 64-column page
    add(glyphs, 'h', 10, 62);  // cell 12 x 64: fits exactly
    // The preset page shows that -1 is written by the packer for a cell that fits no page, and is
    // not just a value the glyph had before.
    for (auto& [cp, g] : glyphs) g.page = 7;
    std::vector<PackMisfit> misfits;
    const auto pages = pack(glyphs, severalPagesPlan(64, 64, kAnyPages), 1, &misfits);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(glyphs.at('T').page, -1);
    EXPECT_EQ(glyphs.at('W').page, -1);
    EXPECT_EQ(glyphs.at('h').page, 0);
    EXPECT_EQ(glyphs.at('a').page, 0);
    // In packing order (tallest first), with their boxes; the packer logs nothing.
    ASSERT_EQ(misfits.size(), 2u);
    EXPECT_EQ(misfits[0].codepoint, uint32_t{'T'});
    EXPECT_EQ(misfits[0].boxWidth, 10);
    EXPECT_EQ(misfits[0].boxHeight, 63);
    // T is narrow enough but its 65 row cell is too high, so a false tooWide is how a caller tells
    // the two kinds of misfit apart.
    EXPECT_FALSE(misfits[0].tooWide);
    EXPECT_EQ(misfits[1].codepoint, uint32_t{'W'});
    EXPECT_EQ(misfits[1].boxWidth, 63);
    EXPECT_TRUE(misfits[1].tooWide);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace glyphmint

namespace glyphmint {
namespace {

// Pages painted as they are read hold no pixels, and every row they paint is
// the row the copying packer writes: the same places, the boxes cut by their
// overrides, the glyphs that did not fit left out, over one page or several.
TEST(AtlasPacker, PagesPaintedAsTheyAreReadMatchCopiedPages) {
    struct Case {
        const char* name;
        PagePlan plan;
    };
    const Case cases[] = {
        {"the game's page, width chosen", gamePagePlan(-1)},
        {"the game's page, narrow (a glyph too wide)", gamePagePlan(64)},
        {"several pages", severalPagesPlan(128, 64, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap glyphs;
        for (uint32_t cp = 1; cp <= 150; ++cp) add(glyphs, cp, 3 + cp % 17, 2 + cp % 23);
        add(glyphs, 500, 90, 10);  // wider than the narrow page
        // One glyph is cut in width and one in height, so that painting has to respect the
        // overrides in both directions.
        glyphs[20].widthOverride = 2;
        glyphs[21].heightOverride = 1;
        // Both maps start out equal, since each call to pack writes places into the map it gets.
        GlyphMap painted = glyphs;
        PagePlan later = c.plan;
        later.paintLater = true;
        const std::vector<AtlasPage> copied = pack(glyphs, c.plan, 1);
        // No misfit vector is passed, so the glyph too wide for the narrow page is simply left out
        // of both results.
        const std::vector<AtlasPage> pages = pack(painted, later, 1);
        ASSERT_EQ(pages.size(), copied.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(p);
            EXPECT_TRUE(pages[p].pixels.empty());
            EXPECT_FALSE(pages[p].placed.empty());
            ASSERT_EQ(pages[p].width, copied[p].width);
            ASSERT_EQ(pages[p].height, copied[p].height);
            // Read in bands of a few rows, as an encoder reads them.
            std::vector<uint8_t> rows(copied[p].pixels.size());
            // Seven rows are fewer than most of these glyphs are high, so bands begin and end
            // inside glyphs. The last band is cut to the page height, as a page need not be a
            // multiple of 7 high.
            for (int32_t r0 = 0; r0 < pages[p].height; r0 += 7) {
                const int32_t r1 = std::min(pages[p].height, r0 + 7);
                // pageRows writes row r0 at the pointer it is given and not at the start of the
                // page, so the target moves along with the band.
                pageRows(pages[p], r0, r1, rows.data() + static_cast<std::size_t>(r0) * pages[p].width);
            }
            // The two buffers are of different types, so they are compared as ranges; giving both
            // ends also makes a difference in length fail.
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), copied[p].pixels.begin(), copied[p].pixels.end()));
        }
    }
}

// Four glyph sets a page: the pages the shelf rule fills one after another
// become the red, green, blue and alpha layers of RGBA pages in that order,
// each glyph at the place it had, its layer naming the channel; every channel
// of every page holds exactly the pixels of its set's page (no glyph over
// another, none left out), copied or painted as the page is read.
TEST(AtlasPacker, FourLayersAPageHoldTheSetsOfFourPagesInOrder) {
    struct Case {
        const char* name;
        uint32_t glyphs;  // 1 .. glyphs, of sizes 3 + cp % 17 x 2 + cp % 23
        bool paintLater;
    };
    const Case cases[] = {
        {"a last page of one layer", 41, false},
        {"many pages, copied", 300, false},
        {"many pages, painted as read", 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphMap one;
        for (uint32_t cp = 1; cp <= c.glyphs; ++cp) add(one, cp, 3 + cp % 17, 2 + cp % 23);
        GlyphMap layered = one;
        PagePlan plan = severalPagesPlan(64, 64, kAnyPages);
        // Packed before the layers are set, this is the reference: one page for each set of
        // glyphs, which the layered pages must reproduce.
        const std::vector<AtlasPage> flat = pack(one, plan, 1);
        plan.layers = 4;
        plan.paintLater = c.paintLater;
        const std::vector<AtlasPage> pages = pack(layered, plan, 1);
        ASSERT_GE(flat.size(), 2u);
        // Four flat pages go into one layered page, rounded up: 5 flat pages give (5 + 3) / 4 = 2,
        // the second with one layer in use.
        ASSERT_EQ(pages.size(), (flat.size() + 3) / 4);
        for (const auto& [cp, g] : layered) {
            const Glyph& alone = one.at(cp);
            EXPECT_EQ(alone.layer, -1);
            // Flat page 6, for example, becomes layer 2 (blue) of page 6 / 4 = 1.
            ASSERT_EQ(g.page, alone.page / 4) << cp;
            ASSERT_EQ(g.layer, alone.page % 4) << cp;
            ASSERT_EQ(std::pair(g.x, g.y), std::pair(alone.x, alone.y)) << cp;
        }
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(p);
            const AtlasPage& page = pages[p];
            EXPECT_EQ(page.channels, Channels::Rgba);
            EXPECT_EQ(page.layers, 4);
            ASSERT_EQ(std::pair(page.width, page.height), std::pair(flat[0].width, flat[0].height));
            std::vector<uint8_t> rgba(static_cast<std::size_t>(page.width) * page.height * 4);
            // pageRows serves copied and painted pages alike, so the comparison below is the same
            // for both. It writes four bytes a pixel here.
            pageRows(page, 0, page.height, rgba.data());
            EXPECT_EQ(page.pixels.empty(), c.paintLater);
            for (std::size_t layer = 0; layer < 4; ++layer) {
                const std::size_t from = 4 * p + layer;
                for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
                    // Layers past the last flat page have no glyphs and must be zero throughout,
                    // alpha included, so that no channel is filled with a default.
                    const uint8_t want = from < flat.size() ? flat[from].pixels[i] : 0;
                    ASSERT_EQ(rgba[4 * i + layer], want) << "layer " << layer << " pixel " << i;
                }
            }
        }
    }
}

// Layers hold one-channel images on pages of one height only.
TEST(AtlasPacker, LayersOfImagesOfSeveralChannelsOrOfTheGamesPageAreRefused) {
    GlyphMap grey;
    add(grey, 'A', 10, 12);
    GlyphMap rgba = grey;
    rgba['A'].image.channels = Channels::Rgba;
    // The buffer is made to match the four channels, so the image is valid in itself and only its
    // use with layers is refused.
    rgba['A'].image.pixels.assign(10u * 12u * 4u, 7);
    PagePlan several = severalPagesPlan(64, 64, kAnyPages);
    several.layers = 4;
    PagePlan game = gamePagePlan(-1);
    game.layers = 4;
    PagePlan three = several;
    // Everything else in this plan is as in the accepted one below, so the layer count of 3 alone
    // causes the refusal.
    three.layers = 3;
    EXPECT_THROW(pack(rgba, several, 1), std::invalid_argument);
    EXPECT_THROW(pack(grey, game, 1), std::invalid_argument);
    EXPECT_THROW(pack(grey, three, 1), std::invalid_argument);
    // The same grey glyph and a plan with four layers are accepted, which shows that the refusals
    // above come from the one thing changed in each.
    EXPECT_EQ(pack(grey, several, 1).size(), 1u);
}

}  // namespace
}  // namespace glyphmint
