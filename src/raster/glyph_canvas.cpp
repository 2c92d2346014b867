#include "raster/glyph_canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GLYPHMINT_X86 1
#endif

#include "raster/glyph_image.h"
#include "raster/lanczos_internal.h"
#include "raster/render_geometry.h"

namespace glyphmint {

namespace {

// Buffers of one thread, kept from glyph to glyph: each is at most one
// supersampled glyph.
struct Scratch {
    std::vector<uint8_t> widened;  // rows dilated horizontally, `widenedStride` apart
    std::vector<uint8_t> dilated;  // rows dilated both ways at large radii, `w` apart
    std::vector<uint8_t> padded;   // one source row between zeros
    std::vector<const uint8_t*> window;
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

namespace {

#if defined(__SSE2__)
// squareCoverage of 16 bytes: a * a fits 16 bits unsigned and so does
// t + 128 + ((t + 128) >> 8) <= 65407, so the scalar formula runs exactly in
// 16-bit lanes.
inline __m128i squareCoverage16(__m128i a) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    __m128i lo = _mm_unpacklo_epi8(a, zero);
    __m128i hi = _mm_unpackhi_epi8(a, zero);
    lo = _mm_add_epi16(_mm_mullo_epi16(lo, lo), bias);
    hi = _mm_add_epi16(_mm_mullo_epi16(hi, hi), bias);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    return _mm_packus_epi16(lo, hi);
}
#endif

#if defined(GLYPHMINT_X86)
// The same in AVX2, 32 bytes at a time (unpack and pack both work within
// 128-bit halves, so the bytes come back in order).
__attribute__((target("avx2"))) inline __m256i squareCoverage32(__m256i a) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bias = _mm256_set1_epi16(128);
    __m256i lo = _mm256_unpacklo_epi8(a, zero);
    __m256i hi = _mm256_unpackhi_epi8(a, zero);
    lo = _mm256_add_epi16(_mm256_mullo_epi16(lo, lo), bias);
    hi = _mm256_add_epi16(_mm256_mullo_epi16(hi, hi), bias);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    return _mm256_packus_epi16(lo, hi);
}

// squareMaxRows over the whole blocks of 32 at the start of the row; returns
// where it stopped.
__attribute__((target("avx2"))) int32_t squareMaxRowsAvx2(const uint8_t* const* rows, int32_t n, int32_t w,
                                                           uint8_t* dst, int32_t& lo, int32_t& hi) {
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + x));
        for (int32_t r = 1; r < n; ++r)
            m = _mm256_max_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x)));
        const __m256i v = squareCoverage32(m);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), v);
        const unsigned ink = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
        if (ink != 0) {
            if (lo == w) lo = x + __builtin_ctz(ink);
            hi = x + 31 - __builtin_clz(ink);
        }
    }
    return x;
}

// widenRow in AVX2 over the whole row (see below); `padded` has 32 bytes of
// zeros past the row and `out` room for w rounded up to 32.
__attribute__((target("avx2"))) void widenRowAvx2(const uint8_t* padded, int32_t w, int32_t r, uint8_t* out) {
    for (int32_t x = 0; x < w; x += 32) {
        const uint8_t* at = padded + r + x;
        __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        for (int32_t d = 1; d <= r; ++d) {
            m = _mm256_max_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - d)));
            m = _mm256_max_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + d)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), m);
    }
}
#endif

// Horizontal window maximum of one row of w bytes: out[x] is the maximum of
// row[max(0, x - r) .. min(w - 1, x + r)]. The row is read between zeros,
// which never win a maximum, so the clamped window needs no test. `padded`
// holds w + 2r + 32 bytes, zero outside [r, r + w); `out` has room for w
// rounded up to 32.
void widenRow(const uint8_t* row, int32_t w, int32_t r, uint8_t* padded, uint8_t* out) {
    std::memcpy(padded + r, row, static_cast<size_t>(w));
    int32_t x = 0;
#if defined(GLYPHMINT_X86)
    if (lanczosKernel() == LanczosKernel::Avx2) {
        widenRowAvx2(padded, w, r, out);
        return;
    }
#endif
#if defined(__SSE2__)
    for (; x < w; x += 16) {
        const uint8_t* at = padded + r + x;
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        for (int32_t d = 1; d <= r; ++d) {
            m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - d)));
            m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + d)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), m);
    }
#endif
    for (; x < w; ++x) {
        const uint8_t* at = padded + r + x;
        uint8_t m = at[0];
        for (int32_t d = 1; d <= r; ++d) m = std::max({m, at[-d], at[d]});
        out[x] = m;
    }
}

}  // namespace

