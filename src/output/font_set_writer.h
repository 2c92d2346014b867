#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "compose/composed_font.h"

namespace glyphmint {

/// Runs the font's self-checks, then writes `name`.fnt and `name`_<i>.png into `dir`; false (logged) on any fault.
bool writePack(const std::filesystem::path& dir, const std::string& name, const ComposedFont& font);

/// Writes `size` bytes to `path`, replacing the file; true only when every byte
/// reached the file and it closed cleanly. Logs nothing.
bool writeBinary(const std::filesystem::path& path, const void* data, std::size_t size);

}  // namespace glyphmint
