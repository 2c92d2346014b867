#pragma once

#include <cstddef>
#include <filesystem>

namespace glyphmint {

/// Writes all `size` bytes at `data` to the open descriptor `fd`, retrying after
/// interruptions; false on an error or a write that makes no progress.
bool writeAll(int fd, const void* data, std::size_t size);

/// Writes `size` bytes to `path`, replacing the file; true only when every byte
/// reached the file and it closed cleanly. Logs nothing.
bool writeBinary(const std::filesystem::path& path, const void* data, std::size_t size);

}  // namespace glyphmint
