/*
 * Checks that parseFontTable turns a TOML font table into specs, that fontTableToml writes specs
 * out as text which reads back the same, and that refused input gives a message naming the file,
 * line and key. Most tests edit the small table kMinimal by replacing a piece of its text, parse
 * the result, and compare fields or the text of the Failure thrown. What a typeface entry contains
 * (faces, default face, axis) comes from a callback passed to the parser: fakeAxes, builtinAxes or
 * anyEntry. Fields are compared through fieldsOf, which turns them into strings, so equal text at
 * different addresses counts as equal. Expected messages carry line numbers, so they depend on the
 * layout of kMinimal.
 */
#include "font_table.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "cli.h"
#include "field_flips.h"
#include "fonts/font_fields.h"

namespace glyphmint::cli {
namespace {

// Typeface entries of the tests: one static font, one whose first axis runs
// 100..900, and a collection of three faces whose face 2 alone has an axis
// (200..800), chosen as face 1 by the run unless a source names another.
bool fakeAxes(const std::string& entry, int32_t face, EntryFacts& facts) {
    // Cleared first so that an entry without an axis cannot keep one left from an earlier call
    // with the same facts. The face count and default face are written for set.ttc alone. For the
    // other entries the caller's values stand, and the expected message that static.ttf "has 1
    // face (0..0)" rests on them.
    facts.axis.reset();
    if (entry == "static.ttf" || entry == "cjk.ttf") return true;
    if (entry == "variable.ttf") {
        facts.axis = std::make_pair(100.0, 900.0);
        return true;
    }
    if (entry == "set.ttc") {
        facts.faces = 3;
        facts.defaultFace = 1;
        // A negative face means that the source names none, so the default applies: -1 becomes 1,
        // which has no axis, while 2 gets 200..800. This is why a weight of 300 on set.ttc is
        // refused without a face_index, and 700 is accepted with face_index = 2.
        if ((face < 0 ? facts.defaultFace : face) == 2) facts.axis = std::make_pair(200.0, 800.0);
        return true;
    }
    // False marks the entry as unknown, which the parser reports as "no typeface entry", as the
    // nope.ttf case below expects.
    return false;
}

// Every built-in entry is known; the variable one has the built-in weights on its axis.
bool builtinAxes(const std::string& entry, int32_t, EntryFacts& facts) {
    facts.axis.reset();
    // The axis has to contain each weight the built-in table sets on this entry, or reading the
    // table back would be refused. The other entries get no axis, so they may carry no weight but
    // 0.
    if (entry == "Orbitron-VariableFont_wght.ttf") facts.axis = std::make_pair(400.0, 900.0);
    return true;
}

// Each listed field of a source or font as "key=value" (a text left out as "key unset").
struct FieldText {
    // Held by reference: the visitor only appends, and the vector belongs to the fieldsOf call
    // that creates the visitor.
    std::vector<std::string>& out;
    template <class T>
    void operator()(const FieldInfo& field, const T& value) const {
        std::string v;
        // A null text becomes "key unset" and an empty one "key=", so a key left out and a key set
        // to nothing never compare equal.
        if constexpr (std::is_same_v<T, const char*>) {
            v = value != nullptr ? "=" + std::string(value) : " unset";
        } else if constexpr (std::is_floating_point_v<T>) {
            // to_chars without a precision gives the shortest text that reads back to the same
            // value, so equal strings mean equal numbers; 16.5 becomes "=16.5". It writes no
            // terminating NUL, hence the string built from the two pointers. 32 bytes hold the
            // longest such text of a double.
            char buffer[32];
            v = "=" + std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
        } else if constexpr (kIsIntegerList<T>) {
            // The text is still empty at the first element, which therefore gets "=", and later
            // ones get a comma: {1, 2, 3, 4} becomes "=1,2,3,4".
            for (const int32_t each : value) v += (v.empty() ? "=" : ",") + std::to_string(each);
        } else if constexpr (kIsColour<T>) {
            v = "=" + std::to_string(packColour(value));
        } else {
            // Takes what is left, such as flags, integers and enumerations. The cast is needed
            // because std::to_string has no overload for a scoped enumeration.
            v = "=" + std::to_string(static_cast<int64_t>(value));
        }
        out.push_back(field.key + v);
    }
};
std::vector<std::string> fieldsOf(const SourceSpec& s) {
    std::vector<std::string> out;
    forEachSourceField(s, FieldText{out});
    return out;
}
std::vector<std::string> fieldsOf(const OutputSpec& spec) {
    std::vector<std::string> out;
    forEachFontField(spec, FieldText{out});
    // Source fields are prefixed with the name of their table, so the same key in two sources
    // stays distinct and a failed comparison shows which source differs. The fields of the font
    // itself come first, without a prefix.
    forEachSource(spec, [&](const char* table, uint8_t, const SourceSpec& s) {
        for (const std::string& f : fieldsOf(s)) out.push_back(std::string(table) + "." + f);
    });
    return out;
}

// Comparing the texts, not the structs, matters because two parses keep their strings at different
// addresses. The vectors are compared in order, which holds since both come from the same field
// visitor.
bool sameSource(const SourceSpec& a, const SourceSpec& b) { return fieldsOf(a) == fieldsOf(b); }

TEST(FontTable, BuiltinTableRoundTrips) {
    const std::string text = fontTableToml(builtinSpecs());
    const FontTable table = parseFontTable(text, "builtin.toml", builtinAxes);
    // ASSERT, not EXPECT: the loop indexes both lists with one counter, so the test has to stop
    // here if their lengths differ.
    ASSERT_EQ(table.specs.size(), builtinSpecs().size());
    for (size_t i = 0; i < table.specs.size(); ++i) {
        const OutputSpec& a = table.specs[i];
        const OutputSpec& b = builtinSpecs()[i];
        SCOPED_TRACE(b.name);
        // STREQ compares the characters; EXPECT_EQ on two const char* would compare addresses,
        // which differ between the built-in table and the parsed one.
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.lineHeight, b.lineHeight);
        EXPECT_EQ(a.base, b.base);
        EXPECT_EQ(a.postAlign, b.postAlign);
        EXPECT_EQ(a.smooth, b.smooth);
        EXPECT_EQ(a.aa, b.aa);
        EXPECT_EQ(a.padding, b.padding);
        EXPECT_EQ(a.spacing, b.spacing);
        EXPECT_TRUE(sameSource(a.latin, b.latin));
        EXPECT_TRUE(sameSource(a.cjk, b.cjk));
        EXPECT_TRUE(a.gamePlacement);
        EXPECT_EQ(a.fallbackCount, 0);
    }
    // Moving the table keeps the text its specs point at.
    FontTable moved = parseFontTable(text, "builtin.toml", builtinAxes);
    // The specs hold plain pointers to text the table keeps. The first check below compares
    // addresses, showing that the move left the text where it was; the second reads it through the
    // new table, showing that it is still there.
    const char* before = moved.specs[3].cjk.file;
    FontTable other = std::move(moved);
    EXPECT_EQ(other.specs[3].cjk.file, before);
    EXPECT_STREQ(other.specs[3].cjk.file, "锐字逼格青春粗黑体简2.0.TTF");
}

const char* kMinimal = R"([[font]]
name = "ui"
size = 16
line_height = 20
base = 16

[font.latin]
file = "static.ttf"
size = 14

[font.cjk]
file = "cjk.ttf"
size = 16.5
)";

