// Benchmarks of glyph rasterisation: the resampler on the canvas sizes of the
// built-in fonts, whole rendering passes on a CJK face, and colour emoji
// scaled from their bitmap strike.

#include <benchmark/benchmark.h>


#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "raster/glyph_effects.h"
#include "raster/glyph_renderer.h"
#include "raster/lanczos.h"
#include "input/gb2312.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {
namespace {

// A glyph-like canvas: a few strokes on an empty line-high canvas.
GlyphImage canvasOf(int32_t w, int32_t h, uint32_t seed) {
    GlyphImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<size_t>(w) * h, 0);
    std::mt19937 rng(seed);
    const int32_t top = h / 10, bottom = h * 2 / 3;
    for (int s = 0; s < 5; ++s) {
        std::uniform_int_distribution<int32_t> xs(0, w - 1), ys(top, bottom);
        const bool horizontal = s % 2 == 0;
        const int32_t x0 = xs(rng), y0 = ys(rng);
        const int32_t len = horizontal ? w / 2 : (bottom - top) / 2, thick = std::max(1, w / 10);
        for (int32_t i = 0; i < len; ++i)
            for (int32_t t = 0; t < thick; ++t) {
                const int32_t x = horizontal ? x0 + i : x0 + t, y = horizontal ? y0 + t : y0 + i;
                if (x < w && y < h) img.pixels[static_cast<size_t>(y) * w + x] = 255;
            }
    }
    return img;
}

// args: bitmap width, canvas height, supersample (canvas -> pyRound(size / k)).
void BM_ResizeLanczos(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0));
    const int32_t h = static_cast<int32_t>(state.range(1));
    const int32_t k = static_cast<int32_t>(state.range(2));
    const int32_t ow = std::max<int32_t>(1, static_cast<int32_t>(pyRound(double(w) / k)));
    const int32_t oh = std::max<int32_t>(1, static_cast<int32_t>(pyRound(double(h) / k)));
    std::vector<GlyphImage> canvases;
    for (uint32_t s = 0; s < 16; ++s) canvases.push_back(canvasOf(w, h, s));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resizeLanczos(canvases[i++ % canvases.size()], ow, oh));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " -> " + std::to_string(ow) + "x" +
                   std::to_string(oh));
}

// Canvases of the built-in sources at scales 1, 1.5, 2 and 3 (ascender taken
// as 0.93 em, bitmap one em wide): 15 px at 8x, and 12, 18, 24 px at 4x.
void canvasSizes(benchmark::internal::Benchmark* b) {
    for (auto [size, k] : std::vector<std::pair<double, int>>{{15.0, 8}, {12.0, 4}, {18.0, 4}, {24.0, 4}})
        for (double scale : {1.0, 1.5, 2.0, 3.0}) {
            const double em = k * size * scale;
            const int64_t h = static_cast<int64_t>(std::floor(em * 0.93)) + pyRound(em * 0.5);
            b->Args({static_cast<int64_t>(em), h, k});
        }
}
BENCHMARK(BM_ResizeLanczos)->Apply(canvasSizes);

std::vector<uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// args: supersample, bold radius in hundredths of a pixel.
void BM_RenderCjk500(benchmark::State& state) {
    const std::vector<uint8_t> font = readFile(GLYPHMINT_BENCH_CJK_FONT);
    const std::vector<uint32_t> cps = gb2312Hanzi(500);
    if (font.empty() || cps.size() != 500) {
        state.SkipWithError("CJK font or GB2312 converter missing");
        return;
    }
    RenderParams p;
    p.pixelSize = 15.0;
    p.supersample = static_cast<int32_t>(state.range(0));
    p.boldRadius = static_cast<double>(state.range(1)) / 100.0;
    for (auto _ : state) {
        GlyphMap glyphs;
        if (!renderGlyphs(font, p, cps, glyphs)) state.SkipWithError("renderGlyphs failed");
        benchmark::DoNotOptimize(glyphs);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cps.size()));
}
BENCHMARK(BM_RenderCjk500)->Args({8, 0})->Args({8, 10})->Args({4, 15})->Unit(benchmark::kMillisecond);

// args: pixel size. The emoji of U+1F300-U+1F64F that the face maps, decoded
// from its 109 px colour strike and scaled to the size, on one thread.
void BM_RenderEmoji(benchmark::State& state) {
    const std::vector<uint8_t> font = readFile(GLYPHMINT_BENCH_EMOJI_FONT);
    if (font.empty()) {
        state.SkipWithError("emoji font missing");
        return;
    }
    std::vector<uint32_t> cps;
    for (uint32_t cp = 0x1F300; cp <= 0x1F64F; ++cp) cps.push_back(cp);
    RenderParams p;
    p.pixelSize = static_cast<double>(state.range(0));
    p.supersample = 4;
    p.color = true;
    std::size_t drawn = 0;
    for (auto _ : state) {
        GlyphMap glyphs;
        if (!renderGlyphs(font, p, cps, glyphs)) state.SkipWithError("renderGlyphs failed");
        drawn = glyphs.size();
        benchmark::DoNotOptimize(glyphs);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(drawn));
}
BENCHMARK(BM_RenderEmoji)->Arg(32)->Arg(72)->Unit(benchmark::kMillisecond);
// Effects drawn on 500 hanzi rendered at 32 px (smooth, 4x): args outline
// width, shadow offset and shadow blur, in tenths of a pixel.
void BM_EffectsCjk500(benchmark::State& state) {
    const std::vector<uint8_t> font = readFile(GLYPHMINT_BENCH_CJK_FONT);
    const std::vector<uint32_t> cps = gb2312Hanzi(500);
    RenderParams p;
    p.pixelSize = 32.0;
    p.supersample = 4;
    GlyphMap glyphs;
    if (font.empty() || cps.size() != 500 || !renderGlyphs(font, p, cps, glyphs)) {
        state.SkipWithError("CJK font, GB2312 converter or rendering missing");
        return;
    }
    GlyphEffects e;
    e.fill = {255, 208, 32, 255};
    e.outlineWidth = static_cast<double>(state.range(0)) / 10.0;
    e.shadow = state.range(1) != 0 || state.range(2) != 0;
    e.shadowX = e.shadowY = static_cast<double>(state.range(1)) / 10.0;
    e.shadowBlur = static_cast<double>(state.range(2)) / 10.0;
    for (auto _ : state) {
        for (const auto& [cp, g] : glyphs) {
            int32_t left = 0, top = 0;
            benchmark::DoNotOptimize(drawEffects(g.image, e, left, top));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
}
BENCHMARK(BM_EffectsCjk500)->Args({20, 0, 0})->Args({20, 20, 0})->Args({20, 20, 20})->Args({60, 40, 40})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glyphmint

BENCHMARK_MAIN();
