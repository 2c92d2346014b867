#include "raster/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/lanczos_internal.h"

namespace glyphmint {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kOne = 4194304;        // 1.0 in 22-bit fixed point
constexpr int32_t kHalf = 2097152;       // rounding bias added to every sample
constexpr int32_t kSaturate = 1073741823;  // 2^30 - 1: anything above is 255
constexpr int kShift = 22;

// One-dimensional filter for resampling a line of inSize samples to outSize.
struct Coeffs {
    int32_t taps = 0;              // row length of `weights`
    std::vector<int32_t> spans;    // 2i: first source sample, 2i + 1: count (<= 0: none)
    std::vector<int32_t> weights;  // `taps` per output sample, 22 fractional bits
    // True when no sample's accumulator can leave the int32 range for 8-bit
    // input, so the fast 32-bit accumulation gives the exact sum.
    bool fitsInt32 = true;
    // The weights split as w = hi * 2048 + lo with 0 <= lo < 2048, both 16-bit,
    // `splitStride` per sample and zero past each sample's count, for the
    // 16-bit multiply-add path; empty when the weights do not allow it.
    int32_t splitStride = 0;
    std::vector<int16_t> hi;
    std::vector<int16_t> lo;
};

constexpr int kSplitShift = 11;
constexpr int32_t kSplitMaxTaps = 2048;       // keeps the sum of lo products within int32
constexpr int32_t kSplitMaxWeight = 1 << 25;  // keeps hi within int16

void splitWeights(Coeffs& c, int32_t outSize) {
    if (c.taps > kSplitMaxTaps) return;
    for (int32_t w : c.weights)
        if (w >= kSplitMaxWeight || w <= -kSplitMaxWeight) return;
    // Room for a full block of 8 read from any tap of the row.
    c.splitStride = (c.taps + 7) / 8 * 8 + 8;
    c.hi.assign(static_cast<size_t>(outSize) * static_cast<size_t>(c.splitStride), 0);
    c.lo.assign(c.hi.size(), 0);
    for (int32_t i = 0; i < outSize; ++i)
        for (int32_t k = 0; k < c.taps; ++k) {
            const int32_t w = c.weights[static_cast<size_t>(i) * static_cast<size_t>(c.taps) + k];
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(c.splitStride) + k;
            c.hi[at] = static_cast<int16_t>(w >> kSplitShift);  // floor, also for negative weights
            c.lo[at] = static_cast<int16_t>(w & ((1 << kSplitShift) - 1));
        }
}

double sinc(double t) {
    const double a = kPi * t;
    return std::sin(a) / a;
}

// Three-lobe Lanczos kernel, x in filter units; closed at -3, open at 3.
double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x >= -3.0 && x < 3.0) return sinc(x) * sinc(x / 3.0);
    return 0.0;
}

Coeffs computeCoeffs(int32_t inSize, int32_t outSize) {
    Coeffs c;
    const double ratio = static_cast<double>(inSize) / static_cast<double>(outSize);
    const double filterScale = std::max(1.0, ratio);
    const double support = 3.0 * filterScale;
    const int32_t reach = static_cast<int32_t>(std::ceil(support));
    c.taps = 2 * reach + 1;
    c.spans.assign(2 * static_cast<size_t>(outSize), 0);
    c.weights.assign(static_cast<size_t>(outSize) * static_cast<size_t>(c.taps), 0);
    const double invScale = 1.0 / filterScale;
    std::vector<double> row(static_cast<size_t>(c.taps));
    for (int32_t i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * ratio;
        int32_t last = static_cast<int32_t>(centre + support + 0.5);
        if (last > inSize) last = inSize;
        int32_t first = static_cast<int32_t>(centre - support + 0.5);
        if (first < 0) first = 0;
        const int32_t count = last - first;
        c.spans[2 * static_cast<size_t>(i)] = first;
        c.spans[2 * static_cast<size_t>(i) + 1] = count;
        if (count <= 0) continue;
        // The window is at most 2 * support wide, so count never exceeds taps;
        // the bound only protects the row should rounding ever disagree.
        const int32_t n = std::min(count, c.taps);
        double sum = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t j = first + k;
            const double x = ((j - centre) + 0.5) * invScale;
            row[k] = lanczos3(x);
            sum += row[k];
        }
        if (sum != 0.0) {
            for (int32_t k = 0; k < n; ++k) row[k] /= sum;
        }
        int32_t* out = c.weights.data() + static_cast<size_t>(i) * static_cast<size_t>(c.taps);
        int64_t bound = kHalf;
        for (int32_t k = 0; k < n; ++k) {
            const double w = row[k];
            const double v = w * kOne;
            out[k] = w >= 0.0 ? static_cast<int32_t>(v + 0.5) : static_cast<int32_t>(v - 0.5);
            bound += 255 * static_cast<int64_t>(out[k] < 0 ? -static_cast<int64_t>(out[k]) : out[k]);
        }
        if (bound > std::numeric_limits<int32_t>::max()) c.fitsInt32 = false;
    }
    splitWeights(c, outSize);
    return c;
}

