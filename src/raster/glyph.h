#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "base/mapped_memory.h"

namespace glyphmint {

/// The channels of one pixel of an image or page, one byte each, in this order.
/// The number of each is its count of bytes a pixel.
enum class Channels : uint8_t {
    Grey = 1,       ///< coverage (0 = no ink, 255 = full ink) or a distance field's value
    GreyAlpha = 2,  ///< grey, then alpha
    Rgb = 3,        ///< red, green, blue
    Rgba = 4,       ///< red, green, blue, alpha
};

/// Bytes of one pixel of `channels`: 1 to 4.
constexpr int32_t channelCount(Channels channels) { return static_cast<int32_t>(channels); }

/// 8-bit image, row-major, row 0 on top: coverage (one channel) unless `channels` says otherwise.
struct GlyphImage {
    int32_t width = 0;                  ///< columns
    int32_t height = 0;                 ///< rows
    Channels channels = Channels::Grey;  ///< the bytes of each pixel
    /// width * height * channelCount(channels) bytes, pixel (x, y)'s first at (y * width + x) * channelCount
    ImageBytes pixels;
};

/// One glyph in output-font pixels, y down from the line top.
struct Glyph {
    uint32_t codepoint = 0;  ///< Unicode code point, equal to its map key
    int32_t xoffset = 0;     ///< pen position to the image's left edge
    int32_t yoffset = 0;     ///< line top to the image's top edge
    int32_t xadvance = 0;    ///< integer advance counted from the image's left edge
    double exactAdvance = std::numeric_limits<double>::quiet_NaN();  ///< pen advance; NaN = absent
    double exactXOffset = std::numeric_limits<double>::quiet_NaN();  ///< unrounded xoffset; NaN = absent
    double exactYOffset = std::numeric_limits<double>::quiet_NaN();  ///< unrounded yoffset; NaN = absent
    GlyphImage image;          ///< coverage image
    int32_t page = 0;          ///< atlas page index, set by the packer
    int32_t x = 0;             ///< left column on the atlas page
    int32_t y = 0;             ///< top row on the atlas page
    /// On a page of several glyph sets (PagePlan::layers), the channel of the page its one-channel
    /// image is in: 0 red, 1 green, 2 blue, 3 alpha; -1 on a page of one set (the image in every channel).
    int32_t layer = -1;
    int32_t widthOverride = -1;   ///< published box width when >= 0
    int32_t heightOverride = -1;  ///< published box height when >= 0
};

/// Glyph set, ascending by code point.
using GlyphMap = std::map<uint32_t, Glyph, std::less<uint32_t>, ImageAllocator<std::pair<const uint32_t, Glyph>>>;

/// Published box width in pixels: the override when >= 0, else the image width.
inline int32_t boxWidth(const Glyph& g) { return g.widthOverride >= 0 ? g.widthOverride : g.image.width; }

/// Published box height in pixels: the override when >= 0, else the image height.
inline int32_t boxHeight(const Glyph& g) { return g.heightOverride >= 0 ? g.heightOverride : g.image.height; }

}  // namespace glyphmint
