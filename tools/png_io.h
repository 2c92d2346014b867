#pragma once
// PNG reading and writing for the tool's previews (libspng). The library's own
// page encoder stays in src/output/png_page.

#include <cstdint>
#include <string>
#include <vector>

#include "bmfont.h"

namespace glyphmint::cli {

/// Decodes any PNG to 8-bit RGBA; Failure "NAME: reason" when it cannot.
Image decodePng(const std::vector<uint8_t>& bytes, const std::string& name);

/// Encodes a 1-, 3- or 4-channel 8-bit image as PNG.
std::vector<uint8_t> encodePng(const Image& image);

}  // namespace glyphmint::cli
