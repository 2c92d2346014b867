#pragma once

#include <string>

#include "base/api.h"

namespace glyphmint {

/// Points the process-wide run log at `path` and empties that file; an empty
/// path sends later lines to standard error. Throws std::filesystem::filesystem_error
/// when the path holds a character that is not a Unicode scalar value.
GLYPHMINT_API void setLogFile(const std::wstring& path);

/// Appends one line (at most 1023 bytes of text, then "\n") to the run log.
/// Formatting runs under the "C" numeric locale, outside the log lock.
GLYPHMINT_API void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace glyphmint
