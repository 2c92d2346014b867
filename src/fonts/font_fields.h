#pragma once
// The one list of the fields of a font description (OutputSpec and each of
// its SourceSpecs): each member with its font-table key, the value a table that
// leaves it out gets, and its range. The reuse hash, the font table's reader
// and writer and their tests all walk these lists, and a member that is not
// listed fails to compile below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/member_count.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// Bits of the sources a source field belongs to.
enum SourceRole : uint8_t {
    kLatinRole = 1,    ///< [font.latin]
    kCjkRole = 2,      ///< [font.cjk]
    kFurtherRole = 4,  ///< each [[font.fallback]]
    kEveryRole = 7,
};

/// One listed field. Numbers, flags and choices keep their values as doubles
/// here (a flag 0 or 1, a choice its index in `choices`).
struct FieldInfo {
    const char* key = nullptr;  ///< font-table key
    const char* doc = nullptr;  ///< what the field means, one line
    double fallback = 0.0;      ///< value where the key is left out
    double lo = 0.0;            ///< smallest value a table may give
    double hi = 0.0;            ///< largest value a table may give
    bool required = false;      ///< a table must give the key
    bool openLow = false;       ///< `lo` itself is refused
    /// A value outside lo..hi stands for "left out" (the table writer omits it).
    bool absentOutside = false;
    const char* const* choices = nullptr;  ///< names of a choice's values, null-terminated
    const char* example = nullptr;         ///< a valid text value other than the fallback
    /// The table writer leaves the key out while it holds its fallback.
    bool quietAtFallback = false;
    uint8_t roles = kEveryRole;            ///< source fields: the sources that take the key
    /// Source fields: false where the field means nothing for `source` (a
    /// spread for a source that draws no field); null: always meaningful.
    bool (*applies)(const SourceSpec& source) = nullptr;
};

/// True for a field of several integers given together (padding, spacing):
/// a font table takes one integer for all of them or an array of as many.
template <class T>
inline constexpr bool kIsIntegerList = false;
template <std::size_t N>
inline constexpr bool kIsIntegerList<std::array<int32_t, N>> = true;

/// True for a colour field: a font table gives it as "#rrggbb" or "#rrggbbaa",
/// and its FieldInfo::fallback holds packColour of the colour left out.
template <class T>
inline constexpr bool kIsColour = std::is_same_v<T, Colour>;

inline constexpr const char* kRenderChoices[] = {"smooth", "mono", "pixel", "sdf", "msdf", "mtsdf", nullptr};
inline constexpr const char* kPlacementChoices[] = {"aligned", "game", nullptr};
inline constexpr const char* kChannelChoices[] = {"rgba", "alpha", "packed", nullptr};

