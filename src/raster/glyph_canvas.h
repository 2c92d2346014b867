#pragma once

// The outline path after the render, in one pass over the rendered bitmap:
// dilation, coverage gamma, placement on the line-high canvas, Lanczos
// resampling and the crop to the ink, without building the canvas or copying
// the supersampled image. Internal: nothing here is exported.

#include <cstddef>
#include <cstdint>

#include "raster/glyph.h"

namespace glyphmint {

/// Rows of 8-bit coverage, top row first, `stride` bytes apart (stride >= width).
struct CoverageRows {
    const uint8_t* pixels = nullptr;  ///< first byte of the top row
    size_t stride = 0;                ///< bytes from one row to the next
    int32_t width = 0;                ///< columns, at least 1
    int32_t height = 0;               ///< rows, at least 1
};

/// Where a rendered bitmap goes and what it becomes; supersampled pixels unless noted.
struct CanvasPlacement {
    int32_t dilation = 0;      ///< emboldening radius; < 1 means none
    int32_t top = 0;           ///< canvas row of the bitmap's top row (row 0 is the ascender line)
    int32_t canvasHeight = 0;  ///< rows of the canvas, which is as wide as the bitmap
    int32_t outWidth = 1;      ///< output pixels, at least 1
    int32_t outHeight = 1;     ///< output pixels, at least 1
};

/// Dilates `bitmap`, squares its coverage, places it at `place.top` on the canvas, resamples the
/// canvas to outWidth x outHeight and crops the result to its ink: the same bytes as dilateMax,
/// squareCoverage, pasteClipped, resizeLanczos, alphaBbox and crop in turn. Returns false when no
/// ink is left; otherwise `image` is the ink and `inkTop` its first row in output pixels.
bool resampleGlyphCanvas(const CoverageRows& bitmap, const CanvasPlacement& place, GlyphImage& image,
                         int32_t& inkTop);

/// dst[x] = squareCoverage of the maximum of rows[0..n)[x] for x < w (n >= 1), and the ink
/// columns [inkLo, inkHi] of the result; false when it is all zero. Runs in AVX2 when the
/// resampler's kernel is AVX2 (lanczos_internal.h), else in SSE2.
bool squareMaxRows(const uint8_t* const* rows, int32_t n, int32_t w, uint8_t* dst, int32_t& inkLo, int32_t& inkHi);

}  // namespace glyphmint
