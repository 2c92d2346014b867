/*
 * Opens fonts held in memory with FreeType, describes what they contain and refuses those that
 * cannot serve as a source. A FontFile holds one library and one face from construction to
 * destruction, and its queries read that face. When the open fails, the constructor throws a
 * Failure whose text comes from the file's first bytes or from FreeType's error.
 * requireUnicodeMaps builds a short-lived FontFile for each source it finds in the pack and stops
 * at the first without a Unicode character map.
 */
#include "font_file.h"

#include <cstring>

#include FT_MULTIPLE_MASTERS_H

#include "cli.h"
#include "input/gb2312.h"

namespace glyphmint::cli {

// The list is built on the first call and kept for the life of the program, so the reference stays
// valid and repeated calls cost nothing.
const std::vector<uint32_t>& gb2312Hanzi() {
    static const std::vector<uint32_t> hanzi = glyphmint::gb2312Hanzi();
    return hanzi;
}

namespace {

// What a file that is not a font is, by its first bytes, for the message that refuses it.
std::string whatFileIs(const std::vector<uint8_t>& bytes) {
    struct Kind {
        const char* magic;
        const char* what;
    };
    static constexpr Kind kKinds[] = {
        {"\x89PNG\r\n\x1a\n", "a PNG image"},
        {"\xff\xd8\xff", "a JPEG image"},
        {"GIF8", "a GIF image"},
        {"BM", "a BMP image"},
        {"RIFF", "a RIFF file (WebP image or audio)"},
        {"%PDF", "a PDF document"},
        {"PK\x03\x04", "a ZIP archive"},
        {"\x1f\x8b", "a gzip file (unpack it first)"},
        {"OLGM", "a typeface pack (give it with --pack)"},
        {"info ", "a BMFont descriptor"},
        {"BMF\x03", "a BMFont descriptor"},
    };
    if (bytes.empty()) return "empty";
    for (const Kind& k : kKinds) {
        // The length comes from strlen, so an entry of the table cannot contain a zero byte. The
        // size test keeps memcmp inside a file shorter than the magic.
        const std::size_t n = std::strlen(k.magic);
        if (bytes.size() >= n && std::memcmp(bytes.data(), k.magic, n) == 0) return k.what;
    }
    return "";
}

}  // namespace

// FreeType reads from `bytes` without copying them, so the buffer must outlive this object and
// stay unchanged.
FontFile::FontFile(const std::vector<uint8_t>& bytes, const std::string& name, int32_t faceIndex) {
    if (FT_Init_FreeType(&library_) != 0) throw Failure(name + ": FreeType could not start");
    const FT_Error error =
        FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), faceIndex, &face_);
    // The destructor does not run for an object whose constructor throws, so the library has to be
    // released here.
    if (error != 0) {
        const char* reason = FT_Error_String(error);
        FT_Done_FreeType(library_);
        library_ = nullptr;
        const std::string what = whatFileIs(bytes);
        // With a face index other than 0 the index itself may be the cause, so FreeType's reason
        // is given instead.
        if (!what.empty() && faceIndex == 0) throw Failure(name + ": not a font: the file is " + what);
        if (error == FT_Err_Unknown_File_Format) reason = "unknown file format";
        throw Failure(name + ": not a font FreeType can open (" +
                      (reason ? reason : "error " + std::to_string(error)) + ")");
    }
}

FontFile::~FontFile() {
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, which would
    // leave face_ dangling.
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
        // The tag packs four characters, the first in the highest byte: 0x77676874 gives 'w', 'g',
        // 'h', 't'.
        for (int k = 3; k >= 0; --k) axis.tag.push_back(static_cast<char>((a.tag >> (8 * k)) & 0xFF));
        // Axis values are 16.16 fixed point: 26214400 / 65536.0 is 400.0.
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
    // This range includes the ASCII one above, so a mapped ASCII character counts in both totals.
    for (uint32_t c = 0x20; c <= 0x2FFF; ++c) f.latinRangeMapped += maps(c) ? 1 : 0;
    for (uint32_t c : gb2312Hanzi()) f.hanziMapped += maps(c) ? 1 : 0;
    return f;
}

