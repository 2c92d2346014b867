/*
 * Runs tables of short strings through the wide, UTF-8 and UTF-16 conversions: the strict ones
 * must refuse malformed input, while the lenient decoder must carry on and count the bytes it
 * drops. Each table row is traced by name, so a failure tells which input caused it. The tables
 * hold code points such as 0x1F600 in one wchar_t, so they compile only where wchar_t is wider
 * than 16 bits.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/wide_path.h"

namespace glyphmint {
namespace {

TEST(Utf, WideToUtf8RefusesSurrogatesAndValuesAboveTheRange) {
    struct Case {
        const char* name;
        std::wstring wide;
        bool ok;
        std::string utf8;
    };
    // The accepted rows end at the last code point, 0x10FFFF, and the refused ones begin right
    // above it. The casts let out-of-range values into the braces, which otherwise reject
    // narrowing; -1 is out of range whether wchar_t is signed or not.
    const Case cases[] = {
        {"empty", L"", true, ""},
        {"one to four bytes", std::wstring{L'A', 0xE9, 0x4E2D, 0x1F600}, true, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"last code point", std::wstring{static_cast<wchar_t>(0x10FFFF)}, true, "\xF4\x8F\xBF\xBF"},
        {"high surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800)}, false, ""},
        {"low surrogate", std::wstring{static_cast<wchar_t>(0xDFFF)}, false, ""},
        {"above U+10FFFF", std::wstring{static_cast<wchar_t>(0x110000)}, false, ""},
        {"negative", std::wstring{static_cast<wchar_t>(-1)}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(wideToUtf8Checked(c.wide, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.utf8);
            EXPECT_EQ(wideToUtf8(c.wide), c.utf8);
        } else {
            // What `out` holds after a refusal is left unchecked; the path conversion has to throw
            // for the same input.
            EXPECT_THROW(toFsPath(c.wide), std::filesystem::filesystem_error);
        }
    }
}

TEST(Utf, Utf8ToWideAcceptsOnlyWellFormedText) {
    struct Case {
        const char* name;
        std::string utf8;
        bool ok;
        std::wstring wide;
    };
    // The refused rows are complete by their bits but name forbidden values, or have the wrong
    // number of bytes: ED A0 80 would give 0xD800, and F4 90 80 80 would give 0x110000, one past
    // the limit.
    const Case cases[] = {
        {"mixed", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, std::wstring{L'A', 0xE9, 0x4E2D, 0x1F600}},
        {"overlong NUL", "\xC0\x80", false, L""},
        {"encoded surrogate", "\xED\xA0\x80", false, L""},
        {"cut sequence", "\xE4\xB8", false, L""},
        {"lone continuation", "\x80", false, L""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring out;
        EXPECT_EQ(utf8ToWideChecked(c.utf8, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.wide);
        }
    }
}

TEST(Utf, Utf16PairsJoinAndLoneSurrogatesStay) {
    struct Case {
        const char* name;
        std::vector<uint16_t> units;
        std::wstring wide;
    };
    // A pair joins as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): for D83D DE00 that is
    // 0x10000 + 0xF400 + 0x200 = 0x1F600.
    const Case cases[] = {
        {"pair", {0xD83D, 0xDE00}, std::wstring{0x1F600}},
        {"lone high at the end", {L'a', 0xD83D}, std::wstring{L'a', 0xD83D}},
        {"lone low", {0xDE00, L'b'}, std::wstring{0xDE00, L'b'}},
        {"reversed pair", {0xDE00, 0xD83D}, std::wstring{0xDE00, 0xD83D}},
        {"high then ordinary", {0xD83D, L'c'}, std::wstring{0xD83D, L'c'}},
        {"first and last pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, std::wstring{0x10000, 0x10FFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16ToWideKeepingLoneSurrogates(c.units.data(), c.units.size()), c.wide);
    }
}

TEST(Utf, LenientDecodingCountsEachBadByteOnce) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint32_t> codePoints;
        size_t invalid;
    };
    // After a bad byte decoding resumes at the very next one, so the `z` behind a lone E4
    // survives, and in E4 B8 the B8 is counted a second time as a byte that cannot start a
    // sequence.
    const Case cases[] = {
        {"ASCII and CJK", "a\xE4\xB8\xAD", {'a', 0x4E2D}, 0},
        {"overlong form by its bits", "\xC0\x80", {0}, 0},
        {"encoded surrogate by its bits", "\xED\xA0\x80", {0xD800}, 0},
        {"four-byte lead 0xF7", "\xF7\xBF\xBF\xBF", {0x1FFFFF}, 0},
        {"lead 0xF8", "\xF8x", {'x'}, 1},
        {"cut at the end: the lead and each continuation", "\xE4\xB8", {}, 2},
        {"lead before ASCII", "\xE4z", {'z'}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got;
        EXPECT_EQ(decodeUtf8Lenient(c.text, [&got](uint32_t cp) { got.push_back(cp); }), c.invalid);
        EXPECT_EQ(got, c.codePoints);
    }
}

TEST(Utf, LenientDecodingStopsAtTheEndOfTheText) {
    // The byte after the view would complete the sequence; it is not part of the text.
    const std::string bytes = "\xE4\xB8\x80";
    std::vector<uint32_t> got;
    // Reading one byte too far would yield 0x4E00 and no invalid bytes.
    EXPECT_EQ(decodeUtf8Lenient(std::string_view(bytes).substr(0, 2), [&got](uint32_t cp) { got.push_back(cp); }), 2u);
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace glyphmint
