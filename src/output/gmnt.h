#pragma once

// The binary metrics file: a 48-byte header (magic "OLGLYPH\0", format 1, screen
// scale, nominal size, line height, base, page width and height, glyph and kerning
// counts), then 32 bytes per glyph and 12 per kerning pair, all little-endian.
// Writer and reader of the format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/api.h"
#include "base/mapped_memory.h"
#include "base/result.h"
#include "compose/composed_font.h"

namespace glyphmint {

/// Bytes of the binary metrics file (little-endian, 48 + 32 G + 12 K bytes).
/// Throws std::invalid_argument unless the font has exactly one page.
GLYPHMINT_API MappedBytes buildGmnt(double screenScale, float nominalSize, const ComposedFont& font);

/// One glyph record of a .gmnt file.
struct GmntGlyph {
    uint32_t codepoint = 0;
    int32_t x = 0;            ///< box left on the page, pixels
    int32_t y = 0;            ///< box top on the page, pixels (y down)
    int32_t width = 0;        ///< box width, pixels
    int32_t height = 0;       ///< box height, pixels
    float xoffset = 0.0f;     ///< unrounded pen-to-box x offset, pixels
    float yoffset = 0.0f;     ///< unrounded line-top-to-box y offset, pixels (y down)
    float advance = 0.0f;     ///< unrounded pen advance, pixels
};

/// One kerning record of a .gmnt file.
struct GmntKerning {
    uint32_t first = 0;       ///< left code point
    uint32_t second = 0;      ///< right code point
    float amount = 0.0f;      ///< pixels, negative tightens
};

/// A parsed .gmnt file.
struct GmntFile {
    uint32_t format = 0;      ///< format number, 1
    double screenScale = 0.0; ///< interface scale the font was made for
    float nominalSize = 0.0f; ///< nominal size, pixels
    float lineHeight = 0.0f;  ///< unrounded line height, pixels
    float base = 0.0f;        ///< unrounded baseline from the line top, pixels
    int32_t pageWidth = 0;    ///< atlas page width, pixels
    int32_t pageHeight = 0;   ///< atlas page height, pixels
    std::vector<GmntGlyph> glyphs;       ///< in file order (ascending code points)
    std::vector<GmntKerning> kernings;   ///< in file order
};

/// Parses the `size` bytes at `data` as a .gmnt file called `name`; Code::GmntMalformed
/// (`name`, a sentence naming what is wrong) when the magic, the format or the length does not fit.
Result<GmntFile> readGmnt(const uint8_t* data, std::size_t size, const std::string& name);

}  // namespace glyphmint
