#include "generate/set_reuse.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <type_traits>

#include "base/content_hash.h"
#include "fonts/font_fields.h"
#include "generate/driver.h"
#include "input/kerning_table.h"
#include "raster/freetype_version.h"

namespace glyphmint {
namespace {

// Changes whenever what the hashes cover changes meaning.
constexpr uint64_t kInputsLayout = 2;
// Threads that read and hash the pack entries a run's fonts may read.
constexpr std::size_t kHashTasks = 4;

// Adds each listed field under its key: a field the lists name is hashed
// whatever its type.
struct FieldHasher {
    ContentHash& h;
    void operator()(const char* key, const char* const& text) const {
        h.addText(key);
        h.addUnsigned(text != nullptr);
        h.addText(text != nullptr ? text : "");
    }
    template <class T>
    void operator()(const char* key, const T& value) const {
        h.addText(key);
        if constexpr (std::is_floating_point_v<T>) {
            h.addDouble(value);
        } else if constexpr (kIsIntegerList<T>) {
            for (const int32_t v : value) h.addSigned(v);
        } else if constexpr (kIsColour<T>) {
            h.addUnsigned(packColour(value));
        } else {
            h.addSigned(static_cast<int64_t>(value));
        }
    }
    // A field the table writer leaves out at its fallback (the effects) is
    // hashed only when set: a font without it is hashed from the fields it
    // was hashed from before the field was listed.
    template <class T>
    void operator()(const FieldInfo& field, const T& value) const {
        if (field.quietAtFallback) {
            if constexpr (kIsColour<T>) {
                if (packColour(value) == static_cast<uint32_t>(field.fallback)) return;
            } else if constexpr (std::is_arithmetic_v<T>) {
                if (static_cast<double>(value) == field.fallback) return;
            }
        }
        (*this)(field.key, value);
    }
};

void addSource(ContentHash& h, const RunReuse& run, const SourceSpec& s) {
    forEachSourceField(s, FieldHasher{h});
    // The bytes of the typeface and of its kerning table, or that they are absent.
    for (const std::string& entry : {std::string(s.file != nullptr ? s.file : ""), kerningTableName(s)}) {
        const auto it = run.entries.find(entry);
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

uint64_t runCommonInputs(const std::string& build, const FontOutput& output, FontFormat format, int32_t atlasWidth,
                         const std::vector<uint32_t>& chars) {
    const std::string identity = build.empty() ? libraryBuildIdentity() : build;
    ContentHash h;
    h.addUnsigned(kInputsLayout);
    h.addText(identity);
    // The writer's format, which may differ from `output`'s when a test hands in a writer.
    FontOutput options = output;
    options.format = format;
    forEachOutputOption(options, FieldHasher{h});
    h.addSigned(atlasWidth);
    h.addUnsigned(chars.size());
    for (const uint32_t c : chars) h.addUnsigned(c);
    return h.value();
}

RunReuse prepareRunReuse(bool reuse, const std::string& build, const FontOutput& output, FontFormat format,
                         int32_t atlasWidth, const std::vector<uint32_t>& chars, const std::vector<OutputSpec>& fonts,
                         const TypefacePack& pack, TaskPool& workers) {
    RunReuse run;
    const std::string identity = build.empty() ? libraryBuildIdentity() : build;
    // Without a known build no record could tell two builds apart.
    run.record = !identity.empty();
    run.reuse = reuse && run.record;
    run.format = format;
    run.common = runCommonInputs(identity, output, format, atlasWidth, chars);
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
    // A few tasks on the run's workers take the entries in turn.
    std::vector<uint64_t> hashes(entries.size());
    std::vector<char> failed(entries.size(), 0);
    std::atomic<std::size_t> next{0};
    auto hashEntries = [&] {
        for (std::size_t i = next++; i < entries.size(); i = next++) {
            try {
                // An entry too long for its kind is never read by the fonts: its length stands for it.
                const uint64_t size = entries[i].second->size();
                if (size > maxEntryBytes(entries[i].first)) {
                    hashes[i] = hashBytes(&size, sizeof size);
                    continue;
                }
                const std::vector<uint8_t>& bytes = entries[i].second->bytes();
                hashes[i] = hashBytes(bytes.data(), bytes.size());
            } catch (const std::exception&) {
                failed[i] = 1;
            }
        }
    };
    bool readable = true;
    {
        TaskGroup group(workers);
        const std::size_t tasks = std::min(entries.size(), kHashTasks);
        for (std::size_t i = 0; i < tasks; ++i) group.run(hashEntries);
        try {
            group.wait();
        } catch (const RunStopped&) {
            // A stopped run starts no font; should one ask, it finds nothing to keep.
            readable = false;
        }
    }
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
    ContentHash h;
    h.addUnsigned(run.common);
    forEachFontField(spec, FieldHasher{h});
    h.addSigned(spec.fallbackCount);
    forEachSource(spec, [&](const char* table, uint8_t, const SourceSpec& source) {
        h.addText(table);
        addSource(h, run, source);
    });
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
    // Bounded and never waited on: a FIFO, a device or a file too long to be
    // a record is no record, and the set is computed again.
    if (!stampFile(dir / reuseRecordFileName(font), stamp, &bytes, kMaxRecordBytes)) return false;
    return parseFontRecord(std::string(bytes.begin(), bytes.end()), record) && record.font == font;
}

bool recordIsDirectory(const std::filesystem::path& dir, const std::string& font) {
    struct stat st {};
    return ::lstat((dir / reuseRecordFileName(font)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool setStillOnDisk(const std::filesystem::path& dir, const std::string& font, FontFormat format, SetRole role,
                    const SetRecord& set, uint64_t inputs) {
    // The cheap comparisons come first, so no file is read for a set whose inputs have changed.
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
        // A file of another length is not read: it is not the recorded one.
        FileStamp onDisk;
        if (!stampFile(dir / names[i], onDisk, nullptr, set.files[i].size) || onDisk != set.files[i]) return false;
    }
    return true;
}

}  // namespace glyphmint