/// Calls `visit(const FieldInfo&, member&)` for every field of `source`, in the
/// order a font table reads them. `Source` is SourceSpec or const SourceSpec.
template <class Source, class Visit>
constexpr void forEachSourceField(Source& s, Visit&& visit) {
    // clang-format off
    visit(FieldInfo{.key = "file", .doc = "typeface entry (--pack or --typeface ENTRY=FILE[#INDEX])", .required = true, .example = "other.ttf"}, s.file);
    visit(FieldInfo{.key = "face_index", .doc = "face of a collection (default: the entry's own)", .lo = 0, .hi = 65535}, s.faceIndex);
    visit(FieldInfo{.key = "size", .doc = "em size in pixels", .lo = 0, .hi = 1000, .required = true, .openLow = true}, s.size);
    visit(FieldInfo{.key = "render", .doc = "smooth, mono, pixel (embedded strikes), sdf, msdf or mtsdf", .choices = kRenderChoices}, s.render);
    visit(FieldInfo{.key = "spread", .doc = "render sdf, msdf or mtsdf: pixels the field reaches each side of the outline", .fallback = 4, .lo = 2, .hi = 10, .absentOutside = true, .applies = [](const SourceSpec& x) { return isDistanceField(x.render); }}, s.sdfSpread);
    visit(FieldInfo{.key = "supersample", .doc = "render smooth: outline supersampling factor", .fallback = 4, .lo = 1, .hi = 16, .applies = [](const SourceSpec& x) { return x.render == RenderMode::Smooth; }}, s.supersample);
    visit(FieldInfo{.key = "weight", .doc = "first variation axis coordinate, 0 for the default", .lo = 0, .hi = 100000}, s.weight);
    visit(FieldInfo{.key = "y_shift", .doc = "pixels added to every yoffset", .lo = -1000, .hi = 1000, .roles = kCjkRole | kFurtherRole}, s.yShift);
    visit(FieldInfo{.key = "advance_adjust", .doc = "pixels added to every advance", .lo = -1000, .hi = 1000}, s.advanceAdjust);
    visit(FieldInfo{.key = "bold_radius", .doc = "dilation radius in pixels", .lo = 0, .hi = 100}, s.boldRadius);
    visit(FieldInfo{.key = "align_glyphs", .doc = "alignment glyphs in order of preference", .example = "HX"}, s.alignGlyphs);
    visit(FieldInfo{.key = "range", .doc = "code points offered to the source, U+XXXX or U+XXXX-U+YYYY, comma-separated", .example = "U+0041-U+005A, U+0061"}, s.range);
    visit(FieldInfo{.key = "chars", .doc = "characters offered to the source", .example = "AVW"}, s.chars);
    visit(FieldInfo{.key = "kerning", .doc = "kerning pairs from the source's kerning entry", .roles = kLatinRole}, s.kerning);
    visit(FieldInfo{.key = "uppercase_only", .doc = "lowercase letters drawn as the capitals", .roles = kLatinRole}, s.uppercaseOnly);
    visit(FieldInfo{.key = "tabular_digits", .doc = "digits share one advance", .roles = kLatinRole}, s.tabularDigits);
    visit(FieldInfo{.key = "color", .doc = "render smooth or pixel: colour glyphs (COLR layers, colour strikes) in colour; false: their grey form", .fallback = 1, .applies = [](const SourceSpec& x) { return x.render == RenderMode::Smooth || x.render == RenderMode::Pixel; }}, s.color);
    // clang-format on
}

