/*
 * Turns named character sets and code point ranges into sorted lists of Unicode code points. A
 * static table gives each preset either an iconv encoding with the code ranges to try, or no
 * encoding, in which case the characters come from a built-in array. Ranges are decoded code by
 * code through the C library's converter, so what a preset holds depends on what that converter
 * accepts. The selection parser splits text at commas, matches each item against the table first
 * and reads it as a code point or range otherwise, then merges the results in one set, which
 * removes duplicates and sorts.
 */
#include "input/char_presets.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>

#include "base/utf.h"

namespace glyphmint {
namespace {

// A part of an encoding's code space: the codes from `first` to `last`
// (one byte, or lead byte << 8 | trail byte) whose trail byte lies in one
// of the trail ranges.
struct CodeBlock {
    const char* part;  ///< what the standard calls this part
    uint32_t first;
    uint32_t last;
    // An upper bound of 0 marks an unused slot. The default suits the two-byte blocks that give no
    // trails: between 0xA1A1 and 0xA9FE, for example, 0xA1FF and 0xA200..0xA2A0 are skipped and
    // 0xA2A1 is tried.
    std::array<std::pair<uint8_t, uint8_t>, 2> trails = {{{0xA1, 0xFE}, {0, 0}}};
};

// The printable ASCII bytes, which every one of these encodings keeps as ASCII.
constexpr CodeBlock kAsciiBytes = {.part = "ASCII", .first = 0x20, .last = 0x7E, .trails = {{{0x00, 0xFF}, {0, 0}}}};
// Big5 trail bytes.
constexpr std::array<std::pair<uint8_t, uint8_t>, 2> kBig5Trails = {{{0x40, 0x7E}, {0xA1, 0xFE}}};

struct EncodedPreset {
    CharPreset preset;
    const char* encoding;  ///< iconv name; null: not from a converter
    // Decoded in this order, which is also the order of the parts presetParts returns; empty when
    // `encoding` is null.
    std::vector<CodeBlock> blocks;
};

// The included file supplies the elements of this initialiser, so it can hold only comma-separated
// values and comments.
const uint32_t kJoyoKanji[] = {
#include "joyo_kanji.inc"
};

// The presets as the standards lay them out, one row each.
const std::vector<EncodedPreset>& presetTable() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const std::vector<EncodedPreset> table = {
        {.preset = {.name = "ascii", .about = "printable ASCII, U+0020..U+007E (95)"},
         .encoding = "ASCII",
         .blocks = {kAsciiBytes}},
        {.preset = {.name = "latin1", .about = "ISO 8859-1: printable ASCII and U+00A0..U+00FF (191)"},
         .encoding = "ISO-8859-1",
         .blocks = {kAsciiBytes, {.part = "U+00A0..U+00FF", .first = 0xA0, .last = 0xFF, .trails = {{{0x00, 0xFF}, {0, 0}}}}}},
        {.preset = {.name = "gb2312",
                    .about = "GB 2312: ASCII, the 682 symbols of rows 1-9, the 6,763 hanzi of levels 1 and 2"},
         .encoding = "GB2312",
         .blocks = {kAsciiBytes, {.part = "symbols", .first = 0xA1A1, .last = 0xA9FE},
                    {.part = "hanzi", .first = 0xB0A1, .last = 0xF7FE}}},
        {.preset = {.name = "big5",
                    .about = "Big5: ASCII, the symbols A140..A3BF, the 5,401 hanzi of the common level A440..C67E"},
         .encoding = "BIG5",
         .blocks = {kAsciiBytes, {.part = "symbols", .first = 0xA140, .last = 0xA3BF, .trails = kBig5Trails},
                    {.part = "hanzi", .first = 0xA440, .last = 0xC67E, .trails = kBig5Trails}}},
        {.preset = {.name = "jisx0208",
                    .about = "JIS X 0208: ASCII, the kana and symbols of rows 1-8, the 6,355 kanji of levels 1 and 2"},
         .encoding = "EUC-JP",
         .blocks = {kAsciiBytes, {.part = "non-kanji", .first = 0xA1A1, .last = 0xA8FE},
                    {.part = "kanji", .first = 0xB0A1, .last = 0xF4FE}}},
        {.preset = {.name = "joyo", .about = "the 2,136 Joyo kanji (2010 list, from the Unihan data)"},
         .encoding = nullptr,
         .blocks = {}},
        {.preset = {.name = "ksx1001",
                    .about = "KS X 1001: ASCII, the symbols and jamo of rows 1-12, the 2,350 hangul syllables"},
         .encoding = "EUC-KR",
         .blocks = {kAsciiBytes, {.part = "symbols", .first = 0xA1A1, .last = 0xACFE},
                    {.part = "hangul", .first = 0xB0A1, .last = 0xC8FE}}},
    };
    return table;
}

// Decodes every code of `block` through `cd`; a code the converter refuses,
// or that decodes to anything but one character, is not a character of the set.
std::vector<uint32_t> decodeBlock(iconv_t cd, const CodeBlock& block) {
    std::set<uint32_t> chars;
    for (uint32_t code = block.first; code <= block.last; ++code) {
        const auto trail = static_cast<uint8_t>(code & 0xFF);
        const bool inTrails = std::any_of(block.trails.begin(), block.trails.end(), [&](const auto& t) {
            // Without the test for 0, an unused {0, 0} slot would let trail byte 0x00 through.
            return t.second != 0 && t.first <= trail && trail <= t.second;
        });
        if (!inTrails) continue;
        char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        // A code up to 0xFF is a single byte: conversion starts at in[1] with length 1, so no zero
        // lead byte reaches the converter. 0xA440 is passed as the two bytes A4 40.
        char* ip = code > 0xFF ? in : in + 1;
        size_t il = code > 0xFF ? 2 : 1;
        unsigned char out[8] = {};
        char* op = reinterpret_cast<char*>(out);
        size_t ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a refused code leaves no state behind
        // One character in UTF-32BE takes 4 bytes, so exactly 4 of the 8 output bytes must be
        // left. The room for a second character is what lets a code that decodes to two be noticed
        // and dropped.
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != sizeof out - 4) continue;
        const uint32_t cp = uint32_t{out[0]} << 24 | uint32_t{out[1]} << 16 | uint32_t{out[2]} << 8 | out[3];
        // Control characters are left out, as in the parsed ranges.
        if (cp >= 0x20) chars.insert(cp);
    }
    return std::vector<uint32_t>(chars.begin(), chars.end());
}

