#pragma once
// The JSON form of a standard BMFont descriptor, as the common JavaScript
// readers take it (a parsed JSON object in place of a parsed text file):
//
//   { "info": {face, size, bold, italic, charset, unicode, stretchH, smooth, aa,
//              padding: [4], spacing: [2], outline},
//     "common": {lineHeight, base, scaleW, scaleH, pages, packed, alphaChnl,
//                redChnl, greenChnl, blueChnl},
//     "distanceField": {fieldType, distanceRange},      (distance fields only)
//     "pages": [file, ...],
//     "chars": [{id, char, width, height, xoffset, yoffset, xadvance, chnl, x, y, page}, ...],
//     "kernings": [{first, second, amount}, ...] }
//
// with every number the text form's. One record a line, so that the reader's
// messages name lines as the text form's do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "output/bmfont.h"

namespace glyphmint {

struct BmfontDescriptor;
struct FontOutput;
class SetWriter;

/// JSON descriptor of `font` whose pages are files of `name`, given to `sink` a piece at a time; false when
/// the sink refused a piece. Throws std::invalid_argument when the face or a page name is not UTF-8.
bool writeBmfontJson(const std::string& name, const ComposedFont& font, const BmfontOptions& options,
                     const TextSink& sink);

/// The same JSON descriptor whole.
std::string buildBmfontJson(const std::string& name, const ComposedFont& font, const BmfontOptions& options);

/// The writer of the JSON format's sets (the format table's row).
std::unique_ptr<SetWriter> makeJsonSetWriter(const FontOutput& output, int32_t atlasWidth);

/// Reads the `size` bytes at `data` as a JSON descriptor into `d`; Code::DescriptorMalformed ("NAME:LINE",
/// the reason) when it cannot. The records are the counts: declaredChars and declaredKernings are the records
/// read.
Status readJsonDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d);

/// True when the first byte after a byte-order mark and blanks is '{'.
bool looksLikeJsonDescriptor(const uint8_t* data, std::size_t size);

}  // namespace glyphmint
