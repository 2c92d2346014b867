#include "raster/lanczos.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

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
};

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
    while (lo < width && row[lo] == 0) ++lo;
    if (lo == width) return {0, -1};
    int32_t hi = width - 1;
    while (row[hi] == 0) --hi;
    return {lo, hi};
}

// Horizontal pass over one non-empty row. Source samples outside the row's
// ink contribute nothing to the sum, so only the overlap is accumulated.
template <typename Acc>
void resampleRow(const uint8_t* src, Extent ink, const Coeffs& c, int32_t outWidth, uint8_t* dst) {
    for (int32_t j = 0; j < outWidth; ++j) {
        const int32_t first = c.spans[2 * static_cast<size_t>(j)];
        const int32_t count = c.spans[2 * static_cast<size_t>(j) + 1];
        if (count < 1) continue;
        const int32_t lo = std::max(first, ink.lo);
        const int32_t hi = std::min(first + std::min(count, c.taps) - 1, ink.hi);
        if (lo > hi) continue;  // the bias alone shifts to 0
        const int32_t* w = c.weights.data() + static_cast<size_t>(j) * static_cast<size_t>(c.taps) - first;
        Acc acc = kHalf;
        for (int32_t s = lo; s <= hi; ++s) acc += static_cast<Acc>(src[s]) * static_cast<Acc>(w[s]);
        dst[j] = clampSample(acc);
    }
}

// Vertical pass for one output row: the rows of the span are accumulated
// column-wise over the ink columns [x0, x1); empty rows contribute nothing.
template <typename Acc>
void resampleColumns(const std::vector<uint8_t>& src, int32_t width, const std::vector<uint8_t>& rowHasInk,
                     const int32_t* w, int32_t first, int32_t count, int32_t x0, int32_t x1,
                     std::vector<Acc>& acc, uint8_t* dst) {
    const int32_t n = x1 - x0;
    std::fill(acc.begin(), acc.begin() + n, static_cast<Acc>(kHalf));
    Acc* a = acc.data();
    for (int32_t k = 0; k < count; ++k) {
        const int32_t r = first + k;
        if (!rowHasInk[static_cast<size_t>(r)]) continue;
        const Acc wk = w[k];
        const uint8_t* row = src.data() + static_cast<size_t>(r) * static_cast<size_t>(width) + x0;
        for (int32_t x = 0; x < n; ++x) a[x] += static_cast<Acc>(row[x]) * wk;
    }
    for (int32_t x = 0; x < n; ++x) dst[x0 + x] = clampSample(a[x]);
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
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = work.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            const Extent ink = rowExtent(row, w);
            if (ink.lo > ink.hi) continue;
            uint8_t* dst = next.data() + static_cast<size_t>(y) * static_cast<size_t>(newWidth);
            if (c.fitsInt32) {
                resampleRow<int32_t>(row, ink, c, newWidth, dst);
            } else {
                resampleRow<int64_t>(row, ink, c, newWidth, dst);
            }
        }
        work.swap(next);
        w = newWidth;
    }

    if (newHeight != h) {
        const Coeffs& c = cachedCoeffs(h, newHeight);
        std::vector<uint8_t> next(static_cast<size_t>(w) * static_cast<size_t>(newHeight), 0);
        std::vector<uint8_t> rowHasInk(static_cast<size_t>(h), 0);
        int32_t x0 = w;
        int32_t x1 = 0;
        for (int32_t y = 0; y < h; ++y) {
            const Extent ink = rowExtent(work.data() + static_cast<size_t>(y) * static_cast<size_t>(w), w);
            if (ink.lo > ink.hi) continue;
            rowHasInk[static_cast<size_t>(y)] = 1;
            x0 = std::min(x0, ink.lo);
            x1 = std::max(x1, ink.hi + 1);
        }
        if (x0 < x1) {
            std::vector<int32_t> acc32;
            std::vector<int64_t> acc64;
            if (c.fitsInt32) {
                acc32.resize(static_cast<size_t>(x1 - x0));
            } else {
                acc64.resize(static_cast<size_t>(x1 - x0));
            }
            for (int32_t i = 0; i < newHeight; ++i) {
                const int32_t first = c.spans[2 * static_cast<size_t>(i)];
                const int32_t count = std::min(c.spans[2 * static_cast<size_t>(i) + 1], c.taps);
                if (count < 1) continue;
                const int32_t* wts = c.weights.data() + static_cast<size_t>(i) * static_cast<size_t>(c.taps);
                uint8_t* dst = next.data() + static_cast<size_t>(i) * static_cast<size_t>(w);
                if (c.fitsInt32) {
                    resampleColumns(work, w, rowHasInk, wts, first, count, x0, x1, acc32, dst);
                } else {
                    resampleColumns(work, w, rowHasInk, wts, first, count, x0, x1, acc64, dst);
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
