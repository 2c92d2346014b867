#include "base/file_write.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace glyphmint {

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeBinary(const std::filesystem::path& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data, size);
    // A failed close can mean the data never reached the file (delayed write errors).
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace glyphmint
