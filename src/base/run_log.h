#pragma once

#include <string>
#include <vector>

#include "base/api.h"

namespace glyphmint {

/// Points the process-wide run log at `path` and empties that file; an empty
/// path sends later lines to standard error. Throws std::filesystem::filesystem_error
/// when the path holds a character that is not a Unicode scalar value.
GLYPHMINT_API void setLogFile(const std::wstring& path);

/// Appends one line (at most 1023 bytes of text, then "\n") to the run log.
/// Formatting runs under the "C" numeric locale, outside the log lock.
GLYPHMINT_API void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// While alive, the lines that logLine formats on the creating thread are held
/// here instead of written; release() writes them in order, and lines not
/// released by destruction are dropped. Used for work done ahead of the step
/// that decides whether it counts. Holders on one thread nest.
class HeldLogLines {
public:
    HeldLogLines();
    ~HeldLogLines();
    HeldLogLines(const HeldLogLines&) = delete;
    HeldLogLines& operator=(const HeldLogLines&) = delete;

    /// Stops holding: later lines are written again; the held ones are kept.
    void stop();
    /// Stops holding and writes the held lines to the run log (or passes them
    /// to an enclosing holder), oldest first.
    void release();

private:
    std::vector<std::string> lines_;
    HeldLogLines* outer_;
    bool holding_ = true;
    friend void logLine(const char* format, ...);
};

}  // namespace glyphmint
