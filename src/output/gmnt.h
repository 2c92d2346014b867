#pragma once

#include <cstdint>
#include <vector>

#include "compose/composed_font.h"
#include "base/api.h"

namespace glyphmint {

/// Bytes of the binary metrics file (little-endian, 48 + 32 G + 12 K bytes).
/// Throws std::invalid_argument unless the font has exactly one page.
GLYPHMINT_API std::vector<uint8_t> buildGmnt(double screenScale, float nominalSize, const ComposedFont& font);

}  // namespace glyphmint