// The keys of placement, alignment glyphs and further sources, and what the
// game's placement refuses.
TEST(FontTable, PlacementAlignmentAndFurtherSources) {
    // Cuts line_height and base, with the blank line after them, since 28 characters reach one
    // past the two lines. The appended align_glyphs lands in the CJK source because [font.cjk] is
    // the last table open at the end of kMinimal; each [[font.fallback]] then starts a further
    // source, and the keys after it belong to that one.
    const std::string own = std::string(kMinimal).replace(std::string(kMinimal).find("line_height = 20\nbase = 16\n"), 28, "") +
                            "align_glyphs = \"日本\"\n\n[[font.fallback]]\nfile = \"static.ttf\"\nsize = 12\nsupersample = 2\n"
                            "align_glyphs = \"X\"\n\n[[font.fallback]]\nfile = \"set.ttc\"\nsize = 13\ny_shift = 0.5\n";
    const FontTable t = parseFontTable(own, "own.toml", fakeAxes);
    const OutputSpec& s = t.specs.at(0);
    EXPECT_FALSE(s.gamePlacement);
    // Nonpositive line height and negative base are how a spec records that the two keys were left
    // out. They must come through the writer the same way, as checked again after reading back.
    EXPECT_LE(s.lineHeight, 0);
    EXPECT_LT(s.base, 0);
    EXPECT_STREQ(s.cjk.alignGlyphs, "日本");
    EXPECT_EQ(s.latin.alignGlyphs, nullptr);
    ASSERT_EQ(s.fallbackCount, 2);
    EXPECT_STREQ(s.fallbacks[0].file, "static.ttf");
    EXPECT_EQ(s.fallbacks[0].supersample, 2);
    EXPECT_STREQ(s.fallbacks[0].alignGlyphs, "X");
    EXPECT_STREQ(s.fallbacks[1].file, "set.ttc");
    // The source names no face, so this is the default face that fakeAxes gives for set.ttc.
    EXPECT_EQ(s.fallbacks[1].faceIndex, 1);
    EXPECT_EQ(s.fallbacks[1].yShift, 0.5);
    // Written out and read back: the same sources, still without line and base.
    const FontTable back = parseFontTable(fontTableToml(t.specs), "back.toml", fakeAxes);
    const OutputSpec& b = back.specs.at(0);
    EXPECT_FALSE(b.gamePlacement);
    EXPECT_LT(b.base, 0);
    EXPECT_LE(b.lineHeight, 0);
    ASSERT_EQ(b.fallbackCount, 2);
    EXPECT_TRUE(sameSource(b.cjk, s.cjk));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(sameSource(b.fallbacks[i], s.fallbacks[i]));

    const std::string game = std::string(kMinimal).replace(std::string(kMinimal).find("[font.latin]"), 12,
                                                           "placement = \"game\"\n[font.latin]\nalign_glyphs = \"E\"");
    try {
        parseFontTable(game, "g.toml", fakeAxes);
        // Reached only if nothing was thrown. It records a failure without ending the test, so in
        // the tests that loop over cases the remaining ones still run.
        ADD_FAILURE() << "accepted";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "g.toml:9: font[0].latin.align_glyphs: the game's placement aligns \"H\" and \"舰\" "
                               "(leave out placement = \"game\" to choose)");
    }
}

