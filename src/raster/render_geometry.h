#pragma once

// Arithmetic of the glyph renderer, kept apart from FreeType so that tests can
// check it directly. Internal: nothing here is exported.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "raster/glyph.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// Outline supersampling factor actually used: `supersample`, at least 1.
inline int32_t effectiveSupersample(const RenderParams& params) { return std::max<int32_t>(1, params.supersample); }

/// Char height of the render face in 26.6 units: one em is k * pixelSize pixels.
inline int64_t renderCharHeight(const RenderParams& params, int32_t k) {
    return pyRound(k * params.pixelSize * 64);
}

/// Char height of the metrics face in 26.6 units: one em is pixelSize pixels.
inline int64_t metricsCharHeight(const RenderParams& params) { return pyRound(params.pixelSize * 64); }

/// First variation axis coordinate in 16.16 fixed point, rounded half away from zero.
inline int64_t variationCoordinate(double weight) { return static_cast<int64_t>(std::llround(weight * 65536.0)); }

/// Line-high canvas of the outline path, in supersampled pixels unless noted.
struct CanvasGeometry {
    int32_t pad = 0;           ///< half an em at k x, kept below the baseline
    int32_t canvasHeight = 0;  ///< ascK + pad rows; row 0 is the ascender line
    int32_t outputHeight = 0;  ///< output pixels: pyRound(canvasHeight / k), at least 1
    int32_t dilation = 0;      ///< emboldening radius: pyRound(k * boldRadius)
};

/// Canvas of a pass with factor k whose render face has the ascender ascK (pixels at k x).
inline CanvasGeometry canvasGeometry(const RenderParams& params, int32_t k, int32_t ascK) {
    CanvasGeometry g;
    g.pad = static_cast<int32_t>(pyRound(k * params.pixelSize * 0.5));
    g.canvasHeight = ascK + g.pad;
    g.outputHeight = std::max<int32_t>(1, static_cast<int32_t>(pyRound(static_cast<double>(g.canvasHeight) / k)));
    g.dilation = static_cast<int32_t>(pyRound(k * params.boldRadius));
    return g;
}

/// Bound on any glyph canvas or strike side, pixels.
constexpr int64_t kMaxCanvasSide = 8192;

/// Largest side, in supersampled pixels, of a glyph canvas the outline path
/// allocates: 8 ems at k x (no real glyph or line is that large), and never
/// above kMaxCanvasSide. A font whose metrics ask for more is damaged or hostile.
inline int64_t maxCanvasSide(const RenderParams& params, int32_t k) {
    const double ems = 8.0 * k * params.pixelSize;
    if (!(ems < static_cast<double>(kMaxCanvasSide))) return kMaxCanvasSide;  // also NaN
    return std::max<int64_t>(1, static_cast<int64_t>(ems));
}

/// Largest side, in output pixels, of a glyph of the bitmap strike path: 8 ems of
/// the strike at `ppem` pixels per em enlarged `strikeScale` times, and never
/// above kMaxCanvasSide, the same bound as the outline path's canvas.
inline int64_t maxStrikeSide(int32_t ppem, int32_t strikeScale) {
    const double ems = 8.0 * std::max<int32_t>(1, strikeScale) * std::max<int32_t>(1, ppem);
    if (!(ems < static_cast<double>(kMaxCanvasSide))) return kMaxCanvasSide;
    return static_cast<int64_t>(ems);
}

/// Output width in pixels of a rendered bitmap `bitmapWidth` supersampled pixels wide.
inline int32_t outputWidth(int32_t bitmapWidth, int32_t k) {
    return std::max<int32_t>(1, static_cast<int32_t>(pyRound(static_cast<double>(bitmapWidth) / k)));
}

/// Advance of one glyph: integer advance, pen advance and left bearing, in pixels.
struct AdvanceMetrics {
    int32_t xadvance = 0;      ///< floor of the pen advance, or counted from the left edge
    double exactAdvance = 0;   ///< pen advance
    double exactXOffset = 0;   ///< left bearing
};

/// Integer advance rule: adv26_6 is the advance in 26.6 units, left the bitmap's left bearing.
inline AdvanceMetrics integerAdvance(int64_t adv26_6, int32_t left, bool fromLeftEdge) {
    AdvanceMetrics m;
    m.xadvance = static_cast<int32_t>(adv26_6 >> 6);
    if (fromLeftEdge && left != 0 && left != -1) m.xadvance -= left;
    m.exactAdvance = static_cast<double>(adv26_6) / 64.0;
    m.exactXOffset = left;
    return m;
}

/// Coverage gamma: a * a / 255 rounded to nearest.
inline uint8_t squareCoverage(uint8_t a) {
    const uint32_t t = static_cast<uint32_t>(a) * a;
    return static_cast<uint8_t>((t + 128 + ((t + 128) >> 8)) >> 8);
}

/// Whole-pixel enlargement: every pixel becomes an s x s block, with its channels.
inline GlyphImage enlargeImage(const GlyphImage& img, int32_t s) {
    GlyphImage out;
    out.width = img.width * s;
    out.height = img.height * s;
    out.channels = img.channels;
    const auto pixel = static_cast<size_t>(channelCount(img.channels));
    out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * pixel, 0);
    for (int32_t y = 0; y < out.height; ++y) {
        const uint8_t* src = img.pixels.data() + static_cast<size_t>(y / s) * static_cast<size_t>(img.width) * pixel;
        uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width) * pixel;
        for (int32_t x = 0; x < out.width; ++x)
            for (size_t c = 0; c < pixel; ++c) dst[static_cast<size_t>(x) * pixel + c] = src[static_cast<size_t>(x / s) * pixel + c];
    }
    return out;
}

}  // namespace glyphmint
