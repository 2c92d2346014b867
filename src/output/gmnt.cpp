#include "output/gmnt.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"

namespace glyphmint {
namespace {

constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kGlyphRecordBytes = 32;
constexpr std::size_t kKerningRecordBytes = 12;
constexpr uint32_t kFormatOne = 1;
constexpr char kMagic[8] = {'O', 'L', 'G', 'L', 'Y', 'P', 'H', '\0'};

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

    for (const char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    appendU32Le(out, kFormatOne);
    appendF64Le(out, screenScale);
    appendF32Le(out, nominalSize);
    appendF32Le(out, static_cast<float>(font.exactLineHeight));
    appendF32Le(out, static_cast<float>(font.exactBase));
    appendI32Le(out, page.width);
    appendI32Le(out, page.height);
    appendU32Le(out, static_cast<uint32_t>(font.glyphs.size()));
    appendU32Le(out, static_cast<uint32_t>(font.exactKernings.size()));

    for (const auto& [codepoint, g] : font.glyphs) {
        appendU32Le(out, codepoint);
        appendI32Le(out, g.x);
        appendI32Le(out, g.y);
        appendI32Le(out, boxWidth(g));
        appendI32Le(out, boxHeight(g));
        appendF32Le(out, exactOrF32(g.exactXOffset, g.xoffset));
        appendF32Le(out, exactOrF32(g.exactYOffset, g.yoffset));
        appendF32Le(out, exactOrF32(g.exactAdvance, g.xoffset + g.xadvance));
    }

    for (const ExactKerningPair& p : font.exactKernings) {
        appendU32Le(out, p.first);
        appendU32Le(out, p.second);
        appendF32Le(out, static_cast<float>(p.amount));
    }
    return out;
}

std::optional<GmntFile> readGmnt(const uint8_t* data, std::size_t size, std::string& error) {
    if (size < kHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = size < kHeaderBytes ? "shorter than the 48-byte header" : "not a .gmnt file (magic differs)";
        return std::nullopt;
    }
    ByteReader in(data + sizeof kMagic, size - sizeof kMagic);
    GmntFile file;
    uint32_t glyphCount = 0, kerningCount = 0;
    in.readU32(file.format);
    in.readF64(file.screenScale);
    in.readF32(file.nominalSize);
    in.readF32(file.lineHeight);
    in.readF32(file.base);
    in.readI32(file.pageWidth);
    in.readI32(file.pageHeight);
    in.readU32(glyphCount);
    in.readU32(kerningCount);
    if (file.format != kFormatOne) {
        error = "format " + std::to_string(file.format) + " is not 1";
        return std::nullopt;
    }
    const uint64_t expected =
        kHeaderBytes + uint64_t{kGlyphRecordBytes} * glyphCount + uint64_t{kKerningRecordBytes} * kerningCount;
    if (size != expected) {
        error = "size " + std::to_string(size) + " differs from the expected " + std::to_string(expected) + " (" +
                std::to_string(glyphCount) + " glyphs, " + std::to_string(kerningCount) + " kernings)";
        return std::nullopt;
    }
    file.glyphs.resize(glyphCount);
    for (GmntGlyph& g : file.glyphs) {
        in.readU32(g.codepoint);
        in.readI32(g.x);
        in.readI32(g.y);
        in.readI32(g.width);
        in.readI32(g.height);
        in.readF32(g.xoffset);
        in.readF32(g.yoffset);
        in.readF32(g.advance);
    }
    file.kernings.resize(kerningCount);
    for (GmntKerning& k : file.kernings) {
        in.readU32(k.first);
        in.readU32(k.second);
        in.readF32(k.amount);
    }
    return file;
}

}  // namespace glyphmint
