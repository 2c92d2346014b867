// The JSON descriptor: its exact text for a small font, strings escaped as JSON
// requires, the same glyphs, kerning and pages as the text form of each font
// when both are read back, JSON from other writers read, and each kind of damage
// with its message and line.
#include "output/bmfont_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "output/bmfont.h"
#include "output/bmfont_reader.h"
#include "output_fonts.h"

namespace glyphmint {
namespace {

using test::makeGlyph;
using test::makePage;

// Two glyphs and one pair between them: U+0041 then U+4E2D, drawn one unit closer. In the
// descriptors the pair appears in decimal, as 65, 20013 and -1.
ComposedFont kernedFont() {
    ComposedFont f = test::makeTwoGlyphFont();
    f.kernings = {{0x41, 0x4E2D, -1}};
    return f;
}

// The place and the reason of a Code::DescriptorMalformed ("t.json:3: reason").
std::string placeAndReason(const Diagnostic& d) {
    // Not fatal: a wrong code is reported, and the string is still built so that the caller's
    // comparison shows the message too.
    EXPECT_EQ(d.code, Code::DescriptorMalformed);
    return textParam(d, 0) + ": " + textParam(d, 1);
}

// The descriptor read from `text`, or nothing with `error` the place and the reason.
std::optional<BmfontDescriptor> readText(const std::string& text, std::string& error) {
    // The name "t.json" only labels the place in messages. Tests below pass the text and XML forms
    // through here as well, and the reader tells the forms apart by their content.
    Result<BmfontDescriptor> d =
        readBmfont(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "t.json");
    // On success `error` is left as it was, so callers may look at it only after an empty result.
    if (d) return std::move(d).value();
    error = placeAndReason(d.diagnostic());
    return std::nullopt;
}

TEST(BmfontJson, Golden) {
    // Compared byte for byte, so key order, indentation and the final newline are all part of the
    // format. The ids are decimal code points: 65 is U+0041, and 20013 is U+4E2D, whose "char" is
    // its three UTF-8 bytes E4 B8 AD. The page name is the name passed in plus "_0.png".
    const std::string expected =
        "{\n"
        "  \"info\": {\"face\":\"demo\",\"size\":15,\"bold\":0,\"italic\":0,\"charset\":\"\",\"unicode\":1,"
        "\"stretchH\":100,\"smooth\":1,\"aa\":1,\"padding\":[0,0,0,0],\"spacing\":[2,2],\"outline\":0},\n"
        "  \"common\": {\"lineHeight\":20,\"base\":16,\"scaleW\":256,\"scaleH\":128,\"pages\":1,\"packed\":0,"
        "\"alphaChnl\":0,\"redChnl\":4,\"greenChnl\":4,\"blueChnl\":4},\n"
        "  \"pages\": [\"demo_0.png\"],\n"
        "  \"chars\": [\n"
        "    "
        "{\"id\":65,\"char\":\"A\",\"width\":10,\"height\":12,\"xoffset\":0,\"yoffset\":3,\"xadvance\":11,"
        "\"chnl\":15,\"x\":1,\"y\":1,\"page\":0},\n"
        "    {\"id\":20013,\"char\":\"\xE4\xB8\xAD\",\"width\":14,\"height\":15,\"xoffset\":1,\"yoffset\":2,"
        "\"xadvance\":15,\"chnl\":15,\"x\":12,\"y\":1,\"page\":0}\n"
        "  ],\n"
        "  \"kernings\": [\n"
        "    {\"first\":65,\"second\":20013,\"amount\":-1}\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(buildBmfontJson("demo", kernedFont(), BmfontOptions{}), expected);
}

// A distance field names its range; a font without glyphs or kerning has empty arrays.
TEST(BmfontJson, DistanceFieldAndEmptyArrays) {
    ComposedFont f = test::makeTwoGlyphFont();
    f.distanceRange = 6;
    const std::string sdf = buildBmfontJson("d", f, BmfontOptions{});
    // The newlines on both sides pin the field to a line of its own, with a comma because other
    // keys follow it.
    EXPECT_NE(sdf.find("\n  \"distanceField\": {\"fieldType\":\"sdf\",\"distanceRange\":6},\n"),
              std::string::npos)
        << sdf;
    EXPECT_NE(sdf.find("\n  \"kernings\": []\n}\n"), std::string::npos) << sdf;
    // The same font without a range set must not mention the key at all, rather than write it with
    // a zero.
    EXPECT_EQ(buildBmfontJson("d", test::makeTwoGlyphFont(), BmfontOptions{}).find("distanceField"),
              std::string::npos);
    ComposedFont none = test::makeTwoGlyphFont();
    // Page -1 marks a glyph that is on no page. The glyphs stay in the map, but none gets a record
    // in "chars", which is how the array becomes empty.
    for (auto& [cp, g] : none.glyphs) g.page = -1;
    const std::string empty = buildBmfontJson("e", none, BmfontOptions{});
    EXPECT_NE(empty.find("\"chars\": [],\n  \"kernings\": []\n}\n"), std::string::npos) << empty;
    std::string error;
    const std::optional<BmfontDescriptor> d = readText(empty, error);
    ASSERT_TRUE(d) << error;
    EXPECT_TRUE(d->chars.empty());
    // The JSON has no count of its own, so the declared number follows from the array: none here,
    // and one for the single pair in OtherWritersLayoutsAreRead.
    EXPECT_EQ(d->declaredChars, 0);
}

// Face names and characters as JSON strings: what JSON escapes is escaped and reads back as it was;
// UTF-8 stays as its bytes; a name that is not UTF-8 is refused.
TEST(BmfontJson, StringsAreEscapedAndReadBack) {
    struct Case {
        const char* name;
        std::string face;
        // Searched for in the raw JSON, so it holds the escapes as they stand in the file: a tab
        // in the face is a backslash and a "t" here.
        const char* written;
    };
    const Case cases[] = {
        {"quote and backslash", "a\"b\\c", "\"face\":\"a\\\"b\\\\c\""},
        {"control characters", "t\tn\nx\x01", "\"face\":\"t\\tn\\nx\\u0001\""},
        {"non-ASCII", "K\xC3\xB6rper \xE4\xB8\xAD", "\"face\":\"K\xC3\xB6rper \xE4\xB8\xAD\""},
        {"slash and braces", "a/b{c}", "\"face\":\"a/b{c}\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = buildBmfontJson(c.face, kernedFont(), BmfontOptions{});
        // Both directions are needed: a writer and a reader sharing one mistake would still agree
        // on the round trip, and only the raw text would show it.
        EXPECT_NE(json.find(c.written), std::string::npos) << json;
        std::string error;
        const std::optional<BmfontDescriptor> d = readText(json, error);
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(d->face, c.face);
        // The page's file name is built from the face, so the same characters must survive
        // escaping in a second place: "a/b{c}" gives "a/b{c}_0.png".
        EXPECT_EQ(d->pages.at(0), c.face + "_0.png");
    }
    ComposedFont quoteChar = test::makeTwoGlyphFont();
    // 0x22 is the quote and 0x5C the backslash, the two printable characters that JSON can't hold
    // bare. Here they are the glyphs themselves, so it is the "char" value that needs the escape,
    // under ids 34 and 92.
    quoteChar.glyphs[0x22] = makeGlyph(0x22, 30, 1, 3, 4, 0, 2, 5);
    quoteChar.glyphs[0x5C] = makeGlyph(0x5C, 40, 1, 3, 4, 0, 2, 5);
    const std::string json = buildBmfontJson("q", quoteChar, BmfontOptions{});
    EXPECT_NE(json.find("{\"id\":34,\"char\":\"\\\"\","), std::string::npos) << json;
    EXPECT_NE(json.find("{\"id\":92,\"char\":\"\\\\\","), std::string::npos) << json;
    // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The builder refuses by
    // throwing, unlike the reader, which returns a diagnostic.
    EXPECT_THROW(buildBmfontJson("bad\xC3", kernedFont(), BmfontOptions{}), std::invalid_argument);
}

// Compares what two descriptors say about the font, whichever form each came from. The format and
// the line numbers in `at` are left out on purpose, as they differ between forms of one font. The
// ASSERTs leave only this function, so a caller carries on with its next check after a mismatch in
// size.
void expectSameFont(const BmfontDescriptor& a, const BmfontDescriptor& b) {
    EXPECT_EQ(a.face, b.face);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.lineHeight, b.lineHeight);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.scaleW, b.scaleW);
    EXPECT_EQ(a.scaleH, b.scaleH);
    EXPECT_EQ(a.pageCount, b.pageCount);
    EXPECT_EQ(a.alphaChnl, b.alphaChnl);
    EXPECT_EQ(a.redChnl, b.redChnl);
    EXPECT_EQ(a.greenChnl, b.greenChnl);
    EXPECT_EQ(a.blueChnl, b.blueChnl);
    EXPECT_EQ(a.fieldType, b.fieldType);
    EXPECT_EQ(a.distanceRange, b.distanceRange);
    EXPECT_EQ(a.pages, b.pages);
    EXPECT_EQ(a.declaredChars, b.declaredChars);
    // Must be fatal: the loop below indexes both vectors with the length of the first. The
    // kernings are guarded the same way.
    ASSERT_EQ(a.chars.size(), b.chars.size());
    for (std::size_t i = 0; i < a.chars.size(); ++i) {
        const BmfontChar &x = a.chars[i], &y = b.chars[i];
        SCOPED_TRACE(x.id);
        EXPECT_EQ(x.id, y.id);
        // Compared as one vector so that a failure prints all eight values of both chars together.
        EXPECT_EQ(
            std::vector<int64_t>({x.x, x.y, x.width, x.height, x.xoffset, x.yoffset, x.xadvance, x.page}),
            std::vector<int64_t>({y.x, y.y, y.width, y.height, y.xoffset, y.yoffset, y.xadvance, y.page}));
        // Each char is asked of its own descriptor, so a difference in how the two descriptors
        // work out the advance shows even where the xadvance fields agree.
        EXPECT_EQ(a.penAdvance(x), b.penAdvance(y));
    }
    ASSERT_EQ(a.kernings.size(), b.kernings.size());
    for (std::size_t i = 0; i < a.kernings.size(); ++i) {
        EXPECT_EQ(a.kernings[i].first, b.kernings[i].first);
        EXPECT_EQ(a.kernings[i].second, b.kernings[i].second);
        EXPECT_EQ(a.kernings[i].amount, b.kernings[i].amount);
    }
}

// Each kind of field in the three text forms: its fieldType, and colour pages'
// channels named as glyph data (alpha opaque where the page has none); read
// back by the library's reader as written.
TEST(BmfontJson, KindsOfFieldInEveryTextForm) {
    struct Case {
        RenderMode mode;
        Channels channels;
        const char* type;
        const char* textChannels;  // the common line's channel fields
    };
    // In these channel fields 0 stands for glyph data and 4 for a constant one. An Rgb page has no
    // alpha, so alpha is 4 and the three colours are 0; a Grey page is the other way round, with
    // its data in alpha.
    const Case cases[] = {
        {RenderMode::Sdf, Channels::Grey, "sdf", "alphaChnl=0 redChnl=4 greenChnl=4 blueChnl=4"},
        {RenderMode::Msdf, Channels::Rgb, "msdf", "alphaChnl=4 redChnl=0 greenChnl=0 blueChnl=0"},
        {RenderMode::Mtsdf, Channels::Rgba, "mtsdf", "alphaChnl=0 redChnl=0 greenChnl=0 blueChnl=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ComposedFont f = kernedFont();
        f.distanceRange = 8;
        f.fieldMode = c.mode;
        for (AtlasPage& page : f.pages) {
            page.channels = c.channels;
            // The channel tag and the buffer size have to agree. The multiplication relies on the
            // page starting with one byte a pixel, so Rgb triples the buffer and Rgba makes it
            // four times as long. Zeros are enough, because only descriptors are written here.
            page.pixels.assign(page.pixels.size() * static_cast<size_t>(channelCount(c.channels)), 0);
        }
        const std::string type = c.type;
        const std::string text = buildBmfontText("f", f, BmfontOptions{});
        const std::string xml = buildBmfontXml("f", f, BmfontOptions{});
        const std::string json = buildBmfontJson("f", f, BmfontOptions{});
        EXPECT_NE(text.find("\ndistanceField fieldType=" + type + " distanceRange=8\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.textChannels), std::string::npos) << text;
        EXPECT_NE(xml.find("\n  <distanceField fieldType=\"" + type + "\" distanceRange=\"8\"/>\n"), std::string::npos) << xml;
        EXPECT_NE(json.find("\n  \"distanceField\": {\"fieldType\":\"" + type + "\",\"distanceRange\":8},\n"),
                  std::string::npos)
            << json;
        // The three forms go through one reader and must give the same type and range, which also
        // shows that the form is recognised from the text.
        for (const std::string* form : {&text, &xml, &json}) {
            std::string error;
            const std::optional<BmfontDescriptor> d = readText(*form, error);
            ASSERT_TRUE(d) << error;
            EXPECT_EQ(d->fieldType, type);
            EXPECT_EQ(d->distanceRange, 8);
        }
    }
}

// The JSON and text forms of one font, read back, describe the same glyphs, kerning and pages.
TEST(BmfontJson, DescribesWhatTheTextFormDescribes) {
    // Spreads the glyphs over three pages, with U+4E2D on page 1 and U+0042 on page 2, so a form
    // that lost or mixed up page numbers would differ. The second pair checks that both forms list
    // kerning in the same order, since pairs are compared by position.
    ComposedFont paged = kernedFont();
    paged.pages = {makePage(64, 32), makePage(64, 32), makePage(64, 32)};
    Glyph b = makeGlyph(0x42, 20, 3, 9, 12, -2, 3, 8);
    b.page = 2;
    paged.glyphs[0x42] = b;
    paged.glyphs.at(0x4E2D).page = 1;
    paged.kernings.push_back({0x42, 0x41, 3});
    ComposedFont unplaced = kernedFont();
    // at() throws if the glyph is missing, where operator[] would quietly add a blank one. The
    // kerning pair still names this glyph, so both forms must treat a pair with an unplaced member
    // alike.
    unplaced.glyphs.at(0x4E2D).page = -1;
    ComposedFont field = kernedFont();
    field.distanceRange = 4;
    // Negative so that the sign has to come through both forms.
    field.size = -18;
    BmfontOptions premultiplied;
    premultiplied.alpha = PageAlpha::Premultiplied;
    struct Case {
        const char* name;
        ComposedFont font;
        BmfontOptions options;
    };
    const Case cases[] = {
        {"three pages", paged, BmfontOptions{}},
        {"an unplaced glyph", unplaced, BmfontOptions{}},
        {"a distance field", field, BmfontOptions{}},
        {"premultiplied", kernedFont(), premultiplied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = buildBmfontText("body", c.font, c.options);
        const std::string json = buildBmfontJson("body", c.font, c.options);
        std::string error;
        const std::optional<BmfontDescriptor> fromText = readText(text, error);
        ASSERT_TRUE(fromText) << error;
        const std::optional<BmfontDescriptor> fromJson = readText(json, error);
        ASSERT_TRUE(fromJson) << error;
        // Confirms that two different forms were really read; otherwise the comparison below could
        // pass by comparing one form with itself.
        EXPECT_EQ(fromText->format, FontFormat::Text);
        EXPECT_EQ(fromJson->format, FontFormat::Json);
        EXPECT_EQ(fromJson->conventions, BmfontConventions::Standard);
        expectSameFont(*fromText, *fromJson);
        // One record a line: a char's line is its line in the file.
        for (const BmfontChar& ch : fromJson->chars) {
            std::size_t at = 0;
            for (int64_t line = 1; line < ch.at; ++line) at = json.find('\n', at) + 1;
            // 11 is the four blanks, the six characters of {"id": and the comma, to which the id's
            // digits are added: 13 characters for id 65. The comma matters, since without it 65
            // would also match the start of 650.
            EXPECT_EQ(json.compare(at, 11 + std::to_string(ch.id).size(),
                                   "    {\"id\":" + std::to_string(ch.id) + ","),
                      0)
                << "line " << ch.at;
        }
    }
}

// JSON as other writers lay it out: keys in any order, extra keys in a record, escapes, blanks, a byte-order
// mark, CRLF line ends, numbers as 12.0 refused like the text form's.
TEST(BmfontJson, OtherWritersLayoutsAreRead) {
    const std::string json =
        "\xEF\xBB\xBF \r\n{\"pages\":[\"a\\u0020b.png\",\"c_1.png\"],\r\n"
        "\"chars\":[{\"id\":20013,\"index\":7,\"char\":\"\\u4e2d\",\"width\":3,\"height\":4,\"xoffset\":-1,"
        "\"yoffset\":2,\"xadvance\":5,\"chnl\":15,\"x\":1,\"y\":2,\"page\":1},\r\n"
        "  {\"x\":0,\"y\":0,\"id\":128512,\"char\":\"\\ud83d\\ude00\",\"width\":1,\"height\":1,\"xoffset\":0,"
        "\"yoffset\":0,\"xadvance\":1,\"page\":0,\"chnl\":15}],\r\n"
        "\"info\":{\"face\":\"F\\\"\\u00e9\",\"size\":-12,\"padding\":[1,2,3,4],\"spacing\":[0,0],"
        "\"bold\":false},\r\n"
        "\"common\":{\"lineHeight\":14,\"base\":11,\"scaleW\":16,\"scaleH\":8,\"pages\":2,\"packed\":0},\r\n"
        "\"distanceField\":{\"fieldType\":\"msdf\",\"distanceRange\":4},\r\n"
        "\"kernings\":[{\"first\":20013,\"second\":128512,\"amount\":-2}]}\r\n";
    std::string error;
    const std::optional<BmfontDescriptor> d = readText(json, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->format, FontFormat::Json);
    EXPECT_EQ(d->face, "F\"\xC3\xA9");
    EXPECT_EQ(d->size, -12);
    EXPECT_EQ(d->lineHeight, 14);
    EXPECT_EQ(d->pageCount, 2);
    // -1 means the channel was not given: "common" above has no channel keys, and 0 would be a
    // real value.
    EXPECT_EQ(d->alphaChnl, -1);
    EXPECT_EQ(d->fieldType, "msdf");
    EXPECT_EQ(d->distanceRange, 4);
    EXPECT_EQ(d->pages, (std::map<int64_t, std::string>{{0, "a b.png"}, {1, "c_1.png"}}));
    ASSERT_EQ(d->chars.size(), 2u);
    EXPECT_EQ(d->chars[0].id, 0x4E2Du);
    EXPECT_EQ(d->chars[0].xoffset, -1);
    EXPECT_EQ(d->chars[0].page, 1);
    EXPECT_EQ(d->chars[0].at, 3);
    // 128512 in decimal. The record's "char" spells the same code point as the surrogate pair d83d
    // de00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(d->chars[1].id, 0x1F600u);
    EXPECT_EQ(d->chars[1].at, 4);
    ASSERT_EQ(d->kernings.size(), 1u);
    EXPECT_EQ(d->kernings[0].amount, -2);
    EXPECT_EQ(d->kernings[0].at, 8);
    EXPECT_EQ(d->declaredKernings, 1);
}

TEST(BmfontJson, EachKindOfDamageHasItsMessage) {
    // The line breaks are placed so that each part has a known line, which the expected messages
    // rely on: info 1, common 2, pages 3, the opening of chars 4, its one record 5, kernings 6.
    // Moving a break changes the numbers in the table below.
    const std::string good =
        "{\"info\":{\"face\":\"t\",\"size\":4},\n"
        "\"common\":{\"lineHeight\":4,\"base\":3,\"scaleW\":4,\"scaleH\":2,\"pages\":1},\n"
        "\"pages\":[\"t_0.png\"],\n"
        "\"chars\":[\n"
        "{\"id\":65,\"x\":0,\"y\":0,\"width\":2,\"height\":2,\"xoffset\":1,\"yoffset\":1,\"xadvance\":2,"
        "\"page\":0}\n"
        "],\"kernings\":[]}\n";
    std::string error;
    // The undamaged text has to read first, so that a failure below comes from the damage and not
    // from the base text.
    ASSERT_TRUE(readText(good, error)) << error;
    // Changes the first match only. A pattern that no longer occurs in the base text is reported
    // by name, and the text comes back undamaged, so its case then fails for reading well.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"a fraction", replaced("\"xadvance\":2", "\"xadvance\":2.5"),
         "t.json:5: xadvance=2.5 is not a whole number"},
        {"a string for a number", replaced("\"x\":0", "\"x\":\"0px\""),
         "t.json:5: x=0px is not a whole number"},
        {"beyond 32 bits", replaced("\"y\":0", "\"y\":4294967296"),
         "t.json:5: y=4294967296 is outside the 32-bit range"},
        {"beyond 64 bits", replaced("\"y\":0", "\"y\":-99999999999999999999"),
         "t.json:5: y=-99999999999999999999 is outside the 32-bit range"},
        {"not a code point", replaced("\"id\":65", "\"id\":1114112"),
         "t.json:5: id=1114112 is not a code point"},
        {"missing key", replaced(",\"yoffset\":1", ""), "t.json:5: char object without yoffset="},
        {"unknown key", replaced("\"kernings\"", "\"kerning\""), "t.json:6: unknown key \"kerning\""},
        {"no common", replaced("\"common\"", "\"info\""), "t.json: no \"common\" object"},
        {"an array in chars", replaced("\"chars\":[\n", "\"chars\":[\n[1],"),
         "t.json:5: an array nested in \"chars\""},
        {"chars as an object", replaced("\"chars\":[", "\"chars\":{"), "t.json:4: \"chars\" is not an array"},
        {"info as an array", replaced("\"info\":{\"face\":\"t\",\"size\":4}", "\"info\":[]"),
         "t.json:1: \"info\" is an array, not an object"},
        {"a number in chars", replaced("\"chars\":[\n", "\"chars\":[\n7,"),
         "t.json:5: \"chars\" holds 7, not an object"},
        {"a page that is no name", replaced("[\"t_0.png\"]", "[0]"),
         "t.json:3: \"pages\" holds 0, not a file name"},
        {"a nested object", replaced("\"size\":4", "\"size\":{\"v\":4}"),
         "t.json:1: an object nested in \"info\""},
        {"a nested array", replaced("\"size\":4", "\"size\":[[4]]"), "t.json:1: an array nested in \"info\""},
        {"a single value", replaced("\"kernings\":[]", "\"kernings\":0"),
         "t.json:6: \"kernings\" is a single value"},
        {"cut short", good.substr(0, good.find("\"page\":0")),
         "t.json:5: not JSON: syntax error while parsing object key - unexpected end of input; expected "
         "string literal"},
        {"trailing comma", replaced("\"page\":0}", "\"page\":0,}"),
         "t.json:5: not JSON: syntax error while parsing object key - unexpected '}'; expected string "
         "literal"},
        {"not UTF-8", replaced("\"face\":\"t\"", "\"face\":\"t\xFF\""),
         "t.json:1: not JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
         "read: "
         "'\"t\xFF'"},
        {"a lone surrogate", replaced("\"face\":\"t\"", "\"face\":\"\\ud800\""),
         "t.json:1: not JSON: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF "
         "must be "
         "followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
        {"two values", good + "{}",
         "t.json:7: not JSON: syntax error while parsing value - unexpected '{'; expected end of input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(readText(c.text, error));
        // `error` is not cleared between cases. If a damaged text were read after all, it would
        // still hold the message of an earlier case, and this check would fail too.
        EXPECT_EQ(error, c.message);
    }
    // Texts the reader picks another form for, given to the JSON reader itself.
    const Case direct[] = {
        {"top level array", "[\n{}]", "t.json:1: the top level is an array, not an object"},
        {"top level number", "\n7", "t.json:2: the top level is not an object"},
        {"empty", "",
         "t.json:1: not JSON: syntax error while parsing value - unexpected end of input; expected '[', "
         "'{', or a literal"},
    };
    for (const Case& c : direct) {
        SCOPED_TRACE(c.name);
        BmfontDescriptor d;
        // The JSON reader takes no name argument, so the descriptor must carry it before the call
        // for the messages to begin with "t.json".
        d.name = "t.json";
        const Status read =
            readJsonDescriptor(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), d);
        // Fatal, because there is a diagnostic to describe only when the read failed.
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(placeAndReason(read.diagnostic()), c.message);
    }
}

}  // namespace
}  // namespace glyphmint
