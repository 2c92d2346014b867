/*
 * Drains streams and implements the paths of FileReader that its inline reads take when the buffer
 * holds too few bytes. Throughout, filePos_ - pos_ equals the number of buffered bytes not yet
 * handed out, so every read, refill and seek must move the two together.
 */
#include "base/file_read.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace glyphmint {

bool readRest(std::istream& in, std::vector<uint8_t>& out) {
    // istream::read turns a failing read into badbit; the stream-buffer iterators
    // would let the library's exception escape instead.
    char chunk[1 << 16];
    // A short last chunk makes read fail yet leaves gcount above 0, so its bytes are still
    // appended.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        out.insert(out.end(), chunk, chunk + in.gcount());
        if (!in) break;
    }
    // Reaching the end sets eofbit and failbit; only badbit means a real error.
    return !in.bad();
}

// Call only with the buffer used up, since unread bytes would be dropped. End of file and a read
// error both return false.
bool FileReader::fill() {
    bufferBegin_ = 0;
    bufferEnd_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bufferEnd_ = static_cast<std::size_t>(n);
        filePos_ += static_cast<uint64_t>(n);
        return true;
    }
}

// On failure the bytes already copied stay consumed and dst is partly written.
bool FileReader::readBytesSlow(void* dst, std::size_t size) {
    auto* out = static_cast<uint8_t*>(dst);
    while (size > 0) {
        if (bufferBegin_ == bufferEnd_) {
            // Whatever the buffer cannot hold goes straight to its destination.
            if (size >= buffer_.size()) {
                const ssize_t n = ::read(fd_, out, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                out += n;
                size -= static_cast<std::size_t>(n);
                pos_ += static_cast<uint64_t>(n);
                filePos_ += static_cast<uint64_t>(n);
                continue;
            }
            if (!fill()) return false;
        }
        const std::size_t take = std::min(size, bufferEnd_ - bufferBegin_);
        std::memcpy(out, buffer_.data() + bufferBegin_, take);
        bufferBegin_ += take;
        out += take;
        size -= take;
        pos_ += take;
    }
    return true;
}

bool FileReader::readLeSlow(std::size_t bytes, uint64_t& value) {
    uint8_t raw[8] = {};
    std::size_t got = 0;
    while (got < bytes) {
        // A field may straddle a refill: with 1 byte buffered, a 4-byte read takes it, refills,
        // then takes 3.
        if (bufferBegin_ == bufferEnd_ && !fill()) break;
        const std::size_t take = std::min(bytes - got, bufferEnd_ - bufferBegin_);
        std::memcpy(raw + got, buffer_.data() + bufferBegin_, take);
        bufferBegin_ += take;
        got += take;
        pos_ += take;
    }
    value = 0;
    // raw began as zeros, so if only 34 12 of a 4-byte field exist, value is 0x1234.
    for (std::size_t k = bytes; k-- > 0;) value = (value << 8) | raw[k];
    return got == bytes;
}

bool FileReader::skip(uint64_t size) {
    if (size > remaining()) return false;
    const std::size_t buffered = bufferEnd_ - bufferBegin_;
    if (size <= buffered) {
        bufferBegin_ += static_cast<std::size_t>(size);
        pos_ += size;
        return true;
    }
    // Counted from pos_, as the descriptor is already ahead: at pos_ 100 with 50 bytes buffered,
    // skipping 80 seeks to 180, not 230.
    const uint64_t target = pos_ + size;
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return false;
    bufferBegin_ = bufferEnd_ = 0;
    pos_ = filePos_ = target;
    return true;
}

}  // namespace glyphmint
