#include "raster/glyph_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
    out.channels = img.channels;
    const auto pixel = static_cast<size_t>(channelCount(img.channels));
    const size_t outRow = static_cast<size_t>(out.width) * pixel;
    out.pixels.assign(outRow * static_cast<size_t>(out.height), 0);
    if (out.width == 0 || out.height == 0) return out;
    for (int32_t i = 0; i < out.height; ++i) {
        const uint8_t* src = img.pixels.data() +
                             (static_cast<size_t>(y0 + i) * static_cast<size_t>(img.width) + static_cast<size_t>(x0)) * pixel;
        std::memcpy(out.pixels.data() + static_cast<size_t>(i) * outRow, src, outRow);
    }
    return out;
}

void pasteClipped(GlyphImage& dst, const GlyphImage& src, int32_t x, int32_t y) {
    if (isEmpty(dst) || isEmpty(src) || dst.channels != src.channels) return;
    const auto pixel = static_cast<size_t>(channelCount(src.channels));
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
            src.pixels.data() + (static_cast<size_t>(sr + r) * static_cast<size_t>(src.width) + sc) * pixel;
        uint8_t* to = dst.pixels.data() + (static_cast<size_t>(dr + r) * static_cast<size_t>(dst.width) + dc) * pixel;
        std::memcpy(to, from, static_cast<size_t>(m) * pixel);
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

namespace {

// From these radii on, a pass takes the window maximum from block prefix and
// suffix maxima (blocks of 2r + 1, a few operations per pixel whatever the
// radius) instead of 2r shifted maxima. Both give the same bytes: the maximum
// of the clamped window. The shifts run on whole rows in vector maxima, so they
// stay faster at the small radii of the built-in fonts.
constexpr int32_t kBlockRowRadius = 16;   // horizontal pass, per pixel
constexpr int32_t kBlockColumnRadius = 4;  // vertical pass, on whole rows

// Window [lo, hi] (at most one block long) from the prefix maxima `g` (from the
// start of each block) and suffix maxima `s` (to the end of each block, or of
// the sequence): one block when lo starts it or hi ends the sequence there.
inline bool windowInOneBlock(int32_t lo, int32_t hi, int32_t k) { return lo / k == hi / k; }

void dilateRowBlocks(const uint8_t* row, int32_t w, int32_t r, uint8_t* g, uint8_t* s, uint8_t* out) {
    const int32_t k = 2 * r + 1;
    for (int32_t x = 0; x < w; ++x) g[x] = (x % k == 0) ? row[x] : std::max(g[x - 1], row[x]);
    for (int32_t x = w - 1; x >= 0; --x) s[x] = (x == w - 1 || (x + 1) % k == 0) ? row[x] : std::max(s[x + 1], row[x]);
    for (int32_t x = 0; x < w; ++x) {
        const int32_t lo = std::max(0, x - r), hi = std::min(w - 1, x + r);
        if (windowInOneBlock(lo, hi, k)) {
            out[x] = lo % k == 0 ? g[hi] : s[lo];
        } else {
            out[x] = std::max(s[lo], g[hi]);
        }
    }
}

}  // namespace

void dilateMaxInto(const uint8_t* src, size_t stride, int32_t w, int32_t h, int32_t radius, uint8_t* tmp,
                   uint8_t* dst) {
    const size_t width = static_cast<size_t>(w);
    if (radius >= kBlockRowRadius && radius < w) {
        std::vector<uint8_t> prefix(width), suffix(width);
        for (int32_t y = 0; y < h; ++y) {
            dilateRowBlocks(src + static_cast<size_t>(y) * stride, w, radius, prefix.data(), suffix.data(),
                            tmp + static_cast<size_t>(y) * width);
        }
    } else {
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
    }
    auto rowOf = [width](uint8_t* base, int32_t y) { return base + static_cast<size_t>(y) * width; };
    if (radius >= kBlockColumnRadius && radius < h) {
        // The same blocks down the columns, a whole row at a time: prefix maxima
        // into dst, suffix maxima into a second buffer, then each output row from
        // one or two of them.
        const int32_t k = 2 * radius + 1;
        std::vector<uint8_t> suffixRows(width * static_cast<size_t>(h));
        uint8_t* suffix = suffixRows.data();
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(rowOf(dst, y), rowOf(tmp, y), width);
            if (y % k != 0) maxInto(rowOf(dst, y), rowOf(dst, y - 1), width);
        }
        for (int32_t y = h - 1; y >= 0; --y) {
            std::memcpy(rowOf(suffix, y), rowOf(tmp, y), width);
            if (y != h - 1 && (y + 1) % k != 0) maxInto(rowOf(suffix, y), rowOf(suffix, y + 1), width);
        }
        // The output rows go into tmp, which is no longer read, and then to dst.
        for (int32_t y = 0; y < h; ++y) {
            const int32_t lo = std::max(0, y - radius), hi = std::min(h - 1, y + radius);
            uint8_t* out = rowOf(tmp, y);
            if (windowInOneBlock(lo, hi, k)) {
                std::memcpy(out, lo % k == 0 ? rowOf(dst, hi) : rowOf(suffix, lo), width);
            } else {
                std::memcpy(out, rowOf(suffix, lo), width);
                maxInto(out, rowOf(dst, hi), width);
            }
        }
        std::memcpy(dst, tmp, width * static_cast<size_t>(h));
        return;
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

GlyphImage rgbaFromCoverage(const GlyphImage& coverage, std::array<uint8_t, 4> rgba) {
    GlyphImage out;
    out.width = std::max(0, coverage.width);
    out.height = std::max(0, coverage.height);
    out.channels = Channels::Rgba;
    const size_t n = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    out.pixels.assign(n * 4, 0);
    // Pixels without ink keep the colour too, so that a reader filtering the
    // page between them and the glyph's edge blends in no other colour.
    for (size_t i = 0; i < n; ++i) {
        const unsigned a = (unsigned{rgba[3]} * coverage.pixels[i] + 127) / 255;
        uint8_t* px = out.pixels.data() + i * 4;
        px[0] = rgba[0];
        px[1] = rgba[1];
        px[2] = rgba[2];
        px[3] = static_cast<uint8_t>(a);
    }
    return out;
}

}  // namespace glyphmint
