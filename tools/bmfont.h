#pragma once
// A font set loaded for drawing (its descriptor through the library's reader, its
// pages decoded), and text drawn with it the way the reader of its conventions does.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output/bmfont_reader.h"

namespace glyphmint::cli {

/// Descriptors are read by the library (output/bmfont_reader.h), in every form it writes;
/// these names serve the generate command's summary.
using FntChar = BmfontChar;
using FntFile = BmfontDescriptor;

/// Reads descriptor bytes in any form through the library's reader; Failure with its message.
BmfontDescriptor parseFnt(const std::string& bytes, const std::string& name);

/// An 8-bit image, row-major, top row first.
struct Image {
    int width = 0, height = 0, channels = 1;
    std::vector<uint8_t> pixels;
    uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
    const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * channels]; }
};

/// Largest page file read, bytes, and the most page pixels one font may hold
/// (each decoded to one byte of coverage, a row at a time; a colour page's also to four of colour).
constexpr uint64_t kMaxPageFileBytes = uint64_t{256} << 20;
constexpr uint64_t kMaxFontPagePixels = uint64_t{1} << 27;

/// A font ready to draw: descriptor, the coverage of each page (index = page id), and
/// the metric scale (scaleW / page width: 64 for the game's proxy, 1 otherwise).
struct LoadedFont {
    BmfontDescriptor fnt;
    std::vector<Image> coverage;  ///< one channel per page: the page's alpha (a grey page's grey; packed: the most of its channels)
    /// A packed set's glyph sets: four per page (index = 4 x page id + 0 red, 1 green, 2 blue, 3 alpha); else empty.
    std::vector<Image> layers;
    std::vector<Image> field;     ///< a distance-field set's pages as stored (alpha), else empty
    /// Each page's colour (index = page id), RGBA in straight alpha, where the page holds colour glyphs
    /// (a pixel other than white at its alpha); an empty image for a page of coverage. Empty for a packed
    /// or distance-field set.
    std::vector<Image> colour;
    std::vector<std::filesystem::path> pagePaths;
    /// Width and height of each page (index = page id) as its header declares, known
    /// before any page is decoded.
    std::vector<std::pair<int, int>> pageSizes;
    double metricScale = 1.0;
};

/// What a caller checks once the descriptor and the page headers are read and before any
/// page is decoded (the size of the drawing it will make); it throws Failure to stop.
using BeforePages = std::function<void(const LoadedFont&)>;

/// Reads FNT (any form) and every page it names, beside it; Failure naming the file on any
/// fault: a page that is not a regular file of at most kMaxPageFileBytes, a page missing or
/// of the wrong size, a char on a page the descriptor does not name, a negative line height,
/// pages of more than kMaxFontPagePixels in all. Every size is checked from the descriptor
/// and the pages' headers, then `beforePages` runs, and only then are the pages decoded.
/// A distance-field page becomes the coverage the field gives at its own size, and is
/// kept as it is in `field`. A page in colour is kept in `colour` too, in straight alpha:
/// a page none of whose pixels has a colour above its alpha is taken as premultiplied and
/// divided by its alpha.
LoadedFont loadFont(const std::filesystem::path& fnt, const BeforePages& beforePages = {});


/// The coverage `glyph` is cut from: its page's, or on a packed set the channel its chnl names.
const Image& glyphCoverage(const LoadedFont& font, const BmfontChar& glyph);

/// The colour page (straight RGBA) `glyph` is drawn from in its own colours: its page's colour
/// when a pixel of its box there is other than white at its alpha; null for a glyph of coverage
/// (drawn in the ink colour), which is every glyph of a set without colour pages.
const Image* glyphColour(const LoadedFont& font, const BmfontChar& glyph);

/// Coverage (0..1) of a distance-field value (0..255, the edge at 128, `range` page
/// pixels from 0 to 256) drawn `zoom` times its size: the distance in drawn pixels,
/// shifted by half a pixel and clamped, so that coverage rises over one drawn pixel
/// across the edge, as a distance-field shader draws it.
double fieldCoverage(double value, double range, double zoom);

/// What a set's pages hold: "distance field (sdf, range N px)", "one-bit coverage
/// (mono or pixel)" or "coverage (smooth)".
std::string renderModeLabel(const LoadedFont& font);

/// Options of one drawing.
struct DrawOptions {
    int zoom = 1;        ///< whole-pixel enlargement
    bool guides = true;  ///< line box and baseline guides
    int margin = -1;     ///< pixels around the text; -1: half a line
};

/// Largest picture a drawing makes, pixels a side and in all (after the zoom).
constexpr int64_t kMaxDrawSide = 1 << 15;
constexpr int64_t kMaxDrawPixels = int64_t{1} << 27;

/// Failure when drawText(font, text, options) would make a picture beyond the drawing
/// bounds; needs the descriptor and the metric scale only.
void checkTextDrawing(const LoadedFont& font, const std::string& text, const DrawOptions& options);

/// Failure when drawAtlas(font, zoom) would be beyond the drawing bounds; needs the page sizes only.
void checkAtlasDrawing(const LoadedFont& font, int zoom);

/// Pen position at the end of each line of `text`, pixels: the sum of the pen advances
/// (xoffset + xadvance in the game's conventions, xadvance in the standard ones) and of the
/// kerning of each pair, divided by the metric scale; characters the font lacks add nothing.
std::vector<double> lineWidths(const LoadedFont& font, const std::string& text);

/// Draws `text` (UTF-8; "\n" starts a line) as the reader of the font's conventions does: the
/// pen advances as lineWidths says; each box is copied from its page at (pen + xoffset, line top
/// + yoffset) rounded to whole pixels. RGB, black ink on white; a glyph of a colour page
/// (glyphColour) in its own colours, laid over the picture in straight alpha, in text order
/// after all ink. The zoom enlarges pixels whole, but for a distance field: its boxes are drawn
/// at the zoomed size from the field sampled bilinearly there, through fieldCoverage, so that
/// edges stay smooth. Failure when the picture would be larger than kMaxDrawSide a side or
/// kMaxDrawPixels in all.
Image drawText(const LoadedFont& font, const std::string& text, const DrawOptions& options);

/// Page `page` of `font` as it is, RGB on white: coverage as black ink, a colour page laid over
/// the white in straight alpha, but for the boxes of its glyphs of coverage, drawn as ink.
Image drawPage(const LoadedFont& font, std::size_t page);

/// Every page (drawPage) with each of its glyph boxes outlined, top to bottom, RGB, enlarged
/// `zoom` times; Failure beyond the drawing bounds.
Image drawAtlas(const LoadedFont& font, int zoom);

/// Stacks images top to bottom on white, left-aligned.
Image stack(const std::vector<Image>& images);

}  // namespace glyphmint::cli
