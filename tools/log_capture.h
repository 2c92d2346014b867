#pragma once
// The library reports through its run log; the tool turns those lines into its own one-line failures.

#include <string>
#include <vector>

namespace glyphmint::cli {

/// Routes the library's run log into a private temporary file while alive, back to standard error after.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    /// The lines logged so far, without line feeds.
    std::vector<std::string> lines() const;
    /// The text of the last "[error]" line without its tag, or "" when none was logged.
    std::string lastError() const;

private:
    std::string path_;
};

}  // namespace glyphmint::cli
