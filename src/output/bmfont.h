#pragma once
// Standard BMFont descriptors (text, XML and the version-3 binary layout) for
// engines whose reader follows the common conventions: the pen advances by
// xadvance alone, kerning is in whole pixels, the page channels are described
// by alphaChnl/redChnl/greenChnl/blueChnl, and a font may span several pages.

#include <cstdint>
#include <string>
#include <vector>

#include "compose/composed_font.h"
#include "output/png_page.h"
#include "output/text_pieces.h"

namespace glyphmint {

/// What a standard set's descriptor says of its pages: their pixels (the
/// padding and spacing are the composed font's). The form is the function called.
struct BmfontOptions {
    PageAlpha alpha = PageAlpha::Straight;
};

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
