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

}  // namespace glyphmint
