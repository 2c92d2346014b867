#pragma once

#include <filesystem>

#include "base/run_stop.h"

namespace glyphmint {

/// An exclusive advisory lock (flock) on a directory itself, held from
/// construction to destruction; the constructor waits while another holder,
/// in this process or another, has it. Nothing is created in the directory.
class DirectoryLock {
public:
    /// Opens `dir` and waits for its lock; held() is false when the directory
    /// cannot be opened or locked, or when `stop` (when given) is stopped
    /// while it waits.
    explicit DirectoryLock(const std::filesystem::path& dir, const RunStop* stop = nullptr);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    /// True while the lock is held.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace glyphmint
