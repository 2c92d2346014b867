#pragma once

// Shared by the fuzz targets: a check that stops on a broken property, a quiet log.

#include <cstdio>
#include <cstdlib>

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

}  // namespace glyphmint::fuzz
