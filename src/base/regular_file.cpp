/*
 * Opens named inputs as bounded regular files and turns each failure into data that can be worded
 * later. The open step settles everything from one descriptor: it opens without blocking, checks
 * type and length with fstat, and only then keeps the descriptor for the read step. A refusal
 * recorded on the way is plain data, which the wording function turns into text and the diagnostic
 * function wraps for callers that return a Result. The free read functions run the whole sequence
 * on a local object, whose destructor closes the descriptor on every path.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace glyphmint {
namespace {

// Returns string literals, so FileRefusal can keep the bare pointer with nothing to free. The link
// case can only come from the lstat in open(), since fstat on an opened descriptor describes the
// link's target.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a plain file";
}

}  // namespace

std::string describeRefusal(const FileRefusal& refusal) {
    switch (refusal.kind) {
        case FileRefusal::Kind::kNone: return {};
        case FileRefusal::Kind::kOpen:
        case FileRefusal::Kind::kRead: return std::strerror(refusal.error);
        case FileRefusal::Kind::kNotRegular: return std::string("is ") + refusal.fileKind + ", not a regular file";
        case FileRefusal::Kind::kTooLarge:
            return "is " + std::to_string(refusal.size) + " bytes, more than the " + std::to_string(refusal.limit) +
                   " allowed";
    }
    return {};
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Clearing fd_ keeps the destructor and a later open() from closing a descriptor the caller now
// owns.
int RegularFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The object can be reused: the earlier descriptor and refusal are dropped first, and fd_ is set
// only once every check has passed.
bool RegularFile::open(const std::filesystem::path& path, uint64_t maxBytes, bool noFollow) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    length_ = 0;
    refusal_ = FileRefusal{};
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting;
    // O_NOCTTY: a terminal never becomes the process's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        refusal_.kind = FileRefusal::Kind::kOpen;
        refusal_.error = errno;
        // A link not followed is no file of ours; say what it is.
        struct stat st {};
        // ELOOP can also come from looping links among the parent directories. Then lstat fails as
        // well and the kOpen refusal stands.
        if (noFollow && errno == ELOOP && ::lstat(path.c_str(), &st) == 0) {
            refusal_.kind = FileRefusal::Kind::kNotRegular;
            refusal_.fileKind = kindOf(st.st_mode);
        }
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        refusal_.kind = FileRefusal::Kind::kOpen;
        // errno is saved before close, which may overwrite it.
        refusal_.error = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        refusal_.kind = FileRefusal::Kind::kNotRegular;
        refusal_.fileKind = kindOf(st.st_mode);
        ::close(fd);
        return false;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // A file of exactly maxBytes is accepted, and kAnyLength can never be exceeded.
    if (length > maxBytes) {
        refusal_.kind = FileRefusal::Kind::kTooLarge;
        refusal_.size = length;
        refusal_.limit = maxBytes;
        ::close(fd);
        return false;
    }
    // A regular file: reads block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    length_ = length;
    return true;
}

bool RegularFile::readAll(std::vector<uint8_t>& out) {
    out.clear();
    if (fd_ < 0) return false;
    out.resize(static_cast<std::size_t>(length_));
    std::size_t done = 0;
    while (done < out.size()) {
        // A read may return fewer bytes than asked, so the loop goes on from `done`. With a length
        // of 1000, reads of 600 and then 0 leave 600 bytes in `out`.
        const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            refusal_.kind = FileRefusal::Kind::kRead;
            refusal_.error = errno;
            out.clear();
            return false;
        }
        if (n == 0) break;  // shrank while read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

bool readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                     FileRefusal& refusal) {
    out.clear();
    RegularFile file;
    // When open() fails, readAll() is skipped and `out` stays empty. The refusal is copied either
    // way and is kNone on success.
    const bool ok = file.open(path, maxBytes) && file.readAll(out);
    refusal = file.refusal();
    return ok;
}

Diagnostic refusalDiagnostic(const std::filesystem::path& path, const FileRefusal& refusal) {
    return diagnosticOf(Code::FileUnreadable, path.string(), describeRefusal(refusal));
}

Result<std::vector<uint8_t>> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes) {
    std::vector<uint8_t> bytes;
    FileRefusal refusal;
    if (!readRegularFile(path, maxBytes, bytes, refusal)) return refusalDiagnostic(path, refusal);
    return bytes;
}

}  // namespace glyphmint
