/*
 * Produces a band of page rows on demand, either by copying stored pixels or by composing the band
 * from the list of placed images. Composing touches just the images that overlap the band, so a
 * page can be read in strips without a full-size buffer.
 */
#include "atlas/atlas_page.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace glyphmint {

void pageRows(const AtlasPage& page, int32_t r0, int32_t r1, uint8_t* out) {
    const auto pixel = static_cast<std::size_t>(channelCount(page.channels));
    const auto rowBytes = static_cast<std::size_t>(std::max(page.width, 0)) * pixel;
    if (r1 <= r0 || rowBytes == 0) return;
    const std::size_t rows = static_cast<std::size_t>(r1 - r0);
    if (page.placed.empty()) {
        const std::size_t begin = static_cast<std::size_t>(r0) * rowBytes;
        // The size test comes first because the subtraction is unsigned and would wrap when the
        // band starts past the stored pixels; then n is 0 and the band is all zero.
        const std::size_t available = page.pixels.size() > begin ? page.pixels.size() - begin : 0;
        const std::size_t n = std::min(available, rows * rowBytes);
        if (n > 0) std::memcpy(out, page.pixels.data() + begin, n);
        std::memset(out + n, 0, rows * rowBytes - n);
        return;
    }
    std::memset(out, 0, rows * rowBytes);
    // Images that reach row r0 start at most placedHeight - 1 rows above it.
    const int64_t firstTop = int64_t{r0} - page.placedHeight + 1;
    // The search relies on `placed` being sorted by y. With r0 = 100 and placedHeight = 10 it
    // starts at y = 91, whose tenth row is row 100.
    auto it = std::lower_bound(page.placed.begin(), page.placed.end(), firstTop,
                               [](const PlacedImage& p, int64_t top) { return p.y < top; });
    for (; it != page.placed.end() && it->y < r1; ++it) {
        const PlacedImage& p = *it;
        // A shorter image may end above r0; then from >= to and the row loops do nothing.
        const int32_t from = std::max(r0, p.y);
        const int32_t to = std::min(r1, p.y + p.height);
        const std::size_t imageRow = static_cast<std::size_t>(p.image->width) * pixel;
        if (p.channel >= 0) {
            // A one-channel image into its channel of a page of layers.
            const auto w = static_cast<std::size_t>(p.width);
            const auto oneRow = static_cast<std::size_t>(p.image->width);
            for (int32_t r = from; r < to; ++r) {
                const uint8_t* src = p.image->pixels.data() + static_cast<std::size_t>(r - p.y) * oneRow;
                uint8_t* dst = out + static_cast<std::size_t>(r - r0) * rowBytes +
                               static_cast<std::size_t>(p.x) * pixel + static_cast<std::size_t>(p.channel);
                // Writes every pixel-th byte, so layers sharing these pixels keep their own
                // channels.
                for (std::size_t i = 0; i < w; ++i) dst[i * pixel] = src[i];
            }
            continue;
        }
        for (int32_t r = from; r < to; ++r) {
            const uint8_t* src = p.image->pixels.data() + static_cast<std::size_t>(r - p.y) * imageRow;
            uint8_t* dst = out + static_cast<std::size_t>(r - r0) * rowBytes + static_cast<std::size_t>(p.x) * pixel;
            std::memcpy(dst, src, static_cast<std::size_t>(p.width) * pixel);
        }
    }
}

}  // namespace glyphmint
