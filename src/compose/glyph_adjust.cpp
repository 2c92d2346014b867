/*
 * Adjusts glyphs in a GlyphMap and works out the kerning pairs and baseline shifts that go with
 * them, keeping no state between calls. The lowercase copy and the digit pass edit the map in
 * place and touch separate code points, so neither depends on the other. The kerning helper
 * mirrors the lowercase copy: a letter that looks like its capital must kern like it too.
 * solidBottom reads a glyph's lower ink edge, the kind of integer distance calculateBaselineDeltas
 * compares.
 */
#include "compose/glyph_adjust.h"

#include <algorithm>

#include "fonts/builtin_fonts.h"

namespace glyphmint {
namespace {

constexpr uint32_t kLowerA = 'a';
constexpr uint32_t kLowerZ = 'z';
constexpr uint32_t kUpperA = 'A';
constexpr uint32_t kUpperZ = 'Z';
constexpr uint32_t kCaseDistance = kLowerA - kUpperA;  // 32
constexpr uint32_t kDigitZero = '0';
constexpr uint32_t kDigitNine = '9';
// Coverage from which a pixel counts as solid ink.
constexpr uint8_t kSolidCoverage = 128;

bool isLower(uint32_t cp) { return cp >= kLowerA && cp <= kLowerZ; }
bool isUpper(uint32_t cp) { return cp >= kUpperA && cp <= kUpperZ; }

}  // namespace

// Lowercase letters absent from the map are skipped, not created. On false, the letters before the
// failing one have already been overwritten.
bool remapLowercaseLatinGlyphs(GlyphMap& glyphs) {
    for (uint32_t cp = kLowerA; cp <= kLowerZ; ++cp) {
        auto lower = glyphs.find(cp);
        if (lower == glyphs.end()) continue;
        auto upper = glyphs.find(cp - kCaseDistance);
        if (upper == glyphs.end()) return false;
        lower->second = upper->second;
        // The copy above also brought the capital's code point, so the entry's own must be put
        // back.
        lower->second.codepoint = cp;
    }
    return true;
}

// A lowercase member yields nothing because its pairs come from the capitals: (A, V) gives AV, Av,
// aV and av, while (A, period) gives only two pairs.
std::vector<std::pair<uint32_t, uint32_t>> uppercaseLatinKerningAliases(uint32_t first, uint32_t second) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (isLower(first) || isLower(second)) return out;

    std::vector<uint32_t> left{first};
    if (isUpper(first)) left.push_back(first + kCaseDistance);
    std::vector<uint32_t> right{second};
    if (isUpper(second)) right.push_back(second + kCaseDistance);

    out.reserve(left.size() * right.size());
    for (uint32_t a : left) {
        for (uint32_t b : right) out.emplace_back(a, b);
    }
    return out;
}

// Two passes are needed, since the widest cell must be known before any digit moves.
void makeDigitsTabular(GlyphMap& glyphs) {
    int32_t cell = 0;
    double exactCell = 0.0;
    for (uint32_t cp = kDigitZero; cp <= kDigitNine; ++cp) {
        auto it = glyphs.find(cp);
        if (it == glyphs.end()) continue;
        const Glyph& g = it->second;
        cell = std::max(cell, g.xoffset + g.xadvance);
        // A NaN advance never wins the comparison, so it leaves the maximum alone.
        if (g.exactAdvance > exactCell) exactCell = g.exactAdvance;
    }

    for (uint32_t cp = kDigitZero; cp <= kDigitNine; ++cp) {
        auto it = glyphs.find(cp);
        if (it == glyphs.end()) continue;
        Glyph& g = it->second;
        // Never negative, as cell is the maximum. With cell 12, offset 1 and advance 8, the spare
        // 3 halves to 1.5 and rounds to 2, giving offset 3 and advance 9, again 12 in total.
        const auto pad = static_cast<int32_t>(pyRound((cell - g.xadvance - g.xoffset) * 0.5));
        g.xoffset += pad;
        g.xadvance = cell - g.xoffset;
        // Uses the digit's old exact advance, so it must run before the next line replaces it.
        g.exactXOffset += (exactCell - g.exactAdvance) * 0.5;
        g.exactAdvance = exactCell;
    }
}

std::optional<int32_t> solidBottom(const GlyphMap& glyphs, uint32_t cp) {
    auto it = glyphs.find(cp);
    if (it == glyphs.end()) return std::nullopt;
    const Glyph& g = it->second;
    const GlyphImage& img = g.image;
    if (img.width <= 0 || img.height <= 0) return std::nullopt;
    const size_t width = static_cast<size_t>(img.width);
    const auto k = static_cast<size_t>(channelCount(img.channels));

    // A pixel's ink: its one value, its alpha where it has one, else (a
    // multi-channel field) the median of red, green and blue.
    auto ink = [&](const uint8_t* p) -> uint8_t {
        switch (img.channels) {
            case Channels::Grey: return p[0];
            case Channels::GreyAlpha: return p[1];
            case Channels::Rgb: return std::max(std::min(p[0], p[1]), std::min(std::max(p[0], p[1]), p[2]));
            case Channels::Rgba: return p[3];
        }
        return p[0];
    };
    // Scans upwards from the last row, so the first solid pixel found decides. With yoffset 3 and
    // ink last seen in row 8, the result is 12.
    for (int32_t row = img.height - 1; row >= 0; --row) {
        const uint8_t* begin = img.pixels.data() + static_cast<size_t>(row) * width * k;
        for (size_t x = 0; x < width; ++x) {
            if (ink(begin + x * k) >= kSolidCoverage) return row + 1 + g.yoffset;
        }
    }
    return std::nullopt;
}

std::pair<int32_t, double> calculateBaselineDeltas(int32_t latinBottom, int32_t cjkBottom, double latinExact,
                                                   double cjkExact, double offset) {
    // With bottoms 12 (Latin) and 15 (CJK) and offset 2, delta is 1: the Latin bottom moves to 13,
    // two pixels above 15.
    const auto delta = static_cast<int32_t>((cjkBottom - latinBottom) - pyRound(offset));
    const double exactDelta = -offset - (latinExact - cjkExact);
    return {delta, exactDelta};
}

}  // namespace glyphmint
