#pragma once

#include <cstdint>
#include <istream>
#include <vector>

namespace glyphmint {

/// Appends the rest of `in` to `out`; false when a read error (a directory, a failing
/// device) stopped it early, with the bytes read before the error kept in `out`.
bool readRest(std::istream& in, std::vector<uint8_t>& out);

}  // namespace glyphmint
