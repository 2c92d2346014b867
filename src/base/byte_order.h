#pragma once

// Little-endian fields of the binary formats (typeface pack, .gmnt), written and
// read byte by byte so that neither the host's byte order nor struct packing matter.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace glyphmint {

/// Appends the `bytes` low bytes of `value` (1 to 8), least significant first.
inline void appendLe(std::vector<uint8_t>& out, uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

/// Appends an unsigned 32-bit field.
inline void appendU32Le(std::vector<uint8_t>& out, uint32_t v) { appendLe(out, v, 4); }
/// Appends a signed 32-bit field (two's complement).
inline void appendI32Le(std::vector<uint8_t>& out, int32_t v) { appendLe(out, static_cast<uint32_t>(v), 4); }
/// Appends the IEEE-754 bits of a 32-bit float.
inline void appendF32Le(std::vector<uint8_t>& out, float v) { appendLe(out, std::bit_cast<uint32_t>(v), 4); }
/// Appends the IEEE-754 bits of a 64-bit float.
inline void appendF64Le(std::vector<uint8_t>& out, double v) { appendLe(out, std::bit_cast<uint64_t>(v), 8); }

/// The `bytes` bytes at `p` (1 to 8) as an unsigned integer, least significant first.
inline uint64_t loadLe(const uint8_t* p, std::size_t bytes) {
    uint64_t value = 0;
    for (std::size_t k = bytes; k-- > 0;) value = (value << 8) | p[k];
    return value;
}

/// Reads fields one after another from a byte buffer without ever reading past its end.
class ByteReader {
public:
    /// Reads the `size` bytes at `data`; the buffer must outlive the reader.
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    /// Bytes not read yet.
    std::size_t remaining() const { return size_ - pos_; }
    /// Bytes read so far.
    std::size_t position() const { return pos_; }

    /// Reads a `bytes`-byte little-endian integer. Bytes past the end count as 0 and
    /// the reader moves to the end; returns whether all of them were there.
    bool readLe(std::size_t bytes, uint64_t& value) {
        const std::size_t got = bytes < remaining() ? bytes : remaining();
        uint8_t buffer[8] = {};
        if (got > 0) std::memcpy(buffer, data_ + pos_, got);
        pos_ += got;
        value = loadLe(buffer, bytes);
        return got == bytes;
    }
    bool readU32(uint32_t& v) { return readAs(4, v); }
    bool readI32(int32_t& v) {
        uint32_t bits = 0;
        const bool ok = readU32(bits);
        v = static_cast<int32_t>(bits);
        return ok;
    }
    bool readF32(float& v) {
        uint32_t bits = 0;
        const bool ok = readU32(bits);
        v = std::bit_cast<float>(bits);
        return ok;
    }
    bool readF64(double& v) {
        uint64_t bits = 0;
        const bool ok = readLe(8, bits);
        v = std::bit_cast<double>(bits);
        return ok;
    }

    /// Copies the next `size` bytes to `dst` when that many remain; otherwise reads
    /// nothing and returns false.
    bool readBytes(void* dst, std::size_t size) {
        if (size > remaining()) return false;
        if (size > 0) std::memcpy(dst, data_ + pos_, size);
        pos_ += size;
        return true;
    }

private:
    template <typename T>
    bool readAs(std::size_t bytes, T& v) {
        uint64_t wide = 0;
        const bool ok = readLe(bytes, wide);
        v = static_cast<T>(wide);
        return ok;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace glyphmint
