/*
 * Fills a caller's buffer with a band of page rows, copied from the page's stored pixels or, when
 * images are placed on it, painted from the parts of those images that cross the band. Both paths
 * write the whole band, so the buffer need not be cleared beforehand.
 */
#include "atlas/atlas_page.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace glyphmint {

void pageRows(const AtlasPage& page, int32_t r0, int32_t r1, uint8_t* out) {
    const auto width = static_cast<std::size_t>(std::max(page.width, 0));
    if (r1 <= r0 || width == 0) return;
    const std::size_t rows = static_cast<std::size_t>(r1 - r0);
    if (page.placed.empty()) {
        const std::size_t begin = static_cast<std::size_t>(r0) * width;
        const std::size_t available = page.pixels.size() > begin ? page.pixels.size() - begin : 0;
        // With width 4, rows [2, 5) and 14 stored bytes, begin is 8, so 6 bytes are copied and the
        // remaining 6 zeroed.
        const std::size_t n = std::min(available, rows * width);
        if (n > 0) std::memcpy(out, page.pixels.data() + begin, n);
        std::memset(out + n, 0, rows * width - n);
        return;
    }
    std::memset(out, 0, rows * width);
    // Images that reach row r0 start at most placedHeight - 1 rows above it.
    const int64_t firstTop = int64_t{r0} - page.placedHeight + 1;
    auto it = std::lower_bound(page.placed.begin(), page.placed.end(), firstTop,
                               [](const PlacedImage& p, int64_t top) { return p.y < top; });
    for (; it != page.placed.end() && it->y < r1; ++it) {
        const PlacedImage& p = *it;
        const int32_t from = std::max(r0, p.y);
        // An image shorter than placedHeight may end above r0; then to <= from and nothing is
        // copied.
        const int32_t to = std::min(r1, p.y + p.height);
        const auto imageWidth = static_cast<std::size_t>(p.image->width);
        for (int32_t r = from; r < to; ++r) {
            const uint8_t* src = p.image->pixels.data() + static_cast<std::size_t>(r - p.y) * imageWidth;
            uint8_t* dst = out + static_cast<std::size_t>(r - r0) * width + static_cast<std::size_t>(p.x);
            std::memcpy(dst, src, static_cast<std::size_t>(p.width));
        }
    }
}

}  // namespace glyphmint
