#pragma once

// Internal view of the resampler: its filter cache, shared by every thread, and
// the row kernels that the glyph canvas path drives directly. Not part of the
// exported interface.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glyphmint {

/// The cached filter for resampling inSize samples to outSize.
struct LanczosFilterView {
    int32_t taps;                          ///< row length of `weights`: 2 * reach + 1
    const std::vector<int32_t>& spans;     ///< (first source index, count) per output sample
    const std::vector<int32_t>& weights;   ///< `taps` weights per output sample, 1.0 = 4194304
};

/// Looks up (computing on first use) the filter for (inSize, outSize) in the cache.
LanczosFilterView lanczosFilter(int32_t inSize, int32_t outSize);

/// Number of (inSize, outSize) filters cached: the shared ones and this thread's overflow.
size_t lanczosCacheSize();

/// Bytes the shared filters hold (at most 32 MiB; filters past that are the
/// overflow of the thread that asked for them).
size_t lanczosCacheBytes();

/// Instruction sets of the row kernels; all give the same bytes.
enum class LanczosKernel { Scalar, Sse2, Avx2 };

/// True when this build and this CPU can run `kernel`.
bool lanczosKernelSupported(LanczosKernel kernel);

/// Kernel used from now on by every thread (tests); by default the fastest supported one.
void setLanczosKernel(LanczosKernel kernel);

/// Kernel in use.
LanczosKernel lanczosKernel();

struct LanczosCoeffs;

/// The cached filter for (inSize, outSize), for the row kernels. One record per
/// filter serves every thread; it is never changed or freed, so the reference
/// stays valid, unless the shared cache was full and the record is this
/// thread's overflow (see trimLanczosCache). Thread-safe.
const LanczosCoeffs& lanczosCoeffs(int32_t inSize, int32_t outSize);

/// Empties the calling thread's overflow (the filters it computed once the
/// shared cache was full) when it holds more than `maxFilters` filters; every
/// reference to an overflow filter lanczosCoeffs gave this thread is then
/// invalid. For threads that resample glyphs of many sizes over a long life.
void trimLanczosCache(std::size_t maxFilters);

/// Bytes of zero padding a line must have past its `inSize` samples for `lanczosLine`.
size_t lanczosLinePadding(const LanczosCoeffs& c);

/// One horizontal line: out[j] for every output sample j. `line` holds inSize
/// samples followed by lanczosLinePadding(c) zero bytes; its ink lies in the
/// columns [inkLo, inkHi] (inclusive, inkLo <= inkHi). `out` has room for
/// outSize + 8 bytes; the bytes past outSize are scratch.
void lanczosLine(const LanczosCoeffs& c, const uint8_t* line, int32_t inkLo, int32_t inkHi, uint8_t* out);

/// Bytes a row of `width` samples must span for lanczosColumns: width rounded up to 16.
inline size_t lanczosRowBytes(int32_t width) { return (static_cast<size_t>(width) + 15) / 16 * 16; }

/// Output row i of a vertical pass over `width` columns: `rows[r]` is source row
/// r (inSize of them), or null for a row of zeros. Every row is readable and
/// `out` writable for lanczosRowBytes(width) bytes; the bytes past `width` are scratch.
void lanczosColumns(const LanczosCoeffs& c, int32_t i, const uint8_t* const* rows, int32_t width, uint8_t* out);

}  // namespace glyphmint
