#pragma once

// Small hand-built composed fonts for the output writers' tests.

#include <cstdint>
#include <limits>
#include <string>

#include "compose/composed_font.h"

namespace glyphmint::test {

constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

/// A glyph with a zero-filled w x h image placed at (x, y) on page 0; exact values absent.
inline Glyph makeGlyph(uint32_t cp, int32_t x, int32_t y, int32_t w, int32_t h, int32_t xoffset, int32_t yoffset,
                       int32_t xadvance) {
    Glyph g;
    g.codepoint = cp;
    g.x = x;
    g.y = y;
    g.image.width = w;
    g.image.height = h;
    g.image.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    g.xoffset = xoffset;
    g.yoffset = yoffset;
    g.xadvance = xadvance;
    return g;
}

/// A zero page of w x h.
inline AtlasPage makePage(int32_t w, int32_t h) {
    AtlasPage p;
    p.width = w;
    p.height = h;
    p.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    return p;
}

/// The two-glyph font of the descriptor tests: "A" (U+0041) and "中" (U+4E2D) on one 256 x 128 page.
inline ComposedFont makeTwoGlyphFont() {
    ComposedFont f;
    f.name = "demo";
    f.face = "gmt:lat@15+cjk@15_s1";
    f.size = 15;
    f.exactSize = 15.0;
    f.lineHeight = 20;
    f.base = 16;
    f.exactLineHeight = 20.0;
    f.exactBase = 16.0;
    f.smooth = 1;
    f.aa = 1;
    f.baselineAligned = true;
    f.pages.push_back(makePage(256, 128));
    Glyph a = makeGlyph(0x41, 1, 1, 10, 12, 0, 3, 11);
    a.exactXOffset = -0.2;
    a.exactAdvance = 11.2;
    f.glyphs[0x41] = a;
    f.glyphs[0x4E2D] = makeGlyph(0x4E2D, 12, 1, 14, 15, 1, 2, 14);
    return f;
}

/// The descriptor header values of `f`.
inline FntInfo infoOf(const ComposedFont& f) {
    FntInfo info;
    info.face = f.face;
    info.size = f.size;
    info.lineHeight = f.lineHeight;
    info.base = f.base;
    info.smooth = f.smooth;
    info.aa = f.aa;
    return info;
}

}  // namespace glyphmint::test
