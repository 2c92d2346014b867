#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace glyphmint {

/// Told when the temporary of an AtomicFile comes to exist and when it stops
/// existing, for a caller that must remove it from a signal handler.
class TemporaryHook {
public:
    virtual ~TemporaryHook() = default;
    /// Just before the temporary is created at `temp`; the calls up to created()
    /// follow at once, so a caller may hold its signals back in between.
    virtual void creating(const std::filesystem::path& temp) = 0;
    /// Right after the attempt: `exists` is whether the temporary now exists.
    virtual void created(bool exists) = 0;
    /// The temporary no longer exists under its name (renamed into place or removed).
    virtual void gone() = 0;
};

/// One file written under a temporary name, flushed to the device and closed
/// with its result checked, then put in place by a rename (replace()) or left
/// for the caller to rename (keep()). A temporary that is neither is removed on
/// failure and by the destructor, so a failure never changes the previous file.
/// Reasons are errno values; 0 means none.
class AtomicFile {
public:
    struct Options {
        /// Where the temporary goes; empty: a fresh hidden name beside the target,
        /// "." + target name + "." + pid + "-" + 8 hex digits + ".tmp".
        std::filesystem::path temp;
        /// Permission bits (07777) the file gets, as the file it replaces had
        /// them; none: what the umask leaves of 0666.
        std::optional<mode_t> mode;
        /// Told of the temporary's life; may be null.
        TemporaryHook* hook = nullptr;
    };

    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Creates the temporary for `target` (never through an existing name or a
    /// link); false with error() set when it cannot be, or when this one is open.
    bool open(const std::filesystem::path& target, const Options& options);
    /// Appends `size` bytes; false, now and for every later call, once a part did
    /// not reach the file (the first reason stays in error()). Every MiB written
    /// the device is asked to start on it, so that close() has less to wait for.
    bool write(const void* data, std::size_t size);
    /// Flushes the bytes to the device, checks their length on disk and closes the
    /// file, checking the close; false (the temporary removed) when a write or any
    /// of these failed, false (nothing touched) when no temporary is being written.
    bool close();
    /// Renames the closed temporary over the target, then flushes the directory;
    /// false (the temporary removed, the target as it was) when close() failed or
    /// was not called, or the rename failed.
    bool replace();
    /// The closed temporary is the caller's from now on: nothing removes it.
    void keep();

    /// Whether a temporary exists that this AtomicFile will remove.
    bool isOpen() const { return state_ != State::kNone; }
    /// The reason of the first step that failed; 0 when none did.
    int error() const { return error_; }

private:
    enum class State { kNone, kWriting, kClosed };
    bool fail(int error);
    void removeTemporary();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    TemporaryHook* hook_ = nullptr;
    State state_ = State::kNone;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::size_t hinted_ = 0;  // bytes the device was asked to start writing
    int error_ = 0;
};

/// Replaces `target` (a regular file or a new name) by `size` bytes at `data`
/// through an AtomicFile with `options`: the previous file stays whole until the
/// new one is on the device. 0, or the errno of the first step that failed.
int replaceFile(const std::filesystem::path& target, const void* data, std::size_t size,
                const AtomicFile::Options& options = {});

/// Writes `size` bytes to the new file `path` (never through an existing name),
/// flushed and checked like AtomicFile::close(); on failure nothing is left under
/// `path`. 0, or the errno of the first step that failed.
int writeNewFile(const std::filesystem::path& path, const void* data, std::size_t size);

/// writeNewFile for a file that must never be seen in part: written and flushed
/// unnamed, then linked under `path`, so that a kill leaves it whole or not at
/// all. Where the file system has no unnamed files, writeNewFile.
int writeNewFileWhole(const std::filesystem::path& path, const void* data, std::size_t size);

/// Flushes the names in directory `dir` (empty: the current one) to the device,
/// so that renames and new names there survive a crash. Best effort.
void syncDirectory(const std::filesystem::path& dir);

}  // namespace glyphmint
