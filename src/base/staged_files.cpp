#include "base/staged_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphmint {
namespace {

constexpr const char kTempSuffix[] = ".tmp";
constexpr std::size_t kRandomDigits = 16;

std::string tempNameFor(const std::string& fileName) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld.%016llx%s", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random()), kTempSuffix);
    return "." + fileName + tail;
}

// Writes all of `size` bytes to `fd`; false on an error or a write that makes no progress.
bool writeAll(int fd, const unsigned char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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
    // A directory under the final name could never be replaced: fail now, at the
    // step that produces the file, rather than part-way through commit().
    if (isDirectory(dir_ / fileName)) return false;

    std::string tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tempName = tempNameFor(fileName);
        fd = ::open((dir_ / tempName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = writeAll(fd, static_cast<const unsigned char*>(data), size);
    // The bytes must be on the device before the rename makes them the file of
    // that name; otherwise a crash could leave an empty file under the final name.
    if (ok && ::fsync(fd) != 0) ok = false;
    struct stat st {};
    if (ok && (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size)) ok = false;
    // A failed close can mean the data never reached the file (delayed write errors).
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink((dir_ / tempName).c_str());
        return false;
    }

    for (Entry& e : entries_) {
        if (e.fileName == fileName) {
            ::unlink((dir_ / e.tempName).c_str());
            e.tempName = tempName;
            return true;
        }
    }
    entries_.push_back({fileName, tempName});
    return true;
}

bool StagedFiles::commit() {
    failedName_.clear();
    failedReason_.clear();
    while (!entries_.empty()) {
        const Entry& e = entries_.back();
        if (::rename((dir_ / e.tempName).c_str(), (dir_ / e.fileName).c_str()) != 0) {
            failedName_ = e.fileName;
            failedReason_ = std::strerror(errno);
            discard();
            return false;
        }
        entries_.pop_back();
    }
    // The renames themselves reach the device with the directory.
    const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool isStagingFileName(const std::string& name) {
    // "." + final name + "." + pid digits + "." + 16 hex digits + ".tmp"
    const std::size_t suffixLen = sizeof kTempSuffix - 1;
    if (name.size() < 1 + 1 + 1 + 1 + 1 + kRandomDigits + suffixLen || name[0] != '.') return false;
    if (name.compare(name.size() - suffixLen, suffixLen, kTempSuffix) != 0) return false;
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

std::size_t removeStaleStagingFiles(const std::filesystem::path& dir) {
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isStagingFileName(name)) continue;
        std::error_code type;
        if (it->symlink_status(type).type() != std::filesystem::file_type::regular) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace glyphmint
