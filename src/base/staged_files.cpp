#include "base/staged_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>


namespace glyphmint {
namespace {

constexpr std::size_t kIdDigits = 16;
constexpr const char kRunPrefix[] = ".glyphmint-";
constexpr const char kRunSuffix[] = ".run";
constexpr const char kRecordSuffix[] = ".commit";
constexpr const char kTempSuffix[] = ".tmp";
constexpr const char kAsideSuffix[] = ".old";
constexpr const char kRunHeader[] = "glyphmint run 1\n";
// A record: the header, "run ID", one line "0 NAME" or "1 NAME" per file in
// commit order (1: a previous file was there), and "sum CRC" over all before it.
constexpr const char kRecordHeader[] = "glyphmint commit 2\n";
constexpr std::size_t kRecordLimit = 1u << 20;  // no record of ours is this long
// The ending of the hidden record a font's sets are committed with.
constexpr const char kReuseRecordEnding[] = ".reuse";

std::string newRunId() {
    static thread_local std::mt19937_64 random{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    char id[kIdDigits + 1];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(random()));
    return id;
}

bool isRunId(const std::string& s) {
    if (s.size() != kIdDigits) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string tempName(const std::string& fileName, const std::string& id) { return "." + fileName + "." + id + kTempSuffix; }
std::string asideName(const std::string& fileName, const std::string& id) { return "." + fileName + "." + id + kAsideSuffix; }
std::string runFileName(const std::string& id) { return kRunPrefix + id + kRunSuffix; }
std::string recordName(const std::string& id) { return kRunPrefix + id + kRecordSuffix; }

// A plain, visible file name of a set (ending in one of `endings`), or the
// set's hidden reuse record ("." + font + ".reuse"), with nothing a record line
// could not hold. Recovery renames nothing over a name of another kind,
// whatever a record says.
bool isSetFileName(const std::string& name, const SetFileEndings& endings) {
    if (name.empty() || name.size() > 255) return false;
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    if (name[0] == '.') return name.size() > 1 + std::strlen(kReuseRecordEnding) && name[1] != '.' &&
                               endsWith(name, kReuseRecordEnding);
    for (const std::string& ending : endings) {
        if (!ending.empty() && name.size() > ending.size() && endsWith(name, ending)) return true;
    }
    return false;
}

// The run id of `name` when it is "." + NAME + "." + id + suffix for one of the
// per-file suffixes, with a non-empty NAME; empty otherwise.
std::string idOfFileName(const std::string& name, const char* suffix) {
    const std::string tail = suffix;
    if (name.size() < 1 + 1 + 1 + kIdDigits + tail.size() || name[0] != '.' || !endsWith(name, tail)) return {};
    const std::size_t idStart = name.size() - tail.size() - kIdDigits;
    if (name[idStart - 1] != '.') return {};
    std::string id = name.substr(idStart, kIdDigits);
    return isRunId(id) ? id : std::string();
}

// The run id of a run file or record name ending in `suffix`; empty otherwise.
std::string idOfRunName(const std::string& name, const char* suffix) {
    const std::string prefix = kRunPrefix, tail = suffix;
    if (name.size() != prefix.size() + kIdDigits + tail.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        !endsWith(name, tail)) {
        return {};
    }
    std::string id = name.substr(prefix.size(), kIdDigits);
    return isRunId(id) ? id : std::string();
}

std::string withChecksum(std::string body) {
    const uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    char line[32];
    std::snprintf(line, sizeof line, "sum %08lx\n", static_cast<unsigned long>(crc));
    return body + line;
}

bool isDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPresent(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A file (or link) under a final name that a commit keeps and may put back; a
// directory is never moved.
bool hasPreviousFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Up to kRecordLimit bytes of a regular file; empty when it cannot be read.
std::string readSmallFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        while (bytes.size() <= kRecordLimit) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return bytes.size() > kRecordLimit ? std::string() : bytes;
}

// The entries of a record of run `id`, when `bytes` are one: the header, the
// run id, plain set file names each listed once, and the checksum all agree.
bool parseRecord(const std::string& bytes, const std::string& id, const SetFileEndings& endings,
                 std::vector<StagedFiles::RecordEntry>& entries) {
    entries.clear();
    const std::size_t sumAt = bytes.rfind("sum ");
    if (sumAt == std::string::npos || withChecksum(bytes.substr(0, sumAt)) != bytes) return false;
    const std::string head = std::string(kRecordHeader) + "run " + id + "\n";
    if (bytes.compare(0, head.size(), head) != 0) return false;
    std::set<std::string> seen;
    for (std::size_t pos = head.size(); pos < sumAt;) {
        const std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos || end > sumAt || end < pos + 3 || bytes[pos + 1] != ' ') return false;
        const char flag = bytes[pos];
        std::string name = bytes.substr(pos + 2, end - pos - 2);
        if ((flag != '0' && flag != '1') || !isSetFileName(name, endings) || !seen.insert(name).second) return false;
        entries.push_back({std::move(name), flag == '1'});
        pos = end + 1;
    }
    return !entries.empty();
}

enum class Outcome { kForward, kBack, kUnresolved };

struct Finish {
    Outcome outcome = Outcome::kForward;
    std::size_t renamed = 0;  // files put in place, or back
    std::string failedName;   // the first step that failed
    int error = 0;
};

// Takes the set of run `id` that `entries` list, in whatever state a commit left
// it, to a whole set: the previous files are kept under their ".old" names, the
// new ones renamed into place; when a step fails, every previous file goes back
// and the new ones go. Each entry's state follows from what is on disk:
//   temporary there                             not yet in place
//   no temporary, kept file (or no previous     in place
//     file and the final name there)
//   no temporary, nothing kept (or no previous  put back by an earlier attempt
//     file and no final name)
// A set with an entry put back goes back as a whole.
Finish finishCommit(const std::filesystem::path& dir, const std::string& id,
                    const std::vector<StagedFiles::RecordEntry>& entries) {
    Finish result;
    auto failed = [&](const std::string& name) {
        if (result.failedName.empty()) {
            result.failedName = name;
            result.error = errno;
        }
    };
    bool forward = true;
    for (const auto& e : entries) {
        if (isPresent(dir / tempName(e.fileName, id))) continue;
        const bool inPlace = e.hadPrevious ? isPresent(dir / asideName(e.fileName, id)) : isPresent(dir / e.fileName);
        if (!inPlace) forward = false;
    }
    // Keep each previous file under a name of ours: a second link where the file
    // system has them (the final name never goes missing), else the file itself.
    for (const auto& e : entries) {
        if (!forward) break;
        const std::filesystem::path temp = dir / tempName(e.fileName, id), aside = dir / asideName(e.fileName, id);
        if (!e.hadPrevious || !isPresent(temp) || isPresent(aside)) continue;
        const std::filesystem::path final = dir / e.fileName;
        if (::link(final.c_str(), aside.c_str()) != 0 && ::rename(final.c_str(), aside.c_str()) != 0) {
            failed(e.fileName);
            forward = false;
        }
    }
    for (const auto& e : entries) {
        if (!forward) break;
        const std::filesystem::path temp = dir / tempName(e.fileName, id);
        if (!isPresent(temp)) continue;
        if (::rename(temp.c_str(), (dir / e.fileName).c_str()) != 0) {
            failed(e.fileName);
            forward = false;
        } else {
            ++result.renamed;
        }
    }
    if (forward) return result;

    result.outcome = Outcome::kBack;
    result.renamed = 0;
    for (const auto& e : entries) {
        const std::filesystem::path temp = dir / tempName(e.fileName, id), aside = dir / asideName(e.fileName, id);
        const std::filesystem::path final = dir / e.fileName;
        bool restored = true;
        if (e.hadPrevious) {
            // A kept second link of the file still in place only goes.
            if (isPresent(aside)) {
                if (sameFile(aside, final)) {
                    ::unlink(aside.c_str());
                } else if (::rename(aside.c_str(), final.c_str()) == 0) {
                    ++result.renamed;
                    ::unlink(aside.c_str());
                } else {
                    restored = false;
                }
            }
        } else if (!isPresent(temp) && isPresent(final) && ::unlink(final.c_str()) != 0) {
            restored = false;
        }
        if (!restored) {
            failed(e.fileName);
            result.outcome = Outcome::kUnresolved;
        }
    }
    if (result.outcome == Outcome::kBack) {
        for (const auto& e : entries) ::unlink((dir / tempName(e.fileName, id)).c_str());
    }
    return result;
}

// After a whole new set: the kept previous files go, the record first, so that a
// record never outlives the previous files it may need.
void dropRecord(const std::filesystem::path& dir, const std::string& id,
                const std::vector<StagedFiles::RecordEntry>& entries, std::size_t* removed) {
    if (::unlink((dir / recordName(id)).c_str()) == 0 && removed) ++*removed;
    syncDirectory(dir);
    for (const auto& e : entries) {
        if (::unlink((dir / asideName(e.fileName, id)).c_str()) == 0 && removed) ++*removed;
    }
}

}  // namespace

std::string commitRecordBytes(const std::string& runId, const std::vector<StagedFiles::RecordEntry>& entries) {
    std::string body = std::string(kRecordHeader) + "run " + runId + "\n";
    for (const auto& e : entries) body.append(e.hadPrevious ? "1 " : "0 ").append(e.fileName).push_back('\n');
    return withChecksum(std::move(body));
}

std::string runFileBytes(const std::string& runId) { return withChecksum(kRunHeader + runId + "\n"); }

StagedFiles::StagedFiles(std::filesystem::path dir, SetFileEndings endings)
    : dir_(std::move(dir)), endings_(std::move(endings)), runId_(newRunId()) {}

StagedFiles::~StagedFiles() {
    if (keepForRecovery_) return;
    discard();
    dropRunFile();
}

void StagedFiles::dropRunFile() {
    if (runFileWritten_) ::unlink((dir_ / runFileName(runId_)).c_str());
    runFileWritten_ = false;
}

void StagedFiles::discard() {
    for (const Entry& e : entries_) ::unlink((dir_ / e.tempName).c_str());
    entries_.clear();
}

Diagnostic StagedFiles::fail(Code code, const std::string& name, int error) const {
    return diagnosticOf(code, (dir_ / name).string(), std::string(std::strerror(error != 0 ? error : EIO)),
                        name);
}

bool StagedFiles::startRun() {
    if (runFileWritten_) return true;
    // The run file comes before any other name of this run, so that whatever a
    // kill leaves can be told from a user's files by its id; it appears whole,
    // or a kill while it is written would leave a name nobody can claim.
    const std::string bytes = runFileBytes(runId_);
    if (const int error = writeNewFileWhole(dir_ / runFileName(runId_), bytes.data(), bytes.size()); error != 0) {
        errno = error;
        return false;
    }
    runFileWritten_ = true;
    return true;
}

bool StagedFiles::Stream::append(const void* data, std::size_t size) { return file_.write(data, size); }

Status StagedFiles::begin(const std::string& fileName, Stream& stream) {
    if (stream.file_.isOpen()) return fail(Code::SetFileWriteFailed, fileName, EBUSY);
    if (keepForRecovery_) return fail(Code::SetFileWriteFailed, fileName, EBUSY);
    if (!isSetFileName(fileName, endings_)) return fail(Code::SetFileWriteFailed, fileName, EINVAL);
    // A directory under the final name could never be replaced: fail now, at the
    // step that produces the file, rather than part-way through commit().
    if (isDirectory(dir_ / fileName)) return fail(Code::SetFileWriteFailed, fileName, EISDIR);
    if (!startRun()) return fail(Code::SetFileWriteFailed, fileName, errno);

    // The temporary of a name is one per run: bytes written under it before go.
    const std::string temp = tempName(fileName, runId_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].fileName == fileName) {
            ::unlink((dir_ / temp).c_str());
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    AtomicFile::Options options;
    options.temp = dir_ / temp;
    if (!stream.file_.open(dir_ / fileName, options))
        return fail(Code::SetFileWriteFailed, fileName, stream.file_.error());
    stream.fileName_ = fileName;
    stream.tempName_ = temp;
    return {};
}

Status StagedFiles::finish(Stream& stream) {
    if (!stream.file_.isOpen()) return fail(Code::SetFileWriteFailed, stream.fileName_, EBADF);
    if (!stream.file_.close()) return fail(Code::SetFileWriteFailed, stream.fileName_, stream.file_.error());
    // The temporary waits for commit(), which renames it with the rest of the set.
    stream.file_.keep();
    entries_.push_back({stream.fileName_, stream.tempName_});
    return {};
}

Status StagedFiles::write(const std::string& fileName, const void* data, std::size_t size) {
    if (keepForRecovery_) return fail(Code::SetFileWriteFailed, fileName, EBUSY);
    if (!isSetFileName(fileName, endings_)) return fail(Code::SetFileWriteFailed, fileName, EINVAL);
    // A directory under the final name could never be replaced: fail now, at the
    // step that produces the file, rather than part-way through commit().
    if (isDirectory(dir_ / fileName)) return fail(Code::SetFileWriteFailed, fileName, EISDIR);
    if (!startRun()) return fail(Code::SetFileWriteFailed, fileName, errno);

    const std::string temp = tempName(fileName, runId_);
    Entry* existing = nullptr;
    for (Entry& e : entries_) {
        if (e.fileName == fileName) existing = &e;
    }
    if (existing != nullptr) ::unlink((dir_ / temp).c_str());
    if (const int error = writeNewFile(dir_ / temp, data, size); error != 0) {
        if (existing != nullptr) {
            // The earlier bytes are gone with their temporary: the name is not staged any more.
            entries_.erase(entries_.begin() + (existing - entries_.data()));
        }
        return fail(Code::SetFileWriteFailed, fileName, error);
    }
    if (existing == nullptr) entries_.push_back({fileName, temp});
    return {};
}

std::filesystem::path StagedFiles::stagedPath(const std::string& fileName) const {
    for (const Entry& e : entries_) {
        if (e.fileName == fileName) return dir_ / e.tempName;
    }
    return {};
}

Status StagedFiles::commit() {
    const std::string first = entries_.empty() ? std::string() : entries_.front().fileName;
    if (keepForRecovery_) return fail(Code::SetFileCommitFailed, first, EBUSY);
    if (entries_.empty()) return {};

    // The commit record lists the set before anything under a final name
    // changes: a run killed part-way leaves it behind, and the next run finishes
    // the commit from it (recoverStagingFiles) instead of keeping half of it.
    std::vector<RecordEntry> record;
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) record.push_back({e->fileName, hasPreviousFile(dir_ / e->fileName)});
    const std::string bytes = commitRecordBytes(runId_, record);
    const std::filesystem::path recordPath = dir_ / recordName(runId_);
    if (const int error = writeNewFile(recordPath, bytes.data(), bytes.size()); error != 0) {
        discard();
        return fail(Code::SetFileCommitFailed, recordName(runId_), error);
    }
    syncDirectory(dir_);

