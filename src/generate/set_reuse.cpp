/*
 * Decides whether font sets already on disk can stand for those a run would compute, by comparing
 * input hashes and file stamps with a stored record. prepareRunReuse hashes the run-wide inputs
 * and the needed pack entries once; baseSetInputs combines that result with one font's fields, and
 * exactSetInputs derives the second set's hash from the first. The fonts hashed later must be
 * among those given to prepareRunReuse, because an entry missing from its map is hashed as absent
 * from the pack.
 */
#include "generate/set_reuse.h"

#include <dlfcn.h>

#include <exception>

#include "base/content_hash.h"
#include "generate/driver.h"
#include "raster/freetype_version.h"

namespace glyphmint {
namespace {

// Changes whenever what the hashes cover changes meaning.
constexpr uint64_t kInputsLayout = 1;

// Field order is part of the hash, so reordering these calls makes every stored record stale.
void addSource(ContentHash& h, const RunReuse& run, const SourceSpec& s) {
    // A new field of SourceSpec must be hashed here: a set depends on all of them.
    static_assert(sizeof(SourceSpec) == 80, "hash every field of SourceSpec");
    h.addText(s.file != nullptr ? s.file : "");
    h.addSigned(s.faceIndex);
    h.addDouble(s.size);
    h.addSigned(s.sizeMode);
    h.addSigned(s.supersample);
    h.addDouble(s.weight);
    h.addDouble(s.yShift);
    h.addDouble(s.advanceAdjust);
    h.addDouble(s.boldRadius);
    h.addUnsigned(s.latinRangeOnly);
    h.addUnsigned(s.kerning);
    h.addUnsigned(s.uppercaseOnly);
    h.addUnsigned(s.tabularDigits);
    h.addSigned(s.sdfSpread);
    // The flag keeps a null list apart from an empty one, which would otherwise both hash as empty
    // text.
    h.addUnsigned(s.alignGlyphs != nullptr);
    h.addText(s.alignGlyphs != nullptr ? s.alignGlyphs : "");
    // The bytes of the typeface and of its kerning table, or that they are absent.
    for (const std::string& entry : {std::string(s.file != nullptr ? s.file : ""), kerningTableName(s)}) {
        const auto it = run.entries.find(entry);
        // Presence is hashed before the content hash, so adding or removing an entry changes the
        // result whatever its bytes are.
        h.addUnsigned(it != run.entries.end());
        if (it != run.entries.end()) h.addUnsigned(it->second);
    }
}

// Every source of `spec`: Latin, CJK, then the further ones.
std::vector<const SourceSpec*> sourcesOf(const OutputSpec& spec) {
    // The pointers lead into `spec` itself, which must outlive the result; baseSetInputs also
    // relies on these addresses to recognise the first two sources.
    std::vector<const SourceSpec*> sources{&spec.latin, &spec.cjk};
    for (int32_t i = 0; spec.fallbacks != nullptr && i < spec.fallbackCount; ++i) sources.push_back(&spec.fallbacks[i]);
    return sources;
}

// Asks the dynamic loader which loaded file contains the address of libraryBuildIdentity, so a
// shared library yields its own path rather than that of the host program.
std::string binaryHoldingThisCode() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&libraryBuildIdentity), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

}  // namespace

std::string libraryBuildIdentity() {
    // Computed on the first call and kept for the life of the process, an empty result included.
    static const std::string identity = [] {
        FileStamp binary;
        const std::string path = binaryHoldingThisCode();
        const std::string freetype = freetypeRuntimeVersion();
        if (path.empty() || !stampFile(path, binary) || freetype.empty()) return std::string();
        return "glyphmint " + std::to_string(kInterfaceVersion) + " build " + hashHex(binary.hash) + " freetype " +
               freetype + " " + encoderRuntimeVersions();
    }();
    return identity;
}

