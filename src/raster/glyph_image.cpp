#include "raster/glyph_image.h"

#include <algorithm>
#include <cstring>

namespace glyphmint {

namespace {

bool isEmpty(const GlyphImage& img) { return img.width <= 0 || img.height <= 0; }

// dst[i] = max(dst[i], src[i]) for n bytes of two distinct buffers, in fixed
// blocks the compiler turns into vector maxima.
void maxInto(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n) {
    constexpr size_t kBlock = 16;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j) dst[i + j] = dst[i + j] < src[i + j] ? src[i + j] : dst[i + j];
    for (; i < n; ++i) dst[i] = dst[i] < src[i] ? src[i] : dst[i];
}

}  // namespace

bool alphaBbox(const GlyphImage& img, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    x0 = img.width;
    y0 = img.height;
    x1 = 0;
    y1 = 0;
    if (isEmpty(img)) return false;
    const size_t w = static_cast<size_t>(img.width);
    for (int32_t y = 0; y < img.height; ++y) {
        const uint8_t* row = img.pixels.data() + static_cast<size_t>(y) * w;
        int32_t first = -1;
        for (int32_t x = 0; x < img.width; ++x) {
            if (row[x] != 0) {
                first = x;
                break;
            }
        }
        if (first < 0) continue;
        int32_t last = first;
        for (int32_t x = img.width - 1; x > first; --x) {
            if (row[x] != 0) {
                last = x;
                break;
            }
        }
        x0 = std::min(x0, first);
        x1 = std::max(x1, last + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
    }
    return x0 < x1 && y0 < y1;
}

GlyphImage crop(const GlyphImage& img, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    GlyphImage out;
    out.width = std::max(0, x1 - x0);
    out.height = std::max(0, y1 - y0);
    out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    if (out.width == 0 || out.height == 0) return out;
    for (int32_t i = 0; i < out.height; ++i) {
        const uint8_t* src = img.pixels.data() + static_cast<size_t>(y0 + i) * static_cast<size_t>(img.width) + x0;
        std::memcpy(out.pixels.data() + static_cast<size_t>(i) * static_cast<size_t>(out.width), src,
                    static_cast<size_t>(out.width));
    }
    return out;
}

void pasteClipped(GlyphImage& dst, const GlyphImage& src, int32_t x, int32_t y) {
    if (isEmpty(dst) || isEmpty(src)) return;
    const int32_t sr = std::max(0, -y);
    const int32_t dr = std::max(0, y);
    const int32_t n = std::min(src.height - sr, dst.height - dr);
    if (n <= 0) return;
    const int32_t sc = std::max(0, -x);
    const int32_t dc = std::max(0, x);
    const int32_t m = std::min(src.width - sc, dst.width - dc);
    if (m <= 0) return;
    for (int32_t r = 0; r < n; ++r) {
        const uint8_t* from =
            src.pixels.data() + static_cast<size_t>(sr + r) * static_cast<size_t>(src.width) + sc;
        uint8_t* to = dst.pixels.data() + static_cast<size_t>(dr + r) * static_cast<size_t>(dst.width) + dc;
        std::memcpy(to, from, static_cast<size_t>(m));
    }
}

bool rowInk(const uint8_t* row, int32_t width, int32_t& lo, int32_t& hi) {
    int32_t first = 0;
    for (uint64_t word = 0; first + 8 <= width; first += 8) {
        std::memcpy(&word, row + first, 8);
        if (word != 0) break;
    }
    while (first < width && row[first] == 0) ++first;
    if (first >= width) {
        lo = 0;
        hi = -1;
        return false;
    }
    int32_t last = width;
    for (uint64_t word = 0; last - 8 > first; last -= 8) {
        std::memcpy(&word, row + last - 8, 8);
        if (word != 0) break;
    }
    --last;
    while (row[last] == 0) --last;
    lo = first;
    hi = last;
    return true;
}

void dilateMaxInto(const uint8_t* src, size_t stride, int32_t w, int32_t h, int32_t radius, uint8_t* tmp,
                   uint8_t* dst) {
    const size_t width = static_cast<size_t>(w);
    // The window maximum over [x - r, x + r] clamped to the row is the maximum
    // of the row shifted by every d in 0..r in both directions, each shift
    // limited to the row: the same values as the direct window scan, in loops
    // over contiguous bytes.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * stride;
        uint8_t* out = tmp + static_cast<size_t>(y) * width;
        std::memcpy(out, row, width);
        for (int32_t d = 1; d <= radius && d < w; ++d) {
            maxInto(out, row + d, static_cast<size_t>(w - d));
            maxInto(out + d, row, static_cast<size_t>(w - d));
        }
    }
    // Vertical pass row by row: output row y is the maximum of the rows
    // [y - r, y + r] of the horizontal result, clamped to the image.
    for (int32_t y = 0; y < h; ++y) {
        const int32_t lo = std::max(0, y - radius);
        const int32_t hi = std::min(h - 1, y + radius);
        uint8_t* out = dst + static_cast<size_t>(y) * width;
        std::memcpy(out, tmp + static_cast<size_t>(lo) * width, width);
        for (int32_t r = lo + 1; r <= hi; ++r) maxInto(out, tmp + static_cast<size_t>(r) * width, width);
    }
}

GlyphImage dilateMax(const GlyphImage& img, int32_t radius) {
    if (radius < 1 || isEmpty(img)) return img;
    std::vector<uint8_t> tmp(img.pixels.size());
    GlyphImage result;
    result.width = img.width;
    result.height = img.height;
    result.pixels.resize(img.pixels.size());
    dilateMaxInto(img.pixels.data(), static_cast<size_t>(img.width), img.width, img.height, radius, tmp.data(),
                  result.pixels.data());
    return result;
}

}  // namespace glyphmint
