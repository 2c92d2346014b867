#include "raster/lanczos.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GLYPHMINT_X86 1
#endif

#include "raster/glyph_image.h"
#include "raster/lanczos_internal.h"

namespace glyphmint {

// One-dimensional filter for resampling a line of inSize samples to outSize.
struct LanczosCoeffs {
    int32_t inSize = 0;
    int32_t outSize = 0;
    int32_t taps = 0;              // row length of `weights`
    std::vector<int32_t> spans;    // 2i: first source sample, 2i + 1: count (<= 0: none)
    std::vector<int32_t> weights;  // `taps` per output sample, 22 fractional bits
    // True when no sample's accumulator can leave the int32 range for 8-bit
    // input. The vector kernels then sum in wrapping 32-bit lanes: every step
    // is exact modulo 2^32, so the result is the exact sum.
    bool fitsInt32 = true;
    // Vector kernels: every weight split as w = hi * 2048 + lo with
    // 0 <= lo < 2048, both 16-bit, `stride` of each per output sample (zero
    // past the sample's count), for outSize + 8 samples, the last 8 all zero so
    // that groups of 8 samples may run past the end. `firsts` is the first
    // source sample of each (0 where a sample reads none). Empty when a weight
    // does not split into 16 bits or the sums may leave 32 bits.
    bool split = false;
    int32_t stride = 0;  // multiple of 16, at least every sample's count
    std::vector<int32_t> firsts;
    std::vector<int16_t> hi;
    std::vector<int16_t> lo;
    // For a source column x: the first output sample whose span ends after x,
    // and one past the last output sample whose span starts at or before x.
    // Samples outside [fromColumn[lo], toColumn[hi]) never read [lo, hi].
    std::vector<int32_t> fromColumn;
    std::vector<int32_t> toColumn;
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kOne = 4194304;          // 1.0 in 22-bit fixed point
constexpr int32_t kHalf = 2097152;         // rounding bias added to every sample
constexpr int32_t kSaturate = 1073741823;  // 2^30 - 1: anything above is 255
constexpr int kShift = 22;
constexpr int kSplitShift = 11;
constexpr int32_t kSplitMaxWeight = 1 << 25;  // keeps hi within int16
constexpr int32_t kGroup = 8;                 // output samples per reduction

int32_t roundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

void splitWeights(LanczosCoeffs& c) {
    if (!c.fitsInt32) return;
    int32_t maxCount = 1;
    for (int32_t i = 0; i < c.outSize; ++i) maxCount = std::max(maxCount, std::min(c.spans[2 * i + 1], c.taps));
    for (int32_t w : c.weights)
        if (w >= kSplitMaxWeight || w <= -kSplitMaxWeight) return;
    c.split = true;
    c.stride = roundUp(maxCount, 16);
    const size_t samples = static_cast<size_t>(c.outSize) + kGroup;
    c.firsts.assign(samples, 0);
    c.hi.assign(samples * static_cast<size_t>(c.stride), 0);
    c.lo.assign(c.hi.size(), 0);
    for (int32_t i = 0; i < c.outSize; ++i) {
        const int32_t count = std::min(c.spans[2 * i + 1], c.taps);
        if (count < 1) continue;
        c.firsts[static_cast<size_t>(i)] = c.spans[2 * i];
        for (int32_t k = 0; k < count; ++k) {
            const int32_t w = c.weights[static_cast<size_t>(i) * static_cast<size_t>(c.taps) + k];
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(c.stride) + k;
            c.hi[at] = static_cast<int16_t>(w >> kSplitShift);  // floor, also for negative weights
            c.lo[at] = static_cast<int16_t>(w & ((1 << kSplitShift) - 1));
        }
    }
}

void columnRanges(LanczosCoeffs& c) {
    c.fromColumn.assign(static_cast<size_t>(c.inSize), c.outSize);
    c.toColumn.assign(static_cast<size_t>(c.inSize), 0);
    int32_t filled = 0;  // fromColumn[0, filled) is set
    for (int32_t j = 0; j < c.outSize; ++j) {
        const int32_t count = std::min(c.spans[2 * j + 1], c.taps);
        if (count < 1) continue;
        const int32_t end = std::min(c.spans[2 * j] + count, c.inSize);
        for (; filled < end; ++filled) c.fromColumn[static_cast<size_t>(filled)] = j;
    }
    int32_t from = c.inSize;  // toColumn[from, inSize) is set
    for (int32_t j = c.outSize - 1; j >= 0; --j) {
        const int32_t count = std::min(c.spans[2 * j + 1], c.taps);
        if (count < 1) continue;
        const int32_t first = std::max(0, c.spans[2 * j]);
        for (; from > first; --from) c.toColumn[static_cast<size_t>(from - 1)] = j + 1;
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

LanczosCoeffs computeCoeffs(int32_t inSize, int32_t outSize) {
    LanczosCoeffs c;
    c.inSize = inSize;
    c.outSize = outSize;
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
    splitWeights(c);
    columnRanges(c);
    return c;
}

// Bytes a filter record holds.
std::size_t coeffsBytes(const LanczosCoeffs& c) {
    return sizeof c + c.spans.capacity() * sizeof(int32_t) + c.weights.capacity() * sizeof(int32_t) +
           c.firsts.capacity() * sizeof(int32_t) + (c.hi.capacity() + c.lo.capacity()) * sizeof(int16_t) +
           (c.fromColumn.capacity() + c.toColumn.capacity()) * sizeof(int32_t);
}

using CoeffsKey = std::pair<int32_t, int32_t>;
using CoeffsCache = std::map<CoeffsKey, LanczosCoeffs>;

// Filters shared by every thread of the process, up to kSharedCacheBytes (a
// whole run of the built-in fonts at scale 3.0 asks for about 600 filters,
// 7.5 MB). A record, once in, is never changed, moved or removed, so a
// reference to it stays valid for ever and is read without a lock.
constexpr std::size_t kSharedCacheBytes = std::size_t{32} << 20;

struct SharedCoeffsCache {
    std::shared_mutex mutex;
    CoeffsCache filters;
    std::size_t bytes = 0;
};

SharedCoeffsCache& sharedCache() {
    static SharedCoeffsCache cache;  // never destroyed before a thread that uses it
    return cache;
}

// Filters of this thread once the shared cache is full; trimLanczosCache bounds them.
CoeffsCache& overflowCache() {
    thread_local CoeffsCache cache;
    return cache;
}

// The shared records this thread has found so far, by key: found again without a lock.
std::unordered_map<uint64_t, const LanczosCoeffs*>& sharedIndex() {
    thread_local std::unordered_map<uint64_t, const LanczosCoeffs*> index;
    return index;
}

uint64_t indexKey(int32_t inSize, int32_t outSize) {
    return static_cast<uint64_t>(static_cast<uint32_t>(inSize)) << 32 | static_cast<uint32_t>(outSize);
}

// The two records the calling thread asked for last (see lanczosCoeffs).
thread_local const LanczosCoeffs* t_recent[2] = {nullptr, nullptr};

inline uint8_t clampSample(int64_t acc) {
    if (acc > kSaturate) return 255;
    if (acc < 1) return 0;
    return static_cast<uint8_t>(acc >> kShift);
}

// ---------------------------------------------------------------------------
// Kernel choice.

LanczosKernel bestKernel() {
#if defined(GLYPHMINT_X86)
    if (__builtin_cpu_supports("avx2")) return LanczosKernel::Avx2;
    if (__builtin_cpu_supports("sse2")) return LanczosKernel::Sse2;
#endif
    return LanczosKernel::Scalar;
}

std::atomic<int> g_kernel{-1};

LanczosKernel currentKernel() {
    int k = g_kernel.load(std::memory_order_relaxed);
    if (k < 0) {
        k = static_cast<int>(bestKernel());
        g_kernel.store(k, std::memory_order_relaxed);
    }
    return static_cast<LanczosKernel>(k);
}

// ---------------------------------------------------------------------------
// Scalar kernels: the plain sums in 64 bits. They serve every filter, and the
// vector kernels' column tails.

void lineScalar(const LanczosCoeffs& c, const uint8_t* line, int32_t j0, int32_t j1, uint8_t* out) {
    for (int32_t j = j0; j < j1; ++j) {
        const int32_t first = c.spans[2 * static_cast<size_t>(j)];
        const int32_t count = std::min(c.spans[2 * static_cast<size_t>(j) + 1], c.taps);
        if (count < 1) {
            out[j] = 0;
            continue;
        }
        const int32_t* w = c.weights.data() + static_cast<size_t>(j) * static_cast<size_t>(c.taps);
        int64_t dot = 0;
        for (int32_t k = 0; k < count; ++k) dot += int64_t{line[first + k]} * w[k];
        out[j] = clampSample(kHalf + dot);
    }
}

// One source row of a vertical output row and its weight.
struct WeightedRow {
    const uint8_t* row;
    int32_t k;  // tap index within the sample's span
};

void columnsScalar(const LanczosCoeffs& c, int32_t i, const WeightedRow* rows, int32_t n, int32_t x0, int32_t x1,
                   uint8_t* out) {
    const int32_t* w = c.weights.data() + static_cast<size_t>(i) * static_cast<size_t>(c.taps);
    for (int32_t x = x0; x < x1; ++x) {
        int64_t acc = kHalf;
        for (int32_t r = 0; r < n; ++r) acc += int64_t{rows[r].row[x]} * w[rows[r].k];
        out[x] = clampSample(acc);
    }
}

#if defined(GLYPHMINT_X86)

// Two weights of 16 bits in one 32-bit lane, first in the low half: the
// multiplier of an interleaved pair of source bytes in a 16-bit multiply-add.
inline int32_t pairWeights(int16_t a, int16_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// ---------------------------------------------------------------------------
// SSE2 kernels.

// Lane sums of one output sample: four 32-bit partial sums.
inline __m128i sampleSse2(const LanczosCoeffs& c, const uint8_t* line, int32_t j, int32_t blocks) {
    const uint8_t* px = line + c.firsts[static_cast<size_t>(j)];
    const int16_t* wh = c.hi.data() + static_cast<size_t>(j) * static_cast<size_t>(c.stride);
    const int16_t* wl = c.lo.data() + static_cast<size_t>(j) * static_cast<size_t>(c.stride);
    const __m128i zero = _mm_setzero_si128();
    __m128i sumHi = zero, sumLo = zero;
    for (int32_t b = 0; b < blocks; ++b) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + 8 * b)), zero);
        sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wh + 8 * b))));
        sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(wl + 8 * b))));
    }
    return _mm_add_epi32(_mm_slli_epi32(sumHi, kSplitShift), sumLo);
}

