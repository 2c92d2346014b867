#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/api.h"

namespace glyphmint {

/// In-memory typeface pack: entry name (bytes) to entry content (bytes).
using TypefacePack = std::map<std::string, std::vector<uint8_t>>;

/// Adds every entry of the pack file at `path` to `pack`; false (logged) on any fault.
GLYPHMINT_API bool loadTypefacePack(const std::wstring& path, TypefacePack& pack);

}  // namespace glyphmint
