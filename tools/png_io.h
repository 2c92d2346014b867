#pragma once
// PNG reading and writing for the tool's previews (libspng). The library's own
// page encoder stays in src/output/png_page.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bmfont.h"

namespace glyphmint::cli {

/// Most pixels one page is decoded with: 8192 x 8192, twice the largest page the library writes.
constexpr uint64_t kMaxDecodedPagePixels = uint64_t{1} << 26;

/// Width and height a PNG's header declares, read without decoding a pixel;
/// Failure "NAME: reason" when there is no readable header.
std::pair<int, int> pngSize(const std::vector<uint8_t>& bytes, const std::string& name);

/// Decodes any PNG of at most kMaxDecodedPagePixels to 8-bit RGBA; Failure "NAME: reason" when it cannot.
Image decodePng(const std::vector<uint8_t>& bytes, const std::string& name);

/// The alpha of any PNG of at most kMaxDecodedPagePixels (of a grey one without tRNS, its grey), one channel,
/// decoded a row at a time so that no RGBA copy of the page is held; Failure "NAME: reason" when it cannot.
/// With `coloured`, sets it to whether a pixel of a PNG in colour is other than white at its alpha (straight
/// (255,255,255,a), premultiplied (a,a,a,a), or clear): a page of colour glyphs rather than of coverage.
Image decodePngAlpha(const std::vector<uint8_t>& bytes, const std::string& name, bool* coloured = nullptr);

/// Encodes a 1-, 3- or 4-channel 8-bit image as PNG.
std::vector<uint8_t> encodePng(const Image& image);

}  // namespace glyphmint::cli
