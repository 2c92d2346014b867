#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/api.h"
#include "raster/glyph.h"

namespace glyphmint {

/// Gives every lowercase Latin letter a copy of its capital's glyph; false when a capital is missing.
GLYPHMINT_API bool remapLowercaseLatinGlyphs(GlyphMap& glyphs);

/// The pairs a capital-only font kerns for the table pair (first, second); empty for lowercase.
GLYPHMINT_API std::vector<std::pair<uint32_t, uint32_t>> uppercaseLatinKerningAliases(uint32_t first,
                                                                                      uint32_t second);

/// Gives the present digits one common pen advance, centring each one's ink in the cell.
GLYPHMINT_API void makeDigitsTabular(GlyphMap& glyphs);

/// Line-top distance (pixels, y down) to the lower edge of the lowest row of `cp`
/// holding a pixel >= 128 (its one value; its alpha where it has one; the median of red, green
/// and blue in a three-channel field); empty when the glyph is missing or has none.
std::optional<int32_t> solidBottom(const GlyphMap& glyphs, uint32_t cp);

/// (integer, exact) yoffset deltas that put the Latin reference bottom `offset` pixels above the CJK one.
GLYPHMINT_API std::pair<int32_t, double> calculateBaselineDeltas(int32_t latinBottom, int32_t cjkBottom,
                                                                 double latinExact, double cjkExact,
                                                                 double offset);

}  // namespace glyphmint
