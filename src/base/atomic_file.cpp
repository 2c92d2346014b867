/*
 * Writes a file's bytes under a temporary name, flushes and checks them, and only then lets them
 * take their final name. An AtomicFile goes from kNone to kWriting in open() and to kClosed in
 * close(), then back to kNone through replace(), keep() or a removal, so the calls must come in
 * that order. A failing step records an errno value in error_, which later steps read. The free
 * functions run this sequence for a single buffer, except that writeNewFileWhole() first tries an
 * unnamed file that it links into place.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_write.h"

namespace glyphmint {
namespace {

// Bytes written between two writeback hints.
constexpr std::size_t kWritebackStep = std::size_t{1} << 20;

// For the target "out/a.bin" and process 1234 this gives a name like
// "out/.a.bin.1234-0000beef.tmp". It has to be in the target's own directory because rename()
// cannot cross file systems.
std::filesystem::path freshTempPath(const std::filesystem::path& target) {
    std::random_device random;
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld-%08x.tmp", static_cast<long>(::getpid()), random());
    return target.parent_path() / ("." + target.filename().string() + tail);
}

// Keeps a failure from being reported as 0, which callers read as success; errno may be unset when
// writeAll() stops on a write of zero bytes.
int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

AtomicFile::~AtomicFile() { removeTemporary(); }

void AtomicFile::removeTemporary() {
    // After replace() or keep() the state is kNone, so the destructor leaves the finished file
    // alone.
    if (state_ == State::kNone) return;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    ::unlink(temp_.c_str());
    state_ = State::kNone;
    if (hook_ != nullptr) hook_->gone();
}

bool AtomicFile::fail(int error) {
    // An earlier reason wins over a later one, so the error reported is the cause and not a
    // consequence.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    removeTemporary();
    return false;
}

bool AtomicFile::open(const std::filesystem::path& target, const Options& options) {
    if (state_ != State::kNone) {
        error_ = EBUSY;
        return false;
    }
    target_ = target;
    temp_ = options.temp.empty() ? freshTempPath(target) : options.temp;
    hook_ = options.hook;
    size_ = 0;
    hinted_ = 0;
    error_ = 0;
    if (hook_ != nullptr) hook_->creating(temp_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Saved before the hook runs, since code in created() may change errno.
    const int openError = errno;
    if (hook_ != nullptr) hook_->created(fd_ >= 0);
    if (fd_ < 0) {
        error_ = openError != 0 ? openError : EIO;
        return false;
    }
    state_ = State::kWriting;
    // The mode given to open() is reduced by the umask; fchmod() is not, so the requested bits
    // arrive exactly.
    if (options.mode && ::fchmod(fd_, *options.mode & 07777) != 0) return fail(errorOr(EIO));
    return true;
}

bool AtomicFile::write(const void* data, std::size_t size) {
    if (state_ != State::kWriting || error_ != 0) return false;
    if (!writeAll(fd_, data, size)) {
        // The temporary stays until close(), which reports and removes it.
        error_ = errorOr(EIO);
        return false;
    }
    size_ += size;
    // The device starts on what is written while the rest is made. Only a
    // hint: close() flushes.
    if (size_ - hinted_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(hinted_), static_cast<off_t>(size_ - hinted_),
                          SYNC_FILE_RANGE_WRITE);
        // With writes of 400 KiB, the third brings the total to 1200 KiB, past the 1024 KiB step;
        // the hint covers all 1200 KiB and the next one starts counting there.
        hinted_ = size_;
    }
    return true;
}

bool AtomicFile::close() {
    if (state_ != State::kWriting) {
        if (error_ == 0) error_ = EBADF;
        return false;
    }
    // Starts from the result of the earlier writes: after a failed write the flush and the length
    // check are skipped, but the descriptor is still closed.
    bool ok = error_ == 0;
    int error = error_;
    // The bytes must be on the device before a rename makes them the file of
    // that name; otherwise a crash could leave an empty file under the final name.
    if (ok && ::fsync(fd_) != 0) ok = false, error = errorOr(EIO);
    struct stat st {};
    if (ok && (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size_)) ok = false, error = EIO;
    // A failed close can mean the data never reached the file (delayed write errors).
    if (::close(std::exchange(fd_, -1)) != 0 && ok) ok = false, error = errorOr(EIO);
    if (!ok) return fail(error);
    state_ = State::kClosed;
    return true;
}

bool AtomicFile::replace() {
    // Called while still writing, this removes the temporary, so bytes that were never flushed
    // cannot reach the target.
    if (state_ != State::kClosed) return fail(EBADF);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errorOr(EIO));
    // Set before anything else can run the removal: the temporary name is gone, and unlinking it
    // later could hit a file that is not ours.
    state_ = State::kNone;
    if (hook_ != nullptr) hook_->gone();
    // The rename itself reaches the device with the directory.
    syncDirectory(target_.parent_path());
    return true;
}

void AtomicFile::keep() {
    if (state_ != State::kClosed) return;
    state_ = State::kNone;
    if (hook_ != nullptr) hook_->gone();
}

int replaceFile(const std::filesystem::path& target, const void* data, std::size_t size,
                const AtomicFile::Options& options) {
    AtomicFile file;
    // A step that fails leaves its reason; the destructor removes the temporary.
    if (file.open(target, options) && file.write(data, size) && file.close() && file.replace()) return 0;
    return file.error();
}

int writeNewFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    AtomicFile file;
    AtomicFile::Options options;
    // The final name serves as the temporary, so O_EXCL makes an existing file fail with EEXIST
    // and no rename is needed.
    options.temp = path;
    if (!file.open(path, options)) return file.error();
    // The result can be ignored because close() fails with the error that write() recorded.
    file.write(data, size);
    if (!file.close()) return file.error();
    file.keep();
    return 0;
}

int writeNewFileWhole(const std::filesystem::path& path, const void* data, std::size_t size) {
#ifdef O_TMPFILE
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        bool ok = writeAll(fd, data, size);
        int error = ok ? 0 : errorOr(EIO);
        if (ok && ::fsync(fd) != 0) ok = false, error = errorOr(EIO);
        if (ok) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            // The unnamed file is reached through its /proc link, which AT_SYMLINK_FOLLOW resolves
            // to the file itself. Unlike rename(), linkat() fails when the name exists, so nothing
            // is overwritten.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
                ok = false, error = errorOr(EIO);
        }
        if (::close(fd) != 0 && ok) {
            error = errorOr(EIO);
            ::unlink(path.c_str());
            ok = false;
        }
        return ok ? 0 : error;
    }
    // These codes can mean that unnamed files are unsupported here, so the named way is tried; if
    // the directory is really missing, that attempt reports it.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errorOr(EIO);
#endif
    return writeNewFile(path, data, size);
}

void syncDirectory(const std::filesystem::path& dir) {
    // A target without a directory part has an empty parent path, which open() would reject.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace glyphmint
