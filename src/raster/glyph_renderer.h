#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/api.h"
#include "raster/glyph.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// Renders `codepoints` of the font file `fontData` into `glyphs`; false when the
/// face, its size or its variation could not be set up (the map is then unchanged).
GLYPHMINT_API bool renderGlyphs(const std::vector<uint8_t>& fontData, const RenderParams& params,
                                const std::vector<uint32_t>& codepoints, GlyphMap& glyphs);

/// What one rendering call left out on purpose.
struct RenderStats {
    std::size_t oversize = 0;  ///< glyphs skipped because their supersampled canvas would exceed maxCanvasSide
};

/// renderGlyphs that adds to `stats` what it skipped (internal, not exported).
bool renderGlyphs(const std::vector<uint8_t>& fontData, const RenderParams& params,
                  const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats);

}  // namespace glyphmint
