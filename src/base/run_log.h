#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/api.h"
#include "base/run_report.h"

namespace glyphmint {

/// Points the process-wide run log at `path` and empties that file; an empty
/// path sends later lines to standard error. Throws std::filesystem::filesystem_error
/// when the path holds a character that is not a Unicode scalar value.
GLYPHMINT_API void setLogFile(const std::wstring& path);

/// setLogFile, telling whether the file could be opened: false with the
/// system's reason in `reason` when it cannot (the path is set all the same).
bool setLogFile(const std::wstring& path, std::string& reason);

/// Appends one line (at most 1023 bytes of text, then "\n") to the run log.
/// Formatting runs under the "C" numeric locale, outside the log lock.
GLYPHMINT_API void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The run log as an observer: every report in the game's fixed lines
/// (gameWording, the "[done]" line of a written font, the run's first and
/// last line), written where setLogFile points, or for one run's own log to
/// the file it was made with. Fonts' starts and failed ends add no line of their own.
class RunLogObserver : public RunObserver {
public:
    /// Lines go where setLogFile points, whenever they are written.
    RunLogObserver() = default;
    /// Lines go to `path` (appended, a line at a time), standard error when
    /// empty, whatever setLogFile sets meanwhile: one run's log while other
    /// runs of the process log elsewhere.
    explicit RunLogObserver(std::wstring path) : path_(std::move(path)), own_(true) {}

    void runStarted(const RunStart& start) override;
    void fontEnded(const FontReport& font) override;
    void diagnostic(const Diagnostic& diagnostic) override;
    void runEnded(const RunEnd& end) override;

private:
    void write(const std::string& text) const;
    std::wstring path_;
    bool own_ = false;
};

/// The process-wide run log observer.
RunObserver& runLog();

/// While alive, the lines that logLine formats and the diagnostics reported by
/// the creating thread's work (the pool tasks it queues included, which run
/// under its context) are held here instead of written; release() passes them
/// on in order, and what is not released by destruction is dropped. Used for
/// work done ahead of the step that decides whether it counts. Holders on one
/// thread nest; stop() and release() are called on the creating thread.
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
    struct Held {
        std::string line;        ///< a logLine text, when not a diagnostic
        Diagnostic diagnostic;   ///< valid when isDiagnostic
        bool isDiagnostic = false;
    };
    void hold(Held held);

    std::mutex mutex_;  // the tasks of the work held may report at once
    std::vector<Held> held_;
    HeldLogLines* outer_;
    bool holding_ = true;
    friend void logLine(const char* format, ...);
    friend void reportDiagnostic(Diagnostic diagnostic);
};

}  // namespace glyphmint
