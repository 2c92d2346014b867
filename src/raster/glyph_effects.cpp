#include "raster/glyph_effects.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "raster/glyph_image.h"

namespace glyphmint {
namespace {

// One layer of the straight-alpha stack: a colour (0..1) and its alpha.
struct Paint {
    float r = 0.0F, g = 0.0F, b = 0.0F, a = 0.0F;
};

Paint paintOf(const Colour& c, float amount) {
    return {c[0] / 255.0F, c[1] / 255.0F, c[2] / 255.0F, c[3] / 255.0F * amount};
}

// `top` over `bottom`, both straight alpha.
Paint over(const Paint& top, const Paint& bottom) {
    const float below = bottom.a * (1.0F - top.a);
    Paint out;
    out.a = top.a + below;
    if (out.a <= 0.0F) return out;
    out.r = (top.r * top.a + bottom.r * below) / out.a;
    out.g = (top.g * top.a + bottom.g * below) / out.a;
    out.b = (top.b * top.a + bottom.b * below) / out.a;
    return out;
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F)); }

// A float plane of the canvas, row-major.
struct Plane {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> v;
    Plane(int32_t w, int32_t h) : width(w), height(h), v(static_cast<size_t>(w) * static_cast<size_t>(h), 0.0F) {}
    float& at(int32_t x, int32_t y) { return v[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    float get(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0.0F;
        return v[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

// The coverage dilated by a disc of radius `width`, anti-aliased: a pixel of
// coverage c is taken to reach c - 1/2 past its centre (the edge of a
// straight stroke through it), and the outline reaches `width` further, so
// that a pixel at distance d from it is covered by width + c - d. A pixel of
// less than half coverage counts only beside one of at least half, as the
// edge of a stroke does: the faint ringing a resampler leaves a pixel or two
// beyond an edge would otherwise push the outline out by as much. Pixels
// inside the ink are skipped: the disc of an inked neighbour covers theirs.
Plane dilateDisc(const Plane& c, double width) {
    Plane out = c;
    const auto reach = static_cast<int32_t>(std::ceil(width)) + 1;
    const auto w = static_cast<float>(width);
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            const float cq = c.get(x, y);
            if (cq <= 0.0F) continue;
            const float l = c.get(x - 1, y), r = c.get(x + 1, y), u = c.get(x, y - 1), d = c.get(x, y + 1);
            if (cq < 0.5F && std::max({l, r, u, d}) < 0.5F) continue;
            if (cq >= 1.0F && std::min({l, r, u, d}) >= 1.0F) continue;
            for (int32_t dy = -reach; dy <= reach; ++dy) {
                const int32_t ty = y + dy;
                if (ty < 0 || ty >= c.height) continue;
                for (int32_t dx = -reach; dx <= reach; ++dx) {
                    const int32_t tx = x + dx;
                    if (tx < 0 || tx >= c.width) continue;
                    const float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
                    const float cover = std::min(1.0F, w + cq - d);
                    float& o = out.at(tx, ty);
                    if (cover > o) o = cover;
                }
            }
        }
    }
    return out;
}

// Taps of a Gaussian of standard deviation blur / 2 (the blur radius as
// style sheets take it) convolved with a linear shift by `shift` pixels:
// out(x) = sum over j of in(x - first - j) x taps[j].
std::vector<float> shiftBlurTaps(double shift, double blur, int32_t& first) {
    const auto half = static_cast<int32_t>(std::ceil(1.5 * blur));
    std::vector<double> gauss(static_cast<size_t>(2 * half + 1), 0.0);
    if (half == 0) {
        gauss[0] = 1.0;
    } else {
        const double sigma = blur / 2.0;
        double sum = 0.0;
        for (int32_t t = -half; t <= half; ++t) sum += gauss[static_cast<size_t>(t + half)] = std::exp(-0.5 * t * t / (sigma * sigma));
        for (double& g : gauss) g /= sum;
    }
    const double whole = std::floor(shift);
    const double frac = shift - whole;
    first = static_cast<int32_t>(whole) - half;
    std::vector<float> taps(gauss.size() + 1, 0.0F);
    for (size_t t = 0; t < gauss.size(); ++t) {
        taps[t] += static_cast<float>(gauss[t] * (1.0 - frac));
        taps[t + 1] += static_cast<float>(gauss[t] * frac);
    }
    return taps;
}

// `in` moved by (dx, dy) and blurred, onto a plane of the same size.
Plane shadowOf(const Plane& in, double dx, double dy, double blur) {
    int32_t firstX = 0;
    int32_t firstY = 0;
    const std::vector<float> tx = shiftBlurTaps(dx, blur, firstX);
    const std::vector<float> ty = shiftBlurTaps(dy, blur, firstY);
    Plane rows(in.width, in.height);
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            float sum = 0.0F;
            for (size_t j = 0; j < tx.size(); ++j) sum += in.get(x - firstX - static_cast<int32_t>(j), y) * tx[j];
            rows.at(x, y) = sum;
        }
    }
    Plane out(in.width, in.height);
    for (int32_t y = 0; y < in.height; ++y) {
        for (int32_t x = 0; x < in.width; ++x) {
            float sum = 0.0F;
            for (size_t j = 0; j < ty.size(); ++j) sum += rows.get(x, y - firstY - static_cast<int32_t>(j)) * ty[j];
            out.at(x, y) = sum;
        }
    }
    return out;
}

}  // namespace

