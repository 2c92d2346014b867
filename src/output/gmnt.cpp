#include "output/gmnt.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace glyphmint {
namespace {

constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kGlyphRecordBytes = 32;
constexpr std::size_t kKerningRecordBytes = 12;
constexpr uint32_t kFormatOne = 1;

// Every value goes out byte by byte from the least significant byte, so the
// layout does not depend on the host's byte order or on struct packing.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putI32(std::vector<uint8_t>& out, int32_t v) { putU32(out, static_cast<uint32_t>(v)); }

void putF32(std::vector<uint8_t>& out, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
}

void putF64(std::vector<uint8_t>& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

// The exact value when finite, else the integer converted exactly to double; then to float32.
float exactOrF32(double exact, int32_t fallback) {
    return static_cast<float>(std::isfinite(exact) ? exact : static_cast<double>(fallback));
}

}  // namespace

std::vector<uint8_t> buildGmnt(double screenScale, float nominalSize, const ComposedFont& font) {
    if (font.pages.size() != 1) throw std::invalid_argument("gmnt requires exactly one atlas page");
    const AtlasPage& page = font.pages.front();

    std::vector<uint8_t> out;
    out.reserve(kHeaderBytes + kGlyphRecordBytes * font.glyphs.size() +
                kKerningRecordBytes * font.exactKernings.size());

    static constexpr char kMagic[8] = {'O', 'L', 'G', 'L', 'Y', 'P', 'H', '\0'};
    for (const char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    putU32(out, kFormatOne);
    putF64(out, screenScale);
    putF32(out, nominalSize);
    putF32(out, static_cast<float>(font.exactLineHeight));
    putF32(out, static_cast<float>(font.exactBase));
    putI32(out, page.width);
    putI32(out, page.height);
    putU32(out, static_cast<uint32_t>(font.glyphs.size()));
    putU32(out, static_cast<uint32_t>(font.exactKernings.size()));

    for (const auto& [codepoint, g] : font.glyphs) {
        putU32(out, codepoint);
        putI32(out, g.x);
        putI32(out, g.y);
        putI32(out, boxWidth(g));
        putI32(out, boxHeight(g));
        putF32(out, exactOrF32(g.exactXOffset, g.xoffset));
        putF32(out, exactOrF32(g.exactYOffset, g.yoffset));
        putF32(out, exactOrF32(g.exactAdvance, g.xoffset + g.xadvance));
    }

    for (const ExactKerningPair& p : font.exactKernings) {
        putU32(out, p.first);
        putU32(out, p.second);
        putF32(out, static_cast<float>(p.amount));
    }
    return out;
}

}  // namespace glyphmint
