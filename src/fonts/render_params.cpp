#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fonts/builtin_fonts.h"

namespace glyphmint {

int64_t pyRound(double x) {
    // Default rounding mode (to nearest, ties to even); never changed by the system.
    const double r = std::nearbyint(x);
    // Values no int64 can hold would make the conversion undefined: NaN becomes 0,
    // the rest saturate.
    if (std::isnan(r)) return 0;
    if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

int32_t pyRound32(double x) {
    return static_cast<int32_t>(std::clamp<int64_t>(pyRound(x), std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

const char* renderModeName(RenderMode mode) {
    switch (mode) {
        case RenderMode::Smooth: return "smooth";
        case RenderMode::Mono: return "mono";
        case RenderMode::Pixel: return "pixel";
        case RenderMode::Sdf: return "sdf";
        case RenderMode::Msdf: return "msdf";
        case RenderMode::Mtsdf: return "mtsdf";
    }
    return "smooth";
}

RenderParams deriveParams(const SourceSpec& source, double scale) {
    RenderParams p;
    p.pixelSize = 0.0;
    p.supersample = 1;
    p.mode = source.render;
    p.faceIndex = source.faceIndex;
    p.weight = source.weight;
    p.boldRadius = source.boldRadius * scale;
    p.advanceFromLeftEdge = true;
    p.strikeScale = 1;

    switch (source.render) {
        case RenderMode::Smooth:
            p.pixelSize = source.size * scale;
            p.supersample = source.supersample;
            break;
        case RenderMode::Mono:
            p.pixelSize = std::ceil(source.size * scale);
            break;
        case RenderMode::Pixel: {
            const int64_t px = pyRound(source.size * scale);
            p.pixelSize = static_cast<double>(px);
            const int64_t s = pyRound(scale);
            if (px <= 16) {
                // The font's own strike at the scaled size.
            } else if (std::fabs(scale - static_cast<double>(s)) < 1e-6 && s >= 1) {
                // The font's own strike at the unscaled size, enlarged s times
                // (at scale 1 the strike itself, whatever its size).
                p.strikeScale = static_cast<int32_t>(s);
                p.pixelSize = static_cast<double>(pyRound(source.size));
            } else {
                p.mode = RenderMode::Mono;
            }
            break;
        }
        case RenderMode::Sdf:
        case RenderMode::Msdf:
        case RenderMode::Mtsdf:
            // A distance field is sampled at any size: no supersampling, and the
            // spread scales with the pass like every other distance.
            p.pixelSize = source.size * scale;
            p.sdfSpread = static_cast<int32_t>(
                std::clamp<int64_t>(pyRound(source.sdfSpread * scale), kMinSdfSpread, kMaxSdfSpread));
            break;
    }
    return p;
}

std::string fileStem(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string kerningTableName(const SourceSpec& source) {
    std::string name = fileStem(source.file);
    if (source.weight > 0) {
        // Truncated toward zero; weights past the int32 range keep its largest value.
        const int32_t w = source.weight >= 2147483648.0 ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(source.weight);
        name += "_w";
        name += std::to_string(w);
    }
    name += ".kern.txt";
    return name;
}

}  // namespace glyphmint
