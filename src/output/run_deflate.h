#pragma once
// A deflate encoder for page image data: matches at distance 1 only (runs of
// one byte value), or with kRepeats also repeats of earlier bytes found through
// hash chains, dynamic Huffman codes. With runs only it writes, bit for bit, the stream
// zlib writes for the same bytes with the Z_RLE strategy at memory level 9
// (blocks of 32,767 symbols, the same code lengths and block kinds), at a
// fraction of zlib's cost: runs are found a word at a time, and symbols go out
// through a 64-bit bit buffer. One difference: a block that does not compress
// is stored whenever that is smaller, where zlib stores it only while the
// block is still in its window, so the stream is never the larger.

#include <cstddef>
#include <cstdint>
#include <functional>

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

/// Which matches a piece is deflated with.
enum class RunDeflateMatches {
    /// Runs of one byte value (distance 1) only: zlib's Z_RLE stream, bit for bit.
    kRuns,
    /// Runs, and wherever no run of 8 starts, the longest repeat of 6 or more
    /// bytes at the latest 16 earlier places (up to 32 KiB back) whose next 4
    /// bytes hash as those ahead do, taken when it is longer than the run and
    /// likely to cost fewer bits than runs would, a byte later when a longer
    /// one starts there (lazy matching): the parts of glyphs that repeat on a
    /// page (a letter and its accented forms). Where repeats save little at the
    /// start of a piece, only the latest place after a zero (where ink starts)
    /// is tried for the rest of its first block; repeats are no longer looked for
    /// in a piece after a block that they make less than a sixteenth smaller.
    kRepeats,
};

/// Writes the bytes [offset, offset + size) of a piece to `out`: asked for
/// each byte once, in order, and again for the bytes of a block that is stored.
using RunDeflateSource = std::function<void(std::size_t offset, std::size_t size, uint8_t* out)>;

/// Appends to `out` the raw deflate blocks of the piece of `size` bytes that
/// `source` gives, as a fresh zlib stream of strategy Z_RLE at memory level 9
/// deflates them when given them all and then flushed as `end` says (no zlib
/// header or Adler-32). The piece is read 64 KiB at a time, so it need never
/// be in memory whole. With `matches` kRepeats the blocks are cut and chosen
/// the same way, with repeats among the matches. Returns the piece's Adler-32
/// (started at 1). Throws std::bad_alloc when `out` cannot grow.
uint32_t deflateRuns(std::size_t size, const RunDeflateSource& source, RunDeflateEnd end, MappedBytes& out,
                     RunDeflateMatches matches = RunDeflateMatches::kRuns);

/// zlib's adler32() of `size` bytes at `data` continuing from `adler` (1 to
/// start), computed by libdeflate's vector code.
uint32_t adler32Of(uint32_t adler, const uint8_t* data, std::size_t size);

/// deflateRuns for the `size` bytes at `data`.
uint32_t deflateRuns(const uint8_t* data, std::size_t size, RunDeflateEnd end, MappedBytes& out,
                     RunDeflateMatches matches = RunDeflateMatches::kRuns);

}  // namespace glyphmint
