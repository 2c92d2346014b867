#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api.h"
#include "base/result.h"

namespace glyphmint {

/// How a source draws its glyphs. A `switch` over it names every mode (no
/// `default:`), so a mode added here is handled everywhere or does not compile.
enum class RenderMode : uint8_t {
    Smooth,  ///< anti-aliased outlines at the scaled size, supersampled
    Mono,    ///< 1-bit outlines at the scaled size rounded up
    Pixel,   ///< embedded bitmap strikes (1-bit outlines where no strike fits)
    Sdf,     ///< a signed distance field from unhinted outlines at the scaled size
    Msdf,    ///< a multi-channel distance field (RGB) from unhinted outlines at the scaled size
    Mtsdf,   ///< a multi-channel field in RGB and the signed distance field in alpha
};

/// Every render mode in order, with its name as a font table writes it.
struct RenderModeName {
    RenderMode mode;
    const char* name;
};
inline constexpr RenderModeName kRenderModeNames[] = {
    {.mode = RenderMode::Smooth, .name = "smooth"},
    {.mode = RenderMode::Mono, .name = "mono"},
    {.mode = RenderMode::Pixel, .name = "pixel"},
    {.mode = RenderMode::Sdf, .name = "sdf"},
    {.mode = RenderMode::Msdf, .name = "msdf"},
    {.mode = RenderMode::Mtsdf, .name = "mtsdf"},
};

/// The name of `mode` ("smooth", "mono", "pixel", "sdf", "msdf", "mtsdf").
const char* renderModeName(RenderMode mode);

/// Bytes a pixel of the images `mode` draws: 1 for coverage or a one-channel field.
int32_t renderModeChannelCount(RenderMode mode);

/// How a font's glyph images go into the channels of its pages (standard forms).
/// A `switch` over it names every value (no `default:`).
enum class ChannelLayout : uint8_t {
    Rgba,    ///< the format's own pages: each image in every channel (or as it is, when it has several)
    Alpha,   ///< one-channel grey pages, the coverage itself, for readers that take a grey page as alpha
    Packed,  ///< four one-channel glyph sets in the red, green, blue and alpha channels of each page
};

/// Every channel layout in order, with its name as a font table and --channels write it.
struct ChannelLayoutName {
    ChannelLayout layout;
    const char* name;
};
inline constexpr ChannelLayoutName kChannelLayoutNames[] = {
    {.layout = ChannelLayout::Rgba, .name = "rgba"},
    {.layout = ChannelLayout::Alpha, .name = "alpha"},
    {.layout = ChannelLayout::Packed, .name = "packed"},
};

/// The name of `layout` ("rgba", "alpha", "packed").
const char* channelLayoutName(ChannelLayout layout);

/// Glyph sets one page holds in `layout`: 4 packed, else 1.
int32_t layersPerPage(ChannelLayout layout);
/// True for the bitmap modes, whose glyphs are coverage (smooth, mono, pixel):
/// the ones a fill colour, outline and shadow are drawn on; false for a field.
bool drawsCoverage(RenderMode mode);
/// True when `mode` draws a distance field (sdf, msdf, mtsdf): a field with a spread, drawn from outlines.
constexpr bool isDistanceField(RenderMode mode) {
    switch (mode) {
        case RenderMode::Smooth:
        case RenderMode::Mono:
        case RenderMode::Pixel: return false;
        case RenderMode::Sdf:
        case RenderMode::Msdf:
        case RenderMode::Mtsdf: return true;
    }
    return false;
}

/// One source typeface of an output font. Distances in pixels at scale 1, y down.
struct SourceSpec {
    const char* file = nullptr;   ///< typeface pack entry name of the font file
    int32_t faceIndex = 0;        ///< face of a collection file (0 for a single font)
    double size = 0.0;            ///< em size in pixels at scale 1
    RenderMode render = RenderMode::Smooth;  ///< how the glyphs are drawn
    int32_t supersample = 1;      ///< outline supersampling factor (smooth only)
    double weight = 0.0;          ///< first variation axis coordinate; <= 0 keeps the default
    double yShift = 0.0;          ///< pixels at scale 1 added to every yoffset (not the Latin source)
    double advanceAdjust = 0.0;   ///< pixels at scale 1 added to every advance
    double boldRadius = 0.0;      ///< dilation radius in output pixels at scale 1
    /// Code point ranges this source is offered ("U+0020-U+2FFF, U+3000"); with
    /// `chars`, the source is offered what either holds. Both null: every character.
    const char* range = nullptr;
    const char* chars = nullptr;  ///< characters this source is offered (UTF-8), see `range`
    bool kerning = false;         ///< take kerning pairs from this source's table
    bool uppercaseOnly = false;   ///< lowercase letters reuse the capitals
    bool tabularDigits = false;   ///< digits share one advance
    int32_t sdfSpread = 0;        ///< render sdf: the field reaches this many pixels at scale 1 each side of the outline
    /// Alignment glyphs in order of preference (UTF-8); null or empty: the
    /// default list of the source's role (see composeOutput)
    const char* alignGlyphs = nullptr;
    /// Colour glyphs (COLR layers, colour bitmap strikes) drawn in colour
    /// (render smooth or pixel); false: their grey form
    bool color = true;
};

/// The code points a source is offered, as `range` ("U+0020-U+2FFF, U+3000")
/// and `chars` (UTF-8) of SourceSpec give them; both null: every character.
class CharSelection {
public:
    /// Reads `range` and `chars`; Code::CharSelectionInvalid (the key, "range"
    /// or "chars", and why; nothing offered) when one does not parse.
    Status parse(const char* range, const char* chars);
    /// True when `cp` is offered.
    bool holds(uint32_t cp) const;

private:
    Status read(const char* range, const char* chars);
    bool all_ = true;
    std::vector<std::pair<uint32_t, uint32_t>> ranges_;  ///< inclusive, sorted by first
};

/// The Latin source's range where a font table gives no selection.
inline constexpr const char* kLatinDefaultRange = "U+0020-U+2FFF";

/// A colour in straight (not premultiplied) alpha: red, green, blue, alpha, one byte each.
using Colour = std::array<uint8_t, 4>;

/// Opaque white: the fill of a font without effects, whose glyphs stay coverage.
inline constexpr Colour kWhite{255, 255, 255, 255};
/// Opaque black: the outline and shadow colour a font table leaves out.
inline constexpr Colour kBlack{0, 0, 0, 255};

/// Colour as one number, 0xRRGGBBAA (how the field list keeps a colour's fallback).
constexpr uint32_t packColour(const Colour& c) {
    return (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | uint32_t{c[3]};
}
/// The colour of the number 0xRRGGBBAA.
constexpr Colour unpackColour(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

/// The colour "#rrggbb" (opaque) or "#rrggbbaa" names, hex digits of either
/// case; nothing for any other text.
std::optional<Colour> parseColour(std::string_view text);

/// "#rrggbb" for an opaque colour, else "#rrggbbaa", lowercase: what parseColour reads back.
std::string colourText(const Colour& colour);

/// One built-in output font: descriptor metrics at scale 1 and its two sources.
struct OutputSpec {
    const char* name = nullptr;  ///< output set name, stem of every file name
    int32_t size = 0;            ///< descriptor size at scale 1; the sign is kept
    int32_t lineHeight = 0;      ///< line height in pixels at scale 1; 0 or less: from the faces
    int32_t base = 0;            ///< baseline distance from the line top at scale 1; below 0: from the faces
    int32_t postAlign = 0;       ///< pixels the Latin "H" bottom sits above the CJK one
    int32_t smooth = 0;          ///< copied to the info line
    int32_t aa = 0;              ///< copied to the info line
    SourceSpec latin;            ///< Latin source, rendered first
    SourceSpec cjk;              ///< CJK source, renders what Latin did not produce
    /// True: the game's placement (glyphs where the faces put them, "H" and
    /// "舰" aligned, base and line height copied). False: every source aligned
    /// by its reference glyph and the aligned baseline placed on `base`.
    bool gamePlacement = true;
    const SourceSpec* fallbacks = nullptr;  ///< further sources after the CJK one, in order
    int32_t fallbackCount = 0;              ///< entries of `fallbacks`
    /// Standard formats: BMFont's padding, empty page pixels inside each char
    /// box around its image (up, right, down, left), at every scale; below 0:
    /// the default (kOwnPadding, or 0 for the game's placement). The game's sets take 0.
    std::array<int32_t, 4> padding{-1, -1, -1, -1};
    /// Standard formats: BMFont's spacing, empty page pixels between
    /// neighbouring boxes (horizontal, vertical), at every scale; below 0: the
    /// default (kOwnSpacing, or 2 for the game's placement). The game's sets take 2.
    std::array<int32_t, 2> spacing{-1, -1};
    /// Standard formats: how the glyph images go into the channels of the pages.
    ChannelLayout channels = ChannelLayout::Rgba;
    /// Bitmap modes: the colour the glyph's coverage is drawn in; with kWhite
    /// and no outline or shadow the pages stay coverage (one channel).
    Colour fill = kWhite;
    /// Bitmap modes: the outline's width around the glyph, pixels at scale 1; 0 for none.
    double outlineWidth = 0.0;
    Colour outlineColour = kBlack;  ///< the outline's colour
    double shadowX = 0.0;           ///< the drop shadow's offset right, pixels at scale 1
    double shadowY = 0.0;           ///< the drop shadow's offset down, pixels at scale 1
    double shadowBlur = 0.0;        ///< the drop shadow's blur radius, pixels at scale 1
    Colour shadowColour = kBlack;   ///< the drop shadow's colour
    /// The drop shadow's opacity, 0 to 1, times its colour's alpha; there is a
    /// shadow when this is above 0 and it is offset or blurred.
    double shadowOpacity = 1.0;
};

/// The effects of a font at one scale, pixels of that scale: what the
/// bitmap modes draw around and beneath each glyph's coverage.
struct GlyphEffects {
    Colour fill = kWhite;           ///< the glyph's colour
    double outlineWidth = 0.0;      ///< outline width in output pixels; 0 for none
    Colour outlineColour = kBlack;  ///< outline colour
    bool shadow = false;            ///< a drop shadow is drawn
    double shadowX = 0.0;           ///< shadow offset right, output pixels
    double shadowY = 0.0;           ///< shadow offset down, output pixels
    double shadowBlur = 0.0;        ///< shadow blur radius, output pixels
    Colour shadowColour = kBlack;   ///< shadow colour, its alpha times the opacity
};

/// True when `spec` asks for any effect (a fill other than opaque white, an outline or a shadow).
bool hasEffects(const OutputSpec& spec);

/// The effects of `spec` at `scale`: every distance times the scale.
GlyphEffects deriveEffects(const OutputSpec& spec, double scale);

/// Default padding and spacing of a font of its own placement in the standard
/// formats, page pixels: an empty pixel inside the box on every side and one
/// between boxes, so that bilinear filtering at the box edge reads no ink of
/// the glyph's or of a neighbour's.
inline constexpr int32_t kOwnPadding = 1;
inline constexpr int32_t kOwnSpacing = 1;
/// The largest padding or spacing a font may ask for, page pixels.
inline constexpr int32_t kMaxBoxSpacing = 32;
/// The largest outline width, shadow offset (either way) and shadow blur a
/// font may ask for, pixels at scale 1.
inline constexpr int32_t kMaxEffectPixels = 32;

/// Parameters of one rendering pass of one source (output pixels unless noted).
struct RenderParams {
    double pixelSize = 0.0;           ///< em size at 1x (outline) or strike pixel size
    int32_t faceIndex = 0;            ///< face of a collection file (0 for a single font)
    RenderMode mode = RenderMode::Smooth;  ///< how this pass draws (a pixel source without a fitting strike: mono)
    int32_t supersample = 1;          ///< outline supersampling factor; < 1 means 1
    double weight = 0.0;              ///< first variation axis coordinate; <= 0 keeps the default
    double boldRadius = 0.0;          ///< dilation radius in output pixels
    bool advanceFromLeftEdge = true;  ///< integer advance counted from the image's left edge
    int32_t strikeScale = 1;          ///< mode pixel: whole-pixel enlargement of strike glyphs
    int32_t sdfSpread = 0;            ///< mode sdf: the field reaches this many output pixels each side of the edge
    bool color = false;               ///< modes smooth and pixel: colour glyphs drawn in colour (RGBA images)
};

/// Smallest and largest distance-field spread of one pass, in output pixels (FreeType's bounds).
inline constexpr int32_t kMinSdfSpread = 2;
inline constexpr int32_t kMaxSdfSpread = 32;

/// The eleven built-in output fonts in table order; built once, never changed.
GLYPHMINT_API const std::vector<OutputSpec>& builtinSpecs();

/// Rounds to the nearest integer, ties to even.
GLYPHMINT_API int64_t pyRound(double x);

/// pyRound pinned to the int32 range, for a value of font or table data that
/// becomes a 32-bit field (NaN gives 0).
int32_t pyRound32(double x);

/// At or below this interface scale an output font's exact set is a copy of
/// its base set: it is not rendered a second time.
constexpr double kExactCopyScaleLimit = 1.001;

/// Render parameters of `source` at `scale`.
RenderParams deriveParams(const SourceSpec& source, double scale);

/// Typeface pack entry name of the kerning table of `source` (UTF-8 bytes).
GLYPHMINT_API std::string kerningTableName(const SourceSpec& source);

/// `name` without its last "." and what follows; the whole name when it has none.
std::string fileStem(const std::string& name);

}  // namespace glyphmint
