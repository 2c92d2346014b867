#pragma once
// What a call that can fail for a reason a user must read returns: its value,
// or the reason as a diagnostic (a code with parameters, base/run_report.h)
// that the caller words (the run log in the game's lines, the tool in
// English) or hands on. Nobody words the reason where it is found.

#include <optional>
#include <utility>
#include <variant>

#include "base/run_report.h"

namespace glyphmint {

/// A T, or the Diagnostic saying why there is none.
template <class T>
class [[nodiscard]] Result {
public:
    /// A result holding `value`.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    /// A failed result: `why` says what went wrong.
    Result(Diagnostic why) : state_(std::in_place_index<1>, std::move(why)) {}

    /// True when a value is held.
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    /// The value; std::bad_variant_access when the result failed.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// Why the result failed; std::bad_variant_access when it holds a value.
    const Diagnostic& diagnostic() const { return std::get<1>(state_); }

private:
    std::variant<T, Diagnostic> state_;
};

/// Success, or the Diagnostic saying why a call failed: Result without a value.
class [[nodiscard]] Status {
public:
    /// Success.
    Status() = default;
    /// A failure: `why` says what went wrong.
    Status(Diagnostic why) : why_(std::move(why)) {}

    /// True on success.
    bool ok() const { return !why_.has_value(); }
    explicit operator bool() const { return ok(); }

    /// Why the call failed; std::bad_optional_access on success.
    const Diagnostic& diagnostic() const { return why_.value(); }

private:
    std::optional<Diagnostic> why_;
};

/// Text parameter `i` of `d`; "" when `d` has no such parameter or it is a number.
inline const std::string& textParam(const Diagnostic& d, std::size_t i) {
    static const std::string kNone;
    if (i >= d.params.size()) return kNone;
    const auto* text = std::get_if<std::string>(&d.params[i]);
    return text != nullptr ? *text : kNone;
}

}  // namespace glyphmint