// [sum(a), sum(b), sum(c), sum(d)] of four vectors of four lanes.
inline __m128i sum4Sse2(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Bias, shift and clamp of accumulators: 255 above 2^30 - 1, 0 below 1.
inline __m128i finishSse2(__m128i acc) {
    return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(kHalf)), kShift);
}

void lineSse2(const LanczosCoeffs& c, const uint8_t* line, int32_t j0, int32_t j1, uint8_t* out) {
    const int32_t blocks = c.stride / 8;
    for (int32_t j = j0; j < j1; j += kGroup) {
        const __m128i s0 = sum4Sse2(sampleSse2(c, line, j, blocks), sampleSse2(c, line, j + 1, blocks),
                                    sampleSse2(c, line, j + 2, blocks), sampleSse2(c, line, j + 3, blocks));
        const __m128i s1 = sum4Sse2(sampleSse2(c, line, j + 4, blocks), sampleSse2(c, line, j + 5, blocks),
                                    sampleSse2(c, line, j + 6, blocks), sampleSse2(c, line, j + 7, blocks));
        const __m128i words = _mm_packs_epi32(finishSse2(s0), finishSse2(s1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
    }
}

// Vertical pass over columns [x0, x1) in blocks of 8 (the last one may run
// past x1), rows taken in pairs.
void columnsSse2(const WeightedRow* rows, const int32_t* hiPairs, const int32_t* loPairs, const WeightedRow* partners,
                 int32_t pairs, int32_t x0, int32_t x1, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = x0; x < x1; x += 8) {
        __m128i h0 = zero, h1 = zero, l0 = zero, l1 = zero;
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[p].row + x));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(partners[p].row + x));
            const __m128i ab = _mm_unpacklo_epi8(a, b);
            const __m128i left = _mm_unpacklo_epi8(ab, zero);
            const __m128i right = _mm_unpackhi_epi8(ab, zero);
            const __m128i wh = _mm_set1_epi32(hiPairs[p]);
            const __m128i wl = _mm_set1_epi32(loPairs[p]);
            h0 = _mm_add_epi32(h0, _mm_madd_epi16(left, wh));
            h1 = _mm_add_epi32(h1, _mm_madd_epi16(right, wh));
            l0 = _mm_add_epi32(l0, _mm_madd_epi16(left, wl));
            l1 = _mm_add_epi32(l1, _mm_madd_epi16(right, wl));
        }
        const __m128i r0 = finishSse2(_mm_add_epi32(_mm_slli_epi32(h0, kSplitShift), l0));
        const __m128i r1 = finishSse2(_mm_add_epi32(_mm_slli_epi32(h1, kSplitShift), l1));
        const __m128i words = _mm_packs_epi32(r0, r1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
}

