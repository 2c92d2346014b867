#include "base/directory_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace glyphmint {

DirectoryLock::DirectoryLock(const std::filesystem::path& dir) {
    // Every call opens its own description of the directory, so two holders in
    // one process exclude each other as two processes do.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

DirectoryLock::~DirectoryLock() {
    // Closing the last descriptor of the description releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace glyphmint
