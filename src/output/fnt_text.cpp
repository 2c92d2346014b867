#include "output/fnt_text.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/c_locale.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// Each piece of a descriptor keeps at most 511 bytes (a face name cut short
// leaves the line without its line feed, as the game's descriptors always did).
constexpr std::size_t kPieceBytes = 511;

// A proxy field as a 32-bit value: a result beyond the int32 range (a huge
// metric scale or kerning amount) is pinned to the nearest limit instead of
// converting out of range.
int32_t pinned(int64_t v) {
    // With k = 64, a field of 40000000 gives 2560000000 in 64 bits, which is above 2147483647 and
    // so becomes that limit.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// k times an integer field.
int32_t times(int32_t k, int32_t v) { return pinned(int64_t{k} * v); }

// Half away from zero, the rounding of every proxy metric; pinned like the
// products (NaN, which no caller passes, gives 0).
int32_t roundAway(double v) {
    const double r = std::round(v);
    // Must come before the limit tests: NaN fails both comparisons and would reach the cast, which
    // is undefined for it.
    if (std::isnan(r)) return 0;
    // Both limits are exact as doubles, so these comparisons lose nothing, and infinities end here
    // too.
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// The exact value when present (finite), else the integer fallback.
double exactOr(double exact, int32_t fallback) {
    // Infinity counts as absent just as NaN does. Each int32 value fits a double exactly, so the
    // fallback is not altered.
    return std::isfinite(exact) ? exact : static_cast<double>(fallback);
}

void appendInfoLine(std::string& text, const std::string& face, int32_t size, int32_t smooth, int32_t aa) {
    appendfAtMost(text, kPieceBytes,
            "info face=\"%s\" size=%d bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=%d aa=%d "
            "padding=0,0,0,0 spacing=1,1 outline=0\n",
            face.c_str(), size, smooth, aa);
}

}  // namespace

bool writeFntText(const std::string& name, const FntInfo& info, const GlyphMap& glyphs,
                  const std::vector<AtlasPage>& pages, const std::vector<KerningPair>& kernings, const TextSink& sink) {
    TextPieces out(sink);
    std::string& text = out.text();

    appendInfoLine(text, info.face, info.size, info.smooth, info.aa);
    const int32_t scaleW = pages.empty() ? 0 : pages.front().width;
    const int32_t scaleH = pages.empty() ? 0 : pages.front().height;
    appendfAtMost(text, kPieceBytes,
            "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=%zu packed=0 alphaChnl=1 redChnl=0 "
            "greenChnl=0 blueChnl=0\n",
            info.lineHeight, info.base, scaleW, scaleH, pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        appendfAtMost(text, kPieceBytes, "page id=%zu file=\"%s\"\n", i, pageFileName(name, i, pages.size(), FontFormat::Game).c_str());
    }

    appendfAtMost(text, kPieceBytes, "chars count=%zu\n", glyphs.size());
    for (const auto& [codepoint, g] : glyphs) {
        // "char id=%-5u x=%-5d y=%-5d width=%-5d height=%-5d xoffset=%-6d yoffset=%-6d xadvance=%-6d page=%d  chnl=15\n"
        appendField(text, "char id=", codepoint, 5);
        appendField(text, " x=", g.x, 5);
        appendField(text, " y=", g.y, 5);
        appendField(text, " width=", boxWidth(g), 5);
        appendField(text, " height=", boxHeight(g), 5);
        appendField(text, " xoffset=", g.xoffset, 6);
        appendField(text, " yoffset=", g.yoffset, 6);
        appendField(text, " xadvance=", g.xadvance, 6);
        appendField(text, " page=", g.page);
        text += "  chnl=15\n";
        out.lineDone();
    }

    if (!kernings.empty()) {
        appendfAtMost(text, kPieceBytes, "kernings count=%zu\n", kernings.size());
        for (const KerningPair& k : kernings) {
            // "kerning first=%u second=%u amount=%d\n"
            appendField(text, "kerning first=", k.first);
            appendField(text, " second=", k.second);
            appendField(text, " amount=", k.amount);
            text += '\n';
            out.lineDone();
        }
    }
    return out.finish();
}

bool writeProxyFntText(const std::string& name, const ComposedFont& font, int32_t metricScale, const TextSink& sink) {
    if (metricScale <= 0 || font.pages.size() != 1) {
        throw std::invalid_argument("proxy fnt requires positive metricScale and one page");
    }
    const int32_t k = metricScale;
    const double kd = static_cast<double>(k);
    const AtlasPage& page = font.pages.front();

    TextPieces out(sink);
    std::string& text = out.text();

    const double z = font.exactSize == 0.0 ? static_cast<double>(font.size) : font.exactSize;
    appendInfoLine(text, font.face, roundAway(z * kd), font.smooth, font.aa);
    appendfAtMost(text, kPieceBytes,
            "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=1 packed=0 alphaChnl=1 redChnl=0 "
            "greenChnl=0 blueChnl=0\n",
            roundAway(kd * font.exactLineHeight), roundAway(kd * font.exactBase), times(k, page.width),
            times(k, page.height));
    appendfAtMost(text, kPieceBytes, "page id=0 file=\"%s\"\n", pageFileName(name, 0, 1, FontFormat::Game).c_str());

    appendfAtMost(text, kPieceBytes, "chars count=%zu\n", font.glyphs.size());
    for (const auto& [codepoint, g] : font.glyphs) {
        const double xo = exactOr(g.exactXOffset, g.xoffset);
        const double yo = exactOr(g.exactYOffset, g.yoffset);
        const double ae = exactOr(g.exactAdvance, g.xoffset + g.xadvance);
        const int32_t xEdge = roundAway(xo * kd);
        const int32_t yEdge = roundAway(yo * kd);
        // The printed advance is the distance between the two rounded edges.
        const int32_t advance = pinned(int64_t{roundAway(ae * kd)} - xEdge);
        // "char id=%-5u x=%-7d y=%-7d width=%-7d height=%-7d xoffset=%-7d yoffset=%-7d xadvance=%-7d page=0  chnl=15\n"
        appendField(text, "char id=", codepoint, 5);
        appendField(text, " x=", times(k, g.x), 7);
        appendField(text, " y=", times(k, g.y), 7);
        appendField(text, " width=", times(k, boxWidth(g)), 7);
        appendField(text, " height=", times(k, boxHeight(g)), 7);
        appendField(text, " xoffset=", xEdge, 7);
        appendField(text, " yoffset=", yEdge, 7);
        appendField(text, " xadvance=", advance, 7);
        text += " page=0  chnl=15\n";
        out.lineDone();
    }

    if (!font.exactKernings.empty()) {
        std::size_t count = 0;
        for (const ExactKerningPair& p : font.exactKernings) {
            if (roundAway(kd * p.amount) != 0) ++count;
        }
        appendfAtMost(text, kPieceBytes, "kernings count=%zu\n", count);
        for (const ExactKerningPair& p : font.exactKernings) {
            const int32_t amount = roundAway(kd * p.amount);
            if (amount == 0) continue;
            // "kerning first=%u second=%u amount=%d\n"
            appendField(text, "kerning first=", p.first);
            appendField(text, " second=", p.second);
            appendField(text, " amount=", amount);
            text += '\n';
            out.lineDone();
        }
    }
    return out.finish();
}

std::string buildFntText(const std::string& name, const FntInfo& info, const GlyphMap& glyphs,
                         const std::vector<AtlasPage>& pages, const std::vector<KerningPair>& kernings) {
    return wholeText([&](const TextSink& sink) { writeFntText(name, info, glyphs, pages, kernings, sink); });
}

std::string buildProxyFntText(const std::string& name, const ComposedFont& font, int32_t metricScale) {
    return wholeText([&](const TextSink& sink) { writeProxyFntText(name, font, metricScale, sink); });
}

}  // namespace glyphmint
