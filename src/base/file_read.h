#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <vector>

namespace glyphmint {

/// Appends the rest of `in` to `out`; false when a read error (a directory, a failing
/// device) stopped it early, with the bytes read before the error kept in `out`.
bool readRest(std::istream& in, std::vector<uint8_t>& out);

/// Reads fields one after another from an open file through a 64 KiB buffer, with
/// the interface of ByteReader: a file of any length is read without holding it,
/// and large reads go straight into their destination.
class FileReader {
public:
    /// Reads from `fd` (positioned at its start), which holds `length` bytes and
    /// stays open and owned by the caller.
    FileReader(int fd, uint64_t length) : fd_(fd), length_(length) {}
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    /// Bytes of the file not read yet (by its length when opened).
    uint64_t remaining() const { return length_ - pos_; }
    /// Bytes read so far.
    uint64_t position() const { return pos_; }

    /// Reads a `bytes`-byte little-endian integer (1 to 8); bytes that are not there
    /// count as 0. Returns whether all of them were read.
    bool readLe(std::size_t bytes, uint64_t& value) {
        if (bufferEnd_ - bufferBegin_ >= bytes) {  // the common case, from the buffer
            value = 0;
            for (std::size_t k = bytes; k-- > 0;) value = (value << 8) | buffer_[bufferBegin_ + k];
            bufferBegin_ += bytes;
            pos_ += bytes;
            return true;
        }
        return readLeSlow(bytes, value);
    }
    /// Reads exactly `size` bytes into `dst`; false when the file ends or fails first.
    bool readBytes(void* dst, std::size_t size) {
        if (bufferEnd_ - bufferBegin_ >= size) {
            if (size > 0) std::memcpy(dst, buffer_.data() + bufferBegin_, size);
            bufferBegin_ += size;
            pos_ += size;
            return true;
        }
        return readBytesSlow(dst, size);
    }
    /// Moves `size` bytes forward without reading them; false past the end.
    bool skip(uint64_t size);

private:
    bool fill();
    bool readLeSlow(std::size_t bytes, uint64_t& value);
    bool readBytesSlow(void* dst, std::size_t size);

    int fd_;
    uint64_t length_;
    uint64_t pos_ = 0;            // bytes handed out
    uint64_t filePos_ = 0;        // offset of the file descriptor
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
    std::size_t bufferBegin_ = 0;  // next unread byte in buffer_
    std::size_t bufferEnd_ = 0;    // end of the valid bytes in buffer_
};

}  // namespace glyphmint
