#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/result.h"

namespace glyphmint {

/// The endings a set's plain file names may have (".fnt", ".png" ...), handed
/// down by the layer that knows the formats.
using SetFileEndings = std::vector<std::string>;

/// The files of one set, written under temporary names in one directory and put
/// in place together: nothing under a final name changes until commit(), and
/// temporaries that were not committed are removed by the destructor.
///
/// Each StagedFiles draws a random run id (16 hex digits) and announces it with a
/// run file ".glyphmint-" + id + ".run" before its first temporary. Everything it
/// creates carries that id: a temporary is "." + final name + "." + id + ".tmp", a
/// previous file kept during a commit "." + final name + "." + id + ".old", the
/// commit record ".glyphmint-" + id + ".commit". Recovery removes only names of an
/// id whose run file it can read back, so a user's file that merely looks like one
/// of ours is never touched. Several StagedFiles on one directory must not commit
/// files of the same final name at once (DirectoryLock).
class StagedFiles {
public:
    /// Files go into `dir`, which must exist when write() is called; their
    /// names end in one of `endings` (or are a set's hidden reuse record).
    StagedFiles(std::filesystem::path dir, SetFileEndings endings);
    ~StagedFiles();
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /// Writes `size` bytes under the temporary name for `fileName` (a plain name
    /// inside the directory), flushes them to the device and checks the length on
    /// disk. Writing a name again replaces its earlier bytes. Code::SetFileWriteFailed
    /// (the path, the system's reason, `fileName`; nothing logged, nothing under the
    /// final name touched) when the bytes did not reach the file, `fileName` names a
    /// directory or has none of the set endings.
    Status write(const std::string& fileName, const void* data, std::size_t size);

    /// A file of the set written in parts: begin(), append() from one thread at
    /// a time (any thread), then finish(). One that is not finished is removed.
    class Stream {
    public:
        Stream() = default;
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        /// Appends `size` bytes; false, now and for every later part, once a
        /// part did not reach the file.
        bool append(const void* data, std::size_t size);

    private:
        friend class StagedFiles;
        AtomicFile file_;
        std::string fileName_;
        std::string tempName_;
    };

    /// Opens the temporary for `fileName` for `stream` (an earlier write of that
    /// name is dropped); Code::SetFileWriteFailed (nothing logged) as write()
    /// fails, or when `stream` is already open.
    Status begin(const std::string& fileName, Stream& stream);

    /// Flushes the bytes appended to `stream` to the device, checks their length
    /// on disk and closes it; the file is then written as by write().
    /// Code::SetFileWriteFailed (the temporary removed) when a part, the flush,
    /// the check or the close failed.
    Status finish(Stream& stream);

    /// Puts every written file in place, in the reverse order of the writes (so a
    /// page is in place before the descriptor written before it). A commit record
    /// listing the set is written first; each previous file is kept under a name of
    /// ours until the whole new set is in place. When a step fails, the previous
    /// files are put back and Code::SetFileCommitFailed is returned: the path of the
    /// file it failed on, the system's reason and the file's name. When putting them
    /// back fails too, the record and the files it names stay for recoverStagingFiles
    /// to finish.
    Status commit();

    /// Where the bytes written for `fileName` wait for commit(); empty when
    /// none were written. For reading them back, never for writing.
    std::filesystem::path stagedPath(const std::string& fileName) const;

    /// The run id this StagedFiles gives its names (16 lowercase hex digits).
    const std::string& runId() const { return runId_; }

    /// What a commit record lists for one file.
    struct RecordEntry {
        std::string fileName;      ///< the final name, a plain file name of a set
        bool hadPrevious = false;  ///< a file was under that name when the commit began
    };

private:
    struct Entry {
        std::string fileName;
        std::string tempName;
    };
    bool startRun();
    void discard();
    void dropRunFile();
    Diagnostic fail(Code code, const std::string& name, int error) const;

    std::filesystem::path dir_;
    SetFileEndings endings_;
    std::string runId_;
    bool runFileWritten_ = false;
    bool keepForRecovery_ = false;  // a commit could not restore the previous set
    std::vector<Entry> entries_;
};

/// True for a name that StagedFiles gives its run files, temporaries, kept
/// previous files and commit records (a name, not a path), whatever the run.
bool isStagingFileName(const std::string& name);

/// The bytes of a commit record of run `runId` listing `entries` (in commit
/// order); exposed so that tests can lay out the state an interrupted run leaves.
std::string commitRecordBytes(const std::string& runId, const std::vector<StagedFiles::RecordEntry>& entries);
/// The bytes of the run file of run `runId`.
std::string runFileBytes(const std::string& runId);

/// What recoverStagingFiles did.
struct StagingRecovery {
    std::size_t completed = 0;  ///< files put in place or back from commit records of interrupted commits
    std::size_t removed = 0;    ///< temporaries, kept previous files, records and run files removed
    std::size_t unresolved = 0; ///< commit records left in place because their set could not be made whole
};

/// Cleans up after a run that was killed while writing into `dir`, touching only
/// names of runs whose run file reads back as ours: a commit that a valid record
/// says was interrupted is finished (every new file in place, or when that cannot
/// be done every previous file back), then the run's other names are removed. A
/// record that cannot be finished stays, with its files, for a later call. A record
/// naming a file that has none of `endings` is not ours. Call it only while no
/// other run writes into `dir`.
StagingRecovery recoverStagingFiles(const std::filesystem::path& dir, const SetFileEndings& endings);

}  // namespace glyphmint
