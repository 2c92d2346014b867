#include "raster/glyph_canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/glyph_image.h"
#include "raster/lanczos_internal.h"
#include "raster/render_geometry.h"

namespace glyphmint {

namespace {

// Buffers of one thread, kept from glyph to glyph: each is at most one
// supersampled glyph.
struct Scratch {
    std::vector<uint8_t> dilated;
    std::vector<uint8_t> dilateTmp;
    std::vector<uint8_t> lines;   // squared coverage rows, when they are resampled vertically only
    std::vector<uint8_t> across;  // horizontal pass output, one row per canvas row with ink
    std::vector<uint8_t> down;    // vertical pass output
    std::vector<const uint8_t*> rows;      // canvas rows after the horizontal pass, null when zero
    std::vector<const uint8_t*> downRows;  // rows of `down`
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace

void squareCoverageRow(const uint8_t* src, uint8_t* dst, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // a * a fits 16 bits unsigned and so do t + 128 + ((t + 128) >> 8) <= 65407:
    // the scalar formula exactly, eight lanes at a time twice.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i lo = _mm_unpacklo_epi8(a, zero);
        __m128i hi = _mm_unpackhi_epi8(a, zero);
        lo = _mm_add_epi16(_mm_mullo_epi16(lo, lo), bias);
        hi = _mm_add_epi16(_mm_mullo_epi16(hi, hi), bias);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) dst[i] = squareCoverage(src[i]);
}

bool resampleGlyphCanvas(const CoverageRows& bitmap, const CanvasPlacement& place, GlyphImage& image,
                         int32_t& inkTop) {
    Scratch& s = scratch();
    const int32_t w = bitmap.width;
    const int32_t h = bitmap.height;
    if (w <= 0 || h <= 0) return false;
    const uint8_t* src = bitmap.pixels;
    size_t srcStride = bitmap.stride;
    if (place.dilation >= 1) {
        const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
        s.dilated.resize(size);
        s.dilateTmp.resize(size);
        dilateMaxInto(src, srcStride, w, h, place.dilation, s.dilateTmp.data(), s.dilated.data());
        src = s.dilated.data();
        srcStride = static_cast<size_t>(w);
    }

    // Canvas rows [r0, r1) receive bitmap rows; the others stay zero.
    const int32_t canvasHeight = place.canvasHeight;
    const int32_t r0 = std::max(0, place.top);
    const int32_t r1 = std::min(canvasHeight, place.top + h);
    if (r0 >= r1) return false;
    s.rows.assign(static_cast<size_t>(canvasHeight), nullptr);
    auto bitmapRow = [&](int32_t y) { return src + static_cast<size_t>(y - place.top) * srcStride; };

    // Horizontal pass (or the squared rows themselves): rows[y] is canvas row
    // y, null when it is all zero.
    int32_t width = w;
    int32_t lo = 0, hi = 0;
    if (place.outWidth != w) {
        const LanczosCoeffs& c = lanczosCoeffs(w, place.outWidth);
        const size_t stride = lanczosRowBytes(place.outWidth + 8);
        s.lines.assign(static_cast<size_t>(w) + lanczosLinePadding(c), 0);
        s.across.resize(static_cast<size_t>(r1 - r0) * stride);
        for (int32_t y = r0; y < r1; ++y) {
            squareCoverageRow(bitmapRow(y), s.lines.data(), static_cast<size_t>(w));
            if (!rowInk(s.lines.data(), w, lo, hi)) continue;
            uint8_t* out = s.across.data() + static_cast<size_t>(y - r0) * stride;
            lanczosLine(c, s.lines.data(), lo, hi, out);
            s.rows[static_cast<size_t>(y)] = out;
        }
        width = place.outWidth;
    } else {
        const size_t stride = lanczosRowBytes(w);
        s.lines.resize(static_cast<size_t>(r1 - r0) * stride);
        for (int32_t y = r0; y < r1; ++y) {
            uint8_t* line = s.lines.data() + static_cast<size_t>(y - r0) * stride;
            squareCoverageRow(bitmapRow(y), line, static_cast<size_t>(w));
            if (rowInk(line, w, lo, hi)) s.rows[static_cast<size_t>(y)] = line;
        }
    }

    // Vertical pass.
    const uint8_t* const* finalRows = s.rows.data();
    int32_t height = canvasHeight;
    if (place.outHeight != canvasHeight) {
        const LanczosCoeffs& c = lanczosCoeffs(canvasHeight, place.outHeight);
        height = place.outHeight;
        const size_t stride = lanczosRowBytes(width);
        s.down.resize(static_cast<size_t>(height) * stride);
        s.downRows.resize(static_cast<size_t>(height));
        for (int32_t i = 0; i < height; ++i) {
            uint8_t* out = s.down.data() + static_cast<size_t>(i) * stride;
            lanczosColumns(c, i, s.rows.data(), width, out);
            s.downRows[static_cast<size_t>(i)] = out;
        }
        finalRows = s.downRows.data();
    }

    // Ink box and crop.
    int32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = finalRows[y];
        if (row == nullptr || !rowInk(row, width, lo, hi)) continue;
        x0 = std::min(x0, lo);
        x1 = std::max(x1, hi + 1);
        y0 = std::min(y0, y);
        y1 = y + 1;
    }
    if (x0 >= x1 || y0 >= y1) return false;
    image.width = x1 - x0;
    image.height = y1 - y0;
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0);
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* row = finalRows[y];
        if (row != nullptr)
            std::memcpy(image.pixels.data() + static_cast<size_t>(y - y0) * static_cast<size_t>(image.width), row + x0,
                        static_cast<size_t>(image.width));
    }
    inkTop = y0;
    return true;
}

}  // namespace glyphmint
