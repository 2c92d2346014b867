/*
 * Checks the built-in character sets and the text syntax that selects from them. presetParts gives
 * a preset's named parts, checked for size and kind of character, and presetChars gives the whole
 * preset, probed for single members. parsePresetSelection turns text such as "ascii,U+3040-U+30FF"
 * into one sorted list or an error message. The last test closes the circle by writing a selection
 * with charListText and reading it back with parseCharList.
 */
#include "input/char_presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "input/char_list.h"

namespace glyphmint {
namespace {

// The binary search needs chars in ascending order; on an unsorted list its answer means nothing.
// The selection test therefore checks the order before it calls this.
bool holds(const std::vector<uint32_t>& chars, uint32_t cp) {
    return std::binary_search(chars.begin(), chars.end(), cp);
}

size_t partSize(const std::string& preset, const std::string& part) {
    for (const PresetPart& p : presetParts(preset)) {
        if (p.name == part) return p.chars.size();
    }
    // Records a failure without stopping the test. The 0 returned then fails the caller's
    // comparison too, since every expected count is above zero.
    ADD_FAILURE() << preset << " has no part " << part;
    return 0;
}

// Each part holds as many characters as its standard lists.
TEST(CharPresets, PartsHoldTheirStandardsCounts) {
    struct Case {
        const char* preset;
        const char* part;
        size_t count;
    };
    const Case cases[] = {
        {"ascii", "ASCII", 95},        {"latin1", "ASCII", 95},      {"latin1", "U+00A0..U+00FF", 96},
        {"gb2312", "hanzi", 6763},     {"gb2312", "symbols", 682},   {"big5", "hanzi", 5401},
        {"big5", "symbols", 408},      {"jisx0208", "kanji", 6355},  {"jisx0208", "non-kanji", 524},
        {"joyo", "kanji", 2136},       {"ksx1001", "hangul", 2350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.part);
        EXPECT_EQ(partSize(c.preset, c.part), c.count);
    }
}

// Parts hold what their names say: hanzi and kanji are ideographs, hangul are syllables.
TEST(CharPresets, PartsHoldTheirKindOfCharacter) {
    // The second range reaches beyond the 16-bit code points because joyo holds U+20B9F, which a
    // test for 0x4E00 to 0x9FFF alone would reject.
    auto ideograph = [](uint32_t cp) { return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x20000 && cp <= 0x2FFFF); };
    auto syllable = [](uint32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; };
    struct Case {
        const char* preset;
        const char* part;
        // A plain function pointer, so one table can hold both predicates; the unary plus in the
        // rows converts each captureless lambda to it.
        bool (*kind)(uint32_t);
    };
    const Case cases[] = {
        {"gb2312", "hanzi", +ideograph}, {"big5", "hanzi", +ideograph},   {"jisx0208", "kanji", +ideograph},
        {"joyo", "kanji", +ideograph},   {"ksx1001", "hangul", +syllable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + c.part);
        for (const PresetPart& p : presetParts(c.preset)) {
            // Other parts of the preset, such as symbols, hold characters of other kinds and are
            // passed over. That the named parts exist is established by partSize in the counts
            // test.
            if (p.name != c.part) continue;
            EXPECT_TRUE(std::all_of(p.chars.begin(), p.chars.end(), c.kind));
            EXPECT_TRUE(std::is_sorted(p.chars.begin(), p.chars.end()));
        }
    }
}

// Known members and non-members: simplified against traditional forms, the
// syllable KS X 1001 famously lacks, characters past each set's range.
TEST(CharPresets, KnownMembersAndNonMembers) {
    struct Case {
        const char* preset;
        uint32_t cp;
        bool member;
    };
    // Pairs show that neighbouring sets are not mixed up: U+4EEC is simplified and in gb2312 only,
    // U+5011 is its traditional form and in big5 only. U+FF71 is half-width katakana, which
    // jisx0208 lacks though it has the full-width forms. U+B620 is the syllable missing from
    // ksx1001.
    const Case cases[] = {
        {"ascii", 'A', true},       {"ascii", 0x7F, false},      {"ascii", 0xE9, false},
        {"latin1", 0xE9, true},     {"latin1", 0xA0, true},      {"latin1", 0x152, false},
        {"gb2312", 0x554A, true},   {"gb2312", 0x4EEC, true},    {"gb2312", 0x5011, false},
        {"gb2312", 'z', true},      {"gb2312", 0x3001, true},    {"big5", 0x5011, true},
        {"big5", 0x4EEC, false},    {"big5", 0x3001, true},      {"jisx0208", 0x4E9C, true},
        {"jisx0208", 0x3042, true}, {"jisx0208", 0x30F6, true},  {"jisx0208", 0x4EEC, false},
        {"jisx0208", 0xFF71, false}, {"joyo", 0x4E9C, true},     {"joyo", 0x20B9F, true},
        {"joyo", 0x53F1, false},    {"joyo", 0x3042, false},     {"joyo", 0x5011, false},
        {"ksx1001", 0xAC00, true},  {"ksx1001", 0xD7A3, false},  {"ksx1001", 0xB620, false},
        {"ksx1001", 0x3131, true},  {"ksx1001", 0x4E00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " U+" + std::to_string(c.cp));
        EXPECT_EQ(holds(presetChars(c.preset), c.cp), c.member);
    }
}

TEST(CharPresets, SelectionsCombinePresetsAndRanges) {
    struct Case {
        const char* name;
        const char* text;
        size_t count;
        std::vector<uint32_t> in;
        std::vector<uint32_t> out;
    };
    // Ranges include both ends: 0x30FF - 0x3040 + 1 = 192. Overlaps count once, so ASCII, Latin1
    // and U+0041 together give latin1's own 95 + 96 = 191. From U+0000-U+0021 only the space and !
    // remain, and from U+D7FF-U+E000 only the two ends, which makes 4.
    const Case cases[] = {
        {"a range", "U+3040-U+30FF", 192, {0x3040, 0x30FF}, {0x303F, 0x3100}},
        {"one code point", "U+41", 1, {'A'}, {'B'}},
        {"preset and range", "ascii,U+3040-U+30FF", 95 + 192, {' ', '~', 0x3042}, {0xA0}},
        {"any case, blanks, overlap", " ASCII , Latin1,u+0041 ", 191, {'A', 0xFF}, {0x100}},
        {"controls and surrogates left out", "U+0000-U+0021,U+D7FF-U+E000", 4, {' ', '!', 0xD7FF, 0xE000},
         {0x1F, 0xD800, 0xDFFF}},
        {"the last code point", "U+10FFFF", 1, {0x10FFFF}, {}},
        {"a range with blanks", "U+4E00 - U+4E01", 2, {0x4E00, 0x4E01}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PresetSelection s = parsePresetSelection(c.text);
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.chars.size(), c.count);
        EXPECT_TRUE(std::is_sorted(s.chars.begin(), s.chars.end()));
        // With the list sorted, equal neighbours are the only way a duplicate can appear, so
        // finding none proves each character is held once.
        EXPECT_EQ(std::adjacent_find(s.chars.begin(), s.chars.end()), s.chars.end());
        for (uint32_t cp : c.in) EXPECT_TRUE(holds(s.chars, cp)) << cp;
        for (uint32_t cp : c.out) EXPECT_FALSE(holds(s.chars, cp)) << cp;
    }
}

TEST(CharPresets, WrongSelectionsAreNamed) {
    // Shared tail of most messages. It names the presets in a fixed order, so adding or reordering
    // a preset changes this text.
    const std::string expected =
        "expected a preset (ascii, latin1, gb2312, big5, jisx0208, joyo, ksx1001) or a range such as U+3040-U+30FF";
    struct Case {
        const char* text;
        std::string error;
    };
    // A reversed range and a selection left with no characters are well formed, so they get
    // messages of their own without the list of presets. Blank text is reported differently from
    // an empty item between commas. U+0001234 fails for its seven digits, while six are accepted
    // in U+10FFFF.
    const Case cases[] = {
        {"gb2313", "\"gb2313\" is neither: " + expected},
        {"ascii,chars.txt", "\"chars.txt\" is neither: " + expected},
        {"U+110000", "\"U+110000\" is neither: " + expected},
        {"U+30FF-U+3040", "\"U+30FF-U+3040\": the range ends below its start"},
        {"U+3040-", "\"U+3040-\" is neither: " + expected},
        {"U+12G4", "\"U+12G4\" is neither: " + expected},
        {"U+0001234", "\"U+0001234\" is neither: " + expected},
        {"ascii,,latin1", "an empty item between commas: " + expected},
        {"ascii,", "an empty item between commas: " + expected},
        {"  ", "empty: " + expected},
        {"U+0000-U+001F", "holds no character (characters below U+0020 and surrogates are left out)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PresetSelection s = parsePresetSelection(c.text);
        EXPECT_EQ(s.error, c.error);
        // One bad item voids the whole selection: "ascii,chars.txt" must not return the ASCII
        // half.
        EXPECT_TRUE(s.chars.empty());
    }
}

// A selection's text is a character list the reader takes back whole, even
// one that starts with U+FEFF, which a first line would lose as a byte-order mark.
TEST(CharPresets, ListTextReadsBackToTheSameCharacters) {
    // U+FF21 sorts after U+FEFF, so the mark really is the first character of that list. The last
    // selection covers four-byte sequences as well as DEL and the code points just above it.
    for (const char* text : {"U+FEFF,U+FF21", "gb2312", "U+10000-U+10010,U+7F-U+A0"}) {
        SCOPED_TRACE(text);
        const std::vector<uint32_t> chars = parsePresetSelection(text).chars;
        const std::string list = charListText(chars);
        // AnyText adds nothing of its own. The game's rule would add ASCII and U+8230, which could
        // hide characters lost from the text.
        const std::vector<uint32_t> back =
            parseCharList(reinterpret_cast<const uint8_t*>(list.data()), list.size(), CharListRule::AnyText);
        // Tests that no character of the selection is lost, and allows the list read back to hold
        // others besides. std::includes needs both lists in ascending order.
        EXPECT_TRUE(std::includes(back.begin(), back.end(), chars.begin(), chars.end()));
    }
}

}  // namespace
}  // namespace glyphmint
