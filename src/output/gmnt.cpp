/*
 * Packs one font's exact metrics into a flat binary file and parses such a file back. Both
 * directions run the same field visitors: the builder passes them a callable that appends, the
 * reader one that extracts, so the two layouts cannot drift apart. The layout is a magic, the
 * header fields with the two record counts, the glyph records, then the kerning records, with
 * nothing between them. The builder throws on an unusable font, while the reader returns a
 * diagnostic naming the file.
 */
#include "output/gmnt.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"

namespace glyphmint {
namespace {

// Covers the 8 magic bytes plus the 40 bytes that headerFields visits. The three sizes must change
// together with the visitors, because readGmnt derives the expected file length from them.
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kGlyphRecordBytes = 32;
constexpr std::size_t kKerningRecordBytes = 12;
constexpr uint32_t kFormatOne = 1;
constexpr char kMagic[8] = {'O', 'L', 'G', 'L', 'Y', 'P', 'H', '\0'};

// The exact value when finite, else the integer converted exactly to double; then to float32.
float exactOrF32(double exact, int32_t fallback) {
    return static_cast<float>(std::isfinite(exact) ? exact : static_cast<double>(fallback));
}

// The order of the fields of the header and of each record, for writer and reader alike.
template <typename File, typename Count, typename Visit>
void headerFields(File& f, Count& glyphs, Count& kernings, Visit&& field) {
    // The comma operator runs these calls left to right, so this sequence is the byte order in the
    // file. The counts are separate arguments because GmntFile keeps vectors, whose sizes take
    // their place.
    field(f.format), field(f.screenScale), field(f.nominalSize), field(f.lineHeight), field(f.base);
    field(f.pageWidth), field(f.pageHeight), field(glyphs), field(kernings);
}

// Record deduces to a const type when writing and a mutable one when reading, so one body serves
// both.
template <typename Record, typename Visit>
void glyphFields(Record& g, Visit&& field) {
    field(g.codepoint), field(g.x), field(g.y), field(g.width), field(g.height);
    field(g.xoffset), field(g.yoffset), field(g.advance);
}

template <typename Record, typename Visit>
void kerningFields(Record& k, Visit&& field) {
    field(k.first), field(k.second), field(k.amount);
}

}  // namespace

MappedBytes buildGmnt(double screenScale, float nominalSize, const ComposedFont& font) {
    // No page and several pages both throw, which also makes front() below valid.
    // GameSetWriter::finishFont catches this and reports it.
    if (font.pages.size() != 1) throw std::invalid_argument("gmnt requires exactly one atlas page");
    const AtlasPage& page = font.pages.front();

    MappedBytes out;
    out.reserve(kHeaderBytes + kGlyphRecordBytes * font.glyphs.size() +
                kKerningRecordBytes * font.exactKernings.size());
    const auto append = [&out](const auto& value) { appendField(out, value); };

    for (const char c : kMagic) out.push_back(static_cast<uint8_t>(c));
    GmntFile header;
    header.format = kFormatOne;
    header.screenScale = screenScale;
    header.nominalSize = nominalSize;
    header.lineHeight = static_cast<float>(font.exactLineHeight);
    header.base = static_cast<float>(font.exactBase);
    header.pageWidth = page.width;
    header.pageHeight = page.height;
    const auto glyphCount = static_cast<uint32_t>(font.glyphs.size());
    const auto kerningCount = static_cast<uint32_t>(font.exactKernings.size());
    headerFields(header, glyphCount, kerningCount, append);

    // The integer advance is xoffset + xadvance, as checkTabularDigits computes it: xoffset 1 and
    // xadvance 9 fall back to 10.
    for (const auto& [codepoint, g] : font.glyphs) {
        const GmntGlyph record{.codepoint = codepoint, .x = g.x, .y = g.y, .width = boxWidth(g), .height = boxHeight(g),
                               .xoffset = exactOrF32(g.exactXOffset, g.xoffset),
                               .yoffset = exactOrF32(g.exactYOffset, g.yoffset),
                               .advance = exactOrF32(g.exactAdvance, g.xoffset + g.xadvance)};
        glyphFields(record, append);
    }
    for (const ExactKerningPair& p : font.exactKernings) {
        const GmntKerning record{.first = p.first, .second = p.second, .amount = static_cast<float>(p.amount)};
        kerningFields(record, append);
    }
    return out;
}

Result<GmntFile> readGmnt(const uint8_t* data, std::size_t size, const std::string& name) {
    const auto malformed = [&name](const std::string& reason) {
        return diagnosticOf(Code::GmntMalformed, name, reason);
    };
    // The size test comes first, so memcmp never reads past a short buffer.
    if (size < kHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return malformed(size < kHeaderBytes ? "shorter than the 48-byte header"
                                             : "not a .gmnt file (magic differs)");
    // Every read below stays inside the buffer: the header fits, and the records
    // are read only once the length matches their counts.
    ByteReader in(data + sizeof kMagic, size - sizeof kMagic);
    const auto read = [&in](auto& value) { in.readField(value); };
    GmntFile file;
    uint32_t glyphCount = 0, kerningCount = 0;
    headerFields(file, glyphCount, kerningCount, read);
    if (file.format != kFormatOne) return malformed("format " + std::to_string(file.format) + " is not 1");
    // Summed in 64 bits, since 2^27 glyphs of 32 bytes would already wrap a 32-bit total to zero.
    // Two glyphs and one kerning give 48 + 64 + 12 = 124.
    const uint64_t expected =
        kHeaderBytes + uint64_t{kGlyphRecordBytes} * glyphCount + uint64_t{kKerningRecordBytes} * kerningCount;
    // Equality rejects trailing bytes as well as truncation, and it precedes the resizes, so a
    // corrupt count cannot trigger a huge allocation.
    if (size != expected) {
        return malformed("size " + std::to_string(size) + " differs from the expected " +
                         std::to_string(expected) + " (" + std::to_string(glyphCount) + " glyphs, " +
                         std::to_string(kerningCount) + " kernings)");
    }
    file.glyphs.resize(glyphCount);
    for (GmntGlyph& g : file.glyphs) glyphFields(g, read);
    file.kernings.resize(kerningCount);
    for (GmntKerning& k : file.kernings) kerningFields(k, read);
    return file;
}

}  // namespace glyphmint