bool effectsGrowBoxes(const GlyphEffects& effects) { return effects.outlineWidth > 0.0 || effects.shadow; }

GlyphImage drawEffects(const GlyphImage& coverage, const GlyphEffects& effects, int32_t& left, int32_t& top) {
    left = 0;
    top = 0;
    GlyphImage empty;
    empty.channels = Channels::Rgba;
    if (coverage.width <= 0 || coverage.height <= 0) return empty;

    // The canvas: the coverage with room for the outline, and for the shadow
    // where it is moved to and blurred.
    const bool outline = effects.outlineWidth > 0.0;
    const int32_t reach = outline ? static_cast<int32_t>(std::ceil(effects.outlineWidth)) + 1 : 0;
    int32_t x0 = -reach, y0 = -reach, x1 = coverage.width + reach, y1 = coverage.height + reach;
    if (effects.shadow) {
        const auto spread = static_cast<int32_t>(std::ceil(1.5 * effects.shadowBlur)) + 1;
        x0 = std::min(x0, static_cast<int32_t>(std::floor(effects.shadowX)) - reach - spread);
        y0 = std::min(y0, static_cast<int32_t>(std::floor(effects.shadowY)) - reach - spread);
        x1 = std::max(x1, coverage.width + static_cast<int32_t>(std::ceil(effects.shadowX)) + reach + spread);
        y1 = std::max(y1, coverage.height + static_cast<int32_t>(std::ceil(effects.shadowY)) + reach + spread);
    }
    Plane fill(x1 - x0, y1 - y0);
    for (int32_t y = 0; y < coverage.height; ++y) {
        for (int32_t x = 0; x < coverage.width; ++x)
            fill.at(x - x0, y - y0) =
                coverage.pixels[static_cast<size_t>(y) * static_cast<size_t>(coverage.width) + static_cast<size_t>(x)] /
                255.0F;
    }
    const Plane shape = outline ? dilateDisc(fill, effects.outlineWidth) : fill;
    const Plane shadow = effects.shadow ? shadowOf(shape, effects.shadowX, effects.shadowY, effects.shadowBlur)
                                        : Plane(0, 0);

    // Pixels without ink take the colour of the lowest layer, the one a
    // filtering reader blends them with.
    const Colour& outer = effects.shadow ? effects.shadowColour : outline ? effects.outlineColour : effects.fill;
    GlyphImage canvas;
    canvas.width = fill.width;
    canvas.height = fill.height;
    canvas.channels = Channels::Rgba;
    canvas.pixels.assign(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height) * 4, 0);
    int32_t bx0 = canvas.width, by0 = canvas.height, bx1 = 0, by1 = 0;
    for (int32_t y = 0; y < canvas.height; ++y) {
        for (int32_t x = 0; x < canvas.width; ++x) {
            Paint p = paintOf(effects.fill, fill.get(x, y));
            if (outline) p = over(p, paintOf(effects.outlineColour, shape.get(x, y)));
            if (effects.shadow) p = over(p, paintOf(effects.shadowColour, std::clamp(shadow.get(x, y), 0.0F, 1.0F)));
            uint8_t* px = canvas.pixels.data() +
                          (static_cast<size_t>(y) * static_cast<size_t>(canvas.width) + static_cast<size_t>(x)) * 4;
            px[3] = toByte(p.a);
            if (px[3] == 0) {
                px[0] = outer[0];
                px[1] = outer[1];
                px[2] = outer[2];
                continue;
            }
            px[0] = toByte(p.r);
            px[1] = toByte(p.g);
            px[2] = toByte(p.b);
            bx0 = std::min(bx0, x);
            by0 = std::min(by0, y);
            bx1 = std::max(bx1, x + 1);
            by1 = std::max(by1, y + 1);
        }
    }
    if (bx0 >= bx1 || by0 >= by1) return empty;
    left = -(x0 + bx0);
    top = -(y0 + by0);
    return crop(canvas, bx0, by0, bx1, by1);
}

}  // namespace glyphmint
