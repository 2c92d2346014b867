#pragma once

#include <cstdint>
#include <vector>

#include "base/api.h"

namespace glyphmint {

/// One kerning pair; `amount` in design units (tables) or whole pixels (fonts).
struct KerningPair {
    uint32_t first = 0;   ///< left code point
    uint32_t second = 0;  ///< right code point
    int32_t amount = 0;   ///< negative tightens
};

/// One kerning pair with an unrounded amount in pixels.
struct ExactKerningPair {
    uint32_t first = 0;   ///< left code point
    uint32_t second = 0;  ///< right code point
    double amount = 0.0;  ///< pixels, negative tightens
};

/// A parsed kerning table, amounts in design units.
struct KerningUnits {
    /// Denominator of every amount. Carried as the table states it, 0 or negative
    /// included; the composer drops the kerning of such a table with a warning.
    int32_t unitsPerEm = 1000;
    std::vector<KerningPair> pairs;   ///< accepted pair lines in file order
};

/// Reads a kerning table's text into `units`: overwrites unitsPerEm on "upm" lines, appends pairs.
GLYPHMINT_API void parseKerningUnits(const std::vector<uint8_t>& bytes, KerningUnits& units);

}  // namespace glyphmint
