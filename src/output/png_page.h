#pragma once

#include <cstdint>
#include <vector>

#include "base/api.h"
#include "atlas/atlas_page.h"

namespace glyphmint {

/// Encodes `page` as an 8-bit RGBA PNG with every pixel (v, v, v, v) into the empty `out`.
GLYPHMINT_API bool encodePagePng(const AtlasPage& page, std::vector<uint8_t>& out);

}  // namespace glyphmint
