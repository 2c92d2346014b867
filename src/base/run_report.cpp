/*
 * Fills printf-style wordings from variant parameters and routes a run's reports to observers.
 * formatReport walks the wording and rebuilds each conversion to suit the type it passes, so a
 * mistyped parameter cannot reach snprintf as the wrong argument type. The rest forwards events to
 * a pair of observers and keeps the current observer in the run context, where each scope saves
 * the one before it, so nested scopes must close in reverse order of opening.
 */
#include "base/run_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/c_locale.h"
#include "base/run_context.h"
#include "base/run_log.h"

namespace glyphmint {
namespace {

// A number parameter as T, whichever number it was given as; 0 for text or none.
template <class T>
T asNumber(const ReportParam* p) {
    if (p == nullptr) return T{};
    // Numbers convert by static_cast, so 2.7 given to a %d prints as 2.
    return std::visit(
        [](const auto& v) -> T {
            if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>) return static_cast<T>(v);
            else return T{};
        },
        *p);
}

const std::string& asText(const ReportParam* p) {
    // Static because callers get a reference, which must stay valid after the return.
    static const std::string kEmpty;
    if (p == nullptr) return kEmpty;
    if (const auto* v = std::get_if<std::string>(p)) return *v;
    return kEmpty;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One conversion: `spec` is "%" with flags, width and precision, no length.
template <class T>
void appendOne(std::string& out, const std::string& spec, T value) {
    char buffer[1100];
    const int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    // snprintf returns the full length even when it cuts the text, so the count is capped at the
    // 1099 bytes the buffer can hold.
    if (n > 0) out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}
#pragma GCC diagnostic pop

}  // namespace

std::string formatReport(const char* wording, const std::vector<ReportParam>& params) {
    CLocaleScope cLocale;
    std::string out;
    std::size_t next = 0;
    for (const char* p = wording; *p != '\0';) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        ++p;
        // "%N$": parameter N (from 1).
        const char* digits = p;
        while (*p >= '0' && *p <= '9') ++p;
        // A positional conversion leaves next alone: in "%2$s %d" the %d still takes parameter 1.
        // "%0$d" wraps to the largest index, fails the bounds check below and prints 0.
        std::size_t index = next;
        if (*p == '$' && p > digits) {
            index = static_cast<std::size_t>(std::strtoul(digits, nullptr, 10)) - 1;
            ++p;
        } else {
            // The digits were flags or a width, as in "%5d", so they are read again into spec.
            p = digits;
            ++next;
        }
        // Length modifiers are dropped because integers are passed as 64-bit: "%05ld" becomes
        // "%05lld".
        std::string spec = "%";
        while (*p != '\0' && std::strchr("-+ #0123456789.", *p) != nullptr) spec += *p++;
        while (*p != '\0' && std::strchr("hlzjtL", *p) != nullptr) ++p;
        const char conversion = *p;
        if (conversion == '\0') break;
        ++p;
        const ReportParam* value = index < params.size() ? &params[index] : nullptr;
        switch (conversion) {
            case 'd':
            case 'i': appendOne(out, spec + "lld", static_cast<long long>(asNumber<int64_t>(value))); break;
            case 'u':
            case 'x':
            case 'X':
                appendOne(out, spec + "ll" + conversion, static_cast<unsigned long long>(asNumber<uint64_t>(value)));
                break;
            case 'c': appendOne(out, spec + "c", static_cast<int>(asNumber<int64_t>(value))); break;
            case 's': appendOne(out, spec + "s", asText(value).c_str()); break;
            case 'f':
            case 'g':
            case 'e': appendOne(out, spec + conversion, asNumber<double>(value)); break;
            default: out += conversion; break;
        }
    }
    return out;
}

void TeeObserver::runStarted(const RunStart& s) {
    first_.runStarted(s);
    second_.runStarted(s);
}
void TeeObserver::fontStarted(const std::string& font) {
    first_.fontStarted(font);
    second_.fontStarted(font);
}
void TeeObserver::fontEnded(const FontReport& r) {
    first_.fontEnded(r);
    second_.fontEnded(r);
}
void TeeObserver::diagnostic(const Diagnostic& d) {
    first_.diagnostic(d);
    second_.diagnostic(d);
}
void TeeObserver::glyphWork(const GlyphWork& w) {
    first_.glyphWork(w);
    second_.glyphWork(w);
}
void TeeObserver::runEnded(const RunEnd& e) {
    first_.runEnded(e);
    second_.runEnded(e);
}

RunObserver& currentObserver() {
    RunObserver* const observer = currentRunContext().observer;
    return observer != nullptr ? *observer : runLog();
}

// previous_ is read before the body replaces the observer; a null is kept too, and restoring it
// brings back the run log.
ObserverScope::ObserverScope(RunObserver& observer) : previous_(currentRunContext().observer) {
    currentRunContext().observer = &observer;
}

ObserverScope::~ObserverScope() { currentRunContext().observer = previous_; }

}  // namespace glyphmint
