/*
 * Turns the text of a source's range and chars into sorted, disjoint code point ranges, and
 * answers whether a code point is among them. parse guards the state: it clears the old selection,
 * lets read fill the ranges, and keeps them only on success. holds relies on the sorting and
 * merging that read does last. A default-constructed selection offers everything until parse is
 * called.
 */
#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/utf.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {
namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// "U+" and one to six hex digits, nothing else.
bool parseCodePoint(std::string_view s, uint32_t& cp) {
    s = trimmed(s);
    // Three to eight characters means at most six digits, so the value below cannot overflow 32
    // bits.
    if (s.size() < 3 || (s[0] != 'U' && s[0] != 'u') || s[1] != '+' || s.size() > 8) return false;
    cp = 0;
    for (const char c : s.substr(2)) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return false;
        }
        // For "U+41" this goes from 0 to 4, then to 4 * 16 + 1 = 65.
        cp = cp * 16 + digit;
    }
    return cp <= kLastCodePoint;
}

}  // namespace

// all_ is dropped first, so a failed parse offers nothing instead of everything or the previous
// selection.
Status CharSelection::parse(const char* range, const char* chars) {
    all_ = false;
    ranges_.clear();
    Status read_ = read(range, chars);
    if (!read_) {
        ranges_.clear();
        return read_;
    }
    all_ = range == nullptr && chars == nullptr;
    return {};
}

Status CharSelection::read(const char* range, const char* chars) {
    const auto invalid = [](const char* key, const std::string& reason) {
        return diagnosticOf(Code::CharSelectionInvalid, key, reason);
    };
    if (range != nullptr) {
        std::string_view rest(range);
        if (trimmed(rest).empty()) {
            return invalid("range", "empty");
        }
        while (true) {
            const std::size_t comma = rest.find(',');
            // Without a comma, substr takes all that is left. A trailing comma leaves an empty
            // last item, which is refused.
            const std::string_view item = trimmed(rest.substr(0, comma));
            const std::size_t dash = item.find('-');
            uint32_t first = 0;
            uint32_t last = 0;
            // A single code point becomes a range that ends where it starts. Blanks around the
            // dash are accepted, since parseCodePoint trims each side.
            const bool ok = parseCodePoint(item.substr(0, dash), first) &&
                            (dash == std::string_view::npos ? (last = first, true)
                                                            : parseCodePoint(item.substr(dash + 1), last));
            if (!ok) {
                return invalid(
                    "range", "\"" + std::string(item) + "\" is not U+XXXX or U+XXXX-U+YYYY (up to U+10FFFF)");
            }
            if (first > last) {
                return invalid("range", "\"" + std::string(item) + "\" ends before it starts");
            }
            ranges_.emplace_back(first, last);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (chars != nullptr) {
        std::wstring wide;
        if (!utf8ToWideChecked(chars, wide)) {
            return invalid("chars", "not well-formed UTF-8");
        }
        if (wide.empty()) {
            return invalid("chars", "empty");
        }
        for (const wchar_t c : wide) ranges_.emplace_back(static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    }
    // Sorted and merged, so that the one range starting at or before a code point decides.
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& r : ranges_) {
        // The + 1 also joins ranges that merely touch: 41-43 and 44-50 (hex) become 41-50.
        if (!merged.empty() && r.first <= merged.back().second + 1) {
            // The larger end must win, or 45-46 inside 41-5A would cut the range short.
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    ranges_ = std::move(merged);
    return {};
}

bool CharSelection::holds(uint32_t cp) const {
    if (all_) return true;
    // Pairing cp with the highest code point steps past a range that starts exactly at cp, so the
    // one before the iterator is the last to start at or below it. With 41-5A and 61-61 (hex), 50
    // lands on 61-61 and the range before reaches 5A, so it is held; 5B is not, and 20 has no
    // range before it.
    const auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(cp, kLastCodePoint));
    return it != ranges_.begin() && std::prev(it)->second >= cp;
}

}  // namespace glyphmint