std::string lowerCase(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, so that text must outlive it. Line breaks are not
// trimmed.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "U+XXXX" (1 to 6 hex digits, at most U+10FFFF) as a code point; false otherwise.
bool codePoint(std::string_view s, uint32_t& cp) {
    if (s.size() < 3 || (s[0] != 'U' && s[0] != 'u') || s[1] != '+' || s.size() > 8) return false;
    const char* begin = s.data() + 2;
    const char* end = s.data() + s.size();
    // Requiring ptr == end refuses trailing characters: "U+30G0" stops at the G. Six digits give
    // at most 0xFFFFFF, which fits 32 bits, so the limit is checked on the true value. `cp` may be
    // changed even when the result is false.
    const auto [ptr, ec] = std::from_chars(begin, end, cp, 16);
    return ec == std::errc() && ptr == end && cp <= 0x10FFFF;
}

}  // namespace

const std::vector<CharPreset>& charPresets() {
    static const std::vector<CharPreset> presets = [] {
        std::vector<CharPreset> out;
        for (const EncodedPreset& p : presetTable()) out.push_back(p.preset);
        return out;
    }();
    return presets;
}

std::string charPresetList() {
    std::string out;
    for (const CharPreset& p : charPresets()) out += (out.empty() ? "" : ", ") + std::string(p.name);
    return out;
}

