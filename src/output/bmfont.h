#pragma once
// Standard BMFont descriptors (text, XML and the version-3 binary layout) for
// engines whose reader follows the common conventions: the pen advances by
// xadvance alone, kerning is in whole pixels, the page channels are described
// by alphaChnl/redChnl/greenChnl/blueChnl, and a font may span several pages.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/mapped_memory.h"
#include "compose/composed_font.h"
#include "output/font_format.h"
#include "output/png_page.h"
#include "output/text_pieces.h"

namespace glyphmint {

/// What a standard set's descriptor says of its pages: their pixels (the
/// padding and spacing are the composed font's). The form is the function called.
struct BmfontOptions {
    PageAlpha alpha = PageAlpha::Straight;
};

/// The chnl of every char record of a page of one glyph set: each glyph image is in all four channels.
constexpr int32_t kBmfontAllChannels = 15;

/// The chnl of a char record on a packed page whose glyph is in layer `layer` (0 red, 1 green,
/// 2 blue, 3 alpha; Glyph::layer): 4, 2, 1 or 8 as BMFont numbers the channels; -1 and
/// anything else: kBmfontAllChannels.
constexpr int32_t bmfontLayerChannel(int32_t layer) {
    constexpr int32_t kChnlOfLayer[] = {4, 2, 1, 8};
    return layer >= 0 && layer < 4 ? kChnlOfLayer[layer] : kBmfontAllChannels;
}

/// One char record in the standard conventions: box on its page (pixels, y down), offsets from the pen
/// and the line top, the pen advance alone.
struct BmfontCharRecord {
    uint32_t id = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t xoffset = 0, yoffset = 0, xadvance = 0, page = 0;
    int32_t chnl = kBmfontAllChannels;  ///< the page channels holding its image (1 blue, 2 green, 4 red, 8 alpha)
};

/// Every value a standard descriptor carries, whatever its form (pixels; channels as the common line names them).
struct BmfontFields {
    std::string face;
    int32_t size = 0, smooth = 0, aa = 0;
    std::array<int32_t, 4> padding{};  ///< up, right, down, left
    std::array<int32_t, 2> spacing{};  ///< horizontal, vertical
    int32_t outline = 0;               ///< outline width in pixels drawn around each glyph
    int32_t lineHeight = 0, base = 0, scaleW = 0, scaleH = 0;
    int32_t packed = 0;  ///< 1: each page channel holds a glyph set of its own (chars' chnl name theirs)
    int32_t alphaChnl = 0, redChnl = 0, greenChnl = 0, blueChnl = 0;
    int32_t distanceRange = 0;  ///< page pixels of a distance field; 0 for coverage
    std::string fieldType;      ///< with distanceRange: "sdf", "msdf" or "mtsdf"
    std::vector<std::string> pageFiles;
    // Mapped rather than from the C allocator: see output/text_pieces.h.
    std::vector<BmfontCharRecord, MappedAllocator<BmfontCharRecord>> chars;
    std::vector<KerningPair, MappedAllocator<KerningPair>> kernings;
};

/// The values of `font`'s descriptor in `format`, whose pages are files of `name`: glyphs on no page are left
/// out with their kerning, sizes made positive.
BmfontFields collectBmfontFields(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                                 FontFormat format);

/// Glyphs of `font` on a page whose code point lies above U+FFFF: characters
/// that readers which keep a character as one UTF-16 unit (PixiJS and Phaser
/// read the text and XML forms so) cannot hold.
std::size_t bmfontCharsBeyondBmp(const ComposedFont& font);

/// Text descriptor of `font` whose pages are files of `name`; the face is `name`,
/// the size positive (the absolute value of a negative font size), every line's
/// attributes in the order BMFont writes them, kerning only between chars on a page.
std::string buildBmfontText(const std::string& name, const ComposedFont& font, const BmfontOptions& options);

/// XML descriptor of the same font (attributes escaped).
std::string buildBmfontXml(const std::string& name, const ComposedFont& font, const BmfontOptions& options);

/// The same text and XML descriptors given to `sink` a piece at a time; false
/// when the sink refused a piece.
bool writeBmfontText(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                     const TextSink& sink);
bool writeBmfontXml(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                    const TextSink& sink);

/// Version-3 binary descriptor of the same font, little-endian. Throws
/// std::invalid_argument naming the field when a value does not fit its field.
std::vector<uint8_t> buildBmfontBinary(const std::string& name, const ComposedFont& font,
                                       const BmfontOptions& options);

}  // namespace glyphmint
