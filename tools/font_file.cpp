/*
 * Opens font bytes through FreeType and reads out names, counts, variation axes and how many
 * characters of three ranges have a glyph. A FontFile owns a library and a face, created in that
 * order and released in reverse; the bytes stay with the caller and must outlive it. facts() draws
 * on axes() and maps(). Two free functions test raw bytes without a FontFile: one compares the
 * first four, the other has FreeType open the whole buffer.
 */
#include "font_file.h"

#include <cstring>

#include FT_MULTIPLE_MASTERS_H

#include "cli.h"
#include "input/gb2312.h"

namespace glyphmint::cli {

const std::vector<uint32_t>& gb2312Hanzi() {
    // Decoded once, on the first call; later calls share the same list.
    static const std::vector<uint32_t> hanzi = glyphmint::gb2312Hanzi();
    return hanzi;
}

FontFile::FontFile(const std::vector<uint8_t>& bytes, const std::string& name, int32_t faceIndex) {
    if (FT_Init_FreeType(&library_) != 0) throw Failure(name + ": FreeType could not start");
    const FT_Error error =
        FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), faceIndex, &face_);
    if (error != 0) {
        // FT_Error_String returns null when FreeType is built without its messages, hence the
        // number as a substitute.
        const char* reason = FT_Error_String(error);
        // A constructor that throws runs no destructor, so the library has to be released here.
        FT_Done_FreeType(library_);
        library_ = nullptr;
        throw Failure(name + ": not a font FreeType can open (" +
                      (reason ? reason : "error " + std::to_string(error)) + ")");
    }
}

FontFile::~FontFile() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

std::vector<AxisFacts> FontFile::axes() const {
    std::vector<AxisFacts> out;
    if (!FT_HAS_MULTIPLE_MASTERS(face_)) return out;
    FT_MM_Var* mm = nullptr;
    if (FT_Get_MM_Var(face_, &mm) != 0 || !mm) return out;
    // Released on every way out, a throwing push_back included.
    struct MmVarGuard {
        FT_Library library;
        FT_MM_Var* mm;
        ~MmVarGuard() { FT_Done_MM_Var(library, mm); }
    } release{library_, mm};
    for (FT_UInt i = 0; i < mm->num_axis; ++i) {
        const FT_Var_Axis& a = mm->axis[i];
        AxisFacts axis;
        // Takes the tag from its top byte down: 0x77676874 becomes "wght".
        for (int k = 3; k >= 0; --k) axis.tag.push_back(static_cast<char>((a.tag >> (8 * k)) & 0xFF));
        // Axis values are 16.16 fixed point: 26214400 / 65536 is 400.
        axis.minimum = a.minimum / 65536.0;
        axis.fallback = a.def / 65536.0;
        axis.maximum = a.maximum / 65536.0;
        out.push_back(axis);
    }
    return out;
}

FontFacts FontFile::facts() const {
    FontFacts f;
    f.family = face_->family_name ? face_->family_name : "";
    f.style = face_->style_name ? face_->style_name : "";
    f.glyphs = face_->num_glyphs;
    f.unitsPerEm = face_->units_per_EM;
    f.axes = axes();
    for (uint32_t c = 0x20; c <= 0x7E; ++c) f.asciiMapped += maps(c) ? 1 : 0;
    for (uint32_t c = 0x20; c <= 0x2FFF; ++c) f.latinRangeMapped += maps(c) ? 1 : 0;
    for (uint32_t c : gb2312Hanzi()) f.hanziMapped += maps(c) ? 1 : 0;
    return f;
}

bool hasFontTag(const std::vector<uint8_t>& head) {
    if (head.size() < 4) return false;
    // The first tag starts with a NUL, so tags are compared by memcmp over four bytes and not as C
    // strings.
    static const char* const kTags[] = {"\x00\x01\x00\x00", "OTTO", "true", "typ1", "ttcf", "wOFF", "wOF2"};
    for (const char* tag : kTags) {
        if (std::memcmp(head.data(), tag, 4) == 0) return true;
    }
    return false;
}

bool looksLikeFont(const std::vector<uint8_t>& bytes) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    const bool ok =
        FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

}  // namespace glyphmint::cli
