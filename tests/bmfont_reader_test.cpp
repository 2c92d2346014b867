// The BMFont reader against the writers beside it: every form each writer produces reads
// back to the font it was written from, with the conventions of its reader; CRLF text
// reads as LF text; each kind of damage gives its own message naming the place.
#include "output/bmfont_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/bmfont_json.h"
#include "output/fnt_text.h"
#include "output_fonts.h"

namespace glyphmint {
namespace {

using test::makeGlyph;
using test::makePage;

// Three pages of 64 x 32; "A" on page 0, "中" on page 1, "B" on page 2; two kerning pairs.
ComposedFont threePageFont() {
    // Size 15, line height 20 and base 16 come unchanged from the two-glyph font; the tests below
    // expect those numbers. Pages, glyphs and kerning are replaced here.
    ComposedFont f = test::makeTwoGlyphFont();
    f.pages = {makePage(64, 32), makePage(64, 32), makePage(64, 32)};
    // Arguments after the code point are x, y, width, height, xoffset, yoffset and xadvance. The
    // advance is in the game's rule, so this glyph moves the pen by -1 + 11 = 10.
    f.glyphs[0x41] = makeGlyph(0x41, 1, 1, 10, 12, -1, 3, 11);
    Glyph cjk = makeGlyph(0x4E2D, 1, 1, 14, 15, 1, 2, 14);
    // "A" and "中" both sit at (1, 1) on their pages, so only the page number tells their images
    // apart.
    cjk.page = 1;
    f.glyphs[0x4E2D] = cjk;
    Glyph b = makeGlyph(0x42, 20, 3, 9, 12, 2, 3, 8);
    b.page = 2;
    // "B" is on the last page although its code point lies between the other two. In code point
    // order the pages therefore run 0, 2, 1, which a reader that counts pages along with the chars
    // would get wrong.
    f.glyphs[0x42] = b;
    f.kernings = {{0x41, 0x42, -1}, {0x41, 0x4E2D, 2}};
    return f;
}

// The descriptor read from `bytes`, or nothing with `error` the place and the reason of its
// Code::DescriptorMalformed ("t.fnt:3: reason").
std::optional<BmfontDescriptor> read(const std::vector<uint8_t>& bytes, std::string& error) {
    // The bytes and a fixed name are all the reader gets. The name is the same for every form, so
    // the format has to be recognised from the content.
    Result<BmfontDescriptor> d = readBmfont(bytes.data(), bytes.size(), "t.fnt");
    if (d) return std::move(d).value();
    // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function that
    // returns void. The error is still filled in after a wrong code, so the caller can show it.
    EXPECT_EQ(d.diagnostic().code, Code::DescriptorMalformed);
    // Parameter 0 is the place and parameter 1 the reason. The place may be a bare "t.fnt" when
    // the damage belongs to no single line or byte.
    error = textParam(d.diagnostic(), 0) + ": " + textParam(d.diagnostic(), 1);
    return std::nullopt;
}
// Copies exactly the characters of the string, without a terminating zero, so the reader must stop
// at the size it is given.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(BmfontReader, EveryStandardFormReadsBackTheFontWithTheStandardPenRule) {
    const ComposedFont font = threePageFont();
    const BmfontOptions options;
    BmfontOptions premultiplied;
    premultiplied.alpha = PageAlpha::Premultiplied;
    struct Case {
        FontFormat format;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {FontFormat::Text, bytesOf(buildBmfontText("body", font, options))},
        // All four channels 0: still the standard form, not the game's alphaChnl=1.
        {FontFormat::Text, bytesOf(buildBmfontText("body", font, premultiplied))},
        {FontFormat::Xml, bytesOf(buildBmfontXml("body", font, options))},
        {FontFormat::Binary, buildBmfontBinary("body", font, options)},
        {FontFormat::Json, bytesOf(buildBmfontJson("body", font, options))},
    };
    for (const Case& c : cases) {
        // The format is traced as its number, since all cases share the same assertions and a
        // failure would not say which form it came from.
        SCOPED_TRACE(static_cast<int>(c.format));
        std::string error;
        const std::optional<BmfontDescriptor> d = read(c.bytes, error);
        // Fatal, because the lines below dereference the descriptor.
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(d->format, c.format);
        EXPECT_EQ(d->conventions, BmfontConventions::Standard);
        EXPECT_TRUE(d->hasInfo);
        EXPECT_EQ(d->face, "body");
        EXPECT_EQ(d->size, 15);
        EXPECT_EQ(d->lineHeight, 20);
        EXPECT_EQ(d->base, 16);
        EXPECT_EQ(d->scaleW, 64);
        EXPECT_EQ(d->scaleH, 32);
        EXPECT_EQ(d->pageCount, 3);
        // Holds for both kinds of options: straight pages write 0 for alpha and 4 for the colours,
        // premultiplied pages write 0 for all four.
        EXPECT_EQ(d->alphaChnl, 0);
        const std::map<int64_t, std::string> pages = {{0, "body_0.png"}, {1, "body_1.png"}, {2, "body_2.png"}};
        EXPECT_EQ(d->pages, pages);
        // The declared count is checked apart from the number of chars actually read. In the
        // binary form it can only follow from the block length: 60 bytes at 20 a record make 3.
        EXPECT_EQ(d->declaredChars, 3);
        ASSERT_EQ(d->chars.size(), 3u);
        // Written in code point order: A, B, 中.
        const BmfontChar& a = d->chars[0];
        const BmfontChar& b = d->chars[1];
        const BmfontChar& cjk = d->chars[2];
        EXPECT_EQ(a.id, 0x41u);
        EXPECT_EQ(b.id, 0x42u);
        EXPECT_EQ(cjk.id, 0x4E2Du);
        EXPECT_EQ(a.page, 0);
        EXPECT_EQ(b.page, 2);
        EXPECT_EQ(cjk.page, 1);
        EXPECT_EQ(b.x, 20);
        EXPECT_EQ(b.y, 3);
        EXPECT_EQ(b.width, 9);
        EXPECT_EQ(b.height, 12);
        EXPECT_EQ(b.xoffset, 2);
        EXPECT_EQ(b.yoffset, 3);
        // The standard xadvance is the game's xoffset + xadvance, and the pen moves by it alone.
        EXPECT_EQ(a.xoffset, -1);
        EXPECT_EQ(a.xadvance, 10);
        // The game's rule would add xoffset again and give -1 + 10 = 9 here and 2 + 10 = 12 for
        // "B". Expecting 10 for both shows which rule is in use.
        EXPECT_EQ(d->penAdvance(a), 10);
        EXPECT_EQ(d->penAdvance(b), 10);
        ASSERT_EQ(d->kernings.size(), 2u);
        EXPECT_EQ(d->kernings[0].first, 0x41u);
        EXPECT_EQ(d->kernings[0].second, 0x42u);
        EXPECT_EQ(d->kernings[0].amount, -1);
        EXPECT_EQ(d->kernings[1].amount, 2);
    }
}

TEST(BmfontReader, ACharWithoutAPageIsOnPageZero) {
    // "中" is on page 1 of three, after "B" on page 2; without its page field it is
    // on page 0, whatever the page of the char before it or the number of pages.
    const ComposedFont font = threePageFont();
    const BmfontOptions options;
    struct Case {
        const char* name;
        std::string descriptor;
        std::string pageField;  // of "中"
    };
    // Each pattern includes the form's own way of writing the value, so it matches neither the
    // pages count of the common line nor the id of a page line.
    const std::vector<Case> cases = {
        {"text", buildBmfontText("body", font, options), "page=1"},
        {"xml", buildBmfontXml("body", font, options), "page=\"1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.descriptor;
        const std::size_t at = text.find(c.pageField);
        ASSERT_NE(at, std::string::npos);
        // The pattern must occur once only; otherwise the erase could hit another char or line and
        // the test would no longer be about "中".
        ASSERT_EQ(text.find(c.pageField, at + 1), std::string::npos);
        // Only the field goes and the blanks around it stay, so the reader also meets a longer run
        // of spaces here.
        text.erase(at, c.pageField.size());
        std::string error;
        const std::optional<BmfontDescriptor> d = read(bytesOf(text), error);
        ASSERT_TRUE(d) << error;
        ASSERT_EQ(d->chars.size(), 3u);
        EXPECT_EQ(d->chars[0].page, 0);
        EXPECT_EQ(d->chars[1].page, 2);
        EXPECT_EQ(d->chars[2].id, 0x4E2Du);
        // A page carried over from "B" would give 2 here, and the erased value was 1, so 0 can
        // only be the default.
        EXPECT_EQ(d->chars[2].page, 0);
    }
}

TEST(BmfontReader, GameDescriptorsFollowTheGamePenRuleAndReadTheSameWithCrlfOrAByteOrderMark) {
    const ComposedFont font = test::makeTwoGlyphFont();
    ComposedFont kerned = font;
    kerned.kernings = {{0x41, 0x4E2D, -1}};
    // The exact amount differs from the rounded -1 so that the two writers can be told apart: the
    // plain text gives -1, the proxy at scale 64 gives -0.75 * 64 = -48. Scaling the rounded pair
    // would give -64.
    kerned.exactKernings = {{0x41, 0x4E2D, -0.75}};
    const std::string plain =
        buildFntText("demo", test::infoOf(kerned), kerned.glyphs, kerned.pages, kerned.kernings);
    const std::string proxy = buildProxyFntText("demo_exact", kerned, 64);
    for (const std::string& text : {plain, proxy}) {
        std::string crlf;
        // Each LF becomes CR LF and all other characters stay, so the line count is the same as in
        // the LF text.
        for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        // A UTF-8 byte-order mark before either reads as the file without it.
        std::vector<BmfontDescriptor> forms;
        // The unchanged text comes first, which makes forms[0] the reference for the line numbers
        // compared below.
        for (const std::string& form : {text, crlf, "\xEF\xBB\xBF" + text, "\xEF\xBB\xBF" + crlf}) {
            std::string error;
            const std::optional<BmfontDescriptor> d = read(bytesOf(form), error);
            ASSERT_TRUE(d) << error;
            forms.push_back(*d);
        }
        for (const BmfontDescriptor& form : forms) {
            const BmfontDescriptor* d = &form;
            EXPECT_TRUE(d->hasInfo);
            EXPECT_EQ(d->format, FontFormat::Game);
            EXPECT_EQ(d->conventions, BmfontConventions::Game);
            // The face comes from the font's own info, not from the "demo" or "demo_exact" given
            // to the writers; those names appear in the page files instead.
            EXPECT_EQ(d->face, "gmt:lat@15+cjk@15_s1");
            EXPECT_EQ(d->blueChnl, 0);
            ASSERT_EQ(d->chars.size(), 2u);
            // Neither a byte-order mark nor a CR may count as a line of its own, or the places in
            // error messages would shift.
            EXPECT_EQ(d->chars[0].at, forms[0].chars[0].at);  // lines keep their numbers
            ASSERT_EQ(d->kernings.size(), 1u);
            // The line's last value, before the CR.
            EXPECT_EQ(d->kernings[0].amount, text == plain ? -1 : -48);
            EXPECT_EQ(d->pages.at(0), text == plain ? "demo_0.png" : "demo_exact_0.png");
            // "中": xoffset 1 + xadvance 14 in the game's rule.
            EXPECT_EQ(d->penAdvance(d->chars[1]), text == plain ? 15 : 15 * 64);
        }
    }
}

TEST(BmfontReader, XmlEntitiesCommentsAndByteOrderMarkAreRead) {
    // The face is in single quotes and names one character twice, as hexadecimal 4E2D and as
    // decimal 20013. The char element is split over two lines, and the common element has no
    // channel attributes.
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<font>\n"
        "  <info face='a&amp;b &#x4E2D;&#20013;' size=\"-12\"/>\n"
        "  <common lineHeight=\"14\" base=\"11\" scaleW=\"16\" scaleH=\"16\" pages=\"1\"/>\n"
        "  <pages><page id=\"0\" file=\"x &lt;1&gt;.png\"/></pages>\n"
        "  <chars count=\"1\">\n    <char id=\"65\" x=\"0\" y=\"0\" width=\"1\" height=\"1\" xoffset=\"0\"\n"
        "      yoffset=\"0\" xadvance=\"3\" page=\"0\" chnl=\"15\"/>\n  </chars>\n</font>\n";
    std::string error;
    const std::optional<BmfontDescriptor> d = read(bytesOf(xml), error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->format, FontFormat::Xml);
    EXPECT_EQ(d->face, "a&b \xE4\xB8\xAD\xE4\xB8\xAD");
    // The reader keeps the sign of a size as it finds it; turning it positive is the work of the
    // standard writers.
    EXPECT_EQ(d->size, -12);
    EXPECT_EQ(d->pageCount, 1);
    EXPECT_EQ(d->pages.at(0), "x <1>.png");
    ASSERT_EQ(d->chars.size(), 1u);
    EXPECT_EQ(d->chars[0].at, 8);  // the line where <char starts
    EXPECT_EQ(d->penAdvance(d->chars[0]), 3);
}

TEST(BmfontReader, EachKindOfDamageHasItsMessage) {
    const std::string text =
        "info face=\"t\" size=4\n"
        "common lineHeight=4 base=3 scaleW=4 scaleH=2 pages=1 alphaChnl=0 redChnl=4 greenChnl=4 blueChnl=4\n"
        "page id=0 file=\"t_0.png\"\n"
        "chars count=1\n"
        "char id=65 x=0 y=0 width=2 height=2 xoffset=1 yoffset=1 xadvance=2 page=0 chnl=15\n";
    // Works on a copy and changes the first match only. A pattern that is not found fails the test
    // by name, so a later change of the text cannot leave a case undamaged unnoticed.
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    const ComposedFont font = threePageFont();
    const std::vector<uint8_t> binary = buildBmfontBinary("body", font, BmfontOptions{});
    // Offsets in that binary: header 4, info block (5 + 14 + "body" and its zero), common block (5 + 15).
    const size_t common = 4 + 5 + 14 + 5;
    // That is 48. The pages block has 5 bytes of type and length and three names of 11 bytes with
    // their zeros, 33 in all, so the chars block starts at 48 + 5 + 33 = 86 and its first record
    // at 91.
    const size_t pagesBlock = common + 5 + 15;
    // Overwrites bytes in place and never changes the length, so the offsets above stay valid; the
    // patch has to lie wholly inside the binary.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = binary;
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
        return b;
    };
    std::vector<uint8_t> cut = binary;
    // The file ends with the kerning block: 5 bytes and two pairs of 10, so it starts 25 before
    // the end. Without 3 bytes, 17 of its declared 20 are left.
    cut.resize(binary.size() - 3);
    // Ends right after the info block, so the file is well formed up to there and the lack of a
    // common block shows only at its end.
    std::vector<uint8_t> noCommon(binary.begin(), binary.begin() + common);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The numbers sit on the limits. 9223372036854775807 still fits 64 bits and
    // 99999999999999999999 does not, yet both get the 32-bit message; -2147483649 is one below the
    // 32-bit minimum; 1114112 is one past the last code point, 0x10FFFF. In the binary, 61
    // replaces the chars length of 60, and 0x11 in the third byte of the first id turns 65 into
    // 0x110000 + 65 = 1114177.
    const std::vector<Case> cases = {
        {"not a number", bytesOf(replaced(text, "xadvance=2", "xadvance=2x")), "t.fnt:5: xadvance=2x is not a whole number"},
        {"empty number", bytesOf(replaced(text, "xadvance=2", "xadvance=")), "t.fnt:5: xadvance= is not a whole number"},
        {"beyond 64 bits", bytesOf(replaced(text, "xadvance=2", "xadvance=99999999999999999999")),
         "t.fnt:5: xadvance=99999999999999999999 is outside the 32-bit range"},
        {"near the 64-bit limit", bytesOf(replaced(text, "xadvance=2", "xadvance=9223372036854775807")),
         "t.fnt:5: xadvance=9223372036854775807 is outside the 32-bit range"},
        {"just past 32 bits", bytesOf(replaced(text, "x=0 y=0", "x=-2147483649 y=0")),
         "t.fnt:5: x=-2147483649 is outside the 32-bit range"},
        {"code point", bytesOf(replaced(text, "id=65", "id=1114112")), "t.fnt:5: id=1114112 is not a code point"},
        {"missing key", bytesOf(replaced(text, " yoffset=1", "")), "t.fnt:5: char line without yoffset="},
        {"page without file", bytesOf(replaced(text, " file=\"t_0.png\"", "")), "t.fnt:3: page line without file="},
        {"unknown line", bytesOf(text + "[done] t\n"), "t.fnt:6: unknown line \"[done]\""},
        {"no common line", bytesOf("info face=\"t\"\n"), "t.fnt: no common line (not a text font descriptor)"},
        {"XML root", bytesOf("<?xml version=\"1.0\"?>\n<fonts/>\n"), "t.fnt:2: the root element is <fonts>, not <font>"},
        {"XML unquoted", bytesOf("<font>\n<common lineHeight=4/>\n</font>\n"),
         "t.fnt:2: element <common>: attribute lineHeight is not quoted"},
        {"XML entity", bytesOf("<font>\n<info face=\"&bad;\"/>\n</font>\n"), "t.fnt:2: unknown entity &bad;"},
        {"XML open element", bytesOf("<font>\n<info face=\"t\""), "t.fnt:2: element <info> does not end"},
        {"XML comment", bytesOf("<font>\n<!-- never closed\n"), "t.fnt:2: a comment that does not end"},
        {"XML no common", bytesOf("<font>\n<info face=\"t\"/>\n</font>\n"), "t.fnt: no <common> element"},
        {"XML number", bytesOf("<font>\n<common lineHeight=\"4\" base=\"3\" scaleW=\"x\" scaleH=\"2\"/>\n</font>\n"),
         "t.fnt:2: scaleW=x is not a whole number"},
        {"binary version", patched(3, {2}), "t.fnt: byte 3: version 2, only 3 is read"},
        {"binary header", bytesOf("BMF"), "t.fnt: byte 0: cut short in the 4-byte header"},
        {"binary block past the end", cut,
         "t.fnt: byte " + std::to_string(binary.size() - 25) + ": block 5 declares 20 bytes, 17 are left"},
        {"binary block type", patched(pagesBlock, {9}), "t.fnt: byte " + std::to_string(pagesBlock) + ": unknown block type 9"},
        {"binary block twice", patched(pagesBlock, {2}), "t.fnt: byte " + std::to_string(pagesBlock) + ": block 2 given twice"},
        {"binary chars records", patched(pagesBlock + 5 + 33 + 1, {61}),
         "t.fnt: byte " + std::to_string(pagesBlock + 5 + 33 + 5) + ": chars block of 61 bytes, not a whole number of 20-byte records"},
        {"binary code point", patched(pagesBlock + 5 + 33 + 5 + 2, {0x11}),
         "t.fnt: byte " + std::to_string(pagesBlock + 5 + 33 + 5) + ": char id=1114177 is not a code point"},
        {"binary no common", noCommon, "t.fnt: byte " + std::to_string(common) + ": no common block (type 2)"},
        {"binary short common", patched(common + 1, {14}), "t.fnt: byte " + std::to_string(common + 5) +
                                                               ": common block of 14 bytes, shorter than 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Not fatal, so one wrong case does not hide the others. Damage that is accepted also
        // leaves the error empty, and the comparison of the message fails as well.
        EXPECT_FALSE(read(c.bytes, error));
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
}  // namespace glyphmint
