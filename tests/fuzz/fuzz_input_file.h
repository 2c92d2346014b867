#pragma once

// Shared by the fuzz targets of the file-based loaders: hands the input to the
// loader as a real file, an in-memory file reached through /proc/self/fd.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/run_log.h"

namespace glyphmint::fuzz {

/// Stops the process so that the fuzzer (or the replay run) reports the input.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

/// Sends the run log to /dev/null once, so that fuzzing does not flood the terminal.
inline void quietLog() {
    static const bool quiet = (setLogFile(L"/dev/null"), true);
    (void)quiet;
}

/// Replaces the content of one reusable in-memory file with `data` and returns its path.
inline std::wstring inputFile(const uint8_t* data, size_t size) {
    static const int fd = [] {
        const int f = memfd_create("glyphmint-fuzz", 0);
        check(f >= 0, "memfd_create");
        return f;
    }();
    check(ftruncate(fd, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        check(n > 0, "pwrite");
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return std::wstring(path.begin(), path.end());
}

}  // namespace glyphmint::fuzz
