/*
 * Checks BMFont text descriptors byte for byte: the ordinary one, which writes integer metrics as
 * they are, and the proxy one, which multiplies metrics by a scale k and rounds, so that fractions
 * of a pixel survive in integer fields. Golden texts pin line order and column widths, while the
 * other descriptor tests cut the text into lines and key=value fields to look at single values.
 * The usual input is a font of two glyphs, U+0041 and U+4E2D, of which a case changes just the
 * fields it is about. Edge cases cover absent or non-finite metrics, half-way rounding, products
 * beyond 32 bits, an overlong info line and refused arguments.
 */
#include "output/fnt_text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_fonts.h"

namespace glyphmint {
namespace {

using test::infoOf;
using test::makeGlyph;
using test::makePage;
using test::makeTwoGlyphFont;

constexpr double kInf = std::numeric_limits<double>::infinity();

// getline drops the line feeds, and the one that ends the text yields no empty last line. Callers
// rely on the resulting places: 0 is the info line, 1 the common line, and the page lines or the
// chars count start at 2.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// key=value fields of one descriptor line (the first word is the tag).
std::map<std::string, std::string> fieldsOf(const std::string& line) {
    // Words are split at white space with no regard for quotes, so a quoted value that holds a
    // space is cut: file="x y_0.png" would give "x for the key file. Tests with such names compare
    // whole lines instead.
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    std::string word;
    in >> word;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// The char line of `id` in `text`.
std::string charLine(const std::string& text, uint32_t id) {
    // The space in "char " keeps the "chars count=" line out. An id that is not there gives an
    // empty string, whose fields all read as empty, so the caller's comparison fails rather than
    // crashes.
    for (const std::string& line : splitLines(text)) {
        if (line.rfind("char ", 0) == 0 && fieldsOf(line)["id"] == std::to_string(id)) return line;
    }
    return {};
}

const std::string kInfoLine =
    "info face=\"gmt:lat@15+cjk@15_s1\" size=15 bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=1 aa=1 "
    "padding=0,0,0,0 spacing=1,1 outline=0\n";
// The id, x, y, width and height values are padded to five characters and the offsets and the
// advance to six, with one space after the padding. So 65 is followed by four spaces, and 20013 in
// the next constant, which fills its column, by one.
const std::string kCharA =
    "char id=65    x=1     y=1     width=10    height=12    xoffset=0      yoffset=3      xadvance=11     "
    "page=0  chnl=15\n";
const std::string kCharZhong =
    "char id=20013 x=12    y=1     width=14    height=15    xoffset=1      yoffset=2      xadvance=14     "
    "page=0  chnl=15\n";

// A field is what printf's left-aligned decimal gives: values of every sign
// and size, narrower and wider than their columns.
TEST(FntText, FieldsAreWhatPrintfGives) {
    // The values straddle the widths: 12345 fills a column of 5 exactly, -12345 overflows it and
    // must not be cut, and INT32_MIN with its 11 characters still gets one space of padding at
    // width 12.
    const int64_t values[] = {0, 7, -7, 12345, -12345, 123456, 99999, -9999, 0x10FFFF, INT32_MAX, INT32_MIN,
                              UINT32_MAX};
    for (const int64_t v : values) {
        for (const int width : {0, 1, 3, 5, 6, 7, 12}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, " x=%-*lld|", width, static_cast<long long>(v));
            // The text starts non-empty to show that the field is appended, and the closing bar
            // makes trailing padding visible: -7 in 5 columns must give "line x=-7   |".
            std::string text = "line";
            appendField(text, " x=", v, width);
            text += '|';
            EXPECT_EQ(text, std::string("line") + expected) << v << " in " << width;
        }
    }
}

TEST(FntText, OrdinaryDescriptorGolden) {
    const ComposedFont f = makeTwoGlyphFont();
    // The pairs are handed over as an argument and come out in the given order, with decimal ids:
    // 0x41 is 65 and 0x4E2D is 20013.
    const std::vector<KerningPair> kernings = {{0x41, 0x4E2D, -1}, {0x4E2D, 0x41, 2}};
    const std::string expected =
        kInfoLine +
        "common lineHeight=20 base=16 scaleW=256 scaleH=128 pages=1 packed=0 alphaChnl=1 redChnl=0 greenChnl=0 "
        "blueChnl=0\n"
        "page id=0 file=\"demo_0.png\"\n"
        "chars count=2\n" +
        kCharA + kCharZhong +
        "kernings count=2\n"
        "kerning first=65 second=20013 amount=-1\n"
        "kerning first=20013 second=65 amount=2\n";
    EXPECT_EQ(buildFntText("demo", infoOf(f), f.glyphs, f.pages, kernings), expected);
}

TEST(FntText, OrdinaryWithoutKerningsEndsWithLastCharLine) {
    const ComposedFont f = makeTwoGlyphFont();
    const std::string text = buildFntText("demo", infoOf(f), f.glyphs, f.pages, {});
    // Without this check a text shorter than the expected tail would make the subtraction below
    // wrap around, and substr would throw instead of reporting a plain failure.
    ASSERT_GE(text.size(), kCharZhong.size());
    EXPECT_EQ(text.substr(text.size() - kCharZhong.size()), kCharZhong);
    // An empty list leaves out the count line too, so the word must not occur at all.
    EXPECT_EQ(text.find("kerning"), std::string::npos);
}

TEST(FntText, OrdinaryPageLines) {
    ComposedFont f = makeTwoGlyphFont();
    {
        // With no page to take a size from, both scales are 0, and the chars count follows the
        // common line directly.
        SCOPED_TRACE("no page");
        const std::string text = buildFntText("demo", infoOf(f), f.glyphs, {}, {});
        const auto lines = splitLines(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1],
                  "common lineHeight=20 base=16 scaleW=0 scaleH=0 pages=0 packed=0 alphaChnl=1 redChnl=0 "
                  "greenChnl=0 blueChnl=0");
        EXPECT_EQ(lines[2], "chars count=2");
    }
    {
        SCOPED_TRACE("two pages, the first one's size");
        // The second page differs in size on purpose: 256 by 128 in the common line can then come
        // only from the first page. The name with a space must reach the file names unchanged.
        f.pages.push_back(makePage(64, 32));
        const auto lines = splitLines(buildFntText("x y", infoOf(f), f.glyphs, f.pages, {}));
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[1],
                  "common lineHeight=20 base=16 scaleW=256 scaleH=128 pages=2 packed=0 alphaChnl=1 redChnl=0 "
                  "greenChnl=0 blueChnl=0");
        EXPECT_EQ(lines[2], "page id=0 file=\"x y_0.png\"");
        EXPECT_EQ(lines[3], "page id=1 file=\"x y_1.png\"");
        EXPECT_EQ(lines[4], "chars count=2");
    }
}

