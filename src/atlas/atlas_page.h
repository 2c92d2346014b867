#pragma once

#include <cstdint>
#include <vector>

#include "base/mapped_memory.h"

namespace glyphmint {

/// One atlas page of coverage bytes, row-major, top row first.
struct AtlasPage {
    int32_t width = 0;            ///< pixels
    int32_t height = 0;           ///< pixels; a power of two once packed
    MappedBytes pixels;           ///< width * height bytes
};

}  // namespace glyphmint
