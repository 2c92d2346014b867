/*
 * Checks the Lanczos resampler, and the glyph canvas path built on it, byte for byte against a
 * slow reference written here. refCoeffs builds spans and fixed-point weights, refSample applies
 * one row of them to a byte reader, and refResize runs a horizontal and then a vertical pass. The
 * random cases feed seeded images to both sides and compare them through expectSameImage. The
 * filter cache and the kernel in use are shared by the tests of one process: KernelScope switches
 * the kernel and puts it back, and the cache cases compare against a size read beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "raster/glyph_canvas.h"
#include "raster/glyph_image.h"
#include "raster/lanczos.h"
#include "raster/lanczos_internal.h"
#include "raster/render_geometry.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {
namespace {

// ---------------------------------------------------------------------------
// Slow, obvious reference of the resampler's arithmetic.

struct RefCoeffs {
    // Length of one row of weights, the same for every output sample. Rows that read fewer samples
    // are padded with zeros.
    int32_t taps = 0;
    // Two entries per output sample: the first source index, then the number of source samples
    // read.
    std::vector<int32_t> spans;
    // Row i starts at i * taps. Values are fixed point with 22 fractional bits, so 4194304 stands
    // for 1.0.
    std::vector<int32_t> weights;
};

// Sinc windowed by a three times wider sinc. Zero is handled first because the formula would
// divide 0 by 0 there. The range is half open: -3 is evaluated, 3 gives 0.
double refKernel(double x) {
    const double pi = 3.14159265358979323846;
    if (x == 0.0) return 1.0;
    if (x < -3.0 || x >= 3.0) return 0.0;
    const double a = pi * x;
    const double b = pi * (x / 3.0);
    return (std::sin(a) / a) * (std::sin(b) / b);
}

// Worked example, 12 -> 4: ratio 3, support 9, taps 19. Sample 0 has centre 1.5, so last is 11 and
// first is -7 raised to 0, giving the span {0, 11}. Sample 3 has centre 10.5, so first is 2 and
// last is 20 lowered to 12, giving {2, 10}.
RefCoeffs refCoeffs(int32_t inSize, int32_t outSize) {
    RefCoeffs c;
    const double ratio = static_cast<double>(inSize) / static_cast<double>(outSize);
    // Shrinking widens the kernel by the ratio so that samples between output centres still count.
    // Enlarging keeps it at its natural width of three samples each way; a scale below 1 would
    // leave gaps between source samples.
    const double filterScale = std::max(1.0, ratio);
    const double support = 3.0 * filterScale;
    const int32_t reach = static_cast<int32_t>(std::ceil(support));
    // A span covers at most twice the support, so 2 * reach + 1 entries have room for any count.
    c.taps = 2 * reach + 1;
    c.spans.assign(2 * outSize, 0);
    c.weights.assign(static_cast<size_t>(outSize) * c.taps, 0);
    const double inv = 1.0 / filterScale;
    for (int32_t i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * ratio;
        // The cast truncates, so adding 0.5 rounds a positive bound to nearest. Both bounds are
        // then clamped to the source, which makes rows near the edges shorter instead of repeating
        // edge pixels.
        int32_t last = static_cast<int32_t>(centre + support + 0.5);
        if (last > inSize) last = inSize;
        int32_t first = static_cast<int32_t>(centre - support + 0.5);
        if (first < 0) first = 0;
        const int32_t count = last - first;
        std::vector<double> w;
        if (count > 0) {
            double sum = 0.0;
            for (int32_t j = first; j < last; ++j) {
                // Distance from the middle of source sample j to the output centre, scaled back to
                // kernel units.
                const double x = ((j - centre) + 0.5) * inv;
                w.push_back(refKernel(x));
                sum += w.back();
            }
            // Dividing by the sum makes the row add up to 1, so flat areas keep their level even
            // where the span was cut at an edge. The test keeps a zero sum from being divided by.
            if (sum != 0.0)
                for (double& v : w) v /= sum;
        }
        for (size_t k = 0; k < w.size(); ++k) {
            // Rounds half away from zero: the cast drops the fraction, so the 0.5 must carry the
            // sign of the weight. For example -2.7 becomes -3.2 and then -3, where adding 0.5
            // would give -2.
            const double v = w[k] * 4194304.0;
            c.weights[i * c.taps + k] = w[k] >= 0 ? static_cast<int32_t>(v + 0.5) : static_cast<int32_t>(v - 0.5);
        }
        c.spans[2 * i] = first;
        c.spans[2 * i + 1] = count;
    }
    return c;
}

// One output sample from `read(k)` = source sample first + k. The sum is
// checked to stay within 32 bits, where the resampler computes it.
template <typename Read>
uint8_t refSample(const RefCoeffs& c, int32_t i, Read read) {
    const int32_t first = c.spans[2 * i];
    const int32_t count = c.spans[2 * i + 1];
    // An empty source leaves a count of 0, and the sample is then 0 without calling read.
    if (count < 1) return 0;
    // Half of 4194304, so that the final shift by 22 rounds to nearest instead of down.
    int64_t acc = 2097152;
    for (int32_t k = 0; k < count; ++k) acc += static_cast<int64_t>(read(first + k)) * c.weights[i * c.taps + k];
    EXPECT_LE(acc, std::numeric_limits<int32_t>::max());
    EXPECT_GE(acc, std::numeric_limits<int32_t>::min());
    // 1073741824 is 256 * 4194304, so any sum above this limit would shift to 256 or more and wrap
    // in a byte. A uniform 255 gives 1069547520 + 2097152 = 1071644672, which is below it and
    // shifts to exactly 255.
    if (acc > 1073741823) return 255;
    // Negative lobes can pull the sum below 0. It must be clamped before the shift, or the cast to
    // a byte would wrap it to a bright value.
    if (acc < 1) return 0;
    return static_cast<uint8_t>(acc >> 22);
}

// Reference for a whole resize. The horizontal pass comes first, and its results are rounded and
// clamped to bytes before the vertical pass reads them, so swapping the passes could change the
// output. A direction whose size stays the same is not filtered at all.
GlyphImage refResize(const GlyphImage& src, int32_t newW, int32_t newH) {
    if (newW == src.width && newH == src.height) return src;
    std::vector<uint8_t> work(src.pixels.begin(), src.pixels.end());
    int32_t W = src.width, H = src.height;
    if (newW != W) {
        const RefCoeffs c = refCoeffs(W, newW);
        std::vector<uint8_t> out(static_cast<size_t>(newW) * H, 0);
        for (int32_t y = 0; y < H; ++y) {
            bool allZero = true;
            for (int32_t x = 0; x < W; ++x) allZero = allZero && work[y * W + x] == 0;
            // Skipping an empty row cannot change the result: out starts as zeros, and a sum
            // holding only the rounding term shifts to 0.
            if (allZero) continue;
            for (int32_t j = 0; j < newW; ++j)
                out[y * newW + j] = refSample(c, j, [&](int32_t s) { return work[y * W + s]; });
        }
        work = out;
        // The vertical pass steps through work by W, so the width has to follow the new row length
        // before that pass starts.
        W = newW;
    }
    if (newH != H) {
        const RefCoeffs c = refCoeffs(H, newH);
        std::vector<uint8_t> out(static_cast<size_t>(W) * newH, 0);
        for (int32_t i = 0; i < newH; ++i)
            for (int32_t x = 0; x < W; ++x)
                out[i * W + x] = refSample(c, i, [&](int32_t s) { return work[s * W + x]; });
        work = out;
        H = newH;
    }
    GlyphImage r;
    r.width = W;
    r.height = H;
    r.pixels.assign(work.begin(), work.end());
    return r;
}

// ---------------------------------------------------------------------------

GlyphImage blank(int32_t w, int32_t h, uint8_t v = 0) {
    GlyphImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<size_t>(w) * h, v);
    return img;
}

// A glyph-like canvas: empty except a few filled blobs with soft values.
GlyphImage glyphLike(std::mt19937& rng, int32_t w, int32_t h) {
    GlyphImage img = blank(w, h);
    // Drawn for two purposes: 0 to 3 gives one to four blobs, and a nonzero draw makes a blob
    // solid, which happens three times in four.
    std::uniform_int_distribution<int> coin(0, 3);
    const int blobs = 1 + coin(rng);
    for (int b = 0; b < blobs; ++b) {
        std::uniform_int_distribution<int> xs(0, w - 1), ys(0, h - 1), v(1, 255);
        int x0 = xs(rng), x1 = xs(rng), y0 = ys(rng), y1 = ys(rng);
        // The corners are drawn in any order and must be sorted for the loops below to run. Equal
        // corners still give a blob one pixel wide or high, because the loops include both ends.
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        const bool solid = coin(rng) != 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) img.pixels[y * w + x] = solid ? 255 : static_cast<uint8_t>(v(rng));
    }
    return img;
}

// zeroChance is a percentage: z runs from 0 to 99, so 90 clears about nine pixels in ten and 0
// forces none. A pixel that is not cleared may still draw 0 by itself.
GlyphImage noise(std::mt19937& rng, int32_t w, int32_t h, int zeroChance) {
    GlyphImage img = blank(w, h);
    std::uniform_int_distribution<int> v(0, 255), z(0, 99);
    for (auto& p : img.pixels) p = z(rng) < zeroChance ? 0 : static_cast<uint8_t>(v(rng));
    return img;
}

// Every row kernel this CPU runs. Each case below runs once per kernel on the
// same inputs; the kernel in use is restored afterwards.
std::vector<LanczosKernel> kernels() {
    std::vector<LanczosKernel> out;
    for (LanczosKernel k : {LanczosKernel::Scalar, LanczosKernel::Sse2, LanczosKernel::Avx2})
        if (lanczosKernelSupported(k)) out.push_back(k);
    return out;
}

const char* kernelName(LanczosKernel k) {
    switch (k) {
        case LanczosKernel::Scalar: return "scalar kernel";
        case LanczosKernel::Sse2: return "SSE2 kernel";
        case LanczosKernel::Avx2: return "AVX2 kernel";
    }
    return "?";
}

// Holds one kernel for the length of a scope. The old kernel is read in the initialiser list,
// before the switch, and restored in the destructor, so it also comes back when an ASSERT leaves
// the test early. Copying is deleted because a second destructor would restore again at the wrong
// time.
class KernelScope {
public:
    explicit KernelScope(LanczosKernel k) : saved_(lanczosKernel()) {
        setLanczosKernel(k);
        // Without this check a switch that did not take effect would test another kernel under
        // this one's name.
        EXPECT_EQ(lanczosKernel(), k) << kernelName(k);
    }
    ~KernelScope() { setLanczosKernel(saved_); }
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;

private:
    LanczosKernel saved_;
};

// A failing ASSERT returns from this helper only, so the calling test carries on with its next
// case. The buffer length is checked against the wanted dimensions before the bytes are compared.
void expectSameImage(const GlyphImage& got, const GlyphImage& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.pixels.size(), static_cast<size_t>(want.width) * want.height);
    ASSERT_EQ(got.pixels, want.pixels);
}

TEST(LanczosCoeffs, WorkedSpans) {
    struct Case {
        std::string name;
        int32_t in, out, taps;
        // Pairs of first source sample and count, one pair per output sample.
        std::vector<int32_t> spans;
    };
    const std::vector<Case> cases = {
        // ratio 4, filterScale 4, support 12: sample 0 has centre 2, first
        // -9.5 truncated to -9 and raised to 0, last 14.5 truncated and lowered to 8.
        {"downscale 8 -> 2", 8, 2, 25, {0, 8, 0, 8}},
        // filterScale 1, support 3: every sample reads both source samples.
        {"upscale 2 -> 8", 2, 8, 7, {0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2}},
        // centres 2, 6, 10, 14: last 14, 16, 16, 16; first 0, 0, 0 (-1.5 truncated to -1), 2.
        {"downscale 16 -> 4", 16, 4, 25, {0, 14, 0, 16, 0, 16, 2, 14}},
        // ratio 0.75: centres 0.375 + 0.75 i.
        {"upscale 3 -> 4", 3, 4, 7, {0, 3, 0, 3, 0, 3, 0, 3}},
        // ratio 1.5, support 4.5, R 5.
        {"downscale 6 -> 4", 6, 4, 11, {0, 5, 0, 6, 0, 6, 1, 5}},
        // nothing to read: every count is 0.
        {"empty source 0 -> 3", 0, 3, 7, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LanczosFilterView f = lanczosFilter(c.in, c.out);
        EXPECT_EQ(f.taps, c.taps);
        EXPECT_EQ(f.spans, c.spans);
        EXPECT_EQ(f.weights.size(), static_cast<size_t>(c.out) * c.taps);
        // The spans are now known to match the hand-worked ones, so comparing them here also
        // checks the reference that later tests depend on.
        const RefCoeffs r = refCoeffs(c.in, c.out);
        EXPECT_EQ(f.spans, r.spans);
        EXPECT_EQ(f.weights, r.weights);
    }
}

TEST(LanczosCoeffs, RowsAreNormalisedAndZeroPastTheirCount) {
    // Covers strong reduction and enlargement. 170 -> 21 and 83 -> 10 are the height and width
    // pairs of the worked 15 px canvas further down.
    for (auto [in, out] : std::vector<std::pair<int32_t, int32_t>>{{8, 2}, {2, 8}, {170, 21}, {83, 10}, {21, 170}}) {
        SCOPED_TRACE(testing::Message() << in << " -> " << out);
        const LanczosFilterView f = lanczosFilter(in, out);
        for (int32_t i = 0; i < out; ++i) {
            const int32_t count = f.spans[2 * i + 1];
            int64_t sum = 0;
            for (int32_t k = 0; k < f.taps; ++k) {
                const int32_t w = f.weights[static_cast<size_t>(i) * f.taps + k];
                if (k >= count) {
                    EXPECT_EQ(w, 0) << "sample " << i << " tap " << k;
                }
                sum += w;
            }
            // Each weight is rounded on its own: the sum is 1.0 within half a unit per tap.
            EXPECT_LE(std::llabs(sum - 4194304), count) << "sample " << i;
        }
    }
}

TEST(LanczosCoeffs, UpscaleHasNegativeLobes) {
    const LanczosFilterView f = lanczosFilter(10, 20);
    // Output 10: centre 5.25, first 2, last 8: distances -2.75 .. 2.25 in filter units.
    EXPECT_EQ(f.spans[20], 2);
    EXPECT_EQ(f.spans[21], 6);
    // Support 3 gives 7 taps, so the row of output 10 starts at weight 70, while its span is the
    // pair at 20 and 21.
    const int32_t* row = f.weights.data() + 10 * f.taps;
    EXPECT_GT(row[0], 0);  // x = -2.75, third lobe
    EXPECT_LT(row[1], 0);  // x = -1.75, second lobe
    EXPECT_GT(row[3], 0);  // x = 0.25, main lobe
    EXPECT_LT(row[4], 0);  // x = 1.25, second lobe
}

// Compares addresses, not contents: two separate views agree here only if both refer to the same
// stored record. The addresses must also stay put while later pairs are added.
TEST(LanczosCache, SamePairGivesTheSameRecordOnEveryThread) {
    const LanczosFilterView a = lanczosFilter(37, 5);
    // Read after the first lookup, so it makes no difference whether 37 -> 5 was already cached.
    const size_t size = lanczosCacheSize();
    const LanczosFilterView b = lanczosFilter(37, 5);
    EXPECT_EQ(&a.spans, &b.spans);
    EXPECT_EQ(&a.weights, &b.weights);
    EXPECT_EQ(lanczosCacheSize(), size);
    lanczosFilter(5, 37);
    // The pair is ordered, so 5 -> 37 is an entry of its own. The exact counts here need 5 -> 37
    // and 41 -> 7 to be new to the cache when the test starts.
    EXPECT_EQ(lanczosCacheSize(), size + 1);

    // Other threads find the same records, and one they compute is there for all.
    std::vector<const std::vector<int32_t>*> seen(6, nullptr);
    std::vector<std::thread> threads;
    // Even threads ask for a pair that is already cached, while the three odd ones race to compute
    // 41 -> 7. Each thread writes only its own slot of seen, which was sized before they started.
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&seen, t] {
            seen[t] = &lanczosFilter(t % 2 == 0 ? 37 : 41, t % 2 == 0 ? 5 : 7).spans;
        });
    }
    for (std::thread& t : threads) t.join();
    const LanczosFilterView other = lanczosFilter(41, 7);
    for (size_t t = 0; t < seen.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(seen[t], t % 2 == 0 ? &a.spans : &other.spans);
    }
    // One entry for 5 -> 37 and one for 41 -> 7: the racing threads must not leave duplicates.
    EXPECT_EQ(lanczosCacheSize(), size + 2);
}

// Threads resampling glyphs of many sizes at once get the same bytes as one
// thread alone, through one shared cache (run under ThreadSanitizer by .ci/run).
TEST(LanczosCache, ConcurrentResizesGiveTheBytesOfOneThread) {
    std::mt19937 rng(11);
    struct Job {
        GlyphImage src;
        int32_t w, h;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 48; ++i) {
        // Sources are 20 to 79 pixels a side and targets 3 to 42, so jobs both shrink and enlarge.
        const int32_t sw = 20 + static_cast<int32_t>(rng() % 60), sh = 20 + static_cast<int32_t>(rng() % 60);
        jobs.push_back({glyphLike(rng, sw, sh), 3 + static_cast<int32_t>(rng() % 40),
                        3 + static_cast<int32_t>(rng() % 40)});
    }
    // Sized up front so that the threads write to separate elements and need no lock; growing the
    // vector while they run would move the images.
    std::vector<GlyphImage> concurrent(jobs.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes every fourth job from t on: thread 1 does jobs 1, 5, 9 up to 45. The
            // four sets are disjoint and cover all 48.
            for (size_t i = t; i < jobs.size(); i += 4) concurrent[i] = resizeLanczos(jobs[i].src, jobs[i].w, jobs[i].h);
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameImage(concurrent[i], refResize(jobs[i].src, jobs[i].w, jobs[i].h));
    }
}

// An unchanged cache size shows that no filter was even looked up for new sizes, beyond the bytes
// being equal.
TEST(ResizeLanczos, SameSizeIsAnExactCopyAndLeavesTheCacheAlone) {
    std::mt19937 rng(5);
    const GlyphImage src = noise(rng, 13, 9, 30);
    const size_t before = lanczosCacheSize();
    const GlyphImage out = resizeLanczos(src, 13, 9);
    EXPECT_EQ(lanczosCacheSize(), before);
    expectSameImage(out, src);
}

TEST(ResizeLanczos, OnlyTheChangedDirectionIsFiltered) {
    std::mt19937 rng(6);
    const GlyphImage src = glyphLike(rng, 19, 40);
    {
        const size_t before = lanczosCacheSize();
        const GlyphImage out = resizeLanczos(src, 19, 7);
        // Exactly one new entry, for 40 -> 7. A second one would mean that the unchanged width was
        // filtered as well. The count needs 40 -> 7 to be absent from the cache beforehand.
        EXPECT_EQ(lanczosCacheSize(), before + 1);
        EXPECT_EQ(out.width, 19);
        expectSameImage(out, refResize(src, 19, 7));
    }
    {
        const GlyphImage out = resizeLanczos(src, 4, 40);
        EXPECT_EQ(out.height, 40);
        expectSameImage(out, refResize(src, 4, 40));
    }
}

// Rounded weights may not add up to exactly 4194304, but a sample of 255 stays 255 while the
// shortfall is at most 2097152 / 255, about 8224 units. The longest row here reads 255 samples at
// half a unit each, so it is off by about 128 at most.
TEST(ResizeLanczos, UniformFullCoverageStaysFull) {
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {2, 3}, {8, 8}, {83, 170}, {120, 255}, {7, 30}};
    const std::vector<std::pair<int32_t, int32_t>> targets = {{1, 1}, {10, 21}, {2, 2}, {16, 5}, {40, 90}};
    for (auto [w, h] : sizes)
        for (auto [nw, nh] : targets) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " -> " << nw << "x" << nh);
            const GlyphImage out = resizeLanczos(blank(w, h, 255), nw, nh);
            ASSERT_EQ(out.width, nw);
            ASSERT_EQ(out.height, nh);
            EXPECT_EQ(out.pixels, std::vector<uint8_t>(static_cast<size_t>(nw) * nh, 255));
        }
}

TEST(ResizeLanczos, ZeroStaysZeroAndNegativeLobesClampAtZero) {
    EXPECT_EQ(resizeLanczos(blank(30, 17), 4, 3).pixels, std::vector<uint8_t>(12, 0));
    // A hard edge upscaled: the negative lobes pull the dark side below 0,
    // which must come out as 0, and the bright side above 255, clamped to 255.
    GlyphImage edge = blank(6, 1);
    for (int x = 3; x < 6; ++x) edge.pixels[x] = 255;
    const RefCoeffs c = refCoeffs(6, 24);
    // Repeats the reference sum without its clamps. Starting at 0 means the assertion below holds
    // only if some sum really is negative.
    int64_t lowest = 0;
    for (int32_t i = 0; i < 24; ++i) {
        int64_t acc = 2097152;
        for (int32_t k = 0; k < c.spans[2 * i + 1]; ++k) acc += edge.pixels[c.spans[2 * i] + k] * int64_t{c.weights[i * c.taps + k]};
        lowest = std::min(lowest, acc);
    }
    ASSERT_LT(lowest, 0) << "the fixture must exercise the lower clamp";
    const GlyphImage out = resizeLanczos(edge, 24, 1);
    expectSameImage(out, refResize(edge, 24, 1));
    // The first output has centre 0.125 and reads samples 0 to 2, all dark; the last has centre
    // 5.875 and reads 3 to 5, all 255. Neither reaches across the edge, so both ends are exact.
    EXPECT_EQ(out.pixels.front(), 0);
    EXPECT_EQ(out.pixels.back(), 255);
}

TEST(ResizeLanczos, EmptySourceGivesZeros) {
    GlyphImage none;
    const GlyphImage out = resizeLanczos(none, 3, 2);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(6, 0));
}

TEST(ResizeLanczos, MatchesReferenceOnRandomImages) {
    for (LanczosKernel kernel : kernels()) {
        KernelScope scope(kernel);
        SCOPED_TRACE(kernelName(kernel));
        // Seeded inside the loop so that each kernel gets the same sequence of sizes and images.
        std::mt19937 rng(1234);
        std::uniform_int_distribution<int> dim(1, 160), kind(0, 2);
        for (int n = 0; n < 300; ++n) {
            const int32_t w = dim(rng), h = dim(rng);
            // Targets run from 1 to twice the source, so each direction may shrink, grow or stay
            // the same independently.
            std::uniform_int_distribution<int> nwd(1, std::max(1, w * 2)), nhd(1, std::max(1, h * 2));
            const int32_t nw = nwd(rng), nh = nhd(rng);
            GlyphImage src;
            // Blobs leave large empty areas, 90 percent zeros give scattered ink, and dense noise
            // leaves hardly anything to skip.
            switch (kind(rng)) {
                case 0: src = glyphLike(rng, w, h); break;
                case 1: src = noise(rng, w, h, 90); break;
                default: src = noise(rng, w, h, 0); break;
            }
            SCOPED_TRACE(testing::Message() << "case " << n << ": " << w << "x" << h << " -> " << nw << "x" << nh);
            expectSameImage(resizeLanczos(src, nw, nh), refResize(src, nw, nh));
        }
    }
}

TEST(ResizeLanczos, KernelsMatchReferenceOnEveryTailWidth) {
    // Output widths 1..40 cross the groups of 8 output samples of the
    // horizontal pass; widths 1..40 kept and filtered vertically cross the
    // column blocks of 8 and 16 of the vertical pass. Sparse rows give odd
    // numbers of inked rows per output row, paired with themselves.
    for (LanczosKernel kernel : kernels()) {
        KernelScope scope(kernel);
        SCOPED_TRACE(kernelName(kernel));
        std::mt19937 rng(4321);
        for (int32_t ow = 1; ow <= 40; ++ow) {
            // The remainder keeps many ratios from being whole numbers: an output width of 5 gives
            // 22 -> 5.
            const int32_t w = ow * 4 + ow % 3;
            SCOPED_TRACE(testing::Message() << w << " -> " << ow);
            const GlyphImage src = noise(rng, w, 9, 60);
            expectSameImage(resizeLanczos(src, ow, 3), refResize(src, ow, 3));
        }
        for (int32_t w = 1; w <= 40; ++w) {
            SCOPED_TRACE(testing::Message() << "vertical only, width " << w);
            GlyphImage src = noise(rng, w, 37, 30);
            for (int32_t y = 0; y < 37; y += 3)  // every third row empty
                std::fill_n(src.pixels.begin() + y * w, w, 0);
            // The width is unchanged, so only the vertical pass runs, once shrinking and once
            // enlarging the same 37 rows.
            expectSameImage(resizeLanczos(src, w, 5), refResize(src, w, 5));
            expectSameImage(resizeLanczos(src, w, 80), refResize(src, w, 80));
        }
    }
}

// Canvas sizes of the built-in fonts: every source's (size, supersample) at
// the interface scales the game offers, with ascenders between 0.75 and 1.1 em
// (the render face's ascender decides the canvas height) and bitmap widths
// from a sliver up to 1.25 em.
TEST(ResizeLanczos, MatchesReferenceOnBuiltInCanvasSizes) {
    struct Source {
        double size;
        int32_t supersample;
    };
    const std::vector<Source> sources = {
        {15.0, 8}, {17.0, 4}, {24.0, 4}, {12.0, 4}, {15.5, 4}, {16.0, 4}, {18.0, 4}, {20.0, 4},
        {10.0, 4}, {11.5, 4}, {13.5, 4}, {22.0, 4}, {11.0, 4}, {14.0, 4}};
    // Sets drop the sizes that several fonts share, and their sorted order keeps the seeded
    // sequence repeatable.
    std::set<std::pair<int32_t, int32_t>> heights;  // (canvas height, output height)
    std::set<std::pair<int32_t, int32_t>> widths;   // (bitmap width, output width)
    for (const auto& s : sources)
        for (double scale : {1.0, 1.5, 2.0, 3.0}) {
            const int32_t k = s.supersample;
            // For size 15 at supersample 8 and scale 1, em is 120 and pad 60. An ascender of 0.75
            // then gives 90 + 60 = 150 canvas rows, and 150 / 8 = 18.75 rounds to 19 output rows.
            const double em = k * s.size * scale;
            const int32_t pad = static_cast<int32_t>(pyRound(em * 0.5));
            for (double asc : {0.75, 0.8, 0.93, 1.0, 1.1}) {
                const int32_t canvas = static_cast<int32_t>(std::floor(em * asc)) + pad;
                heights.insert({canvas, std::max<int32_t>(1, static_cast<int32_t>(pyRound(double(canvas) / k)))});
            }
            const int32_t maxW = static_cast<int32_t>(std::ceil(em * 1.25));
            // About a dozen widths per em: with em 120 the limit is 150 and the step 12, giving 1,
            // 13 and so on to 145. The step is kept at 1 or more so the loop ends.
            for (int32_t w = 1; w <= maxW; w += std::max(1, maxW / 12))
                widths.insert({w, std::max<int32_t>(1, static_cast<int32_t>(pyRound(double(w) / k)))});
        }
    ASSERT_GT(heights.size(), 50u);
    ASSERT_GT(widths.size(), 100u);
    for (LanczosKernel kernel : kernels()) {
        KernelScope scope(kernel);
        SCOPED_TRACE(kernelName(kernel));
        std::mt19937 rng(99);
        // Pair every height with a few widths, cycling through all widths.
        auto wi = widths.begin();
        for (auto [ch, oh] : heights)
            for (int n = 0; n < 3; ++n) {
                // Wraps before the iterator is read, since dereferencing the end would be
                // undefined.
                if (wi == widths.end()) wi = widths.begin();
                const auto [bw, ow] = *wi++;
                SCOPED_TRACE(testing::Message() << bw << "x" << ch << " -> " << ow << "x" << oh);
                const GlyphImage canvas = glyphLike(rng, bw, ch);
                expectSameImage(resizeLanczos(canvas, ow, oh), refResize(canvas, ow, oh));
            }
        // And every width pair once, on a short canvas.
        for (auto [bw, ow] : widths) {
            SCOPED_TRACE(testing::Message() << bw << " -> " << ow);
            const GlyphImage canvas = noise(rng, bw, 5, 50);
            expectSameImage(resizeLanczos(canvas, ow, 2), refResize(canvas, ow, 2));
        }
    }
}

TEST(ResizeLanczos, MatchesReferenceOnVeryWideFilters) {
    // Ratios in the hundreds give rows of thousands of taps.
    for (LanczosKernel kernel : kernels()) {
        KernelScope scope(kernel);
        SCOPED_TRACE(kernelName(kernel));
        std::mt19937 rng(77);
        // For 5000 -> 2 the ratio is 2500 and the support 7500, so taps is 15001, although a row
        // can read no more than the 5000 source samples.
        for (auto [w, nw] : std::vector<std::pair<int32_t, int32_t>>{{2100, 3}, {5000, 2}, {700, 1}, {4097, 5}}) {
            SCOPED_TRACE(testing::Message() << w << " -> " << nw);
            const GlyphImage src = noise(rng, w, 3, 20);
            expectSameImage(resizeLanczos(src, nw, 3), refResize(src, nw, 3));
            GlyphImage tall;
            tall.width = 3;
            tall.height = w;
            // The same bytes are read as rows of 3 instead of 3 rows. This is no transpose, but
            // the count of 3 * w fits both shapes, and the long filter now runs down the columns.
            tall.pixels = src.pixels;
            expectSameImage(resizeLanczos(tall, 3, nw), refResize(tall, 3, nw));
        }
    }
}

TEST(ResizeLanczos, WorkedCanvas15pxAt8x) {
    // 15 px at 8x, ascender 110 px: the canvas is 170 rows, 21 after resampling;
    // an 83-pixel-wide bitmap becomes 10 columns.
    std::mt19937 rng(15);
    // The 170 rows are the 110 of the ascender plus half an em of 120 as pad. 170 / 8 = 21.25 and
    // 83 / 8 = 10.375 both round down.
    const GlyphImage canvas = glyphLike(rng, 83, 170);
    const GlyphImage out = resizeLanczos(canvas, 10, 21);
    EXPECT_EQ(out.width, 10);
    EXPECT_EQ(out.height, 21);
    expectSameImage(out, refResize(canvas, 10, 21));
}

TEST(ResizeLanczos, ConcurrentThreadsAgree) {
    std::mt19937 rng(21);
    std::vector<GlyphImage> canvases;
    for (int i = 0; i < 16; ++i) canvases.push_back(glyphLike(rng, 40 + i * 5, 170));
    std::vector<GlyphImage> expected;
    for (const auto& c : canvases) expected.push_back(refResize(c, std::max(1, c.width / 8), 21));
    // One list per thread, created before the threads start, so each appends only to its own.
    std::vector<std::vector<GlyphImage>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // All threads work through the same canvases in the same order and so contend for the
            // same filters. Result i therefore belongs to canvas i modulo 16.
            for (int rep = 0; rep < 4; ++rep)
                for (const auto& c : canvases) results[t].push_back(resizeLanczos(c, std::max(1, c.width / 8), 21));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        ASSERT_EQ(results[t].size(), canvases.size() * 4);
        for (size_t i = 0; i < results[t].size(); ++i) expectSameImage(results[t][i], expected[i % canvases.size()]);
    }
}

// ---------------------------------------------------------------------------
// The fused glyph canvas path against the steps it replaces, done one by one.

struct CanvasResult {
    // When this is false, image and top keep their defaults and carry no result.
    bool ink = false;
    GlyphImage image;
    int32_t top = 0;
};

// The order of steps is part of the expected result. Squaring has to come before the resize,
// because the filter mixes neighbouring values and squaring afterwards would give other bytes. The
// crop comes last, and top is the first inked row after resampling, not a row of the large canvas.
CanvasResult refGlyphCanvas(const GlyphImage& bitmap, const CanvasPlacement& p) {
    GlyphImage img = p.dilation >= 1 ? dilateMax(bitmap, p.dilation) : bitmap;
    for (uint8_t& a : img.pixels) a = squareCoverage(a);
    GlyphImage canvas = blank(img.width, p.canvasHeight);
    pasteClipped(canvas, img, 0, p.top);
    const GlyphImage out = refResize(canvas, p.outWidth, p.outHeight);
    CanvasResult r;
    int32_t x0, y0, x1, y1;
    r.ink = alphaBbox(out, x0, y0, x1, y1);
    if (r.ink) {
        r.image = crop(out, x0, y0, x1, y1);
        r.top = y0;
    }
    return r;
}

// The bitmap as FreeType leaves it: rows `stride` apart with junk between them.
CanvasResult glyphCanvas(const GlyphImage& bitmap, size_t stride, const CanvasPlacement& p) {
    // The filler is nonzero so that reading beyond a row's width, or stepping by width instead of
    // stride, brings in false ink that the comparison can catch.
    std::vector<uint8_t> rows(stride * static_cast<size_t>(bitmap.height), 0xEE);
    for (int32_t y = 0; y < bitmap.height; ++y)
        std::copy_n(bitmap.pixels.begin() + y * bitmap.width, bitmap.width, rows.begin() + static_cast<ptrdiff_t>(y * stride));
    CanvasResult r;
    r.ink = resampleGlyphCanvas({rows.data(), stride, bitmap.width, bitmap.height}, p, r.image, r.top);
    return r;
}

TEST(GlyphCanvas, MatchesTheStepsOneByOne) {
    // Supersampling 8 and 4 (both passes), a bitmap resampled only vertically,
    // and 1 (no resampling); bitmaps clipped above and below the canvas or
    // falling off it; dilation radii 0 to 6, and 16 to 52.
    for (LanczosKernel kernel : kernels()) {
        KernelScope scope(kernel);
        SCOPED_TRACE(kernelName(kernel));
        std::mt19937 rng(2024);
        std::uniform_int_distribution<int> kind(0, 2), radius(0, 6), extra(0, 9);
        int inked = 0, blankCount = 0;
        for (int n = 0; n < 240; ++n) {
            // Cycles through the four setups by case number. Index 2 is the second 4, whose output
            // width is set to the source width below.
            const int32_t k = std::array<int32_t, 4>{8, 4, 4, 1}[static_cast<size_t>(n % 4)];
            const bool verticalOnly = n % 4 == 2;
            // Every fifth bitmap narrower than the dilation window.
            std::uniform_int_distribution<int32_t> wd(1, n % 5 == 0 ? 5 : 30 * k), hd(1, 36 * k);
            const int32_t w = wd(rng), h = hd(rng);
            CanvasPlacement p;
            // Every sixth at a radius of 16 and up, where the window maxima come from blocks.
            p.dilation = n % 6 == 5 ? 16 + n % 37 : radius(rng);
            // The canvas has between about half and twice the rows of the bitmap, so clipping
            // happens in some cases and spare rows remain in others.
            p.canvasHeight = std::max<int32_t>(1, h + std::uniform_int_distribution<int32_t>(-h / 2, h)(rng));
            // The largest value lies below the last canvas row, so some bitmaps miss the canvas
            // entirely and give the blank results counted at the end.
            p.top = std::uniform_int_distribution<int32_t>(-h / 2 - 2, p.canvasHeight + 1)(rng);
            p.outWidth = verticalOnly ? w : outputWidth(w, k);
            p.outHeight = std::max<int32_t>(1, static_cast<int32_t>(pyRound(static_cast<double>(p.canvasHeight) / k)));
            GlyphImage bitmap;
            switch (kind(rng)) {
                case 0: bitmap = glyphLike(rng, w, h); break;
                case 1: bitmap = noise(rng, w, h, 85); break;
                default: bitmap = noise(rng, w, h, 10); break;
            }
            const size_t stride = static_cast<size_t>(w) + static_cast<size_t>(extra(rng));
            SCOPED_TRACE(testing::Message() << "case " << n << ": " << w << "x" << h << " stride " << stride << " at "
                                            << p.top << " on " << p.canvasHeight << " rows, r=" << p.dilation << " -> "
                                            << p.outWidth << "x" << p.outHeight);
            const CanvasResult want = refGlyphCanvas(bitmap, p);
            const CanvasResult got = glyphCanvas(bitmap, stride, p);
            ASSERT_EQ(got.ink, want.ink);
            if (!want.ink) {
                // Without ink there is no image or top to compare, only the agreement that nothing
                // was left.
                ++blankCount;
                continue;
            }
            ++inked;
            EXPECT_EQ(got.top, want.top);
            expectSameImage(got.image, want.image);
        }
        // Both outcomes occur.
        EXPECT_GT(inked, 150);
        EXPECT_GT(blankCount, 5);
    }
}

TEST(GlyphCanvas, NothingOnTheCanvasIsNoInk) {
    const GlyphImage bitmap = blank(10, 10, 255);
    CanvasPlacement p;
    p.canvasHeight = 20;
    p.outWidth = 3;
    p.outHeight = 5;
    // The bitmap has 10 rows and the canvas 20. At -10 its last row sits just above the canvas,
    // and at 20 its first row sits just below; the other two lie further out.
    for (int32_t top : {-10, -30, 20, 25}) {
        p.top = top;
        SCOPED_TRACE(top);
        EXPECT_FALSE(glyphCanvas(bitmap, 10, p).ink);
    }
    p.top = 0;
    p.canvasHeight = 0;
    EXPECT_FALSE(glyphCanvas(bitmap, 10, p).ink);
    // Coverage that the gamma squares to 0 leaves no ink either.
    EXPECT_FALSE(glyphCanvas(blank(10, 10, 11), 10, CanvasPlacement{0, 0, 10, 10, 10}).ink);
    // 11 and 12 lie on either side of the limit: 121 / 255 is about 0.47 and 144 / 255 about 0.56.
    // Sizes of 10 throughout keep the filter from altering the values.
    EXPECT_TRUE(glyphCanvas(blank(10, 10, 12), 10, CanvasPlacement{0, 0, 10, 10, 10}).ink);
}

}  // namespace
}  // namespace glyphmint
