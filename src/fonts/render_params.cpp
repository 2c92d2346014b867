/*
 * Turns a font's source and output settings into the numbers, names and flags that drawing works
 * with at one scale. deriveParams settles mode, pixel size and strike enlargement for a source,
 * and deriveEffects does the same for fill, outline and shadow. Both take their rounding from
 * pyRound, so ties go to even throughout. The small switch functions answer what a mode or channel
 * layout implies, and callers use those answers to refuse combinations before drawing. The
 * functions keep no state between calls, so they can be called in any order.
 */
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fonts/builtin_fonts.h"

namespace glyphmint {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t pyRound(double x) {
    // Default rounding mode (to nearest, ties to even); never changed by the system.
    const double r = std::nearbyint(x);
    // Values no int64 can hold would make the conversion undefined: NaN becomes 0,
    // the rest saturate.
    if (std::isnan(r)) return 0;
    // The bound is 2^63, which a double holds exactly while the largest int64 does not, hence >=
    // here and < below: -2^63 itself still fits.
    if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// Clamps while the value is still 64 bits wide, so 3e9 gives 2147483647 instead of wrapping.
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
    // Reached only by a value outside the enumerators; a new mode needs its own case in each of
    // these switches or it silently takes the fallback.
    return "smooth";
}

int32_t renderModeChannelCount(RenderMode mode) {
    switch (mode) {
        case RenderMode::Smooth:
        case RenderMode::Mono:
        case RenderMode::Pixel:
        case RenderMode::Sdf:
            return 1;
        case RenderMode::Msdf:
            return 3;
        case RenderMode::Mtsdf:
            return 4;
    }
    return 1;
}

bool drawsCoverage(RenderMode mode) {
    switch (mode) {
        case RenderMode::Smooth:
        case RenderMode::Mono:
        case RenderMode::Pixel:
            return true;
        case RenderMode::Sdf:
        case RenderMode::Msdf:
        case RenderMode::Mtsdf:
            return false;
    }
    return false;
}

const char* channelLayoutName(ChannelLayout layout) {
    switch (layout) {
        case ChannelLayout::Rgba: return "rgba";
        case ChannelLayout::Alpha: return "alpha";
        case ChannelLayout::Packed: return "packed";
    }
    return "rgba";
}

// A result above 1 means glyphs share a page by channel, so the driver then accepts only sources
// whose renderModeChannelCount is 1.
int32_t layersPerPage(ChannelLayout layout) {
    switch (layout) {
        case ChannelLayout::Rgba:
        case ChannelLayout::Alpha:
            return 1;
        case ChannelLayout::Packed:
            return 4;
    }
    return 1;
}

// Distances such as boldRadius grow with the scale, while weight is passed on as it is. The driver
// also calls this at scale 1.0 just to learn whether a source would be drawn in colour.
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
            // Rounds up to a whole pixel size: 13 at scale 1.5 is 19.5 and becomes 20.
            p.pixelSize = std::ceil(source.size * scale);
            break;
        case RenderMode::Pixel: {
            const int64_t px = pyRound(source.size * scale);
            p.pixelSize = static_cast<double>(px);
            // Size 8 at scale 1.5 gives px 12 and stays a strike of 12. Size 12 at scale 2 gives
            // px 24, so the strike of 12 is enlarged twice. Size 12 at scale 1.5 gives px 18 with
            // no whole factor and falls to the last branch.
            const int64_t s = pyRound(scale);
            if (px <= 16) {
                // The font's own strike at the scaled size.
            } else if (std::fabs(scale - static_cast<double>(s)) < 1e-6 && s >= 1) {
                // The font's own strike at the unscaled size, enlarged s times
                // (at scale 1 the strike itself, whatever its size).
                p.strikeScale = static_cast<int32_t>(s);
                p.pixelSize = static_cast<double>(pyRound(source.size));
            } else {
                // Keeps the rounded px as its size, not the rounded-up one of the Mono case. The
                // colour test below reads p.mode, not source.render, so this change also turns
                // colour off.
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
            // Clamped after scaling and rounding, so no scale can push the spread outside the
            // allowed range.
            p.sdfSpread = static_cast<int32_t>(
                std::clamp<int64_t>(pyRound(source.sdfSpread * scale), kMinSdfSpread, kMaxSdfSpread));
            break;
    }
    // Colour is drawn where glyphs are coverage images; a field or a 1-bit pass draws their grey form.
    p.color = source.color && (p.mode == RenderMode::Smooth || p.mode == RenderMode::Pixel);
    return p;
}

// Cuts at the last dot only: "a.b.ttf" gives "a.b", and a name without a dot is returned whole.
std::string fileStem(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// "Sans.ttf" with weight 700.9 gives "Sans_w700.kern.txt"; with weight 0 or less the suffix is
// left out. source.file must not be null, as a string is built from it.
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

// Accepts "#rrggbb" or "#rrggbbaa" in either letter case. The short form leaves the fourth channel
// as kWhite has it.
std::optional<Colour> parseColour(std::string_view text) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
    Colour c = kWhite;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        uint8_t byte = 0;
        const char* first = text.data() + i + 1;
        const auto [end, error] = std::from_chars(first, first + 2, byte, 16);
        // A pair such as "f " parses one digit without an error, so the end position must be
        // checked as well.
        if (error != std::errc() || end != first + 2) return std::nullopt;
        c[i / 2] = byte;
    }
    return c;
}

// Alpha is written only when it is not 255. The short format ignores the extra argument, and the
// longest text, nine characters and the terminator, fits the buffer.
std::string colourText(const Colour& colour) {
    char buffer[16];
    const int channels = colour[3] == 255 ? 3 : 4;
    std::snprintf(buffer, sizeof buffer, channels == 3 ? "#%02x%02x%02x" : "#%02x%02x%02x%02x", colour[0],
                  colour[1], colour[2], colour[3]);
    return buffer;
}

namespace {

// With neither offset nor blur a shadow counts as absent, even at full opacity.
bool drawsShadow(const OutputSpec& spec) {
    return spec.shadowOpacity > 0.0 && spec.shadowColour[3] > 0 &&
           (spec.shadowX != 0.0 || spec.shadowY != 0.0 || spec.shadowBlur > 0.0);
}

}  // namespace

bool hasEffects(const OutputSpec& spec) {
    return spec.fill != kWhite || spec.outlineWidth > 0.0 || drawsShadow(spec);
}

GlyphEffects deriveEffects(const OutputSpec& spec, double scale) {
    GlyphEffects e;
    e.fill = spec.fill;
    // Zero comes first in std::max so that a negative or NaN width gives 0.
    e.outlineWidth = std::max(0.0, spec.outlineWidth * scale);
    e.outlineColour = spec.outlineColour;
    e.shadow = drawsShadow(spec);
    if (e.shadow) {
        e.shadowX = spec.shadowX * scale;
        e.shadowY = spec.shadowY * scale;
        e.shadowBlur = std::max(0.0, spec.shadowBlur * scale);
        e.shadowColour = spec.shadowColour;
        // Opacity is limited to 1 first, so it can only lower the colour's own alpha: 255 at 0.5
        // is 127.5, which rounds to 128.
        const double alpha = spec.shadowColour[3] * std::clamp(spec.shadowOpacity, 0.0, 1.0);
        e.shadowColour[3] = static_cast<uint8_t>(std::clamp<int64_t>(pyRound(alpha), 0, 255));
    }
    return e;
}

}  // namespace glyphmint
