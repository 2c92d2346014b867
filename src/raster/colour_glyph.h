#pragma once

// Colour glyph images: FreeType's premultiplied BGRA bitmaps (COLR layers
// blended, colour bitmap strikes) to the straight-alpha RGBA images of a page.
// Internal: nothing here is exported.

#include <cstddef>
#include <cstdint>

#include "raster/glyph.h"

namespace glyphmint {

/// Rows of premultiplied BGRA pixels (FreeType's FT_PIXEL_MODE_BGRA), `stride`
/// bytes apart, top row first, as a premultiplied RGBA image.
GlyphImage premultipliedRgba(const uint8_t* bgra, std::size_t stride, int32_t width, int32_t height);

/// resizeLanczos of each channel of a premultiplied RGBA image, each colour
/// then held at or below its alpha (the filter's lobes can overshoot).
GlyphImage resizePremultiplied(const GlyphImage& rgba, int32_t newWidth, int32_t newHeight);

/// Half-open box [x0, x1) x [y0, y1) of the pixels of an RGBA image whose alpha
/// is not zero; false when there is none.
bool rgbaInkBox(const GlyphImage& rgba, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1);

/// Premultiplied RGBA to straight alpha in place: each colour times 255 over
/// its alpha, rounded to nearest; a pixel of alpha 0 becomes all zero.
void unpremultiply(GlyphImage& rgba);

}  // namespace glyphmint
