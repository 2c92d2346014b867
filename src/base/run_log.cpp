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
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_logPath.empty()) {
        std::fprintf(stderr, "%s\n", buffer);
        return;
    }
    std::ofstream out(toFsPath(g_logPath), std::ios::binary | std::ios::app);
    if (!out) return;
    out << buffer << '\n';
}

}  // namespace glyphmint