/// Calls `visit(const FieldInfo&, member&)` for every field of `spec` that is
/// not a source, in the order a font table reads them.
template <class Spec, class Visit>
constexpr void forEachFontField(Spec& s, Visit&& visit) {
    // clang-format off
    visit(FieldInfo{.key = "name", .doc = "set name, the stem of every file name", .required = true, .example = "title"}, s.name);
    visit(FieldInfo{.key = "size", .doc = "descriptor size (not 0; a negative one is kept in the game format)", .lo = -1000, .hi = 1000, .required = true}, s.size);
    visit(FieldInfo{.key = "placement", .doc = "aligned, or game: the game's placement", .choices = kPlacementChoices}, s.gamePlacement);
    visit(FieldInfo{.key = "line_height", .doc = "line height in pixels (left out: from the faces)", .lo = 1, .hi = 2000, .absentOutside = true}, s.lineHeight);
    visit(FieldInfo{.key = "base", .doc = "baseline below the line top in pixels (left out: from the faces)", .fallback = -1, .lo = 0, .hi = 2000, .absentOutside = true}, s.base);
    visit(FieldInfo{.key = "post_align", .doc = "pixels the Latin \"H\" bottom sits above the CJK one", .lo = -1000, .hi = 1000}, s.postAlign);
    visit(FieldInfo{.key = "smooth", .doc = "copied to the info line", .fallback = 1, .lo = 0, .hi = 1}, s.smooth);
    visit(FieldInfo{.key = "aa", .doc = "copied to the info line", .fallback = 1, .lo = 1, .hi = 4}, s.aa);
    visit(FieldInfo{.key = "padding", .doc = "standard formats: page pixels inside each box, up, right, down, left (left out: 1, or 0 for placement game)", .fallback = -1, .lo = 0, .hi = kMaxBoxSpacing, .absentOutside = true}, s.padding);
    visit(FieldInfo{.key = "spacing", .doc = "standard formats: page pixels between boxes, horizontal, vertical (left out: 1, or 2 for placement game)", .fallback = -1, .lo = 0, .hi = kMaxBoxSpacing, .absentOutside = true}, s.spacing);
    visit(FieldInfo{.key = "channels", .doc = "standard formats: rgba (every channel), alpha (grey pages) or packed (four one-channel glyph sets a page)", .choices = kChannelChoices}, s.channels);
    visit(FieldInfo{.key = "fill_color", .doc = "bitmap modes: the glyphs' colour, \"#rrggbb\" or \"#rrggbbaa\" (white: coverage pages unless outlined or shadowed)", .fallback = packColour(kWhite), .example = "#ff000080", .quietAtFallback = true}, s.fill);
    visit(FieldInfo{.key = "outline_width", .doc = "bitmap modes: outline width in pixels, 0 for none", .lo = 0, .hi = kMaxEffectPixels, .quietAtFallback = true}, s.outlineWidth);
    visit(FieldInfo{.key = "outline_color", .doc = "bitmap modes: the outline's colour", .fallback = packColour(kBlack), .example = "#2050a0", .quietAtFallback = true}, s.outlineColour);
    visit(FieldInfo{.key = "shadow_x", .doc = "bitmap modes: the drop shadow's offset right in pixels", .lo = -kMaxEffectPixels, .hi = kMaxEffectPixels, .quietAtFallback = true}, s.shadowX);
    visit(FieldInfo{.key = "shadow_y", .doc = "bitmap modes: the drop shadow's offset down in pixels", .lo = -kMaxEffectPixels, .hi = kMaxEffectPixels, .quietAtFallback = true}, s.shadowY);
    visit(FieldInfo{.key = "shadow_blur", .doc = "bitmap modes: the drop shadow's blur radius in pixels", .lo = 0, .hi = kMaxEffectPixels, .quietAtFallback = true}, s.shadowBlur);
    visit(FieldInfo{.key = "shadow_color", .doc = "bitmap modes: the drop shadow's colour", .fallback = packColour(kBlack), .example = "#40404080", .quietAtFallback = true}, s.shadowColour);
    visit(FieldInfo{.key = "shadow_opacity", .doc = "bitmap modes: the drop shadow's opacity, times its colour's alpha (a shadow is drawn when it is offset or blurred)", .fallback = 1, .lo = 0, .hi = 1, .quietAtFallback = true}, s.shadowOpacity);
    // clang-format on
}

/// Calls `visit(const char* table, uint8_t role, source&)` for every source of
/// `spec`: Latin, CJK, then the further ones in order.
template <class Spec, class Visit>
constexpr void forEachSource(Spec& s, Visit&& visit) {
    visit("latin", kLatinRole, s.latin);
    visit("cjk", kCjkRole, s.cjk);
    for (int32_t i = 0; s.fallbacks != nullptr && i < s.fallbackCount; ++i)
        visit("fallback", kFurtherRole, s.fallbacks[i]);
}

namespace font_fields_detail {
template <class Spec, class List>
constexpr std::size_t countFields(List list) {
    Spec spec{};
    std::size_t n = 0;
    list(spec, [&n](const FieldInfo&, auto&) { ++n; });
    return n;
}
}  // namespace font_fields_detail

/// Fields the lists hold.
inline constexpr std::size_t kSourceFieldCount =
    font_fields_detail::countFields<SourceSpec>([](auto& s, auto&& v) { forEachSourceField(s, v); });
inline constexpr std::size_t kFontFieldCount =
    font_fields_detail::countFields<OutputSpec>([](auto& s, auto&& v) { forEachFontField(s, v); });

// A member added to a font description is listed above, or this fails.
static_assert(memberCount<SourceSpec>() == kSourceFieldCount,
              "list every member of SourceSpec in forEachSourceField");
// The font's own fields, then latin, cjk, fallbacks and fallbackCount, which forEachSource walks.
static_assert(memberCount<OutputSpec>() == kFontFieldCount + 4,
              "list every member of OutputSpec in forEachFontField");

}  // namespace glyphmint
