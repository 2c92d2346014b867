// Fuzz target of the BMFont descriptor reader (text, XML, binary and JSON forms).

#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz/fuzz_support.h"
#include "output/bmfont_reader.h"

namespace {

// Reads the raw input as a descriptor named f.fnt and aborts through fuzz::check on a result that
// breaks a rule. A rejected input must carry a DescriptorMalformed diagnostic with a place and a
// reason, and ends the run there. An accepted one is checked from the header to the chars and
// kernings, then against the counts its format declares. The range test takes both int32 limits as
// valid.
bool fits32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    const Result<BmfontDescriptor> d = readBmfont(data, size, "f.fnt");
    if (!d) {
        fuzz::check(d.diagnostic().code == Code::DescriptorMalformed,
                    "a descriptor that does not parse is malformed");
        fuzz::check(textParam(d.diagnostic(), 0).rfind("f.fnt", 0) == 0, "its place names the file");
        fuzz::check(!textParam(d.diagnostic(), 1).empty(), "and says what is wrong");
        return 0;
    }
    // The game's conventions belong to the game's format only, and every format read is a row of the table.
    fuzz::check(d->conventions == formatEntry(d->format).conventions, "the conventions are the format's");
    // This holds one way only: conventions other than Standard imply the Game format. The
    // comparison with the format table above covers the opposite direction.
    fuzz::check(d->conventions == BmfontConventions::Standard || d->format == FontFormat::Game,
                "the game's conventions are the game's format");
    // Every number fits 32 bits, so the tool's sums of a few cannot overflow.
    for (const int64_t v : {d->size, d->lineHeight, d->base, d->scaleW, d->scaleH, d->pageCount, d->declaredChars,
                            d->declaredKernings})
        fuzz::check(fits32(v), "header values fit 32 bits");
    for (const BmfontChar& c : d->chars) {
        fuzz::check(c.id <= 0x10FFFF, "char ids are code points");
        for (const int64_t v : {c.x, c.y, c.width, c.height, c.xoffset, c.yoffset, c.xadvance, c.page})
            fuzz::check(fits32(v), "char values fit 32 bits");
        fuzz::check(c.at >= 0 && static_cast<uint64_t>(c.at) <= size, "a char's place is in the input");
        (void)d->penAdvance(c);
    }
    for (const BmfontKerning& k : d->kernings) {
        fuzz::check(k.first <= 0x10FFFF && k.second <= 0x10FFFF, "kerning names code points");
        fuzz::check(fits32(k.amount), "kerning amounts fit 32 bits");
    }
    // Text and XML descriptors get no such comparison, so a declared count that differs from the
    // records read passes here.
    if (formatEntry(d->format).binary) {
        fuzz::check(d->declaredChars == static_cast<int64_t>(d->chars.size()), "binary counts are the records");
    }
    if (d->format == FontFormat::Json) {
        fuzz::check(d->declaredChars == static_cast<int64_t>(d->chars.size()) &&
                        d->declaredKernings == static_cast<int64_t>(d->kernings.size()),
                    "JSON counts are the records");
        // Lines count from 1, and n bytes hold at most n line ends, so three newlines alone make
        // four lines: hence size + 1.
        for (const BmfontKerning& k : d->kernings)
            fuzz::check(k.at >= 1 && static_cast<uint64_t>(k.at) <= size + 1, "a kerning's line is in the input");
    }
    return 0;
}
