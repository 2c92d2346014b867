#pragma once

#include <clocale>
#include <locale.h>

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

}  // namespace glyphmint
