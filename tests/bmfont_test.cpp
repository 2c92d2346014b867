#include "output/bmfont.h"
#include "output/bmfont_json.h"
#include "output/bmfont_reader.h"
#include "output/set_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_fonts.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using test::makeGlyph;
using test::makePage;
using test::makeTwoGlyphFont;

// The two-glyph font with one kerning pair, as the standard writers get it.
ComposedFont kernedFont() {
    ComposedFont f = makeTwoGlyphFont();
    f.kernings = {{0x41, 0x4E2D, -1}};
    f.exactKernings = {{0x41, 0x4E2D, -0.75}};
    return f;
}

TEST(Bmfont, TextGolden) {
    const std::string expected =
        "info face=\"demo\" size=15 bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=1 aa=1 "
        "padding=0,0,0,0 spacing=2,2 outline=0\n"
        "common lineHeight=20 base=16 scaleW=256 scaleH=128 pages=1 packed=0 alphaChnl=0 redChnl=4 greenChnl=4 "
        "blueChnl=4\n"
        "page id=0 file=\"demo_0.png\"\n"
        "chars count=2\n"
        "char id=65    x=1     y=1     width=10    height=12    xoffset=0     yoffset=3     xadvance=11    "
        "page=0   chnl=15\n"
        "char id=20013 x=12    y=1     width=14    height=15    xoffset=1     yoffset=2     xadvance=15    "
        "page=0   chnl=15\n"
        "kernings count=1\n"
        "kerning first=65    second=20013 amount=-1\n";
    EXPECT_EQ(buildBmfontText("demo", kernedFont(), BmfontOptions{}), expected);
}

TEST(Bmfont, XmlGolden) {
    BmfontOptions options;
    options.alpha = PageAlpha::Premultiplied;
    const std::string expected =
        "<?xml version=\"1.0\"?>\n<font>\n"
        "  <info face=\"a&amp;b&lt;&quot;&gt;\" size=\"15\" bold=\"0\" italic=\"0\" charset=\"\" unicode=\"1\" "
        "stretchH=\"100\" smooth=\"1\" aa=\"1\" padding=\"0,0,0,0\" spacing=\"2,2\" outline=\"0\"/>\n"
        "  <common lineHeight=\"20\" base=\"16\" scaleW=\"256\" scaleH=\"128\" pages=\"1\" packed=\"0\" "
        "alphaChnl=\"0\" redChnl=\"0\" greenChnl=\"0\" blueChnl=\"0\"/>\n"
        "  <pages>\n"
        "    <page id=\"0\" file=\"a&amp;b&lt;&quot;&gt;_0.png\"/>\n"
        "  </pages>\n"
        "  <chars count=\"2\">\n"
        "    <char id=\"65\" x=\"1\" y=\"1\" width=\"10\" height=\"12\" xoffset=\"0\" yoffset=\"3\" xadvance=\"11\" "
        "page=\"0\" chnl=\"15\"/>\n"
        "    <char id=\"20013\" x=\"12\" y=\"1\" width=\"14\" height=\"15\" xoffset=\"1\" yoffset=\"2\" "
        "xadvance=\"15\" page=\"0\" chnl=\"15\"/>\n"
        "  </chars>\n"
        "  <kernings count=\"1\">\n"
        "    <kerning first=\"65\" second=\"20013\" amount=\"-1\"/>\n"
        "  </kernings>\n"
        "</font>\n";
    EXPECT_EQ(buildBmfontXml("a&b<\">", kernedFont(), options), expected);
}

void le16(std::vector<uint8_t>& v, int x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
}
void le32(std::vector<uint8_t>& v, int64_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>((x >> (8 * i)) & 0xFF));
}