bool hasFontTag(const std::vector<uint8_t>& head) {
    if (head.size() < 4) return false;
    // Tags are compared as four whole bytes, because the first contains zeros that would end a
    // string comparison early.
    static const char* const kTags[] = {"\x00\x01\x00\x00", "OTTO", "true", "typ1", "ttcf", "wOFF", "wOF2"};
    for (const char* tag : kTags) {
        if (std::memcmp(head.data(), tag, 4) == 0) return true;
    }
    return false;
}

// Tries a real open of face 0 and reports failure as false, where the FontFile constructor would
// throw.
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

namespace {

const char* encodingName(FT_Encoding encoding) {
    switch (encoding) {
        case FT_ENCODING_NONE: return "a map of the font's own codes";
        case FT_ENCODING_UNICODE: return "Unicode";
        case FT_ENCODING_MS_SYMBOL: return "Microsoft Symbol";
        case FT_ENCODING_SJIS: return "Shift JIS";
        case FT_ENCODING_PRC: return "GB 2312";
        case FT_ENCODING_BIG5: return "Big5";
        case FT_ENCODING_WANSUNG: return "Wansung";
        case FT_ENCODING_JOHAB: return "Johab";
        case FT_ENCODING_ADOBE_STANDARD: return "Adobe Standard";
        case FT_ENCODING_ADOBE_EXPERT: return "Adobe Expert";
        case FT_ENCODING_ADOBE_CUSTOM: return "Adobe Custom";
        case FT_ENCODING_ADOBE_LATIN_1: return "Adobe Latin-1";
        case FT_ENCODING_OLD_LATIN_2: return "Latin-2";
        case FT_ENCODING_APPLE_ROMAN: return "Apple Roman";
    }
    return "an unknown encoding";
}

}  // namespace

// An empty result means a Unicode map exists. Otherwise each encoding is named once: two Apple
// Roman maps and a Big5 one give "only Apple Roman, Big5".
std::string FontFile::unicodeMapProblem() const {
    std::string maps;
    for (FT_Int i = 0; i < face_->num_charmaps; ++i) {
        if (face_->charmaps[i]->encoding == FT_ENCODING_UNICODE) return {};
        const std::string name = encodingName(face_->charmaps[i]->encoding);
        if (maps.find(name) == std::string::npos) maps += (maps.empty() ? "" : ", ") + name;
    }
    return "no Unicode character map (" + (maps.empty() ? std::string("no character map at all") : "only " + maps) +
           "), so no character of the list can be found in it";
}

void requireUnicodeMaps(const std::vector<OutputSpec>& specs, const std::string& filter,
                        const TypefacePack& typefaces, const std::map<std::string, std::string>& files) {
    for (const OutputSpec& spec : specs) {
        // An empty filter checks every spec.
        if (!filter.empty() && spec.name != filter) continue;
        std::vector<std::pair<std::string, const SourceSpec*>> sources = {{"latin", &spec.latin},
                                                                          {"cjk", &spec.cjk}};
        for (int32_t i = 0; i < spec.fallbackCount; ++i)
            sources.emplace_back("fallback " + std::to_string(i), &spec.fallbacks[i]);
        for (const auto& [role, source] : sources) {
            const auto it = source->file != nullptr ? typefaces.find(source->file) : typefaces.end();
            // A source with no file, or whose file is not in the pack, is passed over without an
            // error.
            if (it == typefaces.end()) continue;
            const auto file = files.find(it->first);
            const std::string shown = file != files.end() ? file->second : it->first;
            // The temporary FontFile closes at the end of this statement, and the problem text is
            // a string of its own. A file that does not open throws from the constructor, without
            // the font and role added below.
            const std::string problem = FontFile(it->second.bytes(), shown, source->faceIndex).unicodeMapProblem();
            if (!problem.empty()) {
                throw Failure(shown + ": " + problem + " (font " + spec.name + ", " + role + " source)");
            }
        }
    }
}

}  // namespace glyphmint::cli
