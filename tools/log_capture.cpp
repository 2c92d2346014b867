#include "log_capture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/run_log.h"
#include "cli.h"

namespace glyphmint::cli {

LogCapture::LogCapture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "glyphmint-log-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Failure(pattern + ": " + lastErrorText());
    ::close(fd);
    path_ = pattern;
    try {
        setLogFile(widen(path_, "temporary log"));
    } catch (...) {
        // No destructor runs for a constructor that throws.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        throw;
    }
}

LogCapture::~LogCapture() {
    setLogFile(L"");
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string LogCapture::lastError() const {
    std::string found;
    for (const std::string& line : lines()) {
        if (line.rfind("[error] ", 0) == 0) found = line.substr(8);
    }
    return found;
}

}  // namespace glyphmint::cli