using CoeffsCache = std::map<std::pair<int32_t, int32_t>, Coeffs>;

CoeffsCache& coeffsCache() {
    thread_local CoeffsCache cache;
    return cache;
}

const Coeffs& cachedCoeffs(int32_t inSize, int32_t outSize) {
    CoeffsCache& cache = coeffsCache();
    const auto key = std::make_pair(inSize, outSize);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, computeCoeffs(inSize, outSize)).first;
    return it->second;
}

inline uint8_t clampSample(int64_t acc) {
    if (acc > kSaturate) return 255;
    if (acc < 1) return 0;
    return static_cast<uint8_t>(acc >> kShift);
}

// Ink extent of one line: [lo, hi] inclusive, lo > hi when the line is empty.
struct Extent {
    int32_t lo;
    int32_t hi;
};

Extent rowExtent(const uint8_t* row, int32_t width) {
    int32_t lo = 0;
    for (uint64_t word = 0; lo + 8 <= width; lo += 8) {
        std::memcpy(&word, row + lo, 8);
        if (word != 0) break;
    }
    while (lo < width && row[lo] == 0) ++lo;
    if (lo == width) return {0, -1};
    int32_t hi = width;
    for (uint64_t word = 0; hi - 8 > lo; hi -= 8) {
        std::memcpy(&word, row + hi - 8, 8);
        if (word != 0) break;
    }
    --hi;
    while (row[hi] == 0) --hi;
    return {lo, hi};
}

// acc[i] += src[i] * w for n samples, in blocks of 8 with independent lanes.
template <typename Acc>
void macInto(Acc* __restrict acc, const uint8_t* __restrict src, Acc w, size_t n) {
    constexpr size_t kBlock = 8;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j) acc[i + j] += static_cast<Acc>(src[i + j]) * w;
    for (; i < n; ++i) acc[i] += static_cast<Acc>(src[i]) * w;
}

// Rows and columns of a working image that hold ink.
struct InkRegion {
    std::vector<uint8_t> rowHasInk;  // per row
    int32_t y0 = 0, y1 = 0;          // rows [y0, y1) hold all the ink
    int32_t x0 = 0, x1 = 0;          // columns [x0, x1) hold all the ink
    bool empty() const { return y0 >= y1; }
};

InkRegion inkRegion(const std::vector<uint8_t>& px, int32_t w, int32_t h) {
    InkRegion r;
    r.rowHasInk.assign(static_cast<size_t>(h), 0);
    r.y0 = h;
    r.x0 = w;
    for (int32_t y = 0; y < h; ++y) {
        const Extent e = rowExtent(px.data() + static_cast<size_t>(y) * static_cast<size_t>(w), w);
        if (e.lo > e.hi) continue;
        r.rowHasInk[static_cast<size_t>(y)] = 1;
        r.y0 = std::min(r.y0, y);
        r.y1 = y + 1;
        r.x0 = std::min(r.x0, e.lo);
        r.x1 = std::max(r.x1, e.hi + 1);
    }
    return r;
}

// Horizontal pass. Every output sample is the bias plus the weighted source
// samples of its span; samples outside a row's ink are 0 and add nothing, and
// an empty row gives the bias alone, which shifts to 0, so only the overlap of
// each span with the row's ink is summed. Sums are exact in 64 bits.
void horizontalPass(const std::vector<uint8_t>& src, int32_t w, int32_t h, const Coeffs& c, int32_t outWidth,
                    std::vector<uint8_t>& dst) {
    // Rows are copied into a zero-padded line so that blocks of 8 may run past
    // the row's end; the padding meets zero weights or adds zeros.
    std::vector<uint8_t> line(static_cast<size_t>(w) + static_cast<size_t>(c.splitStride) + 16, 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        const Extent ink = rowExtent(row, w);
        if (ink.lo > ink.hi) continue;
        std::memcpy(line.data(), row, static_cast<size_t>(w));
        uint8_t* out = dst.data() + static_cast<size_t>(y) * static_cast<size_t>(outWidth);
        for (int32_t j = 0; j < outWidth; ++j) {
            const int32_t first = c.spans[2 * static_cast<size_t>(j)];
            const int32_t count = std::min(c.spans[2 * static_cast<size_t>(j) + 1], c.taps);
            if (count < 1) continue;
            const int32_t lo = std::max(first, ink.lo);
            const int32_t hi = std::min(first + count, ink.hi + 1);
            if (lo >= hi) continue;  // the bias alone shifts to 0
            int64_t dot = 0;
#if defined(__SSE2__)
            if (c.splitStride > 0) {
                const size_t base = static_cast<size_t>(j) * static_cast<size_t>(c.splitStride) + (lo - first);
                const int16_t* wh = c.hi.data() + base;
                const int16_t* wl = c.lo.data() + base;
                const uint8_t* px = line.data() + lo;
                const __m128i zero = _mm_setzero_si128();
                __m128i sumHi = zero, sumLo = zero;
                for (int32_t k = 0; k < hi - lo; k += 8) {
                    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + k)), zero);
                    sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wh + k))));
                    sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wl + k))));
                }
                int32_t lanesHi[4], lanesLo[4];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanesHi), sumHi);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lanesLo), sumLo);
                const int64_t partHi = int64_t{lanesHi[0]} + lanesHi[1] + lanesHi[2] + lanesHi[3];
                const int64_t partLo = int64_t{lanesLo[0]} + lanesLo[1] + lanesLo[2] + lanesLo[3];
                dot = partHi * (int64_t{1} << kSplitShift) + partLo;
            } else
