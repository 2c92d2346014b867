#include "base/directory_lock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace glyphmint {

DirectoryLock::DirectoryLock(const std::filesystem::path& dir, const RunStop* stop) {
    // Every call opens its own description of the directory, so two holders in
    // one process exclude each other as two processes do.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int rc;
    if (stop == nullptr) {
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    } else {
        // A stop is a flag: the wait tries now and then and looks at it between.
        for (;;) {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
            if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
            if (stop->stopped()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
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