TEST(FontTable, DefaultsOfAMinimalFont) {
    const FontTable t = parseFontTable(kMinimal, "min.toml", fakeAxes);
    ASSERT_EQ(t.specs.size(), 1u);
    const OutputSpec& s = t.specs[0];
    EXPECT_STREQ(s.name, "ui");
    EXPECT_EQ(s.postAlign, 0);
    EXPECT_EQ(s.smooth, 1);
    EXPECT_EQ(s.aa, 1);
    EXPECT_EQ(s.latin.size, 14.0);
    EXPECT_EQ(s.latin.supersample, 4);
    // The two sources differ in their defaults: a Latin source with neither range nor chars gets
    // this range, while the CJK source keeps both null.
    EXPECT_STREQ(s.latin.range, "U+0020-U+2FFF");
    EXPECT_EQ(s.latin.chars, nullptr);
    EXPECT_FALSE(s.latin.kerning);
    EXPECT_EQ(s.cjk.range, nullptr);
    EXPECT_EQ(s.cjk.chars, nullptr);
    EXPECT_EQ(s.cjk.size, 16.5);
    EXPECT_EQ(s.latin.faceIndex, 0);
    EXPECT_EQ(s.cjk.faceIndex, 0);
}

// The run's characters at the top of the table, written back as they were given.
TEST(FontTable, TopLevelCharsRoundTrip) {
    for (const char* chars : {"gb2312", "ascii, U+3040-U+30FF", ""}) {
        SCOPED_TRACE(chars);
        // The key has to precede [[font]], because TOML assigns a key after a table header to that
        // table. For the empty case the key is left out altogether, and the table then reports an
        // empty string, which the writer must also turn into no selection.
        const std::string text =
            (*chars == '\0' ? std::string() : "chars = \"" + std::string(chars) + "\"\n") + kMinimal;
        const FontTable t = parseFontTable(text, "c.toml", fakeAxes);
        EXPECT_EQ(t.chars, chars);
        const FontTable back = parseFontTable(fontTableToml(t.specs, t.chars), "back.toml", fakeAxes);
        EXPECT_EQ(back.chars, chars);
        ASSERT_EQ(back.specs.size(), 1u);
        EXPECT_TRUE(sameSource(back.specs[0].latin, t.specs[0].latin));
    }
}