// ---------------------------------------------------------------------------
// AVX2 kernels, compiled for AVX2 and run only where the CPU has it.

__attribute__((target("avx2"))) inline __m256i sampleAvx2(const LanczosCoeffs& c, const uint8_t* line, int32_t j,
                                                            int32_t blocks) {
    const uint8_t* px = line + c.firsts[static_cast<size_t>(j)];
    const int16_t* wh = c.hi.data() + static_cast<size_t>(j) * static_cast<size_t>(c.stride);
    const int16_t* wl = c.lo.data() + static_cast<size_t>(j) * static_cast<size_t>(c.stride);
    __m256i sumHi = _mm256_setzero_si256(), sumLo = _mm256_setzero_si256();
    for (int32_t b = 0; b < blocks; ++b) {
        const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * b)));
        sumHi = _mm256_add_epi32(
            sumHi, _mm256_madd_epi16(p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wh + 16 * b))));
        sumLo = _mm256_add_epi32(
            sumLo, _mm256_madd_epi16(p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wl + 16 * b))));
    }
    return _mm256_add_epi32(_mm256_slli_epi32(sumHi, kSplitShift), sumLo);
}

// Eight output bytes from eight accumulators in sample order.
__attribute__((target("avx2"))) inline void storeBytesAvx2(__m256i acc, uint8_t* out) {
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32(kHalf)), kShift);
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

