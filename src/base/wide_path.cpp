/*
 * Builds UTF-8 paths from wide strings, turning a failed conversion into an exception so that no
 * partial result escapes.
 */
#include "base/wide_path.h"

#include <system_error>

#include "base/utf.h"

namespace glyphmint {

std::string wideToUtf8(const std::wstring& wide) {
    std::string out;
    // Exact for ASCII; other code points take two to four bytes each, so the string may still
    // grow.
    out.reserve(wide.size());
    if (!wideToUtf8Checked(wide, out)) {
        throw std::filesystem::filesystem_error("path is not valid Unicode",
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return out;
}

std::filesystem::path toFsPath(const std::wstring& wide) { return std::filesystem::path(wideToUtf8(wide)); }

}  // namespace glyphmint
