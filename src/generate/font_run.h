#pragma once
// Runs over output fonts given by the caller (a font table read from a file,
// say) in place of the built-in eleven, written in the game's files or in a
// standard BMFont form. The game's own entry (generateAll) does not pass here.

#include <cstdint>
#include <vector>

#include "generate/generate_config.h"
#include "input/typeface_pack.h"
#include "fonts/builtin_fonts.h"
#include "output/bmfont.h"

namespace glyphmint {

/// The files a run writes for each output font N.
enum class FontFormat {
    Game,    ///< the game's set: N.fnt, N_0.png, N_exact.fnt (1/64 px proxy), N_exact_0.png, N.gmnt
    Text,    ///< standard BMFont text descriptors of the base and the exact set, pages as needed
    Xml,     ///< the same sets with XML descriptors
    Binary,  ///< the same sets with version-3 binary descriptors
};

/// Smallest side of a standard page, in pixels.
constexpr int32_t kMinPageSide = 16;
/// Largest standard page, in pixels.
constexpr int32_t kMaxPageWidth = 4096;
constexpr int32_t kMaxPageHeight = 8192;

/// How the fonts of a run are written.
struct FontOutput {
    FontFormat format = FontFormat::Game;
    PageAlpha alpha = PageAlpha::Straight;  ///< standard forms only
    int32_t pageWidth = 2048;               ///< standard forms only, pixels, at most kMaxPageWidth
    int32_t pageHeight = 2048;              ///< standard forms only, pixels, at most kMaxPageHeight
};

/// The base set N at scale 1 and the exact set N_exact at config.screenScale,
/// each a standard descriptor N.fnt / N_exact.fnt in `output`'s form with its
/// pages; committed together. Logs its failures, never throws.
bool runStandardFontJob(const OutputSpec& spec, const GenerateConfig& config, const TypefacePack& pack,
                        const std::vector<uint32_t>& chars, const FontOutput& output);

/// A whole run over `specs` (filtered by config.specFilter) from the typefaces
/// in `pack` (config.packPath is not read), in `output`'s form; 0 when every
/// selected font was written, else 1, as generateAll.
int32_t generateFonts(const GenerateConfig& config, const std::vector<OutputSpec>& specs, const TypefacePack& pack,
                      const FontOutput& output);

}  // namespace glyphmint
