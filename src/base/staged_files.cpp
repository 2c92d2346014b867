#include "base/staged_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_write.h"

namespace glyphmint {
namespace {

constexpr const char kTempSuffix[] = ".tmp";
constexpr const char kRecordSuffix[] = ".commit";
constexpr std::size_t kRandomDigits = 16;
// First line of a commit record; then pairs of names, each name ending in a zero byte.
constexpr const char kRecordHeader[] = "glyphmint commit 1\n";

std::string stagingNameFor(const std::string& fileName, const char* suffix) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld.%016llx%s", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random()), suffix);
    return "." + fileName + tail;
}

// "." + final name + "." + pid digits + "." + 16 hex digits + suffix
bool hasStagingForm(const std::string& name, const std::string& suffix) {
    const std::size_t suffixLen = suffix.size();
    if (name.size() < 1 + 1 + 1 + 1 + 1 + kRandomDigits + suffixLen || name[0] != '.') return false;
    if (name.compare(name.size() - suffixLen, suffixLen, suffix) != 0) return false;
    const std::size_t hexEnd = name.size() - suffixLen;
    const std::size_t hexStart = hexEnd - kRandomDigits;
    for (std::size_t i = hexStart; i < hexEnd; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    if (name[hexStart - 1] != '.') return false;
    std::size_t pidStart = hexStart - 1;
    while (pidStart > 0 && name[pidStart - 1] >= '0' && name[pidStart - 1] <= '9') --pidStart;
    if (pidStart == hexStart - 1 || pidStart < 3 || name[pidStart - 1] != '.') return false;
    // A final name of at least one character sits between the leading dot and the pid.
    return pidStart - 1 > 1;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void syncDirectory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool isDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

StagedFiles::StagedFiles(std::filesystem::path dir) : dir_(std::move(dir)) {}

StagedFiles::~StagedFiles() { discard(); }

void StagedFiles::discard() {
    for (const Entry& e : entries_) ::unlink((dir_ / e.tempName).c_str());
    entries_.clear();
}

bool StagedFiles::write(const std::string& fileName, const void* data, std::size_t size) {
    Stream stream;
    if (!begin(fileName, stream)) return false;
    stream.append(data, size);
    return finish(stream);
}

StagedFiles::Stream::~Stream() { abandon(); }

void StagedFiles::Stream::abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(tempPath_.c_str());
    fd_ = -1;
    ok_ = false;
}

bool StagedFiles::Stream::append(const void* data, std::size_t size) {
    if (!ok_) return false;
    ok_ = writeAll(fd_, data, size);
    if (ok_) size_ += size;
    return ok_;
}

bool StagedFiles::begin(const std::string& fileName, Stream& stream) {
    if (stream.fd_ >= 0) return false;
    // A directory under the final name could never be replaced: fail now, at the
    // step that produces the file, rather than part-way through commit().
    if (isDirectory(dir_ / fileName)) return false;

    std::string tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tempName = stagingNameFor(fileName, kTempSuffix);
        fd = ::open((dir_ / tempName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    stream.tempPath_ = dir_ / tempName;
    stream.fileName_ = fileName;
    stream.tempName_ = std::move(tempName);
    stream.fd_ = fd;
    stream.size_ = 0;
    stream.ok_ = true;
    return true;
}

bool StagedFiles::finish(Stream& stream) {
    if (stream.fd_ < 0) return false;
    const int fd = std::exchange(stream.fd_, -1);
    bool ok = stream.ok_;
    stream.ok_ = false;
    // The bytes must be on the device before the rename makes them the file of
    // that name; otherwise a crash could leave an empty file under the final name.
    if (ok && ::fsync(fd) != 0) ok = false;
    struct stat st {};
    if (ok && (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != stream.size_)) ok = false;
    // A failed close can mean the data never reached the file (delayed write errors).
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(stream.tempPath_.c_str());
        return false;
    }

    const std::string& fileName = stream.fileName_;
    for (Entry& e : entries_) {
        if (e.fileName == fileName) {
            ::unlink((dir_ / e.tempName).c_str());
            e.tempName = stream.tempName_;
            return true;
        }
    }
    entries_.push_back({fileName, stream.tempName_});
    return true;
}

bool StagedFiles::commit() {
    failedName_.clear();
    failedReason_.clear();
    if (entries_.empty()) return true;

    // The commit record names every rename before the first one runs: a run
    // killed among the renames leaves it behind, and the next run completes
    // the set from it (recoverStagingFiles) instead of keeping half of it.
    std::string record = kRecordHeader;
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        record.append(e->tempName).push_back('\0');
        record.append(e->fileName).push_back('\0');
    }
    const std::string recordName = stagingNameFor(entries_.front().fileName, kRecordSuffix);
    if (!write(recordName, record.data(), record.size())) {
        failedName_ = recordName;
        failedReason_ = std::strerror(errno);
        discard();
        return false;
    }
    // write() listed the record as one more file; it becomes its name first.
    const Entry recordEntry = entries_.back();
    entries_.pop_back();
    if (::rename((dir_ / recordEntry.tempName).c_str(), (dir_ / recordName).c_str()) != 0) {
        failedName_ = recordName;
        failedReason_ = std::strerror(errno);
        ::unlink((dir_ / recordEntry.tempName).c_str());
        discard();
        return false;
    }
    syncDirectory(dir_);

    while (!entries_.empty()) {
        const Entry& e = entries_.back();
        if (::rename((dir_ / e.tempName).c_str(), (dir_ / e.fileName).c_str()) != 0) {
            failedName_ = e.fileName;
            failedReason_ = std::strerror(errno);
            discard();
            ::unlink((dir_ / recordName).c_str());
            return false;
        }
        entries_.pop_back();
    }
    ::unlink((dir_ / recordName).c_str());
    // The renames themselves reach the device with the directory.
    syncDirectory(dir_);
    return true;
}

bool isStagingFileName(const std::string& name) {
    return hasStagingForm(name, kTempSuffix) || hasStagingForm(name, kRecordSuffix);
}

namespace {

// Completes the renames that the commit record `recordPath` lists, where the
// temporary is still there; returns how many. A record not of our form renames nothing.
std::size_t replayCommitRecord(const std::filesystem::path& dir, const std::filesystem::path& recordPath) {
    std::size_t renamed = 0;
    const int fd = ::open(recordPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string record;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        record.append(buffer, static_cast<std::size_t>(n));
        if (record.size() > (1u << 20)) break;  // no record of ours is this long
    }
    ::close(fd);
    const std::string header = kRecordHeader;
    if (record.compare(0, header.size(), header) != 0) return 0;
    std::size_t pos = header.size();
    for (;;) {
        const std::size_t tempEnd = record.find('\0', pos);
        if (tempEnd == std::string::npos) break;
        const std::size_t finalEnd = record.find('\0', tempEnd + 1);
        if (finalEnd == std::string::npos) break;
        const std::string tempName = record.substr(pos, tempEnd - pos);
        const std::string fileName = record.substr(tempEnd + 1, finalEnd - tempEnd - 1);
        pos = finalEnd + 1;
        if (!hasStagingForm(tempName, kTempSuffix) || !isPlainName(fileName)) continue;
        if (::rename((dir / tempName).c_str(), (dir / fileName).c_str()) == 0) ++renamed;
    }
    return renamed;
}

}  // namespace

StagingRecovery recoverStagingFiles(const std::filesystem::path& dir) {
    StagingRecovery result;
    // Commit records first: their temporaries are whole sets to put in place.
    std::vector<std::filesystem::path> records, temporaries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type;
        if (it->symlink_status(type).type() != std::filesystem::file_type::regular) continue;
        if (hasStagingForm(name, kRecordSuffix)) records.push_back(it->path());
        if (hasStagingForm(name, kTempSuffix)) temporaries.push_back(it->path());
    }
    for (const std::filesystem::path& record : records) {
        result.completed += replayCommitRecord(dir, record);
        if (::unlink(record.c_str()) == 0) ++result.removed;
    }
    for (const std::filesystem::path& temp : temporaries) {
        if (::unlink(temp.c_str()) == 0) ++result.removed;
    }
    if (!records.empty()) syncDirectory(dir);
    return result;
}

}  // namespace glyphmint
