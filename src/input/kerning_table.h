#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/api.h"

namespace glyphmint {

/// Longest kerning table read from a file, in bytes: every pair of the
/// characters a Latin source offers, a line each, is well under this.
inline constexpr uint64_t kMaxKerningTableBytes = uint64_t{64} << 20;

/// True for an entry or file name of a kerning table ("... .kern.txt").
bool isKerningTableName(const std::string& name);

/// The most bytes a typeface entry called `name` is read with: a kerning
/// table's for a kerning table, a typeface's for the rest.
uint64_t maxEntryBytes(const std::string& name);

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
