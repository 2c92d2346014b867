#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/api.h"
#include "raster/glyph.h"

namespace glyphmint {

/// Half-open ink box [x0, x1) x [y0, y1) of the non-zero pixels of a one-channel image; false when there is none.
GLYPHMINT_API bool alphaBbox(const GlyphImage& img, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1);

/// Copy of the rectangle [x0, x1) x [y0, y1), which must lie inside `img`, with its channels.
GLYPHMINT_API GlyphImage crop(const GlyphImage& img, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

/// Copies `src` with its top-left corner at (x, y) of `dst`, dropping what falls outside;
/// nothing when the two differ in channels.
GLYPHMINT_API void pasteClipped(GlyphImage& dst, const GlyphImage& src, int32_t x, int32_t y);

/// Grey-scale dilation of a one-channel image with a (2r+1)-square window clamped at the border; same size as `img`.
GLYPHMINT_API GlyphImage dilateMax(const GlyphImage& img, int32_t radius);

/// An RGBA image of `coverage` (one channel) in the colour `rgba`: each pixel
/// (r, g, b, a x coverage / 255), straight alpha, same size.
GlyphImage rgbaFromCoverage(const GlyphImage& coverage, std::array<uint8_t, 4> rgba);

// Internal row helpers shared by the resampler and the glyph canvas path.

/// Ink columns of one row of `width` bytes: [lo, hi] inclusive; false (lo > hi) when the row is all zero.
bool rowInk(const uint8_t* row, int32_t width, int32_t& lo, int32_t& hi);

/// dilateMax over rows `stride` bytes apart into `dst` (width * height bytes, rows `width` apart);
/// `tmp` is width * height bytes of scratch. radius >= 1.
void dilateMaxInto(const uint8_t* src, size_t stride, int32_t width, int32_t height, int32_t radius, uint8_t* tmp,
                   uint8_t* dst);

}  // namespace glyphmint
