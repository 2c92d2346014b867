#include "base/utf.h"

#include <iterator>

#include <utf8.h>

namespace glyphmint {

namespace {

// Runs one of utfcpp's checked conversions; false when it met an invalid sequence.
template <typename Convert>
bool convertChecked(Convert&& convert) {
    try {
        convert();
    } catch (const utf8::exception&) {
        return false;
    }
    return true;
}

}  // namespace

bool wideToUtf8Checked(std::wstring_view wide, std::string& out) {
    return convertChecked([&] { utf8::utf32to8(wide.begin(), wide.end(), std::back_inserter(out)); });
}

bool utf8ToWideChecked(std::string_view utf8, std::wstring& out) {
    return convertChecked([&] { utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(out)); });
}

// Written out here: utfcpp's UTF-16 decoder refuses an unpaired surrogate, and the
// host's strings may hold one that must reach the path check with its own value.
std::wstring utf16ToWideKeepingLoneSurrogates(const uint16_t* units, std::size_t count) {
    std::wstring out;
    out.reserve(count);
    for (std::size_t i = 0; i < count;) {
        const uint32_t u = units[i];
        const uint32_t next = i + 1 < count ? units[i + 1] : 0;
        if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)));
            i += 2;
        } else {
            out.push_back(static_cast<wchar_t>(u));
            i += 1;
        }
    }
    return out;
}

}  // namespace glyphmint
