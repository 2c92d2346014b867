/*
 * Opens a path, decides from the open descriptor whether it is a regular file within the byte
 * limit, and only then reads it into the caller's vector. Each failure it reports returns false
 * with the reason in the error string and the vector empty.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace glyphmint {
namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

bool readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                     std::string& error) {
    out.clear();
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every way out below, including an exception from resize.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asking the descriptor, not the path, ties type and size to the file actually read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::string("is ") + kindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length > maxBytes) {
        error = "is " + std::to_string(length) + " bytes, more than the " + std::to_string(maxBytes) + " allowed";
        return false;
    }
    out.resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    // A read may deliver less than asked, so this repeats up to the size fstat gave; bytes
    // appended later are left out.
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            out.clear();
            return false;
        }
        if (n == 0) break;  // shrank while read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

}  // namespace glyphmint
