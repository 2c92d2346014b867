#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace glyphmint {

/// One typeface pack entry: its name (bytes) and the file whose bytes it holds.
struct PackSource {
    std::string name;             ///< entry name, UTF-8 by convention
    std::filesystem::path file;   ///< file to read the content from
};

/// Bytes of a version-1 pack holding `entries` (name, content) in the given order.
std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

/// Writes the pack of `sources` to `out` through a temporary file renamed into place,
/// so an existing pack is never left half-written. On failure returns false with `error` set.
bool writeTypefacePack(const std::filesystem::path& out, const std::vector<PackSource>& sources, std::string& error);

}  // namespace glyphmint
