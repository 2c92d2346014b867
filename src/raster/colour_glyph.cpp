/*
 * Turns a premultiplied BGRA bitmap into packed RGBA, resamples it, measures its inked area and
 * finally divides the alpha out. Resizing and its cap on colours work on premultiplied values, so
 * unpremultiply has to come after resizePremultiplied. The ink box reads only alpha, which
 * unpremultiply leaves alone, so it can be taken before or after that step.
 */
#include "raster/colour_glyph.h"

#include <algorithm>
#include <array>

#include "raster/lanczos.h"

namespace glyphmint {

GlyphImage premultipliedRgba(const uint8_t* bgra, std::size_t stride, int32_t width, int32_t height) {
    GlyphImage img;
    img.width = std::max(0, width);
    img.height = std::max(0, height);
    img.channels = Channels::Rgba;
    // Zero filling makes a null source come back as a fully transparent image of the requested
    // size; negative sizes have already become 0.
    img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4, 0);
    if (bgra == nullptr) return img;
    for (int32_t y = 0; y < img.height; ++y) {
        // Only the source rows are `stride` apart; the output rows are packed at width * 4 bytes.
        const uint8_t* in = bgra + static_cast<std::size_t>(y) * stride;
        uint8_t* out = img.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) * 4;
        for (int32_t x = 0; x < img.width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    return img;
}

GlyphImage resizePremultiplied(const GlyphImage& rgba, int32_t newWidth, int32_t newHeight) {
    if (newWidth == rgba.width && newHeight == rgba.height) return rgba;
    const std::size_t from = static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height);
    // One plane a channel through the one-channel resampler.
    std::array<GlyphImage, 4> planes;
    for (std::size_t c = 0; c < 4; ++c) {
        GlyphImage plane;
        plane.width = rgba.width;
        plane.height = rgba.height;
        plane.pixels.assign(from, 0);
        for (std::size_t i = 0; i < from; ++i) plane.pixels[i] = rgba.pixels[4 * i + c];
        planes[c] = resizeLanczos(plane, newWidth, newHeight);
    }
    GlyphImage out;
    out.width = std::max(0, newWidth);
    out.height = std::max(0, newHeight);
    out.channels = Channels::Rgba;
    const std::size_t to = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    out.pixels.assign(to * 4, 0);
    // If the resampled alpha plane is not the expected size, nothing is copied and the result
    // stays transparent.
    for (std::size_t i = 0; i < to && planes[3].pixels.size() == to; ++i) {
        const uint8_t a = planes[3].pixels[i];
        // A colour resampled to 130 under alpha 120 is stored as 120.
        for (std::size_t c = 0; c < 3; ++c) out.pixels[4 * i + c] = std::min(planes[c].pixels[i], a);
        out.pixels[4 * i + 3] = a;
    }
    return out;
}

bool rgbaInkBox(const GlyphImage& rgba, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1) {
    // The box starts inverted, so the first inked pixel sets all four edges; with none it stays
    // inverted and the final test fails.
    x0 = rgba.width;
    y0 = rgba.height;
    x1 = 0;
    y1 = 0;
    for (int32_t y = 0; y < rgba.height; ++y) {
        const uint8_t* row = rgba.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba.width) * 4;
        for (int32_t x = 0; x < rgba.width; ++x) {
            if (row[4 * x + 3] == 0) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
        }
    }
    return x0 < x1 && y0 < y1;
}

void unpremultiply(GlyphImage& rgba) {
    const std::size_t n = static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height);
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t* p = rgba.pixels.data() + 4 * i;
        const unsigned a = p[3];
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        // Adding a / 2 rounds to nearest: colour 50 at alpha 100 gives 12800 / 100 = 128. The cap
        // keeps a colour above its alpha from wrapping in the byte.
        for (std::size_t c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

}  // namespace glyphmint
