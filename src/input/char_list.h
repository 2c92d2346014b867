#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/api.h"
#include "base/result.h"
#include "base/run_report.h"

namespace glyphmint {

/// Longest character list read, in bytes: every Unicode scalar value once, as
/// UTF-8 on lines of their own, takes under 5 MiB.
inline constexpr uint64_t kMaxCharListBytes = uint64_t{16} << 20;

/// Which lists are accepted beside valid UTF-8.
enum class CharListRule {
    Game,     ///< the game's rule: a list without any non-ASCII character is refused too, ASCII and 舰 added
    AnyText,  ///< any UTF-8 text, ASCII alone included, taken as given (nothing added)
};

/// Reads the UTF-8 character list (a regular file of at most kMaxCharListBytes); strictly ascending code
/// points including U+0020..U+007E and U+8230 (the game's additions), or empty on failure (already logged).
GLYPHMINT_API std::vector<uint32_t> loadCharsFile(const std::wstring& path);

/// loadCharsFile by `rule`.
std::vector<uint32_t> loadCharsFile(const std::wstring& path, CharListRule rule);

/// A character list as read, and the warnings met on the way.
struct CharList {
    std::vector<uint32_t> chars;       ///< strictly ascending code points
    std::vector<Diagnostic> warnings;  ///< logged beside the list (CharsInvalidSequences), in order
};

/// loadCharsFile by `rule` that logs nothing: the list, or why there is none (CharsNotRegular,
/// CharsTooLarge, FileUnreadable for one that cannot be opened or read, or parseCharList's refusal).
Result<CharList> readCharsFile(const std::wstring& path, CharListRule rule);

/// The character list of the `size` bytes at `data`, by the same rules as loadCharsFile.
std::vector<uint32_t> parseCharList(const uint8_t* data, size_t size, CharListRule rule = CharListRule::Game);

/// parseCharList that logs nothing: the list, or why there is none (CharsUtf16, CharsNotUtf8).
Result<CharList> readCharList(const uint8_t* data, size_t size, CharListRule rule);

/// `chars` (ascending) with the game's additions: ASCII U+0020..U+007E and 舰 (U+8230).
std::vector<uint32_t> withGameAdditions(const std::vector<uint32_t>& chars);

/// ASCII U+0020..U+007E: the characters of a font whose user gave none.
std::vector<uint32_t> asciiChars();

}  // namespace glyphmint
