#pragma once

// Little-endian fields of the binary formats (typeface pack, .gmnt), written and
// read byte by byte so that neither the host's byte order nor struct packing matter.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace glyphmint {

/// Appends the `bytes` low bytes of `value` (1 to 8), least significant first.
template <typename Bytes = std::vector<uint8_t>>
void appendLe(Bytes& out, uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

/// Appends a 4- or 8-byte field: an integer in two's complement, a float as its IEEE-754 bits.
template <typename T, typename Bytes>
void appendField(Bytes& out, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "fields are 4 or 8 bytes");
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    if constexpr (std::is_floating_point_v<T>) {
        appendLe(out, std::bit_cast<Bits>(value), sizeof(T));
    } else {
        appendLe(out, static_cast<Bits>(value), sizeof(T));
    }
}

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
    /// Reads a field written by appendField; returns whether all its bytes were there.
    template <typename T>
    bool readField(T& value) {
        static_assert(sizeof(T) == 4 || sizeof(T) == 8, "fields are 4 or 8 bytes");
        using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        uint64_t wide = 0;
        const bool ok = readLe(sizeof(T), wide);
        if constexpr (std::is_floating_point_v<T>) {
            value = std::bit_cast<T>(static_cast<Bits>(wide));
        } else {
            value = static_cast<T>(static_cast<Bits>(wide));
        }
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

    /// Moves `size` bytes forward when that many remain; otherwise moves nothing
    /// and returns false.
    bool skip(uint64_t size) {
        if (size > remaining()) return false;
        pos_ += static_cast<std::size_t>(size);
        return true;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace glyphmint
