#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphmint {

/// The files of one set, written under temporary names in one directory and put
/// in place together: nothing under a final name changes until commit(), and
/// temporaries that were not committed are removed by the destructor.
///
/// A temporary is named "." + final name + "." + pid + "." + 16 hex digits + ".tmp":
/// hidden, never equal to an output name, and recognisable by isStagingFileName.
/// The same holds for one set at a time: several StagedFiles on one directory
/// must not commit files of the same final name at once (DirectoryLock).
class StagedFiles {
public:
    /// Files go into `dir`, which must exist when write() is called.
    explicit StagedFiles(std::filesystem::path dir);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /// Writes `size` bytes under a fresh temporary name for `fileName` (a name
    /// inside the directory), flushes them to the device and checks the length
    /// on disk. Writing a name again replaces its earlier bytes. False (nothing
    /// logged, nothing under the final name touched) when the bytes did not
    /// reach the file or `fileName` names a directory.
    bool write(const std::string& fileName, const void* data, std::size_t size);

    /// A file of the set written in parts: begin(), append() from one thread at
    /// a time (any thread), then finish(). One that is not finished is removed.
    class Stream {
    public:
        Stream() = default;
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        /// Appends `size` bytes; false, now and for every later part, once a
        /// part did not reach the file.
        bool append(const void* data, std::size_t size);

    private:
        friend class StagedFiles;
        void abandon();
        std::filesystem::path tempPath_;
        std::string fileName_;
        std::string tempName_;
        int fd_ = -1;
        std::size_t size_ = 0;
        bool ok_ = false;
    };

    /// Opens a fresh temporary for `fileName` for `stream`; false (nothing
    /// logged) as write() fails, or when `stream` is already open.
    bool begin(const std::string& fileName, Stream& stream);

    /// Flushes the bytes appended to `stream` to the device, checks their length
    /// on disk and closes it; the file is then written as by write(). False (the
    /// temporary removed) when a part, the flush, the check or the close failed.
    bool finish(Stream& stream);

    /// Renames every written file over its final name, in the reverse order of
    /// the writes (so a page is in place before the descriptor written before
    /// it), then flushes the directory. The renames are first listed in a commit
    /// record (named like a temporary, ending ".commit") that recoverStagingFiles
    /// replays if the process dies among them. False when a rename failed; the
    /// file it failed on is failedName() and its reason failedReason().
    bool commit();

    /// The final name whose rename failed in commit(); empty otherwise.
    const std::string& failedName() const { return failedName_; }
    /// The system's reason for that failure (strerror text).
    const std::string& failedReason() const { return failedReason_; }

private:
    struct Entry {
        std::string fileName;
        std::string tempName;
    };
    void discard();

    std::filesystem::path dir_;
    std::vector<Entry> entries_;
    std::string failedName_;
    std::string failedReason_;
};

/// True for a name that StagedFiles gives its temporaries and commit records
/// (a name, not a path).
bool isStagingFileName(const std::string& name);

/// What recoverStagingFiles did.
struct StagingRecovery {
    std::size_t completed = 0;  ///< files put in place from the commit record of an interrupted commit
    std::size_t removed = 0;    ///< temporaries and commit records removed
};

/// Cleans up after a run that was killed while writing into `dir`: renames
/// that an interrupted commit() had recorded are completed (so a set killed
/// part-way through its renames ends whole), then every other temporary of
/// ours is removed. Call it only while no other run writes into `dir`.
StagingRecovery recoverStagingFiles(const std::filesystem::path& dir);

}  // namespace glyphmint
