#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api.h"
#include "input/kerning_table.h"
#include "input/typeface_pack.h"
#include "atlas/atlas_packer.h"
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
    int32_t outline = 0;            ///< the outline's width drawn around each glyph, whole pixels (info line outline)
    RenderMode fieldMode = RenderMode::Sdf;  ///< with distanceRange: the kind of field (sdf, msdf, mtsdf), its fieldType
    GlyphMap glyphs;                ///< merged glyph set
    std::vector<AtlasPage> pages;   ///< atlas pages from the packer
    std::vector<KerningPair> kernings;            ///< whole-pixel pairs, table order
    std::vector<ExactKerningPair> exactKernings;  ///< unrounded pairs, table order
    /// Glyphs each source gave, in source order (Latin, CJK, fallbacks), by typeface entry name.
    std::vector<std::pair<std::string, std::size_t>> sourceGlyphs;
    /// The game's placement: the CJK glyph the baselines are aligned on, 舰
    /// (U+8230) unless the CJK face lacks it; 0 when none was found.
    uint32_t cjkReference = 0x8230;
    /// BMFont's padding the char boxes hold around their images (up, right, down, left), pixels.
    std::array<int32_t, 4> padding{0, 0, 0, 0};
    /// BMFont's spacing: empty pixels between neighbouring boxes (horizontal, vertical).
    std::array<int32_t, 2> spacing{2, 2};
    /// How the glyph images are in the channels of the pages (OutputSpec::channels; the game's sets: Rgba).
    ChannelLayout channels = ChannelLayout::Rgba;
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

class ComposeRun;

/// Composes the output font of `spec` at `scale` into the fresh `font`, its
/// glyphs packed onto the pages `plan` describes; the glyphs are rendered on
/// `run`'s workers when it is given (call from a thread that is not one of
/// them), else on this thread: the same font either way. False (logged) when a
/// source cannot be rendered, the capital-only mapping fails, or, on a plan of
/// several pages, a glyph does not fit a page or the glyphs need more pages
/// than plan.maxPages (the message names the first such character).
GLYPHMINT_API bool composeOutput(const OutputSpec& spec, double scale, const TypefacePack& pack,
                                 const std::vector<uint32_t>& chars, const PagePlan& plan, ComposedFont& font,
                                 ComposeRun* run = nullptr);

/// The CJK source's alignment glyphs in order of preference, the game's
/// reference glyph 舰 first: the game's placement aligns on the first of them
/// the CJK face draws when it lacks 舰.
std::u32string_view cjkAlignmentGlyphs();

/// What a composed set tells its font's user once (a font's job calls it for
/// the first set it composes): the characters each source gave (fonts not of
/// the game's placement, or with further sources) and, when the CJK face lacks
/// 舰, the glyph the baselines were aligned on instead.
void reportComposition(const OutputSpec& spec, const ComposedFont& font);


}  // namespace glyphmint
