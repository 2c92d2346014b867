#pragma once
// A deflate encoder for page image data: matches at distance 1 only (runs of
// one byte value), dynamic Huffman codes. It writes, bit for bit, the stream
// zlib writes for the same bytes with the Z_RLE strategy at memory level 9
// (blocks of 32,767 symbols, the same code lengths and block kinds), at a
// fraction of zlib's cost: runs are found a word at a time, and symbols go out
// through a 64-bit bit buffer.

#include <cstddef>
#include <cstdint>

#include "base/mapped_memory.h"

namespace glyphmint {

/// How a deflated piece ends.
enum class RunDeflateEnd {
    /// With an empty stored block, byte-aligned and not final (zlib's Z_FULL_FLUSH):
    /// another piece's blocks may follow.
    kFlush,
    /// With the final block, byte-aligned (zlib's Z_FINISH on a raw stream).
    kFinish,
};

/// Appends to `out` the raw deflate blocks of the `size` bytes at `data`, as a
/// fresh zlib stream of strategy Z_RLE at memory level 9 deflates them when
/// given them all and then flushed as `end` says (no zlib header or Adler-32).
/// Throws std::bad_alloc when `out` cannot grow.
void deflateRuns(const uint8_t* data, std::size_t size, RunDeflateEnd end, MappedBytes& out);

}  // namespace glyphmint