bool squareMaxRows(const uint8_t* const* rows, int32_t n, int32_t w, uint8_t* dst, int32_t& inkLo, int32_t& inkHi) {
    int32_t lo = w, hi = -1;
    int32_t x = 0;
#if defined(GLYPHMINT_X86)
    if (lanczosKernel() == LanczosKernel::Avx2) x = squareMaxRowsAvx2(rows, n, w, dst, lo, hi);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto block = [&](__m128i m, int32_t at) {
        const __m128i v = squareCoverage16(m);
        const unsigned ink = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ 0xFFFFu;
        if (ink != 0) {
            if (lo == w) lo = at + __builtin_ctz(ink);
            hi = at + 31 - __builtin_clz(ink);
        }
        return v;
    };
    for (; x + 16 <= w; x += 16) {
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x));
        for (int32_t r = 1; r < n; ++r) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), block(m, x));
    }
    if (x < w && w >= 16) {
        // The last block again, ending at w: its first bytes are computed
        // twice, to the same values.
        x = w - 16;
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x));
        for (int32_t r = 1; r < n; ++r) m = _mm_max_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), block(m, x));
        x = w;
    } else if (x < w) {
        // A row shorter than a block, through a zeroed block: nothing is read
        // or written past w, and the zeros square to no ink.
        const size_t tail = static_cast<size_t>(w - x);
        alignas(16) uint8_t bytes[16] = {};
        __m128i m = zero;
        for (int32_t r = 0; r < n; ++r) {
            std::memcpy(bytes, rows[r] + x, tail);
            m = _mm_max_epu8(m, _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), block(m, x));
        std::memcpy(dst + x, bytes, tail);
        x = w;
    }
#endif
    for (; x < w; ++x) {
        uint8_t m = rows[0][x];
        for (int32_t r = 1; r < n; ++r) m = std::max(m, rows[r][x]);
        dst[x] = squareCoverage(m);
        if (dst[x] != 0) {
            if (lo == w) lo = x;
            hi = x;
        }
    }
    inkLo = lo;
    inkHi = hi;
    return lo <= hi;
}

bool resampleGlyphCanvas(const CoverageRows& bitmap, const CanvasPlacement& place, GlyphImage& image,
                         int32_t& inkTop) {
    Scratch& s = scratch();
    const int32_t w = bitmap.width;
    const int32_t h = bitmap.height;
    if (w <= 0 || h <= 0) return false;
    // Canvas rows [r0, r1) receive bitmap rows; the others stay zero.
    const int32_t canvasHeight = place.canvasHeight;
    const int32_t r0 = std::max(0, place.top);
    const int32_t r1 = std::min(canvasHeight, place.top + h);
    if (r0 >= r1) return false;
    s.rows.assign(static_cast<size_t>(canvasHeight), nullptr);

    // Emboldening: the bitmap rows that reach the canvas through the window,
    // dilated horizontally; the vertical maximum is taken with the gamma.
    const int32_t radius = std::max(0, place.dilation);
    const size_t widenedStride = (static_cast<size_t>(w) + 31) / 32 * 32;
    const int32_t b0 = std::max(0, r0 - place.top - radius);
    const int32_t b1 = std::min(h, r1 - place.top + radius);
    // From this radius on, the window maxima come from dilateMaxInto, whose cost
    // per pixel does not grow with the radius; the same bytes either way.
    constexpr int32_t kWholeDilationRadius = 16;
    const bool whole = radius >= kWholeDilationRadius;
    if (whole) {
        const size_t bytes = static_cast<size_t>(b1 - b0) * static_cast<size_t>(w);
        s.widened.resize(bytes);
        s.dilated.resize(bytes);
        dilateMaxInto(bitmap.pixels + static_cast<size_t>(b0) * bitmap.stride, bitmap.stride, w, b1 - b0, radius,
                      s.widened.data(), s.dilated.data());
    } else if (radius > 0) {
        s.widened.resize(static_cast<size_t>(b1 - b0) * widenedStride);
        s.padded.assign(static_cast<size_t>(w) + 2 * static_cast<size_t>(radius) + 32, 0);
        for (int32_t b = b0; b < b1; ++b)
            widenRow(bitmap.pixels + static_cast<size_t>(b) * bitmap.stride, w, radius, s.padded.data(),
                     s.widened.data() + static_cast<size_t>(b - b0) * widenedStride);
    }
    // Squared coverage of canvas row y into dst, with its ink columns.
    auto squaredRow = [&](int32_t y, uint8_t* dst, int32_t& lo, int32_t& hi) {
        const int32_t b = y - place.top;
        if (radius == 0) {
            const uint8_t* row = bitmap.pixels + static_cast<size_t>(b) * bitmap.stride;
            return squareMaxRows(&row, 1, w, dst, lo, hi);
        }
        if (whole) {
            // Rows [b0, b1) hold every row a window of a canvas row reaches, so
            // their own clamping is the bitmap's.
            const uint8_t* row = s.dilated.data() + static_cast<size_t>(b - b0) * static_cast<size_t>(w);
            return squareMaxRows(&row, 1, w, dst, lo, hi);
        }
        s.window.clear();
        for (int32_t t = std::max(0, b - radius); t <= std::min(h - 1, b + radius); ++t)
            s.window.push_back(s.widened.data() + static_cast<size_t>(t - b0) * widenedStride);
        return squareMaxRows(s.window.data(), static_cast<int32_t>(s.window.size()), w, dst, lo, hi);
    };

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
            if (!squaredRow(y, s.lines.data(), lo, hi)) continue;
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
            if (squaredRow(y, line, lo, hi)) s.rows[static_cast<size_t>(y)] = line;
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
