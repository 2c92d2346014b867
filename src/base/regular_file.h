#pragma once
// Reading a named input that must be an ordinary file of bounded size: a FIFO,
// a device or a directory is refused at once, without blocking on it or reading
// it, and so is a file longer than the caller allows for its kind. Every file
// the library and the tool read goes through RegularFile, inputs and what a
// run finds in its output directory alike.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/result.h"

namespace glyphmint {

/// Why a named file was not read, as data.
struct FileRefusal {
    enum class Kind {
        kNone,        ///< the file was opened (and read)
        kOpen,        ///< it cannot be opened: `error`
        kNotRegular,  ///< a directory, FIFO, device or socket: `fileKind`
        kTooLarge,    ///< longer than allowed: `size` against `limit`
        kRead,        ///< a read failed: `error`
    };
    Kind kind = Kind::kNone;
    int error = 0;              ///< errno (kOpen, kRead)
    const char* fileKind = "";  ///< "a FIFO", "a directory", "a character device"... (kNotRegular)
    uint64_t size = 0;          ///< bytes of the file (kTooLarge)
    uint64_t limit = 0;         ///< bytes allowed for its kind (kTooLarge)
};

/// The refusal in words without the path: "is a FIFO, not a regular file", "is
/// 70000000 bytes, more than the 67108864 allowed", the system's reason; empty for kNone.
std::string describeRefusal(const FileRefusal& refusal);

/// No bound on the length (a file read a part at a time, or checked otherwise).
inline constexpr uint64_t kAnyLength = std::numeric_limits<uint64_t>::max();

/// A regular file open for reading. Opened without blocking (a FIFO without
/// a writer, a terminal), checked with fstat on the descriptor it reads, and
/// only then set back to blocking reads; its length is checked against the
/// caller's bound before anything is read.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    /// Opens `path` when it is a regular file of at most `maxBytes` bytes; a
    /// symbolic link is followed unless `noFollow`. False with refusal() set otherwise.
    bool open(const std::filesystem::path& path, uint64_t maxBytes, bool noFollow = false);
    /// The open descriptor (-1 when none), positioned at the start.
    int fd() const { return fd_; }
    /// Bytes of the file when it was opened.
    uint64_t length() const { return length_; }
    /// Why open() or readAll() failed.
    const FileRefusal& refusal() const { return refusal_; }
    /// Reads the whole file into `out` (a file that shrank while read gives what
    /// is there, one that grew no more than its length); false with refusal() set.
    bool readAll(std::vector<uint8_t>& out);
    /// Hands the descriptor to the caller, who closes it.
    int release();

private:
    int fd_ = -1;
    uint64_t length_ = 0;
    FileRefusal refusal_;
};

/// Reads the whole regular file at `path` into `out` when it holds at most
/// `maxBytes` bytes; false and `refusal` set otherwise.
bool readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                     FileRefusal& refusal);

/// Code::FileUnreadable for `path` with the refusal in words (describeRefusal).
Diagnostic refusalDiagnostic(const std::filesystem::path& path, const FileRefusal& refusal);

/// The bytes of the regular file at `path` when it holds at most `maxBytes`
/// bytes; otherwise refusalDiagnostic of why it was not read.
Result<std::vector<uint8_t>> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

}  // namespace glyphmint
