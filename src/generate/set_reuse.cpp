#include "generate/set_reuse.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "base/content_hash.h"
#include "generate/driver.h"
#include "raster/freetype_version.h"

namespace glyphmint {
namespace {

// Changes whenever what the hashes cover changes meaning.
constexpr uint64_t kInputsLayout = 1;
// Threads that read and hash the pack entries a run's fonts may read.
constexpr std::size_t kHashThreads = 4;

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
    h.addUnsigned(s.alignGlyphs != nullptr);
    h.addText(s.alignGlyphs != nullptr ? s.alignGlyphs : "");
    // The bytes of the typeface and of its kerning table, or that they are absent.
    for (const std::string& entry : {std::string(s.file != nullptr ? s.file : ""), kerningTableName(s)}) {
        const auto it = run.entries.find(entry);
        h.addUnsigned(it != run.entries.end());
        if (it != run.entries.end()) h.addUnsigned(it->second);
    }
}

// Every source of `spec`: Latin, CJK, then the further ones.
std::vector<const SourceSpec*> sourcesOf(const OutputSpec& spec) {
    std::vector<const SourceSpec*> sources{&spec.latin, &spec.cjk};
    for (int32_t i = 0; spec.fallbacks != nullptr && i < spec.fallbackCount; ++i) sources.push_back(&spec.fallbacks[i]);
    return sources;
}

std::string binaryHoldingThisCode() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&libraryBuildIdentity), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

// The build ID the linker wrote into the loaded object holding this code, in
// hex; empty when it has none. Reading it costs nothing, where hashing the
// binary reads all of it (tens of megabytes with its debugging data) before a
// run can start.
std::string loadedBuildId() {
    struct Search {
        uintptr_t code = 0;
        std::string id;
    } search;
    search.code = reinterpret_cast<uintptr_t>(&libraryBuildIdentity);
    ::dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) -> int {
            Search& s = *static_cast<Search*>(data);
            bool holds = false;
            for (ElfW(Half) i = 0; i < object->dlpi_phnum && !holds; ++i) {
                const ElfW(Phdr)& ph = object->dlpi_phdr[i];
                const uintptr_t start = object->dlpi_addr + ph.p_vaddr;
                holds = ph.p_type == PT_LOAD && s.code >= start && s.code - start < ph.p_memsz;
            }
            if (!holds) return 0;
            for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = object->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                const auto* at = reinterpret_cast<const unsigned char*>(object->dlpi_addr + ph.p_vaddr);
                const unsigned char* const end = at + ph.p_memsz;
                auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
                while (static_cast<std::size_t>(end - at) >= sizeof(ElfW(Nhdr))) {
                    ElfW(Nhdr) note;
                    std::memcpy(&note, at, sizeof note);
                    const unsigned char* const name = at + sizeof note;
                    const unsigned char* const desc = name + align4(note.n_namesz);
                    if (desc > end || static_cast<std::size_t>(end - desc) < note.n_descsz) break;
                    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                        note.n_descsz > 0) {
                        static const char kHex[] = "0123456789abcdef";
                        for (ElfW(Word) k = 0; k < note.n_descsz; ++k) {
                            s.id += kHex[desc[k] >> 4];
                            s.id += kHex[desc[k] & 15];
                        }
                        return 1;
                    }
                    at = desc + align4(note.n_descsz);
                }
            }
            return 1;
        },
        &search);
    return search.id;
}

}  // namespace

std::string libraryBuildIdentity() {
    static const std::string identity = [] {
        const std::string freetype = freetypeRuntimeVersion();
        if (freetype.empty()) return std::string();
        // A binary linked without a build ID is told apart by a hash of its bytes.
        std::string build = loadedBuildId();
        if (build.empty()) {
            FileStamp binary;
            const std::string path = binaryHoldingThisCode();
            if (path.empty() || !stampFile(path, binary)) return std::string();
            build = "hash " + hashHex(binary.hash);
        }
        return "glyphmint " + std::to_string(kInterfaceVersion) + " build " + build + " freetype " + freetype + " " +
               encoderRuntimeVersions();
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
    run.reuse = reuse && run.record;
    run.format = format;
    ContentHash h;
    h.addUnsigned(kInputsLayout);
    h.addText(identity);
    h.addUnsigned(static_cast<uint64_t>(format));  // FontFormat's numbers are fixed
    h.addUnsigned(static_cast<uint64_t>(output.alpha));
    h.addSigned(output.pageWidth);
    h.addSigned(output.pageHeight);
    h.addSigned(atlasWidth);
    h.addUnsigned(chars.size());
    for (const uint32_t c : chars) h.addUnsigned(c);
    run.common = h.value();
    // The entries the fonts may read, read and hashed on several threads:
    // reading the typefaces is most of a run's start.
    std::vector<std::pair<std::string, const PackContent*>> entries;
    for (const OutputSpec& spec : fonts) {
        for (const SourceSpec* s : sourcesOf(spec)) {
            for (const std::string& entry : {std::string(s->file != nullptr ? s->file : ""), kerningTableName(*s)}) {
                const auto it = pack.find(entry);
                if (it == pack.end() || run.entries.count(entry) != 0) continue;
                run.entries[entry] = 0;
                entries.emplace_back(entry, &it->second);
            }
        }
    }
    // A few threads take the entries in turn; a thread that cannot be started leaves its share to the others.
    std::vector<uint64_t> hashes(entries.size());
    std::vector<char> failed(entries.size(), 0);
    std::atomic<std::size_t> next{0};
    auto hashEntries = [&] {
        for (std::size_t i = next++; i < entries.size(); i = next++) {
            try {
                const std::vector<uint8_t>& bytes = entries[i].second->bytes();
                hashes[i] = hashBytes(bytes.data(), bytes.size());
            } catch (const std::exception&) {
                failed[i] = 1;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        // The calling thread is one of them.
        const std::size_t threads = std::min(entries.size(), kHashThreads);
        for (std::size_t i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(hashEntries);
            } catch (const std::system_error&) {
                break;
            }
        }
        hashEntries();
    }
    bool readable = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry that cannot be read is no input a record can vouch for.
        if (failed[i] != 0) readable = false;
        run.entries[entries[i].first] = hashes[i];
    }
    if (!readable) {
        run.record = run.reuse = false;
        run.entries.clear();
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
        if (s != &spec.latin && s != &spec.cjk) addSource(h, run, *s);
    }
    return h.value();
}

uint64_t exactSetInputs(uint64_t baseInputs, double scale) {
    ContentHash h;
    h.addText("exact");
    h.addUnsigned(baseInputs);
    h.addDouble(scale);
    return h.value();
}

bool readFontRecord(const std::filesystem::path& dir, const std::string& font, FontRecord& record) {
    FileStamp stamp;
    std::vector<uint8_t> bytes;
    if (!stampFile(dir / reuseRecordFileName(font), stamp, &bytes)) return false;
    return parseFontRecord(std::string(bytes.begin(), bytes.end()), record) && record.font == font;
}

bool setStillOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set, uint64_t inputs) {
    return set.present && set.inputs == inputs && setFilesOnDisk(dir, font, format, role, set);
}

bool setFilesOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set) {
    if (!set.present || set.report.pages.empty() ||
        set.report.pages.size() > static_cast<std::size_t>(formatEntry(format).maxPages)) {
        return false;
    }
    const std::vector<std::string> names = setFiles(font, format, role, set.report.pages.size());
    if (names.size() != set.files.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        FileStamp onDisk;
        if (!stampFile(dir / names[i], onDisk) || onDisk != set.files[i]) return false;
    }
    return true;
}

}  // namespace glyphmint
