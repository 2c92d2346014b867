#pragma once

// Internal view of the resampler's per-thread filter cache, for tests and
// benchmarks. Not part of the exported interface.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glyphmint {

/// The calling thread's cached filter for resampling inSize samples to outSize.
struct LanczosFilterView {
    int32_t taps;                          ///< row length of `weights`: 2 * reach + 1
    const std::vector<int32_t>& spans;     ///< (first source index, count) per output sample
    const std::vector<int32_t>& weights;   ///< `taps` weights per output sample, 1.0 = 4194304
};

/// Looks up (computing on first use) the filter for (inSize, outSize) in this thread's cache.
LanczosFilterView lanczosFilter(int32_t inSize, int32_t outSize);

/// Number of (inSize, outSize) filters this thread has cached so far.
size_t lanczosCacheSize();

}  // namespace glyphmint