__attribute__((target("avx2"))) void lineAvx2(const LanczosCoeffs& c, const uint8_t* line, int32_t j0, int32_t j1,
                                              uint8_t* out) {
    const int32_t blocks = c.stride / 16;
    for (int32_t j = j0; j < j1; j += kGroup) {
        // Pairwise lane sums: each 128-bit half of `lo` holds samples 0..3,
        // of `hi` samples 4..7; adding the halves completes the sums.
        const __m256i a = _mm256_hadd_epi32(sampleAvx2(c, line, j, blocks), sampleAvx2(c, line, j + 1, blocks));
        const __m256i b = _mm256_hadd_epi32(sampleAvx2(c, line, j + 2, blocks), sampleAvx2(c, line, j + 3, blocks));
        const __m256i d = _mm256_hadd_epi32(sampleAvx2(c, line, j + 4, blocks), sampleAvx2(c, line, j + 5, blocks));
        const __m256i e = _mm256_hadd_epi32(sampleAvx2(c, line, j + 6, blocks), sampleAvx2(c, line, j + 7, blocks));
        const __m256i lo = _mm256_hadd_epi32(a, b);
        const __m256i hi = _mm256_hadd_epi32(d, e);
        const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x20),
                                              _mm256_permute2x128_si256(lo, hi, 0x31));
        storeBytesAvx2(sums, out + j);
    }
}

