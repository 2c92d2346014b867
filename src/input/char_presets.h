#pragma once
// Named character sets and Unicode ranges, as a character list can be given
// instead of a file: "gb2312", "ascii,U+3040-U+30FF". The sets of the
// national standards are decoded from the C library's converters (iconv)
// over their code space; the Joyo kanji come from the Unihan data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmint {

/// One named character set.
struct CharPreset {
    const char* name;   ///< as written in a selection, lower case
    const char* about;  ///< what it holds, one line
};

/// Every preset, in the order they are listed to a user.
const std::vector<CharPreset>& charPresets();

/// "ascii, latin1, ..." for messages.
std::string charPresetList();

/// One part of a preset as its standard divides it ("hanzi", "symbols").
struct PresetPart {
    std::string name;             ///< the part's name
    std::vector<uint32_t> chars;  ///< its code points, ascending
};

/// The parts of preset `name` (lower case), in code order; empty for an
/// unknown name or when the C library lacks the converter the preset reads.
std::vector<PresetPart> presetParts(std::string_view name);

/// The code points of preset `name` (lower case), ascending; empty for an
/// unknown name or when the C library lacks the converter the preset reads.
std::vector<uint32_t> presetChars(std::string_view name);

/// What a selection holds, or why it holds nothing.
struct PresetSelection {
    std::vector<uint32_t> chars;  ///< ascending, each once, none below U+0020 and no surrogate
    std::string error;            ///< empty when `text` is a selection
};

/// Reads a selection: preset names (any case) and ranges "U+XXXX" or
/// "U+XXXX-U+YYYY" (1 to 6 hex digits, at most U+10FFFF), separated by commas
/// with blanks allowed around them. An error names the first item that is
/// neither and lists the presets; a selection that holds no character is an error too.
PresetSelection parsePresetSelection(std::string_view text);

/// `chars` as the UTF-8 text of a character list (one line), which the
/// character list reader turns back into the same code points.
std::string charListText(const std::vector<uint32_t>& chars);

}  // namespace glyphmint
