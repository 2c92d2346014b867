#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/api.h"
#include "input/kerning_table.h"
#include "input/typeface_pack.h"
#include "atlas/atlas_page.h"
#include "raster/glyph.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// One composed output font in output pixels; owns everything by value.
struct ComposedFont {
    std::string name;               ///< output font name (OutputSpec::name), the file stem
    std::string face;               ///< descriptor face name "gmt:..."
    int32_t size = 0;               ///< descriptor size, sign kept
    double exactSize = 0.0;         ///< unrounded size
    int32_t lineHeight = 0;         ///< rounded line height
    int32_t base = 0;               ///< rounded baseline from the line top
    double exactLineHeight = 0.0;   ///< unrounded line height
    double exactBase = 0.0;         ///< unrounded base
    int32_t smooth = 0;             ///< info line smooth
    int32_t aa = 0;                 ///< info line aa
    bool tabularDigits = false;     ///< digits promised to share one advance
    bool baselineAligned = false;   ///< the baseline alignment step ran
    int32_t distanceRange = 0;      ///< > 0: pages hold a signed distance field going from 0 to 255 over this many page pixels, 128 on the outline; 0: coverage
    GlyphMap glyphs;                ///< merged glyph set
    std::vector<AtlasPage> pages;   ///< atlas pages from the packer
    std::vector<KerningPair> kernings;            ///< whole-pixel pairs, table order
    std::vector<ExactKerningPair> exactKernings;  ///< unrounded pairs, table order
};

/// Header values of an ordinary text descriptor.
struct FntInfo {
    std::string face;        ///< face name
    int32_t size = 0;        ///< descriptor size
    int32_t lineHeight = 0;  ///< line height in pixels
    int32_t base = 0;        ///< baseline from the line top in pixels
    int32_t smooth = 0;      ///< smooth flag
    int32_t aa = 0;          ///< aa value
};

/// Composes the output font of `spec` at `scale` into the fresh `font`; false
/// (logged) when a source cannot be rendered or the capital-only mapping fails.
GLYPHMINT_API bool composeOutput(const OutputSpec& spec, double scale, const TypefacePack& pack,
                                 const std::vector<uint32_t>& chars, int32_t atlasWidth, ComposedFont& font);

/// composeOutput with the glyphs packed onto as many pages of `pageWidth` x
/// `pageHeight` pixels as they need (packPages) instead of the game's one page.
bool composeOutputPaged(const OutputSpec& spec, double scale, const TypefacePack& pack,
                        const std::vector<uint32_t>& chars, int32_t pageWidth, int32_t pageHeight,
                        ComposedFont& font);

/// Pixels of padding the composer leaves around every image on its pages.
int32_t composerAtlasPadding();

}  // namespace glyphmint