// The face of a collection: face_index, or the face the run chose for the entry;
// a weight is checked against the axis of the face taken; the table written out
// names the face (even face 0, which need not be the run's choice) and reads back to it.
TEST(FontTable, FacesOfACollection) {
    struct Case {
        const char* name;
        const char* cjk;  // the CJK source's keys
        int32_t face;
    };
    const Case cases[] = {
        {"the run's choice", "file = \"set.ttc\"\nsize = 16", 1},
        {"face_index", "file = \"set.ttc\"\nface_index = 0\nsize = 16", 0},
        {"the variable face at a weight on its axis", "file = \"set.ttc\"\nface_index = 2\nweight = 700\nsize = 16", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kMinimal;
        // The two lines searched for end kMinimal, and the count of 30 goes past its end, where
        // replace stops; the final newline is dropped with them. A case's keys are therefore the
        // last text of the file.
        text.replace(text.find("file = \"cjk.ttf\"\nsize = 16.5"), 30, c.cjk);
        const FontTable t = parseFontTable(text, "f.toml", fakeAxes);
        EXPECT_EQ(t.specs[0].cjk.faceIndex, c.face);
        EXPECT_EQ(t.specs[0].latin.faceIndex, 0);
        const std::string written = fontTableToml(t.specs);
        // The search includes the newline after the number, so the whole value is matched, and it
        // requires face_index directly after the file key. The writer's key order is thus part of
        // what is tested.
        EXPECT_NE(written.find("file = \"set.ttc\"\nface_index = " + std::to_string(c.face) + "\n"), std::string::npos);
        const FontTable back = parseFontTable(written, "back.toml", fakeAxes);
        EXPECT_TRUE(sameSource(back.specs[0].cjk, t.specs[0].cjk));
    }
}

// Each case replaces one line of the minimal file (or appends lines) and expects one message.
TEST(FontTable, RenderModes) {
    struct Case {
        const char* latin;  // lines added to each source
        const char* cjk;
        RenderMode mode;
        int32_t spread;
    };
    const Case cases[] = {
        {"", "", RenderMode::Smooth, 0},
        {"render = \"smooth\"", "render = \"smooth\"", RenderMode::Smooth, 0},
        {"render = \"mono\"", "render = \"mono\"", RenderMode::Mono, 0},
        {"render = \"pixel\"", "render = \"pixel\"", RenderMode::Pixel, 0},
        {"render = \"sdf\"", "render = \"sdf\"", RenderMode::Sdf, 4},
        {"render = \"sdf\"\nspread = 7", "render = \"sdf\"\nspread = 7", RenderMode::Sdf, 7},
        {"render = \"msdf\"", "render = \"msdf\"", RenderMode::Msdf, 4},
        {"render = \"mtsdf\"\nspread = 6", "render = \"mtsdf\"\nspread = 6", RenderMode::Mtsdf, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latin);
        std::string text = kMinimal;
        // Adds the lines after the size, so they belong to the Latin source. The search cannot hit
        // the font's own size, which is 16; in the same way "size = 16.5" finds the CJK size, as
        // the font's line ends after 16.
        text.replace(text.find("size = 14"), 9, std::string("size = 14\n") + c.latin);
        text.replace(text.find("size = 16.5"), 11, std::string("size = 16.5\n") + c.cjk);
        const FontTable t = parseFontTable(text, "m.toml", fakeAxes);
        for (const SourceSpec* src : {&t.specs[0].latin, &t.specs[0].cjk}) {
            EXPECT_EQ(src->render, c.mode);
            EXPECT_EQ(src->sdfSpread, c.spread);
        }
        // Written out and read back, the mode stays.
        const FontTable back = parseFontTable(fontTableToml(t.specs), "back.toml", fakeAxes);
        EXPECT_TRUE(sameSource(back.specs[0].latin, t.specs[0].latin));
        EXPECT_TRUE(sameSource(back.specs[0].cjk, t.specs[0].cjk));
    }
    // One font's page holds one field: the two sources share the spread.
    std::string two = kMinimal;
    two.replace(two.find("size = 14"), 9, "size = 14\nrender = \"sdf\"");
    two.replace(two.find("size = 16.5"), 11, "size = 16.5\nrender = \"sdf\"\nspread = 6");
    try {
        parseFontTable(two, "f.toml", fakeAxes);
        ADD_FAILURE() << "accepted";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "f.toml:16: font[0].cjk.spread: the sources of one font render one distance field (sdf, "
                               "msdf or mtsdf) both or neither, with one spread (latin: sdf 4, cjk: sdf 6)");
    }
}

