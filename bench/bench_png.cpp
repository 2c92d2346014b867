// PNG encoding of one atlas page filled with glyph-like coverage.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "output/png_page.h"

namespace {

using glyphmint::AtlasPage;

// Coverage of the span [a, b) over the pixel [p, p + 1), 0..1.
double overlap(double a, double b, int p) {
    // The clamp to 0 handles pixels the span misses: for [1.25, 2.75), pixel 1 gets 2 - 1.25 =
    // 0.75, while pixel 3 would get 2.75 - 3 = -0.25.
    return std::max(0.0, std::min(b, p + 1.0) - std::max(a, static_cast<double>(p)));
}

// A page packed in rows of glyph boxes (1 px padding), each box holding a few
// anti-aliased horizontal, vertical and diagonal strokes, like rendered CJK text;
// with `shapes`, the boxes' strokes are those of that many glyphs in turn, as a
// Latin page repeats a letter in its accented forms.
AtlasPage glyphLikePage(int32_t width, int32_t height, int shapes = 0) {
    AtlasPage page;
    page.width = width;
    page.height = height;
    page.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    std::mt19937 rng(2024);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto put = [&](int x, int y, double cover) {
        uint8_t& px = page.pixels[static_cast<size_t>(y) * width + x];
        px = static_cast<uint8_t>(std::max<int>(px, static_cast<int>(std::min(1.0, cover) * 255.0 + 0.5)));
    };
    int y = 1, box = 0;
    while (y + 24 < height) {
        const int rowHeight = 18 + static_cast<int>(rng() % 5);
        int x = 1;
        for (;;) {
            if (shapes > 0) rng.seed(static_cast<uint32_t>(box++ % shapes));
            const int w = 10 + static_cast<int>(rng() % 9);
            const int h = rowHeight - static_cast<int>(rng() % 4);
            if (x + w + 1 > width) break;
            const int strokes = 3 + static_cast<int>(rng() % 5);
            for (int s = 0; s < strokes; ++s) {
                const double t = uni(1.2, 2.2);
                const int kind = static_cast<int>(rng() % 3);
                if (kind == 0) {  // horizontal
                    const double sy = uni(0, h - t), x0 = uni(0, w / 2.0), x1 = uni(w / 2.0, w);
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c) {
                            const double cov = overlap(sy, sy + t, r) * overlap(x0, x1, c);
                            if (cov > 0) put(x + c, y + r, cov);
                        }
                } else if (kind == 1) {  // vertical
                    const double sx = uni(0, w - t), y0 = uni(0, h / 2.0), y1 = uni(h / 2.0, h);
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c) {
                            const double cov = overlap(sx, sx + t, c) * overlap(y0, y1, r);
                            if (cov > 0) put(x + c, y + r, cov);
                        }
                } else {  // diagonal sweep
                    const double slope = uni(-0.8, 0.8), sx = uni(0, w - t);
                    for (int r = 0; r < h; ++r) {
                        const double cx = sx + slope * (r - h / 2.0);
                        for (int c = 0; c < w; ++c) {
                            const double cov = overlap(cx, cx + t, c);
                            if (cov > 0) put(x + c, y + r, cov);
                        }
                    }
                }
            }
            x += w + 1;
        }
        y += rowHeight + 1;
    }
    return page;
}

void BM_EncodePagePng(benchmark::State& state) {
    const AtlasPage page = glyphLikePage(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    size_t bytes = 0;
    for (auto _ : state) {
        // A new vector each pass keeps the output's allocation inside the measured time.
        std::vector<uint8_t> png;
        if (!glyphmint::encodePagePng(page, png)) {
            state.SkipWithError("encode failed");
            break;
        }
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.counters["page_bytes"] = static_cast<double>(page.pixels.size());
    // Throughput counts raw page bytes, not PNG bytes: 2,097,152 per pass for 1024 x 2048.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.pixels.size()));
}

// A standard page (straight alpha) in either PNG form: arg 2 is 0 for RGBA, 1 for
// indexed; arg 3 the number of glyph shapes its boxes repeat (0: every box its own).
void BM_EncodeStandardPage(benchmark::State& state) {
    const AtlasPage page = glyphLikePage(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                                         static_cast<int>(state.range(3)));
    const auto form = state.range(2) == 0 ? glyphmint::PageForm::Rgba : glyphmint::PageForm::Indexed;
    size_t bytes = 0;
    for (auto _ : state) {
        glyphmint::MappedBytes png;
        if (!glyphmint::encodePagePng(page, png, glyphmint::PageAlpha::Straight, form)) {
            state.SkipWithError("encode failed");
            break;
        }
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.counters["page_bytes"] = static_cast<double>(page.pixels.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.pixels.size()));
}

}  // namespace

BENCHMARK(BM_EncodePagePng)->Args({1024, 2048})->Args({512, 512})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeStandardPage)
    ->Args({2048, 2048, 0, 0})
    ->Args({2048, 2048, 1, 0})
    ->Args({512, 512, 0, 0})
    ->Args({512, 512, 1, 0})
    ->Args({2048, 64, 1, 0})
    ->Args({2048, 64, 1, 12})
    ->Args({2048, 1024, 1, 12})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
