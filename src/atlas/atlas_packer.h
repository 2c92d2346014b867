#pragma once

#include <cstdint>
#include <vector>

#include "base/api.h"
#include "atlas/atlas_page.h"
#include "raster/glyph.h"

namespace glyphmint {

/// Shelf-packs every glyph image onto pages (tallest first), writing each glyph's
/// page, x and y; atlasWidth -1 picks a power-of-two width in [256, 4096].
GLYPHMINT_API std::vector<AtlasPage> pack(GlyphMap& glyphs, int32_t atlasWidth, int32_t padding);

/// Packs by the same shelf rule onto as many pages as the glyphs need, each at
/// most `pageWidth` wide with cells ending at row `pageHeight` at the latest; a
/// cell wider or higher than a page is skipped with a warning and gets page -1
/// (on no page). Glyphs that fit
/// on one page get the smallest-area width among the powers of two from 256 and
/// `pageWidth` (the wider on a tie), glyphs that do not the whole `pageWidth`.
/// Every page gets one height: the fullest page's used rows rounded up to a
/// power of two, at most `pageHeight`. Writes each glyph's page, x and y (pixels).
std::vector<AtlasPage> packPages(GlyphMap& glyphs, int32_t pageWidth, int32_t pageHeight, int32_t padding);

}  // namespace glyphmint