// The name must match exactly, in lower case. An unknown name and an encoding iconv cannot open
// both give an empty list.
std::vector<PresetPart> presetParts(std::string_view name) {
    std::vector<PresetPart> parts;
    for (const EncodedPreset& p : presetTable()) {
        if (name != p.preset.name) continue;
        if (p.encoding == nullptr) {
            parts.push_back({"kanji", std::vector<uint32_t>(std::begin(kJoyoKanji), std::end(kJoyoKanji))});
            return parts;
        }
        // The explicit big-endian form is written without a byte-order mark, which decodeBlock
        // would otherwise count as output.
        const iconv_t cd = iconv_open("UTF-32BE", p.encoding);
        if (cd == reinterpret_cast<iconv_t>(-1)) return {};
        for (const CodeBlock& block : p.blocks) parts.push_back({block.part, decodeBlock(cd, block)});
        iconv_close(cd);
    }
    return parts;
}

std::vector<uint32_t> presetChars(std::string_view name) {
    std::set<uint32_t> chars;
    for (const PresetPart& part : presetParts(name)) chars.insert(part.chars.begin(), part.chars.end());
    return std::vector<uint32_t>(chars.begin(), chars.end());
}

// Either `error` is set and `chars` stays empty, or `chars` holds the merged list in ascending
// order. One bad item discards the whole selection.
PresetSelection parsePresetSelection(std::string_view text) {
    PresetSelection out;
    std::set<uint32_t> chars;
    const std::string expected = "expected a preset (" + charPresetList() + ") or a range such as U+3040-U+30FF";
    if (trimmed(text).empty()) {
        out.error = "empty: " + expected;
        return out;
    }
    // The bound is inclusive so that a trailing comma is caught: for "ascii," start becomes 6,
    // equal to the size, and one more pass finds an empty item. For "ascii" start becomes 6 past a
    // size of 5 and the loop ends.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = trimmed(text.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) {
            out.error = "an empty item between commas: " + expected;
            return out;
        }
        const std::string name = lowerCase(item);
        if (std::any_of(charPresets().begin(), charPresets().end(),
                        [&](const CharPreset& p) { return name == p.name; })) {
            const std::vector<uint32_t> set = presetChars(name);
            // The name is known to be in the table here, so an empty set points to the converter
            // and not to a misspelt name.
            if (set.empty()) {
                out.error = "\"" + name + "\": the C library has no converter for this character set";
                return out;
            }
            chars.insert(set.begin(), set.end());
            continue;
        }
        const size_t dash = item.find('-');
        uint32_t first = 0;
        uint32_t last = 0;
        // Without a dash the same item is parsed into both ends, so "U+3042" is a range of one.
        // Spaces and tabs around the dash are allowed.
        const bool range = dash == std::string_view::npos
                               ? codePoint(item, first) && codePoint(item, last)
                               : codePoint(trimmed(item.substr(0, dash)), first) &&
                                     codePoint(trimmed(item.substr(dash + 1)), last);
        if (!range) {
            out.error = "\"" + std::string(item) + "\" is neither: " + expected;
            return out;
        }
        if (first > last) {
            out.error = "\"" + std::string(item) + "\": the range ends below its start";
            return out;
        }
        // codePoint caps `last` at 0x10FFFF, so ++cp cannot wrap around. A range wholly below
        // U+0020 adds nothing and is reported only if the whole selection ends up empty.
        for (uint32_t cp = std::max<uint32_t>(first, 0x20); cp <= last; ++cp) {
            if (cp < 0xD800 || cp > 0xDFFF) chars.insert(cp);
        }
    }
    if (chars.empty()) {
        out.error = "holds no character (characters below U+0020 and surrogates are left out)";
        return out;
    }
    out.chars.assign(chars.begin(), chars.end());
    return out;
}

// Each code point goes into a single wchar_t, so characters above U+FFFF rely on wchar_t having 32
// bits, as on Linux.
std::string charListText(const std::vector<uint32_t>& chars) {
    // The list's characters on its second line: a first line starting with
    // U+FEFF would lose it as a byte-order mark.
    std::wstring wide(chars.begin(), chars.end());
    std::string text = "\n";
    wideToUtf8Checked(wide, text);
    return text + "\n";
}

}  // namespace glyphmint
