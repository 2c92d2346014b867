/*
 * Holds the built-in font table as compile-time rows and hands it out as one shared vector. Each
 * row pairs a Latin source with a CJK source: the insignia fonts use kLte with kFangZheng, the
 * orbitron and victor fonts kOrbitron with kRuiZi. The Latin source is limited to its range, while
 * the CJK source has neither range nor chars and so is open to every character. Since no row sets
 * render or gamePlacement, all of them draw smooth outlines and use the game's placement.
 */
#include "fonts/builtin_fonts.h"

#include <iterator>

namespace glyphmint {
namespace {

// Typeface pack entry names of the four source typefaces.
constexpr const char* kLte = "lte50549.ttf";
// Every row with this file sets a weight, 900 for victor10 and 800 for the rest, because a weight
// of 0 or less would leave the variation axis at its default. The victor rows also turn on
// uppercaseOnly and tabularDigits, so their lowercase letters reuse the capitals and their digits
// share one advance; the orbitron rows leave both off.
constexpr const char* kOrbitron = "Orbitron-VariableFont_wght.ttf";
// Of the three rows that use this face, only insignia15LTaa thickens it, with a radius of 0.1.
// That row also supersamples both of its sources by 8, where every other row in the table uses 4.
constexpr const char* kFangZheng = "方正兰亭中粗黑.ttf";
// Every row with this face thickens it, by 0.13 to 0.17 output pixels at scale 1. The orbitron20
// and orbitron24 rows also shift it by a yShift of 1.0, which moves it down because y grows
// downwards.
constexpr const char* kRuiZi = "锐字逼格青春粗黑体简2.0.TTF";

// One row per font: descriptor metrics, then the Latin source (scaled and
// supersampled, offered U+0020..U+2FFF, with kerning), then the CJK source
// (scaled and supersampled, default instance). Fields left out keep the
// defaults of SourceSpec and OutputSpec.
// clang-format off
constexpr OutputSpec kBuiltinFonts[] = {
    {.name = "insignia15LTaa",      .size = 15,  .lineHeight = 17, .base = 15, .postAlign = 2, .smooth = 1, .aa = 4, .latin = {.file = kLte,      .size = 15.0, .supersample = 8, .weight = 0.0,   .advanceAdjust = 0.0, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = true},  .cjk = {.file = kFangZheng, .size = 15.0, .supersample = 8, .yShift = 0.0, .advanceAdjust = 0.0, .boldRadius = 0.1}},
    {.name = "insignia21LTaa",      .size = 18,  .lineHeight = 18, .base = 16, .postAlign = 2, .smooth = 1, .aa = 4, .latin = {.file = kLte,      .size = 17.0, .supersample = 4, .weight = 0.0,   .advanceAdjust = 1.0, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = true},  .cjk = {.file = kFangZheng, .size = 16.0, .supersample = 4, .yShift = 0.0, .advanceAdjust = 1.0, .boldRadius = 0.0}},
    {.name = "insignia25LTaa",      .size = 24,  .lineHeight = 25, .base = 22, .postAlign = 2, .smooth = 1, .aa = 4, .latin = {.file = kLte,      .size = 24.0, .supersample = 4, .weight = 0.0,   .advanceAdjust = 0.0, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = true},  .cjk = {.file = kFangZheng, .size = 22.0, .supersample = 4, .yShift = 0.0, .advanceAdjust = 1.0, .boldRadius = 0.0}},
    {.name = "orbitron12condensed", .size = -12, .lineHeight = 16, .base = 16, .postAlign = 2, .smooth = 1, .aa = 1, .latin = {.file = kOrbitron, .size = 12.0, .supersample = 4, .weight = 800.0, .advanceAdjust = 0.5, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = false}, .cjk = {.file = kRuiZi,     .size = 16.0, .supersample = 4, .yShift = 0.0, .advanceAdjust = 0.0, .boldRadius = 0.15}},
    {.name = "orbitron20aa",        .size = 20,  .lineHeight = 20, .base = 19, .postAlign = 2, .smooth = 0, .aa = 4, .latin = {.file = kOrbitron, .size = 15.5, .supersample = 4, .weight = 800.0, .advanceAdjust = 0.5, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = false}, .cjk = {.file = kRuiZi,     .size = 18.0, .supersample = 4, .yShift = 1.0, .advanceAdjust = 0.0, .boldRadius = 0.15}},
    {.name = "orbitron20aabold",    .size = -20, .lineHeight = 20, .base = 19, .postAlign = 2, .smooth = 0, .aa = 4, .latin = {.file = kOrbitron, .size = 16.0, .supersample = 4, .weight = 800.0, .advanceAdjust = 0.5, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = false}, .cjk = {.file = kRuiZi,     .size = 18.0, .supersample = 4, .yShift = 1.0, .advanceAdjust = 0.0, .boldRadius = 0.15}},
    {.name = "orbitron24aa",        .size = -24, .lineHeight = 24, .base = 21, .postAlign = 0, .smooth = 0, .aa = 4, .latin = {.file = kOrbitron, .size = 18.0, .supersample = 4, .weight = 800.0, .advanceAdjust = 0.5, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = false}, .cjk = {.file = kRuiZi,     .size = 20.0, .supersample = 4, .yShift = 1.0, .advanceAdjust = 0.0, .boldRadius = 0.15}},
    {.name = "orbitron24aabold",    .size = 24,  .lineHeight = 24, .base = 21, .postAlign = 0, .smooth = 0, .aa = 4, .latin = {.file = kOrbitron, .size = 20.0, .supersample = 4, .weight = 800.0, .advanceAdjust = 0.5, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = false, .tabularDigits = false}, .cjk = {.file = kRuiZi,     .size = 20.0, .supersample = 4, .yShift = 1.0, .advanceAdjust = 0.0, .boldRadius = 0.15}},
    {.name = "victor10",            .size = -10, .lineHeight = 10, .base = 9,  .postAlign = 1, .smooth = 0, .aa = 1, .latin = {.file = kOrbitron, .size = 10.0, .supersample = 4, .weight = 900.0, .advanceAdjust = 1.0, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = true,  .tabularDigits = true},  .cjk = {.file = kRuiZi,     .size = 11.0, .supersample = 4, .yShift = 0.0, .advanceAdjust = 0.0, .boldRadius = 0.17}},
    {.name = "victor14",            .size = -14, .lineHeight = 13, .base = 11, .postAlign = 1, .smooth = 0, .aa = 1, .latin = {.file = kOrbitron, .size = 11.5, .supersample = 4, .weight = 800.0, .advanceAdjust = 1.0, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = true,  .tabularDigits = true},  .cjk = {.file = kRuiZi,     .size = 14.0, .supersample = 4, .yShift = 0.0, .advanceAdjust = 0.0, .boldRadius = 0.13}},
    {.name = "victor16",            .size = -20, .lineHeight = 18, .base = 16, .postAlign = 2, .smooth = 0, .aa = 1, .latin = {.file = kOrbitron, .size = 13.5, .supersample = 4, .weight = 800.0, .advanceAdjust = 1.0, .range = kLatinDefaultRange, .kerning = true, .uppercaseOnly = true,  .tabularDigits = true},  .cjk = {.file = kRuiZi,     .size = 17.0, .supersample = 4, .yShift = 0.0, .advanceAdjust = 0.0, .boldRadius = 0.15}},
};
// clang-format on

}  // namespace

// The reference stays valid until the program ends, and every caller shares the same vector, so a
// caller that wants to change a spec must work on its own copy. Copying is cheap and leaves
// nothing to free: the names, files and ranges are pointers to string literals, and a copied spec
// points to the same text. The order is that of the table rows.
const std::vector<OutputSpec>& builtinSpecs() {
    // Built on the first call, and the language guarantees that this happens once even when
    // several threads call together. The size comes from the array itself, so a row added to the
    // table appears here without further change.
    static const std::vector<OutputSpec> specs(std::begin(kBuiltinFonts), std::end(kBuiltinFonts));
    return specs;
}

}  // namespace glyphmint
