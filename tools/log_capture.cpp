/*
 * Stores reported diagnostics in arrival order under a mutex, hands out copies of them, and words
 * the latest error for the tool.
 */
#include "log_capture.h"

namespace glyphmint::cli {

LogCapture::LogCapture(WordingFiles files) : files_(std::move(files)), scope_(*this) {}

void LogCapture::diagnostic(const Diagnostic& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    diagnostics_.push_back(d);
}

std::vector<Diagnostic> LogCapture::diagnostics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return diagnostics_;
}

std::string LogCapture::lastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searched from the newest backwards, so later reports that are not errors do not hide it.
    for (auto it = diagnostics_.rbegin(); it != diagnostics_.rend(); ++it) {
        if (severityOf(it->code) == Severity::Error) return englishWording(*it, files_);
    }
    return {};
}

}  // namespace glyphmint::cli
