#pragma once

#include <cstdint>
#include <vector>

#include "base/api.h"
#include "atlas/atlas_page.h"

namespace glyphmint {

/// Encodes `page` as an 8-bit RGBA PNG with every pixel (v, v, v, v) into the empty `out`.
GLYPHMINT_API bool encodePagePng(const AtlasPage& page, std::vector<uint8_t>& out);

/// How a page's coverage v goes into its RGBA pixels.
enum class PageAlpha {
    Straight,       ///< (255, 255, 255, v): white, coverage in alpha, for straight-alpha blending
    Premultiplied,  ///< (v, v, v, v): the game's pages, white premultiplied by its coverage
};

/// Encodes `page` as an 8-bit RGBA PNG with the pixels `alpha` names into `out` (replaced).
bool encodePagePng(const AtlasPage& page, MappedBytes& out, PageAlpha alpha);

}  // namespace glyphmint