RunReuse prepareRunReuse(bool reuse, const std::string& build, const FontOutput& output, FontFormat format,
                         int32_t atlasWidth, const std::vector<uint32_t>& chars, const std::vector<OutputSpec>& fonts,
                         const TypefacePack& pack) {
    RunReuse run;
    const std::string identity = build.empty() ? libraryBuildIdentity() : build;
    // Without a known build no record could tell two builds apart.
    run.record = !identity.empty();
    // Reuse depends on recording, so an unknown build turns off both.
    run.reuse = reuse && run.record;
    run.format = format;
    ContentHash h;
    h.addUnsigned(kInputsLayout);
    h.addText(identity);
    h.addUnsigned(static_cast<uint64_t>(format));
    h.addUnsigned(static_cast<uint64_t>(output.alpha));
    h.addSigned(output.pageWidth);
    h.addSigned(output.pageHeight);
    h.addSigned(atlasWidth);
    // The count goes before the code points, which marks where the list ends in the hashed
    // sequence.
    h.addUnsigned(chars.size());
    for (const uint32_t c : chars) h.addUnsigned(c);
    run.common = h.value();
    for (const OutputSpec& spec : fonts) {
        for (const SourceSpec* s : sourcesOf(spec)) {
            for (const std::string& entry : {std::string(s->file != nullptr ? s->file : ""), kerningTableName(*s)}) {
                // Fonts often share a typeface; each entry found in the pack is read and hashed
                // once.
                if (run.entries.count(entry) != 0) continue;
                const auto it = pack.find(entry);
                // An absent entry gets no map element, and addSource then hashes it as missing.
                if (it == pack.end()) continue;
                try {
                    // For a pack opened from a file this reads the entry's content, which can
                    // throw when the file has changed or cannot be read.
                    const std::vector<uint8_t>& bytes = it->second.bytes();
                    run.entries[entry] = hashBytes(bytes.data(), bytes.size());
                } catch (const std::exception&) {
                    // An entry that cannot be read is no input a record can vouch for.
                    run.record = run.reuse = false;
                    return run;
                }
            }
        }
    }
    return run;
}

uint64_t baseSetInputs(const RunReuse& run, const OutputSpec& spec) {
    // A new field of OutputSpec must be hashed here.
    static_assert(sizeof(OutputSpec) == 216, "hash every field of OutputSpec");
    ContentHash h;
    h.addUnsigned(run.common);
    h.addText(spec.name != nullptr ? spec.name : "");
    h.addSigned(spec.size);
    h.addSigned(spec.lineHeight);
    h.addSigned(spec.base);
    h.addSigned(spec.postAlign);
    h.addSigned(spec.smooth);
    h.addSigned(spec.aa);
    addSource(h, run, spec.latin);
    addSource(h, run, spec.cjk);
    h.addUnsigned(spec.gamePlacement);
    h.addSigned(spec.fallbackCount);
    for (const SourceSpec* s : sourcesOf(spec)) {
        // Compared by address, not by value: the first two sources were hashed above, while a
        // fallback with equal fields must still count.
        if (s != &spec.latin && s != &spec.cjk) addSource(h, run, *s);
    }
    return h.value();
}

uint64_t exactSetInputs(uint64_t baseInputs, double scale) {
    ContentHash h;
    // The leading text keeps this hash apart from the base set's, even at scale 1.0.
    h.addText("exact");
    h.addUnsigned(baseInputs);
    h.addDouble(scale);
    return h.value();
}

bool readFontRecord(const std::filesystem::path& dir, const std::string& font, FontRecord& record) {
    FileStamp stamp;
    std::vector<uint8_t> bytes;
    if (!stampFile(dir / reuseRecordFileName(font), stamp, &bytes)) return false;
    // The name check rejects a record that parses but belongs to another font; `record` may
    // already have been overwritten when this returns false.
    return parseFontRecord(std::string(bytes.begin(), bytes.end()), record) && record.font == font;
}

bool setStillOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set, uint64_t inputs) {
    // The cheap comparisons come first, so no file is read for a set whose inputs have changed.
    return set.present && set.inputs == inputs && setFilesOnDisk(dir, font, format, role, set);
}

bool setFilesOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set) {
    // The page count comes from a record on disk, so it is bounded before any file names are built
    // from it.
    if (!set.present || set.report.pages.empty() ||
        set.report.pages.size() > static_cast<std::size_t>(maxPagesOf(format))) {
        return false;
    }
    const std::vector<std::string> names = setFileNames(font, format, role, set.report.pages.size());
    // Equal counts make files[i] valid below; the record must list its files in the order
    // setFileNames gives them.
    if (names.size() != set.files.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FileStamp onDisk;
        if (!stampFile(dir / names[i], onDisk) || onDisk != set.files[i]) return false;
    }
    return true;
}

}  // namespace glyphmint