// The version-3 layout written out by hand, field by field.
TEST(Bmfont, BinaryGolden) {
    std::vector<uint8_t> e = {'B', 'M', 'F', 3};
    // info: 14 bytes of fields and "demo\0".
    e.push_back(1);
    le32(e, 14 + 5);
    le16(e, 15);         // fontSize
    e.push_back(0xC0);   // smooth, unicode
    e.push_back(0);      // charSet
    le16(e, 100);        // stretchH
    e.push_back(1);      // aa
    e.insert(e.end(), {0, 0, 0, 0, 2, 2, 0});  // padding, spacing, outline
    e.insert(e.end(), {'d', 'e', 'm', 'o', 0});
    // common: 15 bytes.
    e.push_back(2);
    le32(e, 15);
    le16(e, 20);
    le16(e, 16);
    le16(e, 256);
    le16(e, 128);
    le16(e, 1);
    e.insert(e.end(), {0, 0, 4, 4, 4});
    // pages: one name.
    e.push_back(3);
    le32(e, 11);
    for (char c : std::string("demo_0.png")) e.push_back(static_cast<uint8_t>(c));
    e.push_back(0);
    // chars: 20 bytes each.
    e.push_back(4);
    le32(e, 40);
    for (const auto& c : {std::vector<int>{65, 1, 1, 10, 12, 0, 3, 11}, std::vector<int>{20013, 12, 1, 14, 15, 1, 2, 15}}) {
        le32(e, c[0]);
        for (size_t i = 1; i < c.size(); ++i) le16(e, c[i]);
        e.push_back(0);
        e.push_back(15);
    }
    // kerning pairs: 10 bytes each.
    e.push_back(5);
    le32(e, 10);
    le32(e, 65);
    le32(e, 20013);
    le16(e, -1);
    EXPECT_EQ(buildBmfontBinary("demo", kernedFont(), BmfontOptions{}), e);
}

