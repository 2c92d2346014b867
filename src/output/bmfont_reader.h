#pragma once
// Reading BMFont descriptors back: the text, XML and version-3 binary forms that
// the writers beside it produce (output/fnt_text.h for the game's sets,
// output/bmfont.h for the standard ones), in one record whatever the form.
//
// Which reader's rules a descriptor follows is told by its form and channels:
// the game's writers write text whose common line says alphaChnl=1 redChnl=0
// greenChnl=0 blueChnl=0, which the standard writers never do (they write
// alphaChnl=0). Such a text descriptor follows the game's conventions (one page,
// id 0; pen advance xoffset + xadvance; every metric divided by the metric scale
// scaleW / page width, 64 in the proxy N_exact.fnt); every other text descriptor,
// and every XML or binary one, follows the standard conventions (pen advance
// xadvance; any number of pages; metrics in pixels of pages scaleW x scaleH).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "output/bmfont.h"
#include "output/font_format.h"

namespace glyphmint {

/// One char record, in the descriptor's own units (pixels, or 1/64 pixel in the game's proxy).
struct BmfontChar {
    uint32_t id = 0;
    int64_t x = 0, y = 0, width = 0, height = 0;  ///< box on its page, y down
    int64_t xoffset = 0, yoffset = 0;             ///< box from the pen and from the line top (y down)
    int64_t xadvance = 0;                         ///< as written; see BmfontDescriptor::penAdvance
    int64_t page = 0;                             ///< page id
    int64_t chnl = kBmfontAllChannels;            ///< page channels holding the image (1 blue, 2 green, 4 red, 8 alpha)
    int64_t at = 0;                               ///< line (text, XML) or byte offset (binary), for messages
};

/// One kerning record: `amount` is added to the pen between `first` and `second`.
struct BmfontKerning {
    uint32_t first = 0, second = 0;
    int64_t amount = 0;  ///< descriptor units, negative tightens
    int64_t at = 0;      ///< line (text, XML) or byte offset (binary), for messages
};

/// A descriptor as read. Every number fits 32 bits (the reader refuses others), so
/// sums and products of a few of them in 64 bits cannot overflow.
struct BmfontDescriptor {
    std::string name;  ///< as given to the reader, the start of every message
    FontFormat format = FontFormat::Text;  ///< the format whose descriptor this is
    BmfontConventions conventions = BmfontConventions::Standard;  ///< the format's (FormatEntry::conventions)
    bool hasInfo = false;
    std::string face;
    int64_t size = 0;
    int64_t outline = 0;               ///< "outline=" of the info line: pixels of outline around each glyph
    int64_t lineHeight = 0, base = 0;  ///< descriptor units
    int64_t scaleW = 0, scaleH = 0;    ///< page size in descriptor units (metric scale x the page in pixels)
    int64_t pageCount = 0;             ///< "pages=" of the common line (1 when absent)
    int64_t alphaChnl = -1, redChnl = -1, greenChnl = -1, blueChnl = -1;  ///< -1 when absent
    int64_t packed = 0;  ///< 1: each page channel holds a glyph set of its own, named by the chars' chnl
    std::string fieldType;                 ///< "distanceField fieldType=": "sdf" for a distance field, "" for coverage
    int64_t distanceRange = 0;             ///< page pixels over which a field goes from 0 to 255 (128 on the outline)
    std::map<int64_t, std::string> pages;  ///< page id to file name, beside the descriptor
    int64_t declaredChars = -1;            ///< "chars count=", -1 when absent (binary: the records)
    std::vector<BmfontChar> chars;         ///< in file order
    int64_t declaredKernings = -1;         ///< "kernings count=", -1 when absent (binary: the records)
    std::vector<BmfontKerning> kernings;   ///< in file order

    /// Pen advance of `c` in descriptor units under this descriptor's conventions.
    int64_t penAdvance(const BmfontChar& c) const {
        return conventions == BmfontConventions::Game ? c.xoffset + c.xadvance : c.xadvance;
    }
    /// "NAME:LINE" (text, XML) or "NAME: byte OFFSET" (binary) for a record's `at`.
    std::string where(int64_t at) const;
};

/// Largest descriptor the path loader reads, bytes.
constexpr uint64_t kMaxBmfontDescriptorBytes = uint64_t{64} << 20;

/// Reads the `size` bytes at `data` as a descriptor of any format of the format
/// table: by the reader of the format whose recogniser claims the bytes (binary by
/// its "BMF" magic, XML by a leading '<'), by the text reader when none does;
/// Code::DescriptorMalformed (the place "NAME:LINE", "NAME: byte N" or "NAME",
/// and the reason) when it cannot.
Result<BmfontDescriptor> readBmfont(const uint8_t* data, std::size_t size, const std::string& name);

/// The readers and recognisers of the format table's rows (DescriptorReader,
/// DescriptorRecogniser). The text reader gives a descriptor whose channels say
/// alphaChnl=1 redChnl=0 greenChnl=0 blueChnl=0 to the game's format.
Status readTextDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d);
Status readXmlDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d);
Status readBinaryDescriptor(const uint8_t* data, std::size_t size, BmfontDescriptor& d);
bool looksLikeXmlDescriptor(const uint8_t* data, std::size_t size);
bool looksLikeBinaryDescriptor(const uint8_t* data, std::size_t size);

/// Fields of one descriptor record by key, each value as text (numbers in decimal).
using BmfontRecordFields = std::map<std::string, std::string>;

/// Takes the records of a descriptor in any form, one at a time in file order, into `d`: the tags and keys of
/// the text form (info, common, distanceField, page, chars, char, kernings, kerning) with numbers checked as
/// the text form's are. The text and XML readers feed it; a reader of another form turns its records into these.
class BmfontRecords {
public:
    explicit BmfontRecords(BmfontDescriptor& d) : d_(d) {}
    /// Applies the record `tag` found at `at` (a line), a `kind` ("line", "element", "object") for messages;
    /// Code::DescriptorMalformed ("NAME:AT", the reason) when the record is wrong.
    Status apply(const std::string& tag, const BmfontRecordFields& fields, int64_t at, const char* kind);
    /// True once a common record was applied.
    bool hasCommon() const { return hasCommon_; }

private:
    BmfontDescriptor& d_;
    bool hasCommon_ = false;
};

/// The offset of the first byte of a text descriptor after a UTF-8 byte-order mark and blanks (`size` when none).
std::size_t descriptorTextStart(const uint8_t* data, std::size_t size);

/// Reads the descriptor file at `path` (a regular file of at most
/// kMaxBmfontDescriptorBytes); Code::FileUnreadable when it cannot be read, and
/// readBmfont's diagnostic, the path its name, when it does not parse.
Result<BmfontDescriptor> loadBmfont(const std::filesystem::path& path);

}  // namespace glyphmint
