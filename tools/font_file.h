#pragma once
// FreeType access for the tool: one font file opened from memory, its facts
// (names, glyph count, variation axes, coverage). The library keeps its own
// FreeType use inside src/raster; the tool needs faces for listing and kerning.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "input/typeface_pack.h"

namespace glyphmint::cli {

/// One variation axis of a font, in design coordinates.
struct AxisFacts {
    std::string tag;      ///< four-letter tag, e.g. "wght"
    double minimum = 0;   ///< smallest design coordinate
    double fallback = 0;  ///< default design coordinate
    double maximum = 0;   ///< largest design coordinate
};

/// What `pack list` says about a font entry.
struct FontFacts {
    std::string family;           ///< family name as FreeType reports it
    std::string style;            ///< style name
    long glyphs = 0;              ///< glyphs in the font
    unsigned unitsPerEm = 0;      ///< design units per em
    std::vector<AxisFacts> axes;  ///< variation axes, first axis first
    size_t asciiMapped = 0;       ///< of the 95 printable ASCII characters
    size_t latinRangeMapped = 0;  ///< of U+0020..U+2FFF, the range Latin sources are offered
    size_t hanziMapped = 0;       ///< of the GB2312 hanzi (kGb2312HanziCount)
};

/// The 6763 GB2312 hanzi in code order (rows B0-F7), decoded with the C library's converter.
const std::vector<uint32_t>& gb2312Hanzi();

/// A font file opened with FreeType from bytes the caller keeps alive; not copyable.
class FontFile {
public:
    /// Opens face `faceIndex` of `bytes` (0, or a face of a collection); throws
    /// Failure "NAME: not a font FreeType can open (reason)".
    FontFile(const std::vector<uint8_t>& bytes, const std::string& name, int32_t faceIndex = 0);
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    FT_Face face() const { return face_; }
    /// Faces of the file: 1 for a single font, more for a collection.
    int32_t faceCount() const { return static_cast<int32_t>(face_->num_faces); }
    /// True when the font maps `codePoint` to a glyph.
    bool maps(uint32_t codePoint) const { return FT_Get_Char_Index(face_, codePoint) != 0; }
    /// The variation axes (empty for a static font).
    std::vector<AxisFacts> axes() const;
    /// Names, counts, axes and coverage.
    FontFacts facts() const;
    /// "" when the face has a Unicode character map; otherwise why characters cannot be
    /// found in it, naming the maps it has ("no Unicode character map, only Apple Roman").
    std::string unicodeMapProblem() const;

private:
    FT_Library library_ = nullptr;  // declared first: released after the face
    FT_Face face_ = nullptr;
};

/// True when FreeType recognises `bytes` as a font.
bool looksLikeFont(const std::vector<uint8_t>& bytes);

/// True when the first four bytes of `head` are the tag of a font file FreeType may open
/// (TrueType, OpenType, a collection, WOFF, WOFF2): a check that needs no more of the file.
bool hasFontTag(const std::vector<uint8_t>& head);

/// Throws Failure "FILE: no Unicode character map, ..." for the first typeface that a source of
/// `specs` (the one named `filter`, or all when it is empty) takes from `typefaces` without one;
/// `files` gives the file of an entry (an entry not in it is named as it is).
void requireUnicodeMaps(const std::vector<OutputSpec>& specs, const std::string& filter,
                        const TypefacePack& typefaces, const std::map<std::string, std::string>& files);

}  // namespace glyphmint::cli
