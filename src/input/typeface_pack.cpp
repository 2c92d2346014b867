#include "input/typeface_pack.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/byte_order.h"
#include "base/file_read.h"
#include "base/regular_file.h"
#include "base/run_log.h"
#include "base/task_pool.h"
#include "base/wide_path.h"

namespace glyphmint {

namespace {

// The pack format read from `in` (a ByteReader or a FileReader). `store(name,
// contentLength, in)` takes each entry's content from `in` after its length
// was checked against the bytes left; it returns false when that read failed.
// What went wrong is returned as data; nothing is logged here.
template <typename Reader, typename Store>
PackDamage walkPack(Reader& in, uint32_t* countOut, Store&& store) {
    PackDamage damage;
    auto fail = [&damage](PackDamage::Kind kind, uint64_t offset) {
        damage.kind = kind;
        damage.offset = offset;
        return damage;
    };
    char magic[4] = {};
    if (!in.readBytes(magic, 4) || magic[0] != 'O' || magic[1] != 'L' || magic[2] != 'G' || magic[3] != 'M') {
        return fail(PackDamage::Kind::kMagic, 0);
    }
    uint64_t version = 0;
    if (!in.readLe(4, version) || version != 1) {
        damage.version = static_cast<uint32_t>(version);
        return fail(PackDamage::Kind::kVersion, 4);
    }
    uint64_t entryCount = 0;
    if (!in.readLe(4, entryCount)) return fail(PackDamage::Kind::kCount, 8);
    if (countOut != nullptr) *countOut = static_cast<uint32_t>(entryCount);
    // Refused before the walk: a sparse file of a few KB on disk can hold 2^32 - 1 empty entries.
    if (entryCount > kMaxPackEntries) {
        damage.declared = entryCount;
        return fail(PackDamage::Kind::kTooManyEntries, 8);
    }
    std::string name;  // reused: a walk over many entries allocates nothing per entry
    for (uint32_t i = 0; i < entryCount; ++i) {
        damage.entry = i;
        const uint64_t at = in.position();
        uint64_t nameLength = 0;
        if (!in.readLe(2, nameLength)) return fail(PackDamage::Kind::kNameLength, at);
        name.resize(static_cast<std::size_t>(nameLength));
        if (!in.readBytes(name.data(), name.size())) return fail(PackDamage::Kind::kName, at + 2);
        uint64_t contentLength = 0;
        if (!in.readLe(8, contentLength)) {
            damage.name = name;
            return fail(PackDamage::Kind::kContentLength, at + 2 + nameLength);
        }

        // Checked before allocating: a damaged length never asks for more than the pack holds.
        const uint64_t remaining = in.remaining();
        if (remaining < contentLength) {
            damage.name = name;
            damage.declared = contentLength;
            damage.remaining = static_cast<int64_t>(remaining);
            return fail(PackDamage::Kind::kContentBeyondEnd, at + 2 + nameLength);
        }
        const uint64_t contentAt = in.position();
        if (!store(name, at, contentLength, in)) {
            damage.name = name;
            return fail(PackDamage::Kind::kContent, contentAt);
        }
    }
    return damage;
}

// The same walk, with the loader's reason for any damage handed back.
template <typename Reader, typename Store>
Status readPack(Reader& in, Store&& store) {
    const PackDamage damage = walkPack(in, nullptr, std::forward<Store>(store));
    if (damage.kind == PackDamage::Kind::kNone) return {};
    return packDamageDiagnostic(damage, std::wstring());
}

// Walks the entry headers only, skipping every content: the pack's checks and
// messages at the cost of its headers, with nothing allocated per entry.
template <typename Reader>
Status checkPack(Reader& in) {
    return readPack(in,
                    [](const std::string&, uint64_t, uint64_t length, Reader& r) { return r.skip(length); });
}

// Copies each entry's content into the pack.
template <typename Reader>
Status readPackInto(Reader& in, TypefacePack& pack) {
    return readPack(in, [&pack](const std::string& name, uint64_t, uint64_t length, Reader& r) {
        std::vector<uint8_t> content(static_cast<std::size_t>(length));
        if (!r.readBytes(content.data(), content.size())) return false;
        pack.insert_or_assign(name, std::move(content));
        return true;
    });
}

// An open pack file and its length, or the failure handed back. The descriptor is
// closed when the last holder of `shared` lets it go.
struct PackFile {
    int fd = -1;
    std::shared_ptr<const int> shared;
    uint64_t length = 0;
    Status open(const std::wstring& path) {
        const std::string narrow = wideToUtf8(path);
        // Opened without blocking and checked before a byte is read: a FIFO,
        // a device or a directory is no pack, and waiting on one would hang the run.
        RegularFile file;
        if (!file.open(toFsPath(path), kAnyLength)) {
            if (file.refusal().kind == FileRefusal::Kind::kNotRegular)
                return diagnosticOf(Code::PackNotRegular, narrow.c_str(), file.refusal().fileKind);
            return diagnosticOf(Code::PackOpenFailed, narrow.c_str());
        }
        fd = file.release();
        shared = std::shared_ptr<const int>(new int(fd), [](const int* owned) {
            ::close(*owned);
            delete owned;
        });
        // The length as the end offset: a file that cannot report one (a /proc
        // file, whose size reads 0) has no known length.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return diagnosticOf(Code::PackLengthUnknown);
        length = static_cast<uint64_t>(end);
        return {};
    }
};

// Opens the pack at `path`, checks every header and rewinds for the read that
// follows; the reason of the first fault.
Status openCheckedPack(const std::wstring& path, PackFile& file) {
    if (Status opened = file.open(path); !opened) return opened;
    {
        FileReader check(file.fd, file.length);
        if (Status checked = checkPack(check); !checked) return checked;
    }
    if (::lseek(file.fd, 0, SEEK_SET) != 0) return diagnosticOf(Code::PackLengthUnknown);
    return {};
}

}  // namespace

// An open pack file, and the contents of its entries read so far.
struct PackContent::File {
    std::shared_ptr<const int> fd;
    std::mutex mutex;
    std::vector<std::weak_ptr<const std::vector<uint8_t>>> read;
};

struct PackContent::State {
    std::shared_ptr<File> file;  // null for bytes held from the start
    uint64_t offset = 0;
    uint64_t length = 0;
    std::mutex read;  // held while the bytes are read or let go
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

PackContent::PackContent() : PackContent(std::vector<uint8_t>()) {}

PackContent::PackContent(std::vector<uint8_t> bytes) : state_(std::make_shared<State>()) {
    state_->length = bytes.size();
    state_->bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

PackContent PackContent::inFile(std::shared_ptr<File> file, uint64_t offset, uint64_t length) {
    PackContent content;
    content.state_->file = std::move(file);
    content.state_->offset = offset;
    content.state_->length = length;
    content.state_->bytes.reset();  // read on first use
    return content;
}

uint64_t PackContent::size() const { return state_->length; }

namespace {

// Reads `size` bytes at `offset` of `fd` into `dst`; false when the file ends or fails first.
bool readAt(int fd, uint64_t offset, uint8_t* dst, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, dst, std::min<std::size_t>(size, 1u << 30), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dst += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Parts a large entry is read in, each at least this long.
constexpr std::size_t kReadPart = std::size_t{4} << 20;
constexpr unsigned kMaxReadThreads = 8;

// Reads the `length` bytes at `offset` of `fd` into a new buffer. Reading a
// large entry from the page cache costs mostly the faulting in of the fresh
// pages it fills, which goes a page at a time on the thread that touches them:
// the pages of a large entry are populated, and then filled, in parts on
// several threads. Throws as bytes() does.
std::shared_ptr<std::vector<uint8_t>> readEntry(int fd, uint64_t offset, std::size_t length) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const unsigned threads = static_cast<unsigned>(
        std::clamp<std::size_t>(length / kReadPart, 1, std::min(kMaxReadThreads, usableCpuCount())));
    const std::size_t part = (length + threads - 1) / threads;
    // Runs `work(begin, end)` on each part of [0, length), the parts after the
    // first on threads of their own (on this one when a thread cannot be
    // started); false when any failed.
    auto inParts = [&](auto&& work) {
        if (threads == 1) return work(std::size_t{0}, length);
        std::vector<char> ok(threads, 0);
        auto runPart = [&](unsigned i) {
            ok[i] = work(std::min(length, i * part), std::min(length, (i + 1) * part));
        };
        {
            std::vector<std::jthread> running;
            running.reserve(threads);
            unsigned started = 1;
            for (; started < threads; ++started) {
                try {
                    running.emplace_back(runPart, started);
                } catch (const std::system_error&) {
                    break;
                }
            }
            for (unsigned i = started; i < threads; ++i) runPart(i);
            runPart(0);
        }
        return std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; });
    };
    bytes->reserve(length);
#ifdef MADV_POPULATE_WRITE
    if (threads > 1) {
        // The allocation's whole pages; a kernel without the advice faults them in the fill below.
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<uintptr_t>(bytes->data());
        inParts([&](std::size_t begin, std::size_t end) {
            const uintptr_t first = (start + begin + page - 1) / page * page;
            const uintptr_t last = (start + end) / page * page;
            if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
            return true;
        });
    }
#endif
    bytes->resize(length);
    uint8_t* const data = bytes->data();
    const bool read = inParts([&](std::size_t begin, std::size_t end) {
        return readAt(fd, offset + begin, data + begin, end - begin);
    });
    if (!read) {
        throw std::runtime_error("typeface pack changed or unreadable while in use (" + std::to_string(length) +
                                 " bytes at offset " + std::to_string(offset) + ")");
    }
    return bytes;
}

}  // namespace

namespace {

// True when the `bytes.size()` bytes at `offset` of `fd` are `bytes`; read a
// part at a time, so that comparing costs no copy of the entry.
bool sameBytesAt(int fd, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> part(std::size_t{64} << 10);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min(part.size(), bytes.size() - at);
        if (!readAt(fd, offset + at, part.data(), n) || std::memcmp(part.data(), bytes.data() + at, n) != 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

const std::vector<uint8_t>& PackContent::bytes() const {
    State& s = *state_;
    if (!s.file) return *s.bytes;
    // A failed read throws and leaves the bytes unread: a later call tries again.
    std::lock_guard<std::mutex> reading(s.read);
    if (s.bytes) return *s.bytes;
    if (s.length > std::numeric_limits<std::size_t>::max()) throw std::runtime_error("typeface pack entry too large");
    File& file = *s.file;
    const int fd = *file.fd;
    // An entry of the same bytes read before: they are held once.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> candidates;
    {
        std::lock_guard<std::mutex> lock(file.mutex);
        for (const auto& weak : file.read) {
            auto held = weak.lock();
            if (held && held->size() == s.length) candidates.push_back(std::move(held));
        }
    }
    for (auto& held : candidates) {
        if (sameBytesAt(fd, s.offset, *held)) {
            s.bytes = std::move(held);
            return *s.bytes;
        }
    }
    s.bytes = readEntry(fd, s.offset, static_cast<std::size_t>(s.length));
    std::lock_guard<std::mutex> lock(file.mutex);
    file.read.push_back(s.bytes);
    return *s.bytes;
}

std::shared_ptr<const std::vector<uint8_t>> PackContent::release() const {
    State& s = *state_;
    if (!s.file) return nullptr;
    std::lock_guard<std::mutex> reading(s.read);
    return std::move(s.bytes);
}

bool PackContent::held() const {
    State& s = *state_;
    if (!s.file) return true;
    std::lock_guard<std::mutex> reading(s.read);
    return s.bytes != nullptr;
}

std::vector<uint8_t> PackContent::head(std::size_t n) const {
    const State& s = *state_;
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(n, s.length));
    if (!s.file) return std::vector<uint8_t>(s.bytes->begin(), s.bytes->begin() + static_cast<std::ptrdiff_t>(count));
    std::vector<uint8_t> bytes(count);
    if (!readAt(*s.file->fd, s.offset, bytes.data(), bytes.size())) bytes.clear();
    return bytes;
}

bool parseTypefacePack(const uint8_t* data, std::size_t size, TypefacePack& pack) {
    // Headers first, then contents: a damaged pack adds nothing to the map, and
    // one that declares 2^32 - 1 tiny entries costs a walk over them, not a map.
    ByteReader check(data, size);
    Status read = checkPack(check);
    if (read) {
        ByteReader in(data, size);
        read = readPackInto(in, pack);
    }
    if (!read) reportDiagnostic(read.diagnostic());
    return read.ok();
}

bool loadTypefacePack(const std::wstring& path, TypefacePack& pack) {
    const Status added = addTypefacePack(path, pack);
    if (!added) reportDiagnostic(added.diagnostic());
    return added.ok();
}

Status addTypefacePack(const std::wstring& path, TypefacePack& pack) {
    // The headers twice through a buffer: first only checked, so that a damaged
    // pack adds nothing, then each entry noted as a range of the file. No content
    // is read here.
    PackFile file;
    if (Status opened = openCheckedPack(path, file); !opened) return opened;
    FileReader in(file.fd, file.length);
    auto contents = std::make_shared<PackContent::File>();
    contents->fd = file.shared;
    return readPack(in,
                    [&pack, &contents](const std::string& name, uint64_t, uint64_t length, FileReader& r) {
                        const uint64_t offset = r.position();
                        if (!r.skip(length)) return false;
                        pack.insert_or_assign(name, PackContent::inFile(contents, offset, length));
                        return true;
                    });
}

bool listTypefacePack(const std::wstring& path, std::vector<std::pair<std::string, uint64_t>>& entries) {
    PackFile file;
    std::vector<std::pair<std::string, uint64_t>> found;
    Status read = openCheckedPack(path, file);
    if (read) {
        FileReader in(file.fd, file.length);
        read = readPack(in, [&found](const std::string& name, uint64_t, uint64_t length, FileReader& r) {
            if (!r.skip(length)) return false;
            found.emplace_back(name, length);
            return true;
        });
    }
    if (!read) {
        reportDiagnostic(read.diagnostic());
        return false;
    }
    entries.insert(entries.end(), found.begin(), found.end());
    return true;
}

PackWalk walkTypefacePack(const std::wstring& path, const std::function<void(const PackEntryHeader&)>& visit) {
    PackWalk walk;
    RegularFile file;
    if (!file.open(toFsPath(path), kAnyLength)) {
        walk.damage.kind = file.refusal().kind == FileRefusal::Kind::kNotRegular ? PackDamage::Kind::kNotRegular
                                                                                 : PackDamage::Kind::kOpen;
        walk.damage.fileKind = file.refusal().fileKind;
        return walk;
    }
    const int fd = file.release();
    const std::shared_ptr<const int> closer(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        walk.damage.kind = PackDamage::Kind::kLength;
        return walk;
    }
    walk.fileLength = static_cast<uint64_t>(end);
    FileReader in(fd, walk.fileLength);
    uint32_t index = 0;
    walk.damage = walkPack(in, &walk.count,
                           [&visit, &index](const std::string& name, uint64_t at, uint64_t length, FileReader& r) {
                               PackEntryHeader header;
                               header.index = index++;
                               header.name = &name;
                               header.offset = at;
                               header.length = length;
                               if (!r.skip(length)) return false;
                               visit(header);
                               return true;
                           });
    walk.end = in.position();
    return walk;
}

Diagnostic packDamageDiagnostic(const PackDamage& damage, const std::wstring& path) {
    const char* name = damage.name.c_str();
    switch (damage.kind) {
        case PackDamage::Kind::kNone: return {};
        case PackDamage::Kind::kOpen: return diagnosticOf(Code::PackOpenFailed, wideToUtf8(path).c_str());
        case PackDamage::Kind::kNotRegular: return diagnosticOf(Code::PackNotRegular, wideToUtf8(path).c_str(), damage.fileKind);
        case PackDamage::Kind::kLength: return diagnosticOf(Code::PackLengthUnknown);
        case PackDamage::Kind::kMagic: return diagnosticOf(Code::PackMagicMismatch);
        case PackDamage::Kind::kVersion: return diagnosticOf(Code::PackVersionUnsupported, static_cast<unsigned>(damage.version));
        case PackDamage::Kind::kCount: return diagnosticOf(Code::PackVersionUnsupported, 1u);
        case PackDamage::Kind::kTooManyEntries:
            return diagnosticOf(Code::PackTooManyEntries, static_cast<unsigned>(damage.declared), static_cast<unsigned>(kMaxPackEntries));
        case PackDamage::Kind::kNameLength: return diagnosticOf(Code::PackTruncatedNameLength, damage.entry);
        case PackDamage::Kind::kName:
        case PackDamage::Kind::kContentLength: return diagnosticOf(Code::PackTruncatedHeader, damage.entry);
        case PackDamage::Kind::kContentBeyondEnd:
            return diagnosticOf(Code::PackEntryTooLong, name, static_cast<unsigned long long>(damage.declared),
                   static_cast<long long>(damage.remaining));
        case PackDamage::Kind::kContent: return diagnosticOf(Code::PackTruncatedContent, name);
    }
    return {};
}

void logPackDamage(const PackDamage& damage, const std::wstring& path) {
    if (damage.kind != PackDamage::Kind::kNone) reportDiagnostic(packDamageDiagnostic(damage, path));
}

std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    if (entries.size() > kMaxPackEntries) {
        throw std::length_error("more pack entries than " + std::to_string(kMaxPackEntries));
    }
    for (const auto& entry : entries) {
        if (entry.first.size() > std::numeric_limits<uint16_t>::max()) {
            throw std::length_error("pack entry name longer than 65535 bytes");
        }
    }
    std::vector<uint8_t> out = {'O', 'L', 'G', 'M'};
    appendLe(out, 1, 4);
    appendLe(out, entries.size(), 4);
    for (const auto& [name, content] : entries) {
        appendLe(out, name.size(), 2);
        out.insert(out.end(), name.begin(), name.end());
        appendLe(out, content.size(), 8);
        out.insert(out.end(), content.begin(), content.end());
    }
    return out;
}

}  // namespace glyphmint
