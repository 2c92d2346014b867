#pragma once
// Reading a named input that must be an ordinary file of bounded size: a FIFO,
// a device or a directory is refused at once, without blocking on it or reading
// it, and so is a file longer than the caller allows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphmint {

/// Reads the whole regular file at `path` into `out` when it holds at most
/// `maxBytes` bytes; false and `error` set to the reason (no path in it: "is a FIFO,
/// not a regular file", "is 70000000 bytes, more than the 67108864 allowed", the
/// system's reason) otherwise.
bool readRegularFile(const std::filesystem::path& path, uint64_t maxBytes, std::vector<uint8_t>& out,
                     std::string& error);

}  // namespace glyphmint