__attribute__((target("avx2"))) void columnsAvx2(const WeightedRow* rows, const int32_t* hiPairs,
                                                 const int32_t* loPairs, const WeightedRow* partners, int32_t pairs,
                                                 int32_t x1, uint8_t* out) {
    for (int32_t x = 0; x < x1; x += 16) {
        __m256i h0 = _mm256_setzero_si256(), h1 = h0, l0 = h0, l1 = h0;
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[p].row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partners[p].row + x));
            const __m256i left = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b));
            const __m256i right = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b));
            const __m256i wh = _mm256_set1_epi32(hiPairs[p]);
            const __m256i wl = _mm256_set1_epi32(loPairs[p]);
            h0 = _mm256_add_epi32(h0, _mm256_madd_epi16(left, wh));
            h1 = _mm256_add_epi32(h1, _mm256_madd_epi16(right, wh));
            l0 = _mm256_add_epi32(l0, _mm256_madd_epi16(left, wl));
            l1 = _mm256_add_epi32(l1, _mm256_madd_epi16(right, wl));
        }
        storeBytesAvx2(_mm256_add_epi32(_mm256_slli_epi32(h0, kSplitShift), l0), out + x);
        storeBytesAvx2(_mm256_add_epi32(_mm256_slli_epi32(h1, kSplitShift), l1), out + x + 8);
    }
}

#endif  // GLYPHMINT_X86

}  // namespace

// ---------------------------------------------------------------------------
// Internal interface.

bool lanczosKernelSupported(LanczosKernel kernel) {
    switch (kernel) {
        case LanczosKernel::Scalar: return true;
#if defined(GLYPHMINT_X86)
        case LanczosKernel::Sse2: return __builtin_cpu_supports("sse2");
        case LanczosKernel::Avx2: return __builtin_cpu_supports("avx2");
#endif
        default: return false;
    }
}

void setLanczosKernel(LanczosKernel kernel) {
    if (lanczosKernelSupported(kernel)) g_kernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
}

LanczosKernel lanczosKernel() { return currentKernel(); }

namespace {

// The record for (inSize, outSize): this thread's index of shared records, the
// shared cache, this thread's overflow, or computed and put into the shared
// cache while it has room.
const LanczosCoeffs& findCoeffs(int32_t inSize, int32_t outSize) {
    auto& index = sharedIndex();
    const uint64_t indexed = indexKey(inSize, outSize);
    if (const auto it = index.find(indexed); it != index.end()) return *it->second;

    SharedCoeffsCache& shared = sharedCache();
    const CoeffsKey key{inSize, outSize};
    {
        std::shared_lock<std::shared_mutex> lock(shared.mutex);
        if (const auto it = shared.filters.find(key); it != shared.filters.end()) {
            index.emplace(indexed, &it->second);
            return it->second;
        }
    }
    CoeffsCache& overflow = overflowCache();
    if (const auto it = overflow.find(key); it != overflow.end()) return it->second;

    // Computed without the lock; a thread that computed the same filter first wins.
    LanczosCoeffs computed = computeCoeffs(inSize, outSize);
    const std::size_t bytes = coeffsBytes(computed);
    {
        std::unique_lock<std::shared_mutex> lock(shared.mutex);
        auto it = shared.filters.find(key);
        if (it == shared.filters.end() && shared.bytes + bytes <= kSharedCacheBytes) {
            it = shared.filters.emplace(key, std::move(computed)).first;
            shared.bytes += bytes;
        }
        if (it != shared.filters.end()) {
            index.emplace(indexed, &it->second);
            return it->second;
        }
    }
    return overflow.emplace(key, std::move(computed)).first->second;
}

}  // namespace

const LanczosCoeffs& lanczosCoeffs(int32_t inSize, int32_t outSize) {
    // A glyph asks for its horizontal and its vertical filter in turn: the two
    // last records answer most requests without a search.
    for (const LanczosCoeffs* c : t_recent)
        if (c != nullptr && c->inSize == inSize && c->outSize == outSize) return *c;
    const LanczosCoeffs& c = findCoeffs(inSize, outSize);
    t_recent[1] = t_recent[0];
    t_recent[0] = &c;
    return c;
}

