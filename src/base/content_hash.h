#pragma once
// 64-bit content hashes (XXH3) of bytes and of files: what decides whether a
// set on disk is the one a run would write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace glyphmint {

/// A hash fed piece by piece. Fields of variable length go through the
/// length-prefixed adders, so that no two sequences of fields hash alike by
/// moving bytes from one field to the next.
class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    /// Adds `size` raw bytes.
    void addBytes(const void* data, std::size_t size);
    /// Adds the length of `size` bytes, then the bytes.
    void addBlock(const void* data, std::size_t size);
    void addText(const std::string& text) { addBlock(text.data(), text.size()); }
    void addUnsigned(uint64_t value);
    void addSigned(int64_t value) { addUnsigned(static_cast<uint64_t>(value)); }
    /// Adds the bits of `value` (so 0.0 and -0.0 differ, as they may in output).
    void addDouble(double value);

    /// The hash of everything added so far.
    uint64_t value() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The hash of `size` bytes at `data`.
uint64_t hashBytes(const void* data, std::size_t size);

/// Size and hash of a file's bytes.
struct FileStamp {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FileStamp& other) const { return size == other.size && hash == other.hash; }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

/// Reads the regular file at `path` (a link is not followed; a FIFO or a
/// device is never waited on) and stamps it; false when it is missing, not a
/// regular file, longer than `maxBytes` (nothing is read then) or cannot be
/// read whole. With `bytes`, the file's bytes are also kept there.
bool stampFile(const std::filesystem::path& path, FileStamp& stamp, std::vector<uint8_t>* bytes = nullptr,
               uint64_t maxBytes = std::numeric_limits<uint64_t>::max());

/// The hash as 16 lowercase hex digits, and back (false unless exactly that form).
std::string hashHex(uint64_t hash);
bool parseHashHex(const std::string& text, uint64_t& hash);

}  // namespace glyphmint