    const Finish finish = finishCommit(dir_, runId_, record);
    switch (finish.outcome) {
    case Outcome::kForward:
        // The renames themselves reach the device with the directory.
        syncDirectory(dir_);
        entries_.clear();
        dropRecord(dir_, runId_, record, nullptr);
        dropRunFile();
        return {};
    case Outcome::kBack:
        entries_.clear();
        ::unlink(recordPath.c_str());
        dropRunFile();
        syncDirectory(dir_);
        return fail(Code::SetFileCommitFailed, finish.failedName, finish.error);
    case Outcome::kUnresolved:
        // The record, the run file and what is left of both sets stay for the
        // next run's recovery, which finishes the set one way or the other.
        keepForRecovery_ = true;
        syncDirectory(dir_);
        return fail(Code::SetFileCommitFailed, finish.failedName, finish.error);
    }
    return fail(Code::SetFileCommitFailed, first, EIO);
}

bool isStagingFileName(const std::string& name) {
    return !idOfRunName(name, kRunSuffix).empty() || !idOfRunName(name, kRecordSuffix).empty() ||
           !idOfFileName(name, kTempSuffix).empty() || !idOfFileName(name, kAsideSuffix).empty();
}

StagingRecovery recoverStagingFiles(const std::filesystem::path& dir, const SetFileEndings& endings) {
    StagingRecovery result;
    // The runs whose run file reads back as ours, and every name of each.
    std::map<std::string, std::vector<std::string>> namesOfRun;
    std::vector<std::pair<std::string, std::string>> candidates;  // (id, name) of per-file names
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string id = idOfRunName(name, kRunSuffix);
        if (!id.empty()) {
            if (readSmallFile(it->path()) == runFileBytes(id)) namesOfRun[id];
            continue;
        }
        for (const char* suffix : {kTempSuffix, kAsideSuffix}) {
            id = idOfFileName(name, suffix);
            if (!id.empty()) candidates.emplace_back(id, name);
        }
    }
    for (auto& [id, name] : candidates) {
        auto run = namesOfRun.find(id);
        if (run != namesOfRun.end() && isRegularFile(dir / name)) run->second.push_back(name);
    }

    bool changed = false;
    for (const auto& [id, names] : namesOfRun) {
        // A record that does not read back was torn by a kill while it was being
        // written, before anything under a final name changed: the run's
        // temporaries are all there is to clean up.
        std::vector<StagedFiles::RecordEntry> entries;
        const std::filesystem::path record = dir / recordName(id);
        if (isRegularFile(record) && parseRecord(readSmallFile(record), id, endings, entries)) {
            const Finish finish = finishCommit(dir, id, entries);
            result.completed += finish.renamed;
            if (finish.outcome == Outcome::kUnresolved) {
                ++result.unresolved;
                continue;
            }
            changed = true;
            dropRecord(dir, id, entries, &result.removed);
        } else if (isRegularFile(record) && ::unlink(record.c_str()) == 0) {
            ++result.removed;
        }
        for (const std::string& name : names) {
            if (::unlink((dir / name).c_str()) == 0) ++result.removed;
        }
        if (::unlink((dir / runFileName(id)).c_str()) == 0) ++result.removed;
        changed = true;
    }
    if (changed) syncDirectory(dir);
    return result;
}

}  // namespace glyphmint
