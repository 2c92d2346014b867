#pragma once

#include <cstdint>

#include "base/api.h"
#include "raster/glyph.h"

namespace glyphmint {

/// Half-open ink box [x0, x1) x [y0, y1) of the non-zero pixels; false when there is none.
GLYPHMINT_API bool alphaBbox(const GlyphImage& img, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1);

/// Copy of the rectangle [x0, x1) x [y0, y1), which must lie inside `img`.
GLYPHMINT_API GlyphImage crop(const GlyphImage& img, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

/// Copies `src` with its top-left corner at (x, y) of `dst`, dropping what falls outside.
GLYPHMINT_API void pasteClipped(GlyphImage& dst, const GlyphImage& src, int32_t x, int32_t y);

/// Grey-scale dilation with a (2r+1)-square window clamped at the border; same size as `img`.
GLYPHMINT_API GlyphImage dilateMax(const GlyphImage& img, int32_t radius);

}  // namespace glyphmint
