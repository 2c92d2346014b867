#pragma once

// The typeface pack: one little-endian file of named entries (magic "OLGM",
// version 1, entry count; per entry a 2-byte name length, the name, an 8-byte
// content length and the content). Reader and writer of the format.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/api.h"

namespace glyphmint {

/// In-memory typeface pack: entry name (bytes) to entry content (bytes).
using TypefacePack = std::map<std::string, std::vector<uint8_t>>;

/// Adds every entry of the pack file at `path` to `pack`; false (logged) on any
/// fault, with `pack` unchanged. The file is read through a buffer, never whole:
/// the entry headers first, then the contents.
GLYPHMINT_API bool loadTypefacePack(const std::wstring& path, TypefacePack& pack);

/// Names and content lengths of the entries of the pack file at `path`, in file
/// order, duplicates included, with the checks and messages of loadTypefacePack;
/// contents are skipped, not read. Nothing is added on a fault.
bool listTypefacePack(const std::wstring& path, std::vector<std::pair<std::string, uint64_t>>& entries);

/// Adds every entry of the `size` pack bytes at `data` to `pack`, a later entry of a
/// name replacing an earlier one; false (logged) on any fault, with `pack` unchanged.
bool parseTypefacePack(const uint8_t* data, std::size_t size, TypefacePack& pack);

/// Bytes of a version-1 pack holding `entries` (name, content) in the given order.
/// Throws std::length_error for a name above 65535 bytes or more than 2^32 - 1 entries.
std::vector<uint8_t> encodeTypefacePack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries);

}  // namespace glyphmint
