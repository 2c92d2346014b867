/*
 * Appends printf-style text to a string while the thread's locale is switched to "C". Both public
 * functions hand their arguments to one helper, which formats into a stack buffer and repeats the
 * work inside the string when the result is too long.
 */
#include "base/c_locale.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace glyphmint {
namespace {

locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

CLocaleScope::CLocaleScope() : previous_(uselocale(cLocale())) {}

CLocaleScope::~CLocaleScope() { uselocale(previous_); }

namespace {

void vappendf(std::string& text, std::size_t maxBytes, const char* format, va_list args) {
    CLocaleScope cLocale;
    char buffer[1024];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n > 0) {
        const std::size_t kept = std::min(static_cast<std::size_t>(n), maxBytes);
        // n leaves out the terminator: 1023 characters fit the buffer, 1024 do not.
        if (static_cast<std::size_t>(n) < sizeof buffer) {
            text.append(buffer, kept);
        } else {
            const std::size_t at = text.size();
            // The extra byte takes vsnprintf's terminator; the last resize drops it.
            text.resize(at + static_cast<std::size_t>(n) + 1);
            std::vsnprintf(text.data() + at, static_cast<std::size_t>(n) + 1, format, again);
            text.resize(at + kept);
        }
    }
    va_end(again);
}

}  // namespace

void appendf(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vappendf(text, static_cast<std::size_t>(-1), format, args);
    va_end(args);
}

void appendfAtMost(std::string& text, std::size_t maxBytes, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vappendf(text, maxBytes, format, args);
    va_end(args);
}

}  // namespace glyphmint