TEST(FontTable, FaultsNameFileLineAndKey) {
    struct Case {
        const char* name;
        const char* from;  // text replaced in kMinimal ("" appends `to`)
        const char* to;
        const char* message;
    };
    const Case cases[] = {
        {"unknown key with a near one", "base = 16", "base = 16\nline_heigth = 3",
         "f.toml:6: font[0].line_heigth: unknown key (did you mean line_height?)"},
        {"unknown key in a source", "size = 14", "size = 14\ncolour = 1",
         "f.toml:10: font[0].latin.colour: unknown key (did you mean color?)"},
        {"a Latin flag in the CJK source", "size = 16.5", "size = 16.5\nkerning = true",
         "f.toml:14: font[0].cjk.kerning: unknown key (only the latin source takes latin_range_only, kerning, "
         "uppercase_only, tabular_digits)"},
        {"wrong type", "size = 16\n", "size = \"16\"\n", "f.toml:3: font[0].size: expected an integer, got a string"},
        {"float for an integer", "line_height = 20", "line_height = 20.5",
         "f.toml:4: font[0].line_height: expected an integer, got a floating-point number"},
        {"missing key", "base = 16\n", "placement = \"game\"\n", "f.toml:1: font[0].base: missing"},
        {"unknown placement", "base = 16\n", "base = 16\nplacement = \"faces\"\n",
         "f.toml:6: font[0].placement: \"faces\" is neither \"aligned\" nor \"game\""},
        {"size zero", "size = 16\n", "size = 0\n", "f.toml:3: font[0].size: 0 is out of range (-1000..-1 or 1..1000)"},
        {"source size not positive", "size = 14", "size = 0",
         "f.toml:9: font[0].latin.size: 0 is out of range above 0..1000"},
        {"supersampling above 16", "size = 14", "size = 14\nsupersample = 17",
         "f.toml:10: font[0].latin.supersample: 17 is out of range 1..16"},
        {"supersampling 0", "size = 14", "size = 14\nsupersample = 0",
         "f.toml:10: font[0].latin.supersample: 0 is out of range 1..16"},
        {"infinite shift", "size = 16.5", "size = 16.5\ny_shift = inf",
         "f.toml:14: font[0].cjk.y_shift: not a finite number"},
        {"weight on a static font", "size = 14", "size = 14\nweight = 700",
         "f.toml:10: font[0].latin.weight: 700 set, but static.ttf has no variation axis (use 0)"},
        {"weight past the axis", "file = \"static.ttf\"\nsize = 14", "file = \"variable.ttf\"\nsize = 14\nweight = 950",
         "f.toml:10: font[0].latin.weight: 950 is outside the first axis of variable.ttf, 100..900 (or 0 for the "
         "default)"},
        {"NUL in an entry name, which would cut it short", "file = \"cjk.ttf\"", "file = \"cjk.ttf\\u0000x\"",
         "f.toml:12: font[0].cjk.file: holds a NUL character (\\u0000)"},
        {"unknown typeface entry", "file = \"cjk.ttf\"", "file = \"nope.ttf\"",
         "f.toml:12: font[0].cjk.file: no typeface entry \"nope.ttf\" (give it with --typeface nope.ttf=FILE or in "
         "--pack)"},
        {"name with a slash", "name = \"ui\"", "name = \"a/b\"",
         "f.toml:2: font[0].name: \"a/b\" holds a character file names and descriptors cannot carry (blank, "
         "quote, slash, control, & < >)"},
        {"Latin y_shift", "size = 14", "size = 14\ny_shift = 1",
         "f.toml:10: font[0].latin.y_shift: unknown key (the Latin source takes no y_shift: its baseline is "
         "aligned to the CJK one)"},
        {"unknown render mode", "size = 14", "size = 14\nrender = \"smoth\"",
         "f.toml:10: font[0].latin.render: \"smoth\" is not smooth, mono, pixel, sdf, msdf or mtsdf (did you mean "
         "smooth?)"},
        {"spread without a field", "size = 14", "size = 14\nrender = \"pixel\"\nspread = 4",
         "f.toml:11: font[0].latin.spread: only a distance field (render = \"sdf\", \"msdf\" or \"mtsdf\") takes "
         "a spread (render is \"pixel\")"},
        {"spread past its range", "size = 14", "size = 14\nrender = \"sdf\"\nspread = 11",
         "f.toml:11: font[0].latin.spread: 11 is out of range 2..10"},
        {"supersampling a pixel font", "size = 14", "size = 14\nrender = \"pixel\"\nsupersample = 2",
         "f.toml:11: font[0].latin.supersample: render = \"pixel\" draws at the pixel size: only smooth sources "
         "are supersampled"},
        {"a field beside coverage", "size = 14", "size = 14\nrender = \"sdf\"",
         "f.toml:12: font[0].cjk.render: the sources of one font render one distance field (sdf, msdf or mtsdf) "
         "both or neither, with one spread (latin: sdf 4, cjk: smooth 0)"},
        {"two kinds of field", "size = 14\n\n[font.cjk]\nfile = \"cjk.ttf\"",
         "size = 14\nrender = \"msdf\"\n\n[font.cjk]\nfile = \"cjk.ttf\"\nrender = \"sdf\"",
         "f.toml:14: font[0].cjk.render: the sources of one font render one distance field (sdf, msdf or mtsdf) "
         "both or neither, with one spread (latin: msdf 4, cjk: sdf 4)"},
        {"a further field with another spread",
         "size = 14\n\n[font.cjk]\nfile = \"cjk.ttf\"\nsize = 16.5\n",
         "size = 14\nrender = \"sdf\"\nspread = 4\n\n[font.cjk]\nfile = \"cjk.ttf\"\nsize = 16.5\nrender = "
         "\"sdf\"\nspread = 4\n\n[[font.fallback]]\nfile = \"static.ttf\"\nsize = 12\nrender = \"sdf\"\nspread = 5\n",
         "f.toml:22: font[0].fallback[0].render: a further source renders the distance field (sdf, msdf or mtsdf) "
         "the cjk source renders, with its spread"},
        {"face past the last of a collection", "file = \"cjk.ttf\"", "file = \"set.ttc\"\nface_index = 3",
         "f.toml:13: font[0].cjk.face_index: 3 is past the last face of set.ttc, which has 3 faces (0..2)"},
        {"face of a single font", "size = 14", "size = 14\nface_index = 1",
         "f.toml:10: font[0].latin.face_index: 1 is past the last face of static.ttf, which has 1 face (0..0)"},
        {"weight on a static face of a collection", "file = \"cjk.ttf\"", "file = \"set.ttc\"\nweight = 300",
         "f.toml:13: font[0].cjk.weight: 300 set, but set.ttc has no variation axis (use 0)"},
        {"TOML syntax", "base = 16", "base = = 16", ""},
        {"characters that are no preset", "[[font]]", "chars = \"ascii,gb2313\"\n[[font]]",
         "f.toml:1: chars: \"gb2313\" is neither: expected a preset (ascii, latin1, gb2312, big5, jisx0208, joyo, "
         "ksx1001) or a range such as U+3040-U+30FF"},
        {"characters as a number", "[[font]]", "chars = 7\n[[font]]", "f.toml:1: chars: expected a string, got an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kMinimal;
        const size_t at = text.find(c.from);
        // Stops the test when the text to replace is no longer in kMinimal; otherwise the replace
        // below would throw for a position past the end.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        try {
            parseFontTable(text, "f.toml", fakeAxes);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& e) {
            // An empty message marks the syntax error, for which only the file and line are
            // checked and the wording is left open. rfind with position 0 can match only at the
            // start, so this is a prefix test.
            if (*c.message == '\0') {
                EXPECT_EQ(std::string(e.what()).rfind("f.toml:5: ", 0), 0u) << e.what();
            } else {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

// padding (up, right, down, left) and spacing (horizontal, vertical): one value
// for all or one per side, 0..32, left out -1 (the defaults of the run's
// format); a table written out reads back to the same values.
TEST(FontTable, PaddingAndSpacing) {
    using Four = std::array<int32_t, 4>;
    using Two = std::array<int32_t, 2>;
    struct Case {
        const char* name;
        const char* lines;  // after base = 16
        Four padding;
        Two spacing;
        const char* message;  // "" when accepted
    };
    // One value fills every side, so padding = 2 gives {2, 2, 2, 2}; an array has to have exactly
    // 4 or 2 entries. Each list has its own length check, and a wrong element is reported by its
    // own type or value, not as a wrong array.
    const Case cases[] = {
        {"left out", "", {-1, -1, -1, -1}, {-1, -1}, ""},
        {"one value each", "padding = 2\nspacing = 3", {2, 2, 2, 2}, {3, 3}, ""},
        {"per side", "padding = [1, 2, 3, 4]\nspacing = [0, 5]", {1, 2, 3, 4}, {0, 5}, ""},
        {"the largest", "padding = 32\nspacing = [32, 32]", {32, 32, 32, 32}, {32, 32}, ""},
        {"too large", "padding = 33", {}, {}, "f.toml:6: font[0].padding: 33 is out of range 0..32"},
        {"negative", "spacing = [1, -1]", {}, {}, "f.toml:6: font[0].spacing: -1 is out of range 0..32"},
        {"three sides", "padding = [1, 2, 3]", {}, {},
         "f.toml:6: font[0].padding: expected one integer or an array of 4, got an array of 3"},
        {"a float", "spacing = [1, 2.5]", {}, {},
         "f.toml:6: font[0].spacing: expected one integer or an array of 2, got a floating-point number"},
        {"a string", "padding = \"1\"", {}, {}, "f.toml:6: font[0].padding: expected one integer or an array of 4, got a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kMinimal;
        text.replace(text.find("base = 16\n"), 10, std::string("base = 16\n") + c.lines + "\n");
        try {
            const FontTable t = parseFontTable(text, "f.toml", fakeAxes);
            // The message column serves both outcomes. If a case meant to be refused is accepted,
            // this comparison fails; if one meant to be accepted throws, the catch below compares
            // its text with "" and fails. The second parse is inside the try as well, so a refused
            // rewrite is also caught.
            EXPECT_STREQ(c.message, "") << "accepted";
            ASSERT_EQ(t.specs.size(), 1u);
            EXPECT_EQ(t.specs[0].padding, c.padding);
            EXPECT_EQ(t.specs[0].spacing, c.spacing);
            const FontTable again = parseFontTable(fontTableToml(t.specs), "again.toml", fakeAxes);
            EXPECT_EQ(again.specs[0].padding, c.padding);
            EXPECT_EQ(again.specs[0].spacing, c.spacing);
        } catch (const Failure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Effects: colours as "#rrggbb" or "#rrggbbaa", distances in their ranges,
// and no effect on a distance field; a table written out reads back to the
// same values, and leaves out the keys a font without effects does not set.
TEST(FontTable, EffectsAndTheirColours) {
    struct Case {
        const char* name;
        const char* lines;  // after base = 16
        Colour fill;
        double outline;
        Colour shadow;
        const char* message;  // "" when accepted
    };
    // Two hex digits make one channel: "#FFd020" is 255, 208, 32, in either letter case, with an
    // alpha of 255 when none is given. "#10203080" is 16, 32, 48 with an alpha of 128. The refused
    // cases leave the values empty, as they are compared only after a successful parse.
    const Case cases[] = {
        {"left out", "", kWhite, 0.0, kBlack, ""},
        {"opaque and translucent colours", "fill_color = \"#FFd020\"\noutline_width = 2.5\nshadow_color = \"#10203080\"",
         {255, 208, 32, 255}, 2.5, {16, 32, 48, 128}, ""},
        {"the widest outline", "outline_width = 32", kWhite, 32.0, kBlack, ""},
        {"a colour without its hash", "fill_color = \"ffd020\"", {}, 0, {},
         "f.toml:6: font[0].fill_color: \"ffd020\" is not a colour \"#rrggbb\" or \"#rrggbbaa\" (hex digits)"},
        {"a short colour", "outline_color = \"#fff\"", {}, 0, {},
         "f.toml:6: font[0].outline_color: \"#fff\" is not a colour \"#rrggbb\" or \"#rrggbbaa\" (hex digits)"},
        {"a colour that is no hex", "shadow_color = \"#12345g\"", {}, 0, {},
         "f.toml:6: font[0].shadow_color: \"#12345g\" is not a colour \"#rrggbb\" or \"#rrggbbaa\" (hex digits)"},
        {"a colour as a number", "fill_color = 16777215", {}, 0, {},
         "f.toml:6: font[0].fill_color: expected a string, got an integer"},
        {"an outline too wide", "outline_width = 33", {}, 0, {},
         "f.toml:6: font[0].outline_width: 33 is out of range 0..32"},
        {"an opacity above 1", "shadow_opacity = 1.5", {}, 0, {},
         "f.toml:6: font[0].shadow_opacity: 1.5 is out of range 0..1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kMinimal;
        text.replace(text.find("base = 16\n"), 10, std::string("base = 16\n") + c.lines + "\n");
        try {
            const FontTable t = parseFontTable(text, "f.toml", fakeAxes);
            EXPECT_STREQ(c.message, "") << "accepted";
            ASSERT_EQ(t.specs.size(), 1u);
            EXPECT_EQ(t.specs[0].fill, c.fill);
            EXPECT_EQ(t.specs[0].outlineWidth, c.outline);
            EXPECT_EQ(t.specs[0].shadowColour, c.shadow);
            const std::string written = fontTableToml(t.specs);
            const FontTable again = parseFontTable(written, "again.toml", fakeAxes);
            EXPECT_EQ(again.specs[0].fill, c.fill);
            EXPECT_EQ(again.specs[0].outlineWidth, c.outline);
            EXPECT_EQ(again.specs[0].shadowColour, c.shadow);
            // No accepted case sets an opacity, so the key must not appear. The leading newline
            // ties the search to the start of a line. An outline width is written exactly when it
            // differs from its default of 0.
            EXPECT_EQ(written.find("\nshadow_opacity = "), std::string::npos);
            EXPECT_EQ(written.find("\noutline_width = ") != std::string::npos, c.outline != 0.0);
        } catch (const Failure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // A distance field has no coverage to draw effects on: the first effect key given is named.
    std::string field = kMinimal;
    field.replace(field.find("base = 16\n"), 10, "base = 16\nshadow_blur = 2\n");
    // Both sources have to become sdf. With only one changed, the table would also break the rule
    // that the sources share one distance field, and the message might name that instead of the
    // effect.
    for (const char* size : {"size = 14", "size = 16.5"})
        field.replace(field.find(size), std::strlen(size), std::string(size) + "\nrender = \"sdf\"");
    try {
        parseFontTable(field, "f.toml", fakeAxes);
        ADD_FAILURE() << "accepted";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "f.toml:6: font[0].shadow_blur: fill colours, outlines and shadows are drawn in the "
                               "bitmap modes (smooth, mono, pixel), not on a distance field (the sources render "
                               "\"sdf\")");
    }
}

// Both ends of a range are inside it: a 64-byte name, a weight at either end of the axis.
TEST(FontTable, BoundaryValues) {
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        const char* message;  // "" when the table is accepted
    };
    const std::string latin = "file = \"static.ttf\"\nsize = 14";
    const std::string variable = "file = \"variable.ttf\"\nsize = 14\nweight = ";
    const Case cases[] = {
        {"64-byte name", "name = \"ui\"", "name = \"" + std::string(64, 'n') + "\"", ""},
        {"65-byte name", "name = \"ui\"", "name = \"" + std::string(65, 'n') + "\"",
         "f.toml:2: font[0].name: longer than 64 bytes"},
        {"weight at the axis minimum", latin, variable + "100", ""},
        {"weight at the axis maximum", latin, variable + "900", ""},
        {"weight just below the axis", latin, variable + "99.5",
         "f.toml:10: font[0].latin.weight: 99.5 is outside the first axis of variable.ttf, 100..900 (or 0 for the "
         "default)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kMinimal;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        try {
            const FontTable t = parseFontTable(text, "f.toml", fakeAxes);
            EXPECT_STREQ(c.message, "") << "accepted";
            ASSERT_EQ(t.specs.size(), 1u);
            // Picks the name cases by the start of their replacement. The length shows that a name
            // of 64 bytes is kept whole, not cut.
            if (c.to.rfind("name", 0) == 0) {
                EXPECT_EQ(std::strlen(t.specs[0].name), 64u);
            }
        } catch (const Failure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The first font is always "ui". It takes the name "ui_exact" as well as its own, so a second font
// may use neither.
TEST(FontTable, DuplicateNamesIncludingTheExactSet) {
    struct Case {
        const char* second;
        const char* message;
    };
    const Case cases[] = {{"ui", "f.toml:16: font[1].name: duplicate name \"ui\""},
                          {"ui_exact", "f.toml:16: font[1].name: duplicate name \"ui_exact\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        std::string second = kMinimal;
        second.replace(second.find("\"ui\""), 4, std::string("\"") + c.second + "\"");
        const std::string text = std::string(kMinimal) + "\n" + second;
        try {
            parseFontTable(text, "f.toml", fakeAxes);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Any entry is known, a collection of two faces, each with one axis spanning every weight a table may give.
bool anyEntry(const std::string&, int32_t, EntryFacts& facts) {
    // Two faces leave room for a face_index other than 0, and the wide axis admits a changed
    // weight, so the checks on entry facts do not get in the way of the field test below.
    facts.faces = 2;
    facts.defaultFace = 0;
    facts.axis = std::make_pair(0.0, 100000.0);
    return true;
}

// A font with every kind of source, whose fields all read back as they are
// written: each listed field changed in turn is written, read back the same,
// and differs from the font it was changed from.
TEST(FontTable, EveryListedFieldRoundTrips) {
    const FontTable read = parseFontTable(std::string(kMinimal) + "\n[[font.fallback]]\nfile = \"static.ttf\"\nsize = 12\n",
                                          "f.toml", anyEntry);
    const test::OwnedFont font(read.specs.at(0));
    // The names to change come from the font itself, not from a list kept in this test. The
    // fallback added above is needed for fields of further sources to be among them.
    const std::vector<std::string> names = test::listedFields(font.spec);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        test::OwnedFont base = font;
        test::OwnedFont changed = test::flipped(base, name);
        // A field's spread is the font's: every source draws "sdf" with one spread, all changed alike.
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".spread") == 0) {
            for (SourceSpec* s : {&base.spec.latin, &base.spec.cjk, &base.fallbacks[0]}) {
                s->render = RenderMode::Sdf;
                s->sdfSpread = 4;
            }
            changed = base;
            for (const char* table : {"latin", "cjk", "fallback0"}) changed = test::flipped(changed, table + std::string(".spread"));
        }
        // Guards the test itself: if the change had no visible effect, reading back would succeed
        // without showing anything about the field.
        ASSERT_NE(fieldsOf(changed.spec), fieldsOf(base.spec));
        const std::string written = fontTableToml({changed.spec});
        const FontTable back = parseFontTable(written, "back.toml", anyEntry);
        ASSERT_EQ(back.specs.size(), 1u);
        // Compared with the changed font, not the original. A field that the writer leaves out
        // comes back as its default and shows up here, along with the text that was written.
        EXPECT_EQ(fieldsOf(back.specs[0]), fieldsOf(changed.spec)) << written;
    }
}

// A selection is code points and ranges, or characters; what does not parse names the key.
TEST(FontTable, SourceSelections) {
    struct Case {
        const char* name;
        const char* lines;    // added to the Latin source
        const char* range;    // the Latin source's range as read; null: none
        const char* message;  // "" when accepted
    };
    const Case cases[] = {
        {"the default range", "", "U+0020-U+2FFF", ""},
        {"latin_range_only = false: every character", "latin_range_only = false", nullptr, ""},
        {"latin_range_only = true: the default", "latin_range_only = true", "U+0020-U+2FFF", ""},
        {"a range list", "range = \"u+41-U+5a, U+3000\"", "u+41-U+5a, U+3000", ""},
        {"characters alone drop the default range", "chars = \"AB\"", nullptr, ""},
        {"not a code point", "range = \"U+0041-Z\"",
         nullptr, "f.toml:10: font[0].latin.range: \"U+0041-Z\" is not U+XXXX or U+XXXX-U+YYYY (up to U+10FFFF)"},
        {"past the last code point", "range = \"U+110000\"",
         nullptr, "f.toml:10: font[0].latin.range: \"U+110000\" is not U+XXXX or U+XXXX-U+YYYY (up to U+10FFFF)"},
        {"backwards", "range = \"U+0050-U+0041\"", nullptr,
         "f.toml:10: font[0].latin.range: \"U+0050-U+0041\" ends before it starts"},
        {"an empty item", "range = \"U+0041,,U+0042\"", nullptr,
         "f.toml:10: font[0].latin.range: \"\" is not U+XXXX or U+XXXX-U+YYYY (up to U+10FFFF)"},
        {"empty range", "range = \" \"", nullptr, "f.toml:10: font[0].latin.range: empty"},
        {"empty chars", "chars = \"\"", nullptr, "f.toml:10: font[0].latin.chars: empty"},
        {"both spellings", "range = \"U+0041\"\nlatin_range_only = true", nullptr,
         "f.toml:11: font[0].latin.latin_range_only: give range or chars, or latin_range_only, not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kMinimal;
        text.replace(text.find("size = 14"), 9, std::string("size = 14\n") + c.lines);
        try {
            const FontTable t = parseFontTable(text, "f.toml", fakeAxes);
            EXPECT_STREQ(c.message, "") << "accepted";
            // EXPECT_STREQ accepts null pointers: two nulls are equal, and null differs from any
            // text, even an empty one. The cases without a range rely on this.
            EXPECT_STREQ(t.specs[0].latin.range, c.range);
            // Read back from what the writer makes of it: the same selection.
            const FontTable back = parseFontTable(fontTableToml(t.specs), "back.toml", fakeAxes);
            // Matters most for the cases with a null range: the writer has to put down something
            // that keeps the default range from coming back on the second read.
            EXPECT_EQ(fieldsOf(back.specs[0]), fieldsOf(t.specs[0]));
        } catch (const Failure& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FontTable, NoFontTable) {
    try {
        parseFontTable("# nothing\n", "empty.toml", fakeAxes);
        ADD_FAILURE() << "accepted";
    } catch (const Failure& e) {
        EXPECT_STREQ(e.what(), "empty.toml:1: font: missing");
    }
}

}  // namespace
}  // namespace glyphmint::cli
