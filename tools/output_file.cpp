// Writing the files a user names: write-through, atomic replacement, cleanup on signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/file_write.h"
#include "cli.h"

namespace glyphmint::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary that a signal must not leave behind: its path in a fixed
// buffer, so that the handler touches nothing but async-signal-safe calls.
char g_tempPath[PATH_MAX + 1];
volatile sig_atomic_t g_tempExists = 0;

extern "C" void removeTemporaryAndDie(int signal) {
    if (g_tempExists) ::unlink(g_tempPath);
    // Then the signal's own ending, so that the caller sees how the tool died.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// Holds the cleanup handlers while a temporary exists; the previous ones come back after.
class TemporaryGuard {
public:
    explicit TemporaryGuard(const fs::path& temp) {
        const std::string text = temp.string();
        if (text.size() > PATH_MAX) return;
        std::memcpy(g_tempPath, text.c_str(), text.size() + 1);
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndDie;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            ::sigaction(kCleanupSignals[i], nullptr, &previous_[i]);
            // A signal the caller chose to ignore stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[i], &action, nullptr);
        }
        armed_ = true;
    }
    ~TemporaryGuard() { disarm(); }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;

    /// The temporary now exists under g_tempPath.
    void created() { g_tempExists = armed_ ? 1 : 0; }
    /// The temporary no longer exists (renamed or removed).
    void gone() { g_tempExists = 0; }

private:
    void disarm() {
        g_tempExists = 0;
        if (!armed_) return;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &previous_[i], nullptr);
        armed_ = false;
    }
    struct sigaction previous_[std::size(kCleanupSignals)] {};
    bool armed_ = false;
};

// Holds the cleanup signals back on this thread while it lives (the tool
// writes these files from its only thread): one that comes meanwhile is
// handled when it ends.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld() {
        sigset_t held;
        ::sigemptyset(&held);
        for (const int signal : kCleanupSignals) ::sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

[[noreturn]] void fail(const fs::path& path, int error) { throw Failure(path.string() + ": " + std::strerror(error)); }

// The file that writing to `path` means: symbolic links followed to a name that is no link.
fs::path resolveLinks(const fs::path& path) {
    fs::path current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec) fail(path, ec.value());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    fail(path, ELOOP);
}

void writeThrough(const fs::path& shown, const fs::path& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail(shown, errno);
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) fail(shown, error != 0 ? error : EIO);
}

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void replaceAtomically(const fs::path& shown, const fs::path& path, const std::vector<uint8_t>& bytes,
                       const struct stat* existing) {
    const fs::path dir = path.parent_path();
    std::random_device random;
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld-%08x.tmp", static_cast<long>(::getpid()), random());
    const fs::path temp = dir / ("." + path.filename().string() + tail);

    TemporaryGuard guard(temp);
    // A signal between the temporary's creation and its note would leave it behind.
    int fd = -1;
    int openError = 0;
    {
        const CleanupSignalsHeld held;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        openError = errno;
        if (fd >= 0) guard.created();
    }
    if (fd < 0) fail(shown, openError);
    bool ok = true;
    int error = 0;
    auto step = [&](bool done) {
        if (ok && !done) ok = false, error = errno != 0 ? errno : EIO;
    };
    // The replaced file's permissions carry over; a new file gets the umask's.
    if (existing != nullptr) step(::fchmod(fd, existing->st_mode & 07777) == 0);
    step(writeAll(fd, bytes.data(), bytes.size()));
    step(::fsync(fd) == 0);
    if (::close(fd) != 0) step(false);
    if (ok) step(::rename(temp.c_str(), path.c_str()) == 0);
    if (!ok) {
        ::unlink(temp.c_str());
        guard.gone();
        fail(shown, error);
    }
    guard.gone();
    syncDirectory(dir);
}

}  // namespace

void writeOutputFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const fs::path target = resolveLinks(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) fail(path, errno);
        replaceAtomically(path, target, bytes, nullptr);
        return;
    }
    if (S_ISDIR(st.st_mode)) throw Failure(path.string() + ": is a directory");
    if (S_ISREG(st.st_mode)) {
        replaceAtomically(path, target, bytes, &st);
    } else {
        writeThrough(path, target, bytes);
    }
}

void writeOutputFile(const fs::path& path, const std::string& text) {
    writeOutputFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace glyphmint::cli
