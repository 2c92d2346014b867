#pragma once

// The typeface pack: one little-endian file of named entries (magic "OLGM",
// version 1, entry count; per entry a 2-byte name length, the name, an 8-byte
// content length and the content). Reader and writer of the format.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/api.h"
#include "base/result.h"
#include "base/run_report.h"

namespace glyphmint {

/// The content of one pack entry: bytes held in memory, or a range of an open pack
/// file read on first use and kept, so that an entry a run never reads costs nothing.
/// Copies share the content, and so do two entries of one pack file whose bytes
/// are the same (one typeface under two names is held once).
class PackContent {
public:
    /// No bytes.
    PackContent();
    /// Bytes held in memory.
    PackContent(std::vector<uint8_t> bytes);  // NOLINT: a vector is content
    struct File;
    /// `length` bytes at `offset` of the pack file `file`, which the content shares
    /// with the other entries of that file (closed with the last of them).
    static PackContent inFile(std::shared_ptr<File> file, uint64_t offset, uint64_t length);

    /// The bytes, read on first use (one thread reads, others wait); throws
    /// std::runtime_error when the file no longer holds them.
    const std::vector<uint8_t>& bytes() const;
    /// Lets go of the bytes of an entry of a pack file, which bytes() reads
    /// again when next asked (references it gave are invalid once the bytes
    /// go). Returns them, for the caller to drop once nothing reads them; they
    /// are freed with the last holder, another entry of the same bytes being
    /// one. Null for bytes held in memory, which stay, and for unread bytes.
    std::shared_ptr<const std::vector<uint8_t>> release() const;
    /// Whether the bytes are in memory now.
    bool held() const;
    /// Length in bytes, known without reading.
    uint64_t size() const;
    /// The first min(n, size()) bytes, without reading the others or keeping any.
    std::vector<uint8_t> head(std::size_t n) const;

    friend bool operator==(const PackContent& a, const PackContent& b) { return a.bytes() == b.bytes(); }

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// Most entries a pack may declare. A pack holds a handful of typefaces and their
/// kerning tables; a header declaring more is refused before any entry is read,
/// so that walking a pack costs at most this many headers, however large a
/// (sparse) file claims to be, and a run's map stays small.
inline constexpr uint32_t kMaxPackEntries = 1u << 20;

/// Longest typeface file read whole, in bytes: the largest CJK collections are
/// a few hundred megabytes short of this.
inline constexpr uint64_t kMaxTypefaceBytes = uint64_t{512} << 20;

/// Typeface pack: entry name (bytes) to entry content.
using TypefacePack = std::map<std::string, PackContent>;

/// Adds every entry of the pack file at `path` to `pack`; false (logged) on any
/// fault, with `pack` unchanged. Only the entry headers are read here; each entry's
/// content is read from the file when it is first used (PackContent::bytes), so
/// the file stays open while an entry of it does.
GLYPHMINT_API bool loadTypefacePack(const std::wstring& path, TypefacePack& pack);

/// loadTypefacePack that logs nothing: on a fault (`pack` unchanged) the
/// diagnostic loadTypefacePack would log.
Status addTypefacePack(const std::wstring& path, TypefacePack& pack);

/// What is wrong with a pack file, as data, with the byte offset (from the start of
/// the file) of the field where it shows.
struct PackDamage {
    enum class Kind {
        kNone,              ///< the pack is whole
        kOpen,              ///< the file cannot be opened
        kNotRegular,        ///< a directory, FIFO or device: `fileKind`
        kLength,            ///< the file reports no length (a pipe)
        kMagic,             ///< not "OLGM"
        kVersion,           ///< a version other than 1, or none
        kCount,             ///< the entry count is cut short
        kTooManyEntries,    ///< the entry count is above kMaxPackEntries
        kNameLength,        ///< an entry's name length is cut short
        kName,              ///< an entry's name is cut short
        kContentLength,     ///< an entry's content length is cut short
        kContentBeyondEnd,  ///< an entry declares more content than the file holds after its header
        kContent,           ///< an entry's content could not be read
    };
    Kind kind = Kind::kNone;
    uint64_t offset = 0;     ///< byte offset of the damaged field
    uint32_t entry = 0;      ///< the entry it belongs to (entry kinds)
    std::string name;        ///< that entry's name, once it was read
    uint64_t declared = 0;   ///< the content length (kContentBeyondEnd) or entry count (kTooManyEntries) declared
    int64_t remaining = 0;   ///< bytes of the file after its header (kContentBeyondEnd)
    uint32_t version = 0;    ///< the version read (kVersion), missing bytes as 0
    const char* fileKind = "";  ///< what the file is instead (kNotRegular): "a FIFO", "a directory"
};

/// One entry header as walkTypefacePack finds it.
struct PackEntryHeader {
    uint32_t index = 0;         ///< position in the file, from 0
    const std::string* name{};  ///< its name (bytes), valid during the call
    uint64_t offset = 0;        ///< byte offset of the header (its name length)
    uint64_t length = 0;        ///< content bytes, right after the header
};

/// What a walk over a pack file found.
struct PackWalk {
    PackDamage damage;        ///< kind kNone when the pack is whole
    uint32_t count = 0;       ///< entries the header declares
    uint64_t fileLength = 0;  ///< bytes of the file
    uint64_t end = 0;         ///< byte offset where the last entry walked ends
};

/// Walks the entry headers of the pack file at `path` in file order, contents
/// skipped, calling `visit` for each whole header until damage stops it. Logs
/// nothing and holds nothing per entry: the reader that loadTypefacePack uses.
PackWalk walkTypefacePack(const std::wstring& path, const std::function<void(const PackEntryHeader&)>& visit);

/// The diagnostic loadTypefacePack reports for `damage` of the pack at `path`.
Diagnostic packDamageDiagnostic(const PackDamage& damage, const std::wstring& path);

/// Logs the line loadTypefacePack logs for `damage` of the pack at `path`.
void logPackDamage(const PackDamage& damage, const std::wstring& path);

/// Names and content lengths of the entries of the pack file at `path`, in file
/// order, duplicates included, with the checks and messages of loadTypefacePack;
/// contents are skipped, not read. Nothing is added on a fault.
bool listTypefacePack(const std::wstring& path, std::vector<std::pair<std::string, uint64_t>>& entries);

/// Adds every entry of the `size` pack bytes at `data` to `pack` (contents copied), a
/// later entry of a name replacing an earlier one; false (logged) on any fault, with
/// `pack` unchanged.
bool parseTypefacePack(const uint8_t* data, std::size_t size, TypefacePack& pack);

/// Bytes of a version-1 pack holding `entries` (name, content) in the given order.
/// Throws std::length_error for a name above 65535 bytes or more than kMaxPackEntries entries.
std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

}  // namespace glyphmint
