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

    /// Renames every written file over its final name, in the reverse order of
    /// the writes (so a page is in place before the descriptor written before
    /// it), then flushes the directory. False when a rename failed; the file it
    /// failed on is failedName() and its reason failedReason().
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

/// True for a name that StagedFiles gives its temporaries (not a path, a name).
bool isStagingFileName(const std::string& name);

/// Removes the temporaries that StagedFiles left in `dir` (a run that was killed);
/// returns how many. Call it only while no other run writes into `dir`.
std::size_t removeStaleStagingFiles(const std::filesystem::path& dir);

}  // namespace glyphmint
