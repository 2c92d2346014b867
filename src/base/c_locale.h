#pragma once

#include <clocale>
#include <locale.h>

#include <cstddef>
#include <string>

namespace glyphmint {

/// Switches the calling thread to the "C" locale for its lifetime, so that
/// printf-family number formatting never follows the host process's locale.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

/// Appends printf-style text to `text`, formatted under the "C" numeric locale,
/// however long it is.
void appendf(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// appendf keeping at most `maxBytes` of the formatted text (a longer piece is
/// cut, even inside a UTF-8 sequence).
void appendfAtMost(std::string& text, std::size_t maxBytes, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace glyphmint