void trimLanczosCache(std::size_t maxFilters) {
    CoeffsCache& overflow = overflowCache();
    if (overflow.size() <= maxFilters) return;
    t_recent[0] = t_recent[1] = nullptr;
    overflow.clear();  // a map keeps no capacity: clearing frees every node
}

LanczosFilterView lanczosFilter(int32_t inSize, int32_t outSize) {
    const LanczosCoeffs& c = lanczosCoeffs(inSize, outSize);
    return {c.taps, c.spans, c.weights};
}

size_t lanczosCacheSize() {
    SharedCoeffsCache& shared = sharedCache();
    std::shared_lock<std::shared_mutex> lock(shared.mutex);
    return shared.filters.size() + overflowCache().size();
}

size_t lanczosCacheBytes() {
    SharedCoeffsCache& shared = sharedCache();
    std::shared_lock<std::shared_mutex> lock(shared.mutex);
    return shared.bytes;
}

size_t lanczosLinePadding(const LanczosCoeffs& c) { return static_cast<size_t>(c.stride) + 16; }

void lanczosLine(const LanczosCoeffs& c, const uint8_t* line, int32_t inkLo, int32_t inkHi, uint8_t* out) {
    if (c.inSize <= 0 || inkLo > inkHi) {
        std::memset(out, 0, static_cast<size_t>(c.outSize));
        return;
    }
    // Samples outside [j0, j1) read no ink: the bias alone shifts to 0.
    const int32_t j0 = c.fromColumn[static_cast<size_t>(inkLo)];
    int32_t j1 = c.toColumn[static_cast<size_t>(inkHi)];
    if (j0 >= j1) {
        std::memset(out, 0, static_cast<size_t>(c.outSize));
        return;
    }
    std::memset(out, 0, static_cast<size_t>(j0));
#if defined(GLYPHMINT_X86)
    if (c.split && currentKernel() != LanczosKernel::Scalar) {
        // Whole groups of 8; the samples they add past j1 read no ink either.
        if (currentKernel() == LanczosKernel::Avx2) {
            lineAvx2(c, line, j0, j1, out);
        } else {
            lineSse2(c, line, j0, j1, out);
        }
        j1 = j0 + (j1 - j0 + kGroup - 1) / kGroup * kGroup;
    } else
#endif
    {
        lineScalar(c, line, j0, j1, out);
    }
    if (j1 < c.outSize) std::memset(out + j1, 0, static_cast<size_t>(c.outSize - j1));
}

void lanczosColumns(const LanczosCoeffs& c, int32_t i, const uint8_t* const* rows, int32_t width, uint8_t* out) {
    const int32_t first = c.spans[2 * static_cast<size_t>(i)];
    const int32_t count = std::min(c.spans[2 * static_cast<size_t>(i) + 1], c.taps);
    // Rows of zeros add nothing; only the others are summed.
    thread_local std::vector<WeightedRow> inked;
    if (inked.size() < static_cast<size_t>(std::max(count, 0))) inked.resize(static_cast<size_t>(count));
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k)
        if (rows[first + k] != nullptr) inked[static_cast<size_t>(n++)] = {rows[first + k], k};
    if (n == 0) {
        std::memset(out, 0, static_cast<size_t>(width));
        return;
    }