TEST(FntText, OrdinaryUsesBoxOverridesAndSkippedGlyphPlaces) {
    GlyphMap glyphs;
    Glyph brace = makeGlyph('{', 3, 4, 5, 9, -1, 2, 0);
    // An override of 0 is a real value, not a sign that none is set: the glyph's own box of 5 by 9
    // must be written as 0 by 0.
    brace.widthOverride = 0;
    brace.heightOverride = 0;
    glyphs['{'] = brace;
    // A glyph the packer skipped keeps whatever place it had.
    Glyph skipped = makeGlyph('W', -1, -1, 300, 2, 0, 0, 7);
    // The glyph is written all the same, with its negative place and a width of 300 on a page of
    // 8. Two spaces follow page=-1 just as they follow page=0, so the page number is not padded to
    // a column.
    skipped.page = -1;
    glyphs['W'] = skipped;
    FntInfo info;
    const std::string text = buildFntText("n", info, glyphs, {makePage(8, 8)}, {});
    EXPECT_EQ(charLine(text, '{'),
              "char id=123   x=3     y=4     width=0     height=0     xoffset=-1     yoffset=2      xadvance=0      "
              "page=0  chnl=15");
    EXPECT_EQ(charLine(text, 'W'),
              "char id=87    x=-1    y=-1    width=300   height=2     xoffset=0      yoffset=0      xadvance=7      "
              "page=-1  chnl=15");
}