// No kerning: no kernings line, no kerning block; several pages: one line and one name each.
TEST(Bmfont, PagesAndNoKerning) {
    ComposedFont f = makeTwoGlyphFont();
    f.pages = {makePage(64, 32), makePage(64, 32), makePage(64, 32)};
    f.glyphs.at(0x4E2D).page = 2;
    const std::string text = buildBmfontText("p", f, BmfontOptions{});
    EXPECT_NE(text.find("pages=3 "), std::string::npos);
    EXPECT_NE(text.find("page id=0 file=\"p_0.png\"\npage id=1 file=\"p_1.png\"\npage id=2 file=\"p_2.png\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("page=2   chnl=15"), std::string::npos);
    EXPECT_EQ(text.find("kerning"), std::string::npos);
    const std::vector<uint8_t> bin = buildBmfontBinary("p", f, BmfontOptions{});
    const std::string names("p_0.png\0p_1.png\0p_2.png\0", 24);
    EXPECT_NE(std::search(bin.begin(), bin.end(), names.begin(), names.end()), bin.end());
    // Blocks 1 to 4 only: the last block is the chars block.
    EXPECT_EQ(bin[bin.size() - 45], 4);
}

TEST(Bmfont, PageFileNamesShareOneLength) {
    struct Case {
        size_t index, count;
        const char* expected;
    };
    const Case cases[] = {{0, 1, "N_0.png"},   {9, 10, "N_9.png"},    {0, 11, "N_00.png"},
                          {10, 11, "N_10.png"}, {7, 101, "N_007.png"}, {0, 0, "N_0.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(pageFileName("N", c.index, c.count, FontFormat::Text), c.expected);
    }
}

TEST(Bmfont, BinaryRefusesValuesOutsideTheirFields) {
    struct Case {
        const char* name;
        void (*change)(ComposedFont&);
        const char* message;
    };
    const Case cases[] = {
        {"negative x offset beyond int16", [](ComposedFont& f) { f.glyphs.at(0x41).xoffset = -40000; },
         "binary BMFont field char xoffset out of range: -40000"},
        {"page index past 255", [](ComposedFont& f) { f.glyphs.at(0x41).page = 256; },
         "binary BMFont field char page out of range: 256"},
        {"negative line height", [](ComposedFont& f) { f.lineHeight = -1; },
         "binary BMFont field lineHeight out of range: -1"},
        {"page wider than 65535", [](ComposedFont& f) { f.pages[0].width = 70000; },
         "binary BMFont field scaleW out of range: 70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        c.change(f);
        try {
            buildBmfontBinary("demo", f, BmfontOptions{});
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The standard pen rule on a glyph whose image starts left of the pen.
TEST(Bmfont, AdvanceIsThePenAdvance) {
    ComposedFont f = makeTwoGlyphFont();
    f.glyphs.at(0x41).xoffset = -2;
    f.glyphs.at(0x41).xadvance = 13;
    const std::string text = buildBmfontText("demo", f, BmfontOptions{});
    EXPECT_NE(text.find("xoffset=-2    yoffset=3     xadvance=11 "), std::string::npos) << text;
}

// A glyph the packer left on no page (page -1) is not described, nor its kerning.
TEST(Bmfont, UnplacedGlyphsAreLeftOut) {
    ComposedFont f = kernedFont();
    f.glyphs.at(0x4E2D).page = -1;
    const std::string text = buildBmfontText("demo", f, BmfontOptions{});
    EXPECT_NE(text.find("chars count=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("id=20013"), std::string::npos);
    EXPECT_EQ(text.find("kerning"), std::string::npos);
    const std::vector<uint8_t> bin = buildBmfontBinary("demo", f, BmfontOptions{});
    EXPECT_EQ(bin[bin.size() - 25], 4);  // the chars block of one record ends the file
}

// The game's negative sizes reach standard readers as their absolute value in
// every form (PixiJS draws a negative size mirrored); a positive size is kept.
TEST(Bmfont, SizeIsPositiveInEveryForm) {
    struct Case {
        int32_t size;
        const char* text;
        const char* xml;
        int expected;
    };
    const Case cases[] = {{-20, " size=20 ", " size=\"20\" ", 20}, {24, " size=24 ", " size=\"24\" ", 24},
                          {-1, " size=1 ", " size=\"1\" ", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ComposedFont f = makeTwoGlyphFont();
        f.size = c.size;
        EXPECT_NE(buildBmfontText("demo", f, BmfontOptions{}).find(c.text), std::string::npos);
        EXPECT_NE(buildBmfontXml("demo", f, BmfontOptions{}).find(c.xml), std::string::npos);
        const std::vector<uint8_t> bin = buildBmfontBinary("demo", f, BmfontOptions{});
        // fontSize is the first field of block 1, right after the header and the block's type and length.
        EXPECT_EQ(static_cast<int16_t>(bin[9] | (bin[10] << 8)), c.expected);
    }
}

// The font's padding (up, right, down, left) and spacing (horizontal, vertical)
// in every form, in BMFont's order; sides told apart by distinct values.
TEST(Bmfont, PaddingAndSpacingOfTheFont) {
    struct Case {
        std::array<int32_t, 4> padding;
        std::array<int32_t, 2> spacing;
        const char* text;
        const char* xml;
        const char* json;
    };
    const Case cases[] = {
        {{1, 2, 3, 4}, {5, 6}, " padding=1,2,3,4 spacing=5,6 ", " padding=\"1,2,3,4\" spacing=\"5,6\" ",
         ",\"padding\":[1,2,3,4],\"spacing\":[5,6],"},
        {{0, 0, 0, 0}, {0, 1}, " padding=0,0,0,0 spacing=0,1 ", " padding=\"0,0,0,0\" spacing=\"0,1\" ",
         ",\"padding\":[0,0,0,0],\"spacing\":[0,1],"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComposedFont f = makeTwoGlyphFont();
        f.padding = c.padding;
        f.spacing = c.spacing;
        EXPECT_NE(buildBmfontText("demo", f, BmfontOptions{}).find(c.text), std::string::npos);
        EXPECT_NE(buildBmfontXml("demo", f, BmfontOptions{}).find(c.xml), std::string::npos);
        EXPECT_NE(buildBmfontJson("demo", f, BmfontOptions{}).find(c.json), std::string::npos);
        const std::vector<uint8_t> bin = buildBmfontBinary("demo", f, BmfontOptions{});
        // Block 1: fontSize (2), bitField, charSet, stretchH (2), aa, then padding (4), spacing (2).
        const std::vector<uint8_t> fields(bin.begin() + 9 + 7, bin.begin() + 9 + 13);
        EXPECT_EQ(fields, (std::vector<uint8_t>{static_cast<uint8_t>(c.padding[0]), static_cast<uint8_t>(c.padding[1]),
                                                static_cast<uint8_t>(c.padding[2]), static_cast<uint8_t>(c.padding[3]),
                                                static_cast<uint8_t>(c.spacing[0]), static_cast<uint8_t>(c.spacing[1])}));
    }
}

// The info line's outline and the common line's channels, in every form as
// its reader reads them back: coverage pages (white in the colour channels,
// or the glyph in all four when premultiplied), colour pages of the glyph
// alone (a fill colour) and of the glyph and its outline.
TEST(Bmfont, OutlineAndColourPageChannelsInEveryForm) {
    struct Case {
        const char* name;
        Channels page;
        int32_t outline;
        PageAlpha alpha;
        int64_t alphaChnl, colourChnl;  // colour: red, green and blue alike
    };
    const Case cases[] = {
        {"coverage", Channels::Grey, 0, PageAlpha::Straight, 0, 4},
        {"coverage premultiplied", Channels::Grey, 0, PageAlpha::Premultiplied, 0, 0},
        {"a fill colour", Channels::Rgba, 0, PageAlpha::Straight, 0, 0},
        {"outlined", Channels::Rgba, 3, PageAlpha::Straight, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        f.outline = c.outline;
        f.pages.front().channels = c.page;
        f.pages.front().pixels.assign(static_cast<size_t>(256 * 128 * channelCount(c.page)), 0);
        const BmfontOptions options{c.alpha};
        const std::string text = buildBmfontText("demo", f, options);
        const std::string xml = buildBmfontXml("demo", f, options);
        const std::string json = buildBmfontJson("demo", f, options);
        const std::vector<uint8_t> bin = buildBmfontBinary("demo", f, options);
        const std::pair<const char*, std::vector<uint8_t>> forms[] = {
            {"text", {text.begin(), text.end()}},
            {"xml", {xml.begin(), xml.end()}},
            {"json", {json.begin(), json.end()}},
            {"binary", bin},
        };
        for (const auto& [form, bytes] : forms) {
            SCOPED_TRACE(form);
            const Result<BmfontDescriptor> d = readBmfont(bytes.data(), bytes.size(), "demo");
            ASSERT_TRUE(d.ok()) << textParam(d.diagnostic(), 1);
            EXPECT_EQ(d->outline, c.outline);
            EXPECT_EQ(d->alphaChnl, c.alphaChnl);
            EXPECT_EQ(d->redChnl, c.colourChnl);
            EXPECT_EQ(d->greenChnl, c.colourChnl);
            EXPECT_EQ(d->blueChnl, c.colourChnl);
        }
        EXPECT_NE(text.find(" outline=" + std::to_string(c.outline) + "\n"), std::string::npos);
    }
}

// Every line of the text form names its attributes in BMFont's order, and the
// file begins with "info face=" (PixiJS and LOVE look for exactly that).
TEST(Bmfont, TextAttributesInBmfontOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> order = {
        {"info", {"face", "size", "bold", "italic", "charset", "unicode", "stretchH", "smooth", "aa", "padding",
                  "spacing", "outline"}},
        {"common", {"lineHeight", "base", "scaleW", "scaleH", "pages", "packed", "alphaChnl", "redChnl",
                    "greenChnl", "blueChnl"}},
        {"page", {"id", "file"}},
        {"chars", {"count"}},
        {"char", {"id", "x", "y", "width", "height", "xoffset", "yoffset", "xadvance", "page", "chnl"}},
        {"kernings", {"count"}},
        {"kerning", {"first", "second", "amount"}},
    };
    const std::string text = buildBmfontText("demo", kernedFont(), BmfontOptions{});
    EXPECT_EQ(text.rfind("info face=", 0), 0u);
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lines;
        SCOPED_TRACE(line);
        const std::string tag = line.substr(0, line.find(' '));
        const auto row = std::find_if(order.begin(), order.end(), [&](const auto& r) { return r.first == tag; });
        ASSERT_NE(row, order.end());
        std::vector<std::string> keys;
        for (size_t eq = line.find('='); eq != std::string::npos; eq = line.find('=', eq + 1)) {
            const size_t start = line.rfind(' ', eq) + 1;
            if (line.find('"', start) < eq) continue;  // an '=' inside a quoted value
            keys.push_back(line.substr(start, eq - start));
        }
        EXPECT_EQ(keys, row->second);
    }
    EXPECT_EQ(lines, 8u);
}

// Characters above U+FFFF: one warning line with their count for the text and
// XML forms, whose common readers keep a character in one UTF-16 unit; none for
// the binary form, nor for a font without them. Glyphs on no page do not count.
TEST(Bmfont, CharsAboveU_FFFFAreCountedOnce) {
    struct Case {
        const char* name;
        FontFormat format;
        bool wide;
        const char* expected;
    };
    const Case cases[] = {
        {"text", FontFormat::Text, true,
         "[warning] w: 2 个字符在 U+FFFF 之上，text 格式的常见读取器（PixiJS、Phaser）按 16 位读字符，"
         "会把它们读成别的字符"},
        {"xml", FontFormat::Xml, true,
         "[warning] w: 2 个字符在 U+FFFF 之上，xml 格式的常见读取器（PixiJS、Phaser）按 16 位读字符，"
         "会把它们读成别的字符"},
        {"binary", FontFormat::Binary, true, nullptr},
        {"json", FontFormat::Json, true,
         "[warning] w: 2 个字符在 U+FFFF 之上，json 格式的常见读取器（PixiJS、Phaser）按 16 位读字符，"
         "会把它们读成别的字符"},
        {"text without them", FontFormat::Text, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        if (c.wide) {
            f.glyphs[0x20B9F] = makeGlyph(0x20B9F, 30, 1, 14, 15, 1, 2, 14);
            f.glyphs[0x1F600] = makeGlyph(0x1F600, 50, 1, 14, 15, 1, 2, 14);
            Glyph unplaced = makeGlyph(0x20000, 0, 0, 4, 4, 0, 0, 4);
            unplaced.page = -1;
            f.glyphs[0x20000] = unplaced;
        }
        EXPECT_EQ(bmfontCharsBeyondBmp(f), c.wide ? 2u : 0u);
        test::TempDir dir;
        FontOutput output;
        output.format = c.format;
        test::LogCapture log;
        ASSERT_TRUE(writeOneSet(*makeSetWriter(output), dir.path(), SetRole::Base, "w", f));
        const std::vector<std::string> lines = log.lines();
        if (c.expected == nullptr) {
            EXPECT_TRUE(lines.empty()) << log.text();
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.expected});
        }
    }
}

// The channels of the pages in every form, read back by the library's reader:
// packed=1 and each char's chnl naming the channel its layer is (red 4, green 2,
// blue 1, alpha 8) on a packed set; the channel values say where the glyph is
// (0 glyph, 4 one): a straight RGBA page is white with the glyph in alpha, a
// grey page and a packed page hold the glyph in every channel.
TEST(Bmfont, ChannelsOfThePagesInEveryForm) {
    struct Case {
        const char* name;
        ChannelLayout layout;
        PageAlpha alpha;
        std::array<int, 2> layers;  // of the two glyphs
        int packed;
        std::array<int64_t, 4> channels;  // alpha, red, green, blue
        std::array<int64_t, 2> chnl;
    };
    const Case cases[] = {
        {"rgba straight", ChannelLayout::Rgba, PageAlpha::Straight, {-1, -1}, 0, {0, 4, 4, 4}, {15, 15}},
        {"rgba premultiplied", ChannelLayout::Rgba, PageAlpha::Premultiplied, {-1, -1}, 0, {0, 0, 0, 0}, {15, 15}},
        {"alpha", ChannelLayout::Alpha, PageAlpha::Straight, {-1, -1}, 0, {0, 0, 0, 0}, {15, 15}},
        {"packed red, alpha", ChannelLayout::Packed, PageAlpha::Straight, {0, 3}, 1, {0, 0, 0, 0}, {4, 8}},
        {"packed green, blue", ChannelLayout::Packed, PageAlpha::Premultiplied, {1, 2}, 1, {0, 0, 0, 0}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedFont f = makeTwoGlyphFont();
        f.channels = c.layout;
        f.glyphs[0x41].layer = c.layers[0];
        f.glyphs[0x4E2D].layer = c.layers[1];
        BmfontOptions options;
        options.alpha = c.alpha;
        const std::string text = buildBmfontText("demo", f, options);
        const std::string xml = buildBmfontXml("demo", f, options);
        const std::vector<uint8_t> binary = buildBmfontBinary("demo", f, options);
        const std::string json = buildBmfontJson("demo", f, options);
        const struct {
            const char* form;
            const uint8_t* data;
            std::size_t size;
        } forms[] = {
            {"text", reinterpret_cast<const uint8_t*>(text.data()), text.size()},
            {"xml", reinterpret_cast<const uint8_t*>(xml.data()), xml.size()},
            {"binary", binary.data(), binary.size()},
            {"json", reinterpret_cast<const uint8_t*>(json.data()), json.size()},
        };
        for (const auto& form : forms) {
            SCOPED_TRACE(form.form);
            const Result<BmfontDescriptor> d = readBmfont(form.data, form.size, "demo");
            ASSERT_TRUE(d.ok()) << textParam(d.diagnostic(), 1);
            EXPECT_EQ(d->packed, c.packed);
            EXPECT_EQ((std::array{d->alphaChnl, d->redChnl, d->greenChnl, d->blueChnl}), c.channels);
            ASSERT_EQ(d->chars.size(), 2u);
            EXPECT_EQ((std::array{d->chars[0].chnl, d->chars[1].chnl}), c.chnl);
        }
        // The text form as BMFont writes it.
        const std::string common = "pages=1 packed=" + std::to_string(c.packed) + " alphaChnl=";
        EXPECT_NE(text.find(common), std::string::npos) << text;
        EXPECT_NE(text.find("page=0   chnl=" + std::to_string(c.chnl[0]) + "\n"), std::string::npos) << text;
        // The binary common block's bitField (bits counted from the high one, packed the last).
        const std::size_t infoSize = binary[5] | binary[6] << 8;  // the info block's length, after its type
        ASSERT_EQ(binary[4 + 5 + infoSize], 2) << "the common block follows the info block";
        EXPECT_EQ(binary[4 + 5 + infoSize + 5 + 10], c.packed) << "the common bitField";
    }
}

}  // namespace
}  // namespace glyphmint
