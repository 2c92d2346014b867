#pragma once
// What the library reports while the tool calls one of its readers, kept for
// the tool's own one-line failures.

#include <mutex>
#include <string>
#include <vector>

#include "base/run_report.h"
#include "run_wording.h"

namespace glyphmint::cli {

/// While alive, the calling thread's reports are kept here instead of logged.
class LogCapture : public RunObserver {
public:
    explicit LogCapture(WordingFiles files = {});
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    void diagnostic(const Diagnostic& d) override;
    /// The diagnostics reported so far.
    std::vector<Diagnostic> diagnostics() const;
    /// The last error in the tool's words, or "" when none was reported.
    std::string lastError() const;

private:
    WordingFiles files_;
    mutable std::mutex mutex_;
    std::vector<Diagnostic> diagnostics_;
    ObserverScope scope_;  // last: opened once the rest is ready
};

}  // namespace glyphmint::cli
