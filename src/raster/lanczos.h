#pragma once

#include <cstdint>

#include "base/api.h"
#include "raster/glyph.h"

namespace glyphmint {

/// Three-lobe Lanczos resize to newWidth x newHeight pixels, in 22-bit fixed point.
GLYPHMINT_API GlyphImage resizeLanczos(const GlyphImage& src, int32_t newWidth, int32_t newHeight);

}  // namespace glyphmint