TEST(FntText, ProxyDescriptorGolden) {
    ComposedFont f = makeTwoGlyphFont();
    f.kernings = {{0x41, 0x4E2D, 5}};  // the proxy ignores the integer list
    // At k = 64 the first pair gives -0.75 x 64 = -48. The second gives 0.064, which rounds to 0
    // and is dropped, hence a count of 1. Had the integer list been used, its 5 would show up as
    // 320.
    f.exactKernings = {{0x41, 0x4E2D, -0.75}, {0x41, 0x56, 0.001}};
    const std::string expected =
        "info face=\"gmt:lat@15+cjk@15_s1\" size=960 bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=1 "
        "aa=1 padding=0,0,0,0 spacing=1,1 outline=0\n"
        "common lineHeight=1280 base=1024 scaleW=16384 scaleH=8192 pages=1 packed=0 alphaChnl=1 redChnl=0 "
        "greenChnl=0 blueChnl=0\n"
        "page id=0 file=\"demo_exact_0.png\"\n"
        "chars count=2\n"
        "char id=65    x=64      y=64      width=640     height=768     xoffset=-13     yoffset=192     "
        "xadvance=730     page=0  chnl=15\n"
        "char id=20013 x=768     y=64      width=896     height=960     xoffset=64      yoffset=128     "
        "xadvance=896     page=0  chnl=15\n"
        "kernings count=1\n"
        "kerning first=65 second=20013 amount=-48\n";
    EXPECT_EQ(buildProxyFntText("demo_exact", f, 64), expected);
}

