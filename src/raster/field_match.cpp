/*
 * Measures how well a distance field reproduces its outline by drawing both on one pixel grid at
 * several magnifications and counting where their ink agrees. For each factor the outline is
 * scaled, shifted and rasterised by FreeType, while the field is sampled bilinearly pixel by
 * pixel. Each pixel inked by either side lands in one of three counts, and a mask built from the
 * given points selects those also counted as near. Counts gather in local totals and reach the
 * caller's only after every factor has succeeded.
 */
#include "raster/field_match.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include FT_BITMAP_H

namespace glyphmint {

namespace {

double texel(const FieldTexels& field, int32_t x, int32_t y, int32_t channel) {
    // Coordinates one step outside the field repeat its edge texel, which bilinear sampling at the
    // border relies on.
    x = std::clamp(x, 0, field.width - 1);
    y = std::clamp(y, 0, field.height - 1);
    return field.pixels[static_cast<size_t>(y) * static_cast<size_t>(field.pitch) +
                        static_cast<size_t>(x) * static_cast<size_t>(field.channels) + static_cast<size_t>(channel)];
}

// Output pixels of `field` drawn `factor` times its size whose centre lies
// within `radius` field pixels across and down of one of `points`: 1 for those,
// 0 for the others, row 0 on top; empty without points.
std::vector<uint8_t> windowMask(const FieldTexels& field, int32_t factor, std::span<const GlyphPoint> points,
                                double radius) {
    if (points.empty()) return {};
    const int32_t w = field.width * factor, h = field.height * factor;
    std::vector<uint8_t> mask(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    // Output pixel i's centre lies (i + 0.5) / factor field pixels from the
    // field's left (or top) edge: the pixels within [from, to] of it.
    auto span = [&](double from, double to, int32_t size) {
        // With factor 2, from 1 and to 2 give lo = ceil(1.5) = 2 and hi = floor(3.5) = 3: pixels 2
        // and 3, centred at 1.25 and 1.75.
        const double lo = std::ceil(from * factor - 0.5), hi = std::floor(to * factor - 0.5);
        // Clamped while still double, so a far-off point cannot overflow the integer cast; the
        // returned end is exclusive.
        return std::pair{static_cast<int32_t>(std::clamp(lo, 0.0, static_cast<double>(size))),
                         static_cast<int32_t>(std::clamp(hi + 1, 0.0, static_cast<double>(size)))};
    };
    for (const GlyphPoint& p : points) {
        // Flips y from up to down: with top 10, a point at y 7 lies 3 pixels below the field's top
        // edge.
        const double across = p.x - field.left, down = field.top - p.y;
        const auto [x0, x1] = span(across - radius, across + radius, w);
        const auto [y0, y1] = span(down - radius, down + radius, h);
        if (x1 <= x0) continue;
        for (int32_t y = y0; y < y1; ++y)
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(y) * w + x0,
                      mask.begin() + static_cast<std::ptrdiff_t>(y) * w + x1, uint8_t{1});
    }
    return mask;
}

}  // namespace

double drawnValue(const FieldTexels& field, int32_t factor, int32_t x, int32_t y) {
    const double u = (x + 0.5) / factor - 0.5, v = (y + 0.5) / factor - 0.5;
    // Floor, not truncation, keeps fx and fy in [0, 1) left of the first texel centre: at factor
    // 4, x = 0 gives u = -0.375, so x0 = -1 and fx = 0.625.
    const int32_t x0 = static_cast<int32_t>(std::floor(u)), y0 = static_cast<int32_t>(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    auto sample = [&](int32_t c) {
        return (texel(field, x0, y0, c) * (1 - fx) + texel(field, x0 + 1, y0, c) * fx) * (1 - fy) +
               (texel(field, x0, y0 + 1, c) * (1 - fx) + texel(field, x0 + 1, y0 + 1, c) * fx) * fy;
    };
    if (field.channels < 3) return sample(0);
    const double r = sample(0), g = sample(1), b = sample(2);
    // Median without sorting: 200, 50, 120 gives max(50, min(200, 120)) = 120.
    return std::max(std::min(r, g), std::min(std::max(r, g), b));
}

double FieldMatch::iou(int i) const {
    // The three counts are disjoint, so their sum is the union: 80, 10 and 10 give 0.8.
    const double either = both[i] + fieldOnly[i] + outlineOnly[i];
    return either > 0 ? both[i] / either : 0.0;
}

void FieldMatch::add(const FieldMatch& other) {
    for (int i = 0; i < kMatchFactorCount; ++i) {
        both[i] += other.both[i];
        fieldOnly[i] += other.fieldOnly[i];
        outlineOnly[i] += other.outlineOnly[i];
    }
}

bool addFieldMatch(FT_Library library, const FT_Outline& outline, const FieldTexels& field, FieldMatch& match) {
    FieldMatch unused;
    return addFieldMatch(library, outline, field, match, {}, 0, unused);
}

bool addFieldMatch(FT_Library library, const FT_Outline& outline, const FieldTexels& field, FieldMatch& match,
                   std::span<const GlyphPoint> points, double radius, FieldMatch& near) {
    if (field.width <= 0 || field.height <= 0) return false;
    // Held locally so that a failure at a later factor leaves `match` and `near` untouched.
    FieldMatch glyph, glyphNear;
    for (int fi = 0; fi < kMatchFactorCount; ++fi) {
        const int32_t f = kMatchFactors[fi];
        const int32_t w = field.width * f, h = field.height * f;
        std::vector<uint8_t> coverage(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        FT_Outline scaled;
        if (FT_Outline_New(library, outline.n_points, outline.n_contours, &scaled) != 0) return false;
        // The transforms below work in place, so each factor starts from a fresh copy of the
        // unscaled outline.
        FT_Outline_Copy(&outline, &scaled);
        // Scaled about the glyph origin, then the field's bottom-left corner to the bitmap's.
        FT_Matrix m{f * 0x10000, 0, 0, f * 0x10000};
        FT_Outline_Transform(&scaled, &m);
        // 26.6 units are 64 to a pixel: left = -2 at factor 4 shifts the outline right by 512
        // units, or 8 output pixels.
        FT_Outline_Translate(&scaled, -static_cast<FT_Pos>(field.left) * f * 64,
                             -static_cast<FT_Pos>(field.top - field.height) * f * 64);
        FT_Bitmap target;
        FT_Bitmap_Init(&target);
        target.rows = static_cast<unsigned>(h);
        target.width = static_cast<unsigned>(w);
        target.pitch = w;  // row 0 on top
        target.buffer = coverage.data();
        target.num_grays = 256;
        target.pixel_mode = FT_PIXEL_MODE_GRAY;
        const bool drawn = FT_Outline_Get_Bitmap(library, &scaled, &target) == 0;
        // Released before the result is tested, so a failed drawing frees it too.
        FT_Outline_Done(library, &scaled);
        if (!drawn) return false;
        const std::vector<uint8_t> window = windowMask(field, f, points, radius);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                const bool byField = drawnValue(field, f, x, y) >= kInkedValue;
                const bool byOutline = coverage[at] >= 128;
                glyph.both[fi] += byField && byOutline;
                glyph.fieldOnly[fi] += byField && !byOutline;
                glyph.outlineOnly[fi] += byOutline && !byField;
                // The mask shares the coverage's layout and index; it is empty without points, so
                // that is tested before indexing.
                if (window.empty() || window[at] == 0) continue;
                glyphNear.both[fi] += byField && byOutline;
                glyphNear.fieldOnly[fi] += byField && !byOutline;
                glyphNear.outlineOnly[fi] += byOutline && !byField;
            }
        }
    }
    match.add(glyph);
    near.add(glyphNear);
    return true;
}

}  // namespace glyphmint
