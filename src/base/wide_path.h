#pragma once

#include <filesystem>
#include <string>

namespace glyphmint {

/// Converts a wide (UTF-32) path to a file-system path holding UTF-8 bytes.
/// Throws std::filesystem::filesystem_error for a surrogate or a value above U+10FFFF.
std::filesystem::path toFsPath(const std::wstring& wide);

/// The UTF-8 bytes of a wide string, with the same rule and error as toFsPath.
std::string wideToUtf8(const std::wstring& wide);

}  // namespace glyphmint