#endif
            {
                const int32_t* wts = c.weights.data() + static_cast<size_t>(j) * static_cast<size_t>(c.taps) - first;
                for (int32_t s = lo; s < hi; ++s) dot += int64_t{line[static_cast<size_t>(s)]} * wts[s];
            }
            out[j] = clampSample(kHalf + dot);
        }
    }
}

// Vertical pass for one output row: the rows of its span are accumulated
// over the ink columns; rows without ink add nothing.
template <typename Acc>
void verticalSample(const std::vector<uint8_t>& src, int32_t w, const InkRegion& ink, const int32_t* wts,
                    int32_t first, int32_t count, std::vector<Acc>& acc, uint8_t* dst) {
    const int32_t n = ink.x1 - ink.x0;
    std::fill(acc.begin(), acc.begin() + n, static_cast<Acc>(kHalf));
    const int32_t lo = std::max(first, ink.y0);
    const int32_t hi = std::min(first + count, ink.y1);
    for (int32_t r = lo; r < hi; ++r) {
        if (!ink.rowHasInk[static_cast<size_t>(r)]) continue;
        const uint8_t* row = src.data() + static_cast<size_t>(r) * static_cast<size_t>(w) + ink.x0;
        macInto(acc.data(), row, static_cast<Acc>(wts[r - first]), static_cast<size_t>(n));
    }
    for (int32_t x = 0; x < n; ++x) dst[ink.x0 + x] = clampSample(acc[x]);
}

}  // namespace

LanczosFilterView lanczosFilter(int32_t inSize, int32_t outSize) {
    const Coeffs& c = cachedCoeffs(inSize, outSize);
    return {c.taps, c.spans, c.weights};
}

size_t lanczosCacheSize() { return coeffsCache().size(); }

GlyphImage resizeLanczos(const GlyphImage& src, int32_t newWidth, int32_t newHeight) {
    if (newWidth == src.width && newHeight == src.height) return src;
    GlyphImage out;
    if (newWidth <= 0 || newHeight <= 0) {
        // No samples to produce; a filter towards zero samples is meaningless.
        out.width = std::max(0, newWidth);
        out.height = std::max(0, newHeight);
        return out;
    }
    int32_t w = std::max(0, src.width);
    int32_t h = std::max(0, src.height);
    std::vector<uint8_t> work;
    if (w > 0 && h > 0) {
        work = src.pixels;
    } else {
        w = 0;
        h = 0;
    }
    work.resize(static_cast<size_t>(w) * static_cast<size_t>(h), 0);

    if (newWidth != w) {
        const Coeffs& c = cachedCoeffs(w, newWidth);
        std::vector<uint8_t> next(static_cast<size_t>(newWidth) * static_cast<size_t>(h), 0);
        horizontalPass(work, w, h, c, newWidth, next);
        work.swap(next);
        w = newWidth;
    }

    if (newHeight != h) {
        const Coeffs& c = cachedCoeffs(h, newHeight);
        std::vector<uint8_t> next(static_cast<size_t>(w) * static_cast<size_t>(newHeight), 0);
        const InkRegion ink = inkRegion(work, w, h);
        if (!ink.empty()) {
            std::vector<int32_t> acc32;
            std::vector<int64_t> acc64;
            if (c.fitsInt32) {
                acc32.resize(static_cast<size_t>(ink.x1 - ink.x0));
            } else {
                acc64.resize(static_cast<size_t>(ink.x1 - ink.x0));
            }
            for (int32_t i = 0; i < newHeight; ++i) {
                const int32_t first = c.spans[2 * static_cast<size_t>(i)];
                const int32_t count = std::min(c.spans[2 * static_cast<size_t>(i) + 1], c.taps);
                if (count < 1) continue;
                const int32_t* wts = c.weights.data() + static_cast<size_t>(i) * static_cast<size_t>(c.taps);
                uint8_t* dst = next.data() + static_cast<size_t>(i) * static_cast<size_t>(w);
                if (c.fitsInt32) {
                    verticalSample(work, w, ink, wts, first, count, acc32, dst);
                } else {
                    verticalSample(work, w, ink, wts, first, count, acc64, dst);
                }
            }
        }
        work.swap(next);
        h = newHeight;
    }

    out.width = w;
    out.height = h;
    out.pixels = std::move(work);
    return out;
}

}  // namespace glyphmint
