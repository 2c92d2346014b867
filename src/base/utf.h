#pragma once

// Conversions between UTF-8, UTF-16 and one wchar_t (32 bits) per code point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glyphmint {

/// Appends the UTF-8 bytes of `wide` to `out`; false (with `out` unspecified) when
/// a value is a surrogate or lies above U+10FFFF.
bool wideToUtf8Checked(std::wstring_view wide, std::string& out);

/// Decodes well-formed UTF-8 into one wchar_t per code point; false (with `out`
/// unspecified) on any ill-formed, overlong or surrogate sequence.
bool utf8ToWideChecked(std::string_view utf8, std::wstring& out);

/// UTF-16 to one wchar_t per code point. A well-formed surrogate pair becomes its
/// code point; an unpaired surrogate is kept with its own value, so that whoever
/// uses the text decides what such a value means.
std::wstring utf16ToWideKeepingLoneSurrogates(const uint16_t* units, std::size_t count);

/// Decodes UTF-8 leniently, calling `emit(codePoint)` for each sequence and returning
/// the number of invalid sequences skipped. A lead byte 0xC0..0xF7 followed by enough
/// continuation bytes is decoded by its bit pattern alone (overlong forms, surrogates
/// and values up to 0x1FFFFF included); a lone continuation byte, 0xF8..0xFF, or a lead
/// without its continuation bytes is one invalid sequence and costs one byte.
template <typename Emit>
std::size_t decodeUtf8Lenient(std::string_view text, Emit&& emit) {
    std::size_t invalid = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        std::size_t more = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            cp = lead & 0x1Fu;
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            more = 2;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            cp = lead & 0x07u;
            more = 3;
        } else {
            ++invalid;
            ++i;
            continue;
        }
        bool ok = i + more < n;
        for (std::size_t k = 1; ok && k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0u) != 0x80u) {
                ok = false;
            } else {
                cp = (cp << 6) | (c & 0x3Fu);
            }
        }
        if (!ok) {
            ++invalid;
            ++i;
            continue;
        }
        emit(cp);
        i += more + 1;
    }
    return invalid;
}

}  // namespace glyphmint
