#pragma once
// The number of members of an aggregate, counted by how many initializers its
// braces take, so that a list of a record's fields can be checked against the
// record when it compiles.

#include <cstddef>
#include <utility>

namespace glyphmint {
namespace member_count_detail {

// Converts to any member type; only ever named in unevaluated checks.
struct AnyMember {
    template <class T>
    constexpr operator T() const noexcept;  // NOLINT(google-explicit-constructor)
};

template <class T, std::size_t... I>
constexpr bool bracesTake(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyMember{})...}; };
}

}  // namespace member_count_detail

/// Members of the aggregate `T` (no arrays among them), at compile time.
template <class T, std::size_t N = 0>
constexpr std::size_t memberCount() {
    if constexpr (!member_count_detail::bracesTake<T>(std::make_index_sequence<N + 1>{})) {
        return N;
    } else {
        return memberCount<T, N + 1>();
    }
}

}  // namespace glyphmint
