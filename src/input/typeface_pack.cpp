#include "input/typeface_pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/file_read.h"
#include "base/run_log.h"
#include "base/wide_path.h"

namespace glyphmint {

namespace {

// The pack format read from `in` (a ByteReader or a FileReader). `store(name,
// contentLength, in)` takes each entry's content from `in` after its length
// was checked against the bytes left; it returns false when that read failed.
template <typename Reader, typename Store>
bool readPack(Reader& in, Store&& store) {
    char magic[4] = {};
    if (!in.readBytes(magic, 4) || magic[0] != 'O' || magic[1] != 'L' || magic[2] != 'G' || magic[3] != 'M') {
        report(Code::PackMagicMismatch);
        return false;
    }

    uint64_t version = 0;
    if (!in.readLe(4, version) || version != 1) {
        report(Code::PackVersionUnsupported, static_cast<unsigned>(version));
        return false;
    }

    uint64_t entryCount = 0;
    if (!in.readLe(4, entryCount)) {
        report(Code::PackVersionUnsupported, 1u);
        return false;
    }
    std::string name;  // reused: a walk over many entries allocates nothing per entry
    for (uint32_t i = 0; i < entryCount; ++i) {
        uint64_t nameLength = 0;
        if (!in.readLe(2, nameLength)) {
            report(Code::PackTruncatedNameLength, i);
            return false;
        }
        name.resize(static_cast<std::size_t>(nameLength));
        if (!in.readBytes(name.data(), name.size())) {
            report(Code::PackTruncatedHeader, i);
            return false;
        }
        uint64_t contentLength = 0;
        if (!in.readLe(8, contentLength)) {
            report(Code::PackTruncatedHeader, i);
            return false;
        }

        // Checked before allocating: a damaged length never asks for more than the pack holds.
        const uint64_t remaining = in.remaining();
        if (remaining < contentLength) {
            report(Code::PackEntryTooLong, name.c_str(),
                    static_cast<unsigned long long>(contentLength), static_cast<long long>(remaining));
            return false;
        }
        if (!store(name, contentLength, in)) return false;
    }
    return true;
}

// Walks the entry headers only, skipping every content: the pack's checks and
// messages at the cost of its headers, with nothing allocated per entry.
template <typename Reader>
bool checkPack(Reader& in) {
    return readPack(in, [](const std::string& name, uint64_t length, Reader& r) {
        if (!r.skip(length)) {
            report(Code::PackTruncatedContent, name.c_str());
            return false;
        }
        return true;
    });
}

// Reads each entry's content into the pack.
template <typename Reader>
bool readPackInto(Reader& in, TypefacePack& pack) {
    return readPack(in, [&pack](const std::string& name, uint64_t length, Reader& r) {
        std::vector<uint8_t> content(static_cast<std::size_t>(length));
        if (!r.readBytes(content.data(), content.size())) {
            report(Code::PackTruncatedContent, name.c_str());
            return false;
        }
        pack.insert_or_assign(name, std::move(content));
        return true;
    });
}

// An open pack file and its length, or the failure logged. The descriptor is closed by the destructor.
struct PackFile {
    int fd = -1;
    uint64_t length = 0;
    ~PackFile() {
        if (fd >= 0) ::close(fd);
    }
    bool open(const std::wstring& path) {
        const std::string narrow = wideToUtf8(path);
        fd = ::open(toFsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            report(Code::PackOpenFailed, narrow.c_str());
            return false;
        }
        // The length as the end offset: a file that cannot report one (a pipe, a
        // /proc file) has no known length; a directory reads nothing and fails at the magic.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            report(Code::PackLengthUnknown);
            return false;
        }
        length = static_cast<uint64_t>(end);
        return true;
    }
};

// Opens the pack at `path`, checks every header and rewinds for the read that
// follows; false (logged) on any fault.
bool openCheckedPack(const std::wstring& path, PackFile& file) {
    if (!file.open(path)) return false;
    {
        FileReader check(file.fd, file.length);
        if (!checkPack(check)) return false;
    }
    if (::lseek(file.fd, 0, SEEK_SET) != 0) {
        report(Code::PackLengthUnknown);
        return false;
    }
    return true;
}

}  // namespace

bool parseTypefacePack(const uint8_t* data, std::size_t size, TypefacePack& pack) {
    // Headers first, then contents: a damaged pack adds nothing to the map, and
    // one that declares 2^32 - 1 tiny entries costs a walk over them, not a map.
    ByteReader check(data, size);
    if (!checkPack(check)) return false;
    ByteReader in(data, size);
    return readPackInto(in, pack);
}

bool loadTypefacePack(const std::wstring& path, TypefacePack& pack) {
    // Read through a buffer, each entry straight into its own content: the file
    // is never held whole, and a damaged one is refused after reading its header.
    // Headers first, as parseTypefacePack does, then the contents in a second pass.
    PackFile file;
    if (!openCheckedPack(path, file)) return false;
    FileReader in(file.fd, file.length);
    return readPackInto(in, pack);
}

bool listTypefacePack(const std::wstring& path, std::vector<std::pair<std::string, uint64_t>>& entries) {
    PackFile file;
    if (!openCheckedPack(path, file)) return false;
    FileReader in(file.fd, file.length);
    std::vector<std::pair<std::string, uint64_t>> found;
    const bool ok = readPack(in, [&found](const std::string& name, uint64_t length, FileReader& r) {
        if (!r.skip(length)) {
            report(Code::PackTruncatedContent, name.c_str());
            return false;
        }
        found.emplace_back(name, length);
        return true;
    });
    if (ok) entries.insert(entries.end(), found.begin(), found.end());
    return ok;
}


std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    if (entries.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("more pack entries than 2^32 - 1");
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