// The exact advance is scaled and rounded by itself, then the rounded left edge is taken off. In
// the worked example -0.2 x 64 = -12.8 gives -13 and 11.2 x 64 = 716.8 gives 717, so the advance
// is 717 + 13 = 730. A fallback to the integer advance takes nothing off: 9 x 64 is 576 although
// the left edge is -128.
TEST(FntText, ProxyGlyphRounding) {
    struct Case {
        const char* name;
        int32_t k;
        double exactXOffset, exactYOffset, exactAdvance;
        int32_t xoffset, yoffset, xadvance;  // integer fields of the glyph
        const char* wantX;
        const char* wantY;
        const char* wantA;
    };
    // Marks an exact value that the glyph does not have. The integer field then counts, scaled by
    // k: a yoffset of 3 gives 192 at k = 64.
    const double nan = test::kAbsent;
    const Case cases[] = {
        {"worked example", 64, -0.2, nan, 11.2, 0, 3, 11, "-13", "192", "730"},
        {"half-way products round away from zero", 2, 0.25, -0.25, 1.25, 0, 0, 0, "1", "-1", "2"},
        {"negative half-way advance", 1, 0.0, 0.0, -2.5, 0, 0, 0, "0", "0", "-3"},
        {"NaN falls back to the integers", 64, nan, nan, nan, -2, 5, 9, "-128", "320", "576"},
        {"infinity falls back too", 64, kInf, -kInf, kInf, 1, -4, 10, "64", "-256", "640"},
        {"advance is the distance of the rounded edges", 10, 0.26, 0.0, 1.04, 0, 0, 0, "3", "0", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        Glyph& g = f.glyphs[0x41];
        g.exactXOffset = c.exactXOffset;
        g.exactYOffset = c.exactYOffset;
        g.exactAdvance = c.exactAdvance;
        g.xoffset = c.xoffset;
        g.yoffset = c.yoffset;
        g.xadvance = c.xadvance;
        auto fields = fieldsOf(charLine(buildProxyFntText("p", f, c.k), 0x41));
        EXPECT_EQ(fields["xoffset"], c.wantX);
        EXPECT_EQ(fields["yoffset"], c.wantY);
        EXPECT_EQ(fields["xadvance"], c.wantA);
        // The place and the box have no exact form here: they are k times the integers 1, 10 and
        // 12, so k = 10 gives 10, 100 and 120.
        EXPECT_EQ(fields["x"], std::to_string(c.k * 1));
        EXPECT_EQ(fields["width"], std::to_string(c.k * 10));
        EXPECT_EQ(fields["height"], std::to_string(c.k * 12));
    }
}

TEST(FntText, ProxyHeaderValues) {
    struct Case {
        const char* name;
        int32_t size;
        double exactSize, exactLineHeight, exactBase;
        const char* wantSize;
        const char* wantLineHeight;
        const char* wantBase;
    };
    // An exact size of 0 means that there is none, and the integer size steps in, sign included:
    // -12 x 64 = -768. The line height and base have no such fallback, so 0 stays 0. Half-way
    // products go up: 30.0078125 x 64 = 1920.5 gives 1921, and 23.9921875 x 64 = 1535.5 gives
    // 1536.
    const Case cases[] = {
        {"exact size 0 uses the integer size", 15, 0.0, 20.0, 16.0, "960", "1280", "1024"},
        {"negative exact size", -15, -15.3, 20.0, 16.0, "-979", "1280", "1024"},
        {"fractional metrics", 22, 22.5, 30.0078125, 23.9921875, "1440", "1921", "1536"},
        {"exact size 0 with a negative integer size", -12, 0.0, 0.0, 0.0, "-768", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        f.size = c.size;
        f.exactSize = c.exactSize;
        f.exactLineHeight = c.exactLineHeight;
        f.exactBase = c.exactBase;
        const auto lines = splitLines(buildProxyFntText("p", f, 64));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(fieldsOf(lines[0])["size"], c.wantSize);
        EXPECT_EQ(fieldsOf(lines[1])["lineHeight"], c.wantLineHeight);
        EXPECT_EQ(fieldsOf(lines[1])["base"], c.wantBase);
    }
}

TEST(FntText, ProxyKerningLines) {
    const std::string lastChar =
        "char id=20013 x=768     y=64      width=896     height=960     xoffset=64      yoffset=128     "
        "xadvance=896     page=0  chnl=15\n";
    struct Case {
        const char* name;
        std::vector<ExactKerningPair> exact;
        std::string wantTail;  // what follows the last char line
    };
    // Whether the count line appears depends on the list before rounding, the count itself on what
    // is left after it. At k = 64 the pair with -0.0078 gives -0.4992 and vanishes, while
    // 0.0078125 gives exactly 0.5 and stays as 1. The pair 86, 65 comes before 84, 111, so the
    // output is not sorted.
    const Case cases[] = {
        {"no exact kernings: no kernings line", {}, ""},
        {"all rounding to 0 still gives the count line", {{65, 66, 0.001}, {66, 65, -0.0078}}, "kernings count=0\n"},
        {"only non-zero ones, in stored order",
         {{86, 65, 0.3}, {65, 86, 0.0}, {84, 111, -0.75}, {1, 2, 0.0078125}},
         "kernings count=3\nkerning first=86 second=65 amount=19\nkerning first=84 second=111 amount=-48\n"
         "kerning first=1 second=2 amount=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        f.exactKernings = c.exact;
        // An integer pair is present in each case, so the case without exact kernings also shows
        // that the proxy does not fall back to this list.
        f.kernings = {{65, 66, -3}};
        const std::string text = buildProxyFntText("demo_exact", f, 64);
        // Starting the tail at the last char line proves that nothing stands between it and the
        // kernings, and that nothing follows them.
        const std::string tail = lastChar + c.wantTail;
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
}

TEST(FntText, ProxyValuesBeyondThe32BitRangeArePinnedToItsLimits) {
    // A kerning table with 1 unit per em and huge amounts, or a huge metric
    // scale, gives products that no 32-bit field holds.
    ComposedFont f = makeTwoGlyphFont();
    // 4e7 x 64 = 2.56e9 is only just past the upper limit of 2147483647, while 1e12 is far past
    // it. Pinned amounts are not 0, so all three pairs are counted.
    f.exactKernings = {{65, 86, 1e12}, {86, 65, -1e12}, {65, 65, 4e7}};
    Glyph& a = f.glyphs[0x41];
    a.exactXOffset = -4e7;  // x 64 = -2.56e9
    a.exactAdvance = 3e7;   // x 64 = 1.92e9; less the pinned left edge: 4.07e9
    a.exactYOffset = std::nan("");
    const std::string text = buildProxyFntText("p", f, 64);
    auto fields = fieldsOf(charLine(text, 0x41));
    EXPECT_EQ(fields["xoffset"], "-2147483648");
    EXPECT_EQ(fields["xadvance"], "2147483647");
    EXPECT_EQ(fields["yoffset"], "192");
    const std::string tail =
        "kernings count=3\n"
        "kerning first=65 second=86 amount=2147483647\n"
        "kerning first=86 second=65 amount=-2147483648\n"
        "kerning first=65 second=65 amount=2147483647\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // Integer fields times a huge k: 2^30 x 256 and 2^30 x (-1).
    ComposedFont g = makeTwoGlyphFont();
    g.glyphs[0x4E2D].x = -1;
    // Pinning works on each field by itself: in one char line x = -1 still fits as -1073741824,
    // while the width, 14 x 2^30, is held at the limit.
    const std::string big = buildProxyFntText("p", g, 1 << 30);
    const auto lines = splitLines(big);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(fieldsOf(lines[1])["scaleW"], "2147483647");
    EXPECT_EQ(fieldsOf(lines[1])["scaleH"], "2147483647");
    EXPECT_EQ(fieldsOf(charLine(big, 0x4E2D))["x"], "-1073741824");
    EXPECT_EQ(fieldsOf(charLine(big, 0x4E2D))["width"], "2147483647");
}

TEST(FntText, LongFaceNameCutsTheInfoLineAt511Bytes) {
    ComposedFont f = makeTwoGlyphFont();
    // The face has 607 characters, so the 11 characters before it and its first 500 fill the 511
    // bytes. The cut falls inside the quoted name and takes the line feed with it, which is why
    // "common " follows without a break.
    f.face = "gmt:" + std::string(600, 'x') + "@15";
    const std::string head = "info face=\"" + f.face;
    const std::string cut = head.substr(0, 511);
    {
        SCOPED_TRACE("ordinary");
        const std::string text = buildFntText("demo", infoOf(f), f.glyphs, f.pages, {});
        EXPECT_EQ(text.substr(0, 511), cut);
        EXPECT_EQ(text.substr(511, 7), "common ");
    }
    {
        SCOPED_TRACE("proxy");
        const std::string text = buildProxyFntText("demo", f, 64);
        EXPECT_EQ(text.substr(0, 511), cut);
        EXPECT_EQ(text.substr(511, 7), "common ");
    }
    {
        SCOPED_TRACE("a line of exactly 511 bytes is whole, one of 512 loses its line feed");
        const size_t rest = kInfoLine.size() - std::string("gmt:lat@15+cjk@15_s1").size();
        f.face = std::string(511 - rest, 'y');
        std::string text = buildFntText("demo", infoOf(f), f.glyphs, f.pages, {});
        EXPECT_EQ(text.find('\n'), 510u);
        f.face += 'y';
        text = buildFntText("demo", infoOf(f), f.glyphs, f.pages, {});
        // One more character makes 512 bytes, and the byte cut off is the line feed. The end of
        // outline=0 then takes up bytes 505 to 510, and the common line starts at 511.
        EXPECT_EQ(text.substr(505, 13), "line=0common ");
    }
}

TEST(FntText, ProxyRejectsBadScaleOrPageCount) {
    struct Case {
        const char* name;
        int32_t k;
        size_t pages;
    };
    // Each case breaks one condition and keeps the other, since both share one message: a bad k
    // comes with one page, a bad page count with a valid k of 64.
    const Case cases[] = {
        {"k = 0", 0, 1}, {"negative k", -64, 1}, {"no page", 64, 0}, {"two pages", 64, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        f.pages.assign(c.pages, makePage(4, 4));
        try {
            (void)buildProxyFntText("p", f, c.k);
            // Reached only when the call returns. Another type of exception passes the handler
            // below and fails the test by itself.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "proxy fnt requires positive metricScale and one page");
        }
    }
}

}  // namespace
}  // namespace glyphmint
