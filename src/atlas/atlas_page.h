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
    /// The channel of the page a one-channel image goes into on a page of layers; -1: its pixels as they are.
    int32_t channel = -1;
};

/// One atlas page of 8-bit pixels, row-major, top row first: coverage (one
/// channel), the channels of the images packed onto it, or on a page of
/// layers (four one-channel glyph sets) RGBA, each channel one set.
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
    int32_t layers = 1;           ///< glyph sets on the page: 1, or 4 (one per channel, channels Rgba)
};

/// Rows [r0, r1) of `page` into `out`, `page.width` * channelCount(page.channels)
/// bytes per row: its pixels (rows past the end of a short pixel vector as zero),
/// or on a page painted as it is read its placed images, the rest zero.
void pageRows(const AtlasPage& page, int32_t r0, int32_t r1, uint8_t* out);

}  // namespace glyphmint
