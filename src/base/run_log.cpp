#include "base/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "base/c_locale.h"
#include "base/wide_path.h"

namespace glyphmint {
namespace {

std::wstring g_logPath;
std::mutex g_logMutex;

// The innermost holder of this thread's lines, or null.
thread_local HeldLogLines* t_held = nullptr;

void writeLine(const char* text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logPath.empty()) {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    std::ofstream out(toFsPath(g_logPath), std::ios::binary | std::ios::app);
    if (!out) return;
    out << text << '\n';
}

}  // namespace

void setLogFile(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logPath = path;
    if (!path.empty()) {
        std::ofstream truncate(toFsPath(path), std::ios::binary | std::ios::trunc);
    }
}

void logLine(const char* format, ...) {
    // At most 1023 bytes of text; a longer message is cut, even inside a UTF-8 sequence.
    char buffer[1024];
    {
        CLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n < 0) buffer[0] = '\0';  // formatting failed: the buffer holds nothing defined
    }
    if (t_held != nullptr) {
        t_held->lines_.emplace_back(buffer);
        return;
    }
    writeLine(buffer);
}

HeldLogLines::HeldLogLines() : outer_(t_held) { t_held = this; }

HeldLogLines::~HeldLogLines() {
    if (holding_) t_held = outer_;
}

void HeldLogLines::stop() {
    if (!holding_) return;
    holding_ = false;
    t_held = outer_;
}

void HeldLogLines::release() {
    stop();
    // An outer holder takes them over; otherwise they go out now.
    for (const std::string& line : lines_) {
        if (t_held != nullptr) {
            t_held->lines_.push_back(line);
        } else {
            writeLine(line.c_str());
        }
    }
    lines_.clear();
}

}  // namespace glyphmint
