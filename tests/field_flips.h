#pragma once
// Walking the field lists of a font description to change one field at a
// time: each listed field of the font and of each of its sources, by name.

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "fonts/font_fields.h"

namespace glyphmint::test {

/// A font description that owns its further sources, so that a copy can change one of them.
struct OwnedFont {
    OutputSpec spec;
    std::vector<SourceSpec> fallbacks;

    explicit OwnedFont(const OutputSpec& s)
        : spec(s), fallbacks(s.fallbacks, s.fallbacks + (s.fallbacks != nullptr ? s.fallbackCount : 0)) {
        point();
    }
    OwnedFont(const OwnedFont& o) : spec(o.spec), fallbacks(o.fallbacks) { point(); }
    OwnedFont& operator=(const OwnedFont& o) {
        spec = o.spec;
        fallbacks = o.fallbacks;
        point();
        return *this;
    }
    void point() {
        spec.fallbacks = fallbacks.empty() ? nullptr : fallbacks.data();
        spec.fallbackCount = static_cast<int32_t>(fallbacks.size());
    }
};

/// Sets `value` to another value of `field` within its range: a text to its
/// example (unset when it holds the example), a flag negated, a choice the
/// next one, a colour's red moved by half its range, a number (each of a list) one more (the lowest when that is past
/// the highest).
template <class T>
void flipValue(const FieldInfo& field, T& value) {
    if constexpr (std::is_same_v<T, const char*>) {
        value = value != nullptr && std::strcmp(value, field.example) == 0 ? nullptr : field.example;
    } else if constexpr (std::is_same_v<T, bool>) {
        value = !value;
    } else if constexpr (kIsIntegerList<T>) {
        for (int32_t& each : value) {
            const int32_t next = each + 1;
            each = next >= field.lo && next <= field.hi ? next : static_cast<int32_t>(field.lo);
        }
    } else if constexpr (kIsColour<T>) {
        value[0] = static_cast<uint8_t>(value[0] ^ 0x80);
    } else if constexpr (std::is_enum_v<T>) {
        std::size_t choices = 0;
        while (field.choices[choices] != nullptr) ++choices;
        value = static_cast<T>((static_cast<std::size_t>(value) + 1) % choices);
    } else {
        const double next = static_cast<double>(value) + 1;
        value = static_cast<T>(next >= field.lo && next <= field.hi ? next
                                                                    : field.lo + (field.openLow ? 0.5 : 0.0));
    }
}

/// The name of each listed field of `spec`: "key" for the font's own, and
/// "latin.key", "cjk.key", "fallback0.key" ... for each key its source takes.
inline std::vector<std::string> listedFields(const OutputSpec& spec) {
    std::vector<std::string> names;
    forEachFontField(spec, [&](const FieldInfo& field, const auto&) { names.emplace_back(field.key); });
    int further = 0;
    forEachSource(spec, [&](const char* table, uint8_t role, const SourceSpec& source) {
        const std::string prefix = role == kFurtherRole ? std::string(table) + std::to_string(further++) + "."
                                                        : std::string(table) + ".";
        forEachSourceField(source, [&](const FieldInfo& field, const auto&) {
            if ((field.roles & role) != 0) names.push_back(prefix + field.key);
        });
    });
    return names;
}

/// `font` with the field `name` (as listedFields names it) flipped by flipValue.
inline OwnedFont flipped(const OwnedFont& font, const std::string& name) {
    OwnedFont out = font;
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        forEachFontField(out.spec, [&](const FieldInfo& field, auto& value) {
            if (name == field.key) flipValue(field, value);
        });
        return out;
    }
    const std::string table = name.substr(0, dot);
    const std::string key = name.substr(dot + 1);
    auto flipIn = [&](SourceSpec& source) {
        forEachSourceField(source, [&](const FieldInfo& field, auto& value) {
            if (key == field.key) flipValue(field, value);
        });
    };
    if (table == "latin") flipIn(out.spec.latin);
    if (table == "cjk") flipIn(out.spec.cjk);
    for (std::size_t i = 0; i < out.fallbacks.size(); ++i) {
        if (table == "fallback" + std::to_string(i)) flipIn(out.fallbacks[i]);
    }
    return out;
}

}  // namespace glyphmint::test