#if defined(GLYPHMINT_X86)
    const LanczosKernel kernel = currentKernel();
    if (c.split && kernel != LanczosKernel::Scalar) {
        // Rows in pairs; an odd last row is paired with itself at weight 0.
        thread_local std::vector<WeightedRow> firstOfPair, secondOfPair;
        thread_local std::vector<int32_t> hiPairs, loPairs;
        const int32_t pairs = (n + 1) / 2;
        if (firstOfPair.size() < static_cast<size_t>(pairs)) {
            firstOfPair.resize(static_cast<size_t>(pairs));
            secondOfPair.resize(static_cast<size_t>(pairs));
            hiPairs.resize(static_cast<size_t>(pairs));
            loPairs.resize(static_cast<size_t>(pairs));
        }
        const int16_t* wh = c.hi.data() + static_cast<size_t>(i) * static_cast<size_t>(c.stride);
        const int16_t* wl = c.lo.data() + static_cast<size_t>(i) * static_cast<size_t>(c.stride);
        for (int32_t p = 0; p < pairs; ++p) {
            const WeightedRow& a = inked[static_cast<size_t>(2 * p)];
            const bool alone = 2 * p + 1 >= n;
            const WeightedRow& b = alone ? a : inked[static_cast<size_t>(2 * p + 1)];
            firstOfPair[static_cast<size_t>(p)] = a;
            secondOfPair[static_cast<size_t>(p)] = b;
            hiPairs[static_cast<size_t>(p)] = pairWeights(wh[a.k], alone ? int16_t{0} : wh[b.k]);
            loPairs[static_cast<size_t>(p)] = pairWeights(wl[a.k], alone ? int16_t{0} : wl[b.k]);
        }
        int32_t x = 0;
        if (kernel == LanczosKernel::Avx2) {
            // Blocks of 16; a last stretch of at most 8 columns takes one block of 8.
            const int32_t rest = width % 16;
            x = rest != 0 && rest <= 8 ? width - rest : width;
            columnsAvx2(firstOfPair.data(), hiPairs.data(), loPairs.data(), secondOfPair.data(), pairs, x, out);
        }
        if (x < width)
            columnsSse2(firstOfPair.data(), hiPairs.data(), loPairs.data(), secondOfPair.data(), pairs, x, width, out);
        return;
    }
#endif
    columnsScalar(c, i, inked.data(), n, 0, width, out);
}

// ---------------------------------------------------------------------------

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
    if (w == 0 || h == 0) {
        w = 0;
        h = 0;
    }

    // Working rows, each lanczosRowBytes long: null for a row of zeros.
    std::vector<const uint8_t*> rows(static_cast<size_t>(h), nullptr);
    std::vector<uint8_t> work;
    int32_t lo = 0, hi = 0;
    if (newWidth != w) {
        const LanczosCoeffs& c = lanczosCoeffs(w, newWidth);
        const size_t stride = lanczosRowBytes(newWidth + kGroup);
        work.assign(static_cast<size_t>(h) * stride, 0);
        std::vector<uint8_t> line(static_cast<size_t>(w) + lanczosLinePadding(c), 0);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = src.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            if (!rowInk(row, w, lo, hi)) continue;
            std::memcpy(line.data(), row, static_cast<size_t>(w));
            uint8_t* dst = work.data() + static_cast<size_t>(y) * stride;
            lanczosLine(c, line.data(), lo, hi, dst);
            rows[static_cast<size_t>(y)] = dst;
        }
        w = newWidth;
    } else {
        const size_t stride = lanczosRowBytes(w);
        work.assign(static_cast<size_t>(h) * stride, 0);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = src.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            if (!rowInk(row, w, lo, hi)) continue;
            std::memcpy(work.data() + static_cast<size_t>(y) * stride, row, static_cast<size_t>(w));
            rows[static_cast<size_t>(y)] = work.data() + static_cast<size_t>(y) * stride;
        }
    }

    out.width = w;
    out.height = newHeight;
    out.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(newHeight), 0);
    if (newHeight != h) {
        const LanczosCoeffs& c = lanczosCoeffs(h, newHeight);
        std::vector<uint8_t> row(lanczosRowBytes(w));
        for (int32_t i = 0; i < newHeight; ++i) {
            lanczosColumns(c, i, rows.data(), w, row.data());
            std::memcpy(out.pixels.data() + static_cast<size_t>(i) * static_cast<size_t>(w), row.data(),
                        static_cast<size_t>(w));
        }
    } else {
        for (int32_t y = 0; y < h; ++y)
            if (rows[static_cast<size_t>(y)] != nullptr)
                std::memcpy(out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                            rows[static_cast<size_t>(y)], static_cast<size_t>(w));
    }
    return out;
}

}  // namespace glyphmint
