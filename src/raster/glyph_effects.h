#pragma once
// The effects of the bitmap modes: a glyph's coverage drawn in colour over an
// outline and a drop shadow, in one RGBA image that holds all of their ink.

#include <cstdint>

#include "base/api.h"
#include "fonts/builtin_fonts.h"
#include "raster/glyph.h"

namespace glyphmint {

/// `coverage` (one channel) drawn with `effects`, straight alpha: the shadow
/// (the outlined shape offset and blurred) beneath the outline (the coverage
/// dilated by a disc of the outline's width, anti-aliased) beneath the fill.
/// The image is cut to its ink; `left` and `top` say how many pixels its
/// top-left corner lies left of and above that of `coverage` (negative: right
/// of, below). No ink: a 0 x 0 image, `left` and `top` 0.
GlyphImage drawEffects(const GlyphImage& coverage, const GlyphEffects& effects, int32_t& left, int32_t& top);

/// True when `effects` draws more than the fill: an outline or a shadow, which grow the boxes.
bool effectsGrowBoxes(const GlyphEffects& effects);

}  // namespace glyphmint
