#pragma once

#include <cstdint>
#include <vector>

#include "base/mapped_memory.h"
#include "raster/glyph.h"

namespace glyphmint {

/// An image placed on a page that is painted as it is read (PagePlan::paintLater).
struct PlacedImage {
    GlyphImage* image = nullptr;  ///< the glyph's image, owned by the glyph set packed
    int32_t x = 0;                ///< left column on the page, pixels
    int32_t y = 0;                ///< top row on the page, pixels
    int32_t width = 0;            ///< columns copied from the image's left, pixels
    int32_t height = 0;           ///< rows copied from the image's top, pixels
};

/// One atlas page of 8-bit pixels, row-major, top row first: coverage (one
/// channel), or the channels of the images packed onto it.
struct AtlasPage {
    int32_t width = 0;                   ///< pixels
    int32_t height = 0;                  ///< pixels; a power of two once packed
    Channels channels = Channels::Grey;  ///< the bytes of each pixel, those of every image on the page
    /// width * height * channelCount(channels) bytes; none on a page painted as it is read
    MappedBytes pixels;
    /// On a page painted as it is read: the images on it by ascending top row,
    /// which stay the glyph set's (and must outlive every read of the page).
    std::vector<PlacedImage> placed;
    int32_t placedHeight = 0;     ///< the most rows of any of `placed`
};

/// Rows [r0, r1) of `page` into `out`, `page.width` * channelCount(page.channels)
/// bytes per row: its pixels (rows past the end of a short pixel vector as zero),
/// or on a page painted as it is read its placed images, the rest zero.
void pageRows(const AtlasPage& page, int32_t r0, int32_t r1, uint8_t* out);

}  // namespace glyphmint
