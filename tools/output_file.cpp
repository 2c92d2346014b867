// Writing the files a user names: write-through, atomic replacement, cleanup on signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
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

// Holds the cleanup handlers while it lives (the previous ones come back
// after) and notes the temporary for them: signals are held back on this
// thread (the tool writes these files from its only thread) from just before
// the temporary is created until it is noted, so that none comes between.
class TemporaryCleanup final : public TemporaryHook {
public:
    TemporaryCleanup() = default;
    ~TemporaryCleanup() override { disarm(); }
    TemporaryCleanup(const TemporaryCleanup&) = delete;
    TemporaryCleanup& operator=(const TemporaryCleanup&) = delete;

    void creating(const fs::path& temp) override {
        arm(temp);
        sigset_t held;
        ::sigemptyset(&held);
        for (const int signal : kCleanupSignals) ::sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &mask_);
        holding_ = true;
    }
    void created(bool exists) override {
        g_tempExists = exists && armed_ ? 1 : 0;
        // A signal that came meanwhile is handled here, with the temporary noted.
        if (holding_) ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        holding_ = false;
    }
    void gone() override { g_tempExists = 0; }

private:
    void arm(const fs::path& temp) {
        const std::string text = temp.string();
        if (armed_ || text.size() > PATH_MAX) return;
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
    void disarm() {
        g_tempExists = 0;
        if (holding_) ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        holding_ = false;
        if (!armed_) return;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &previous_[i], nullptr);
        armed_ = false;
    }
    struct sigaction previous_[std::size(kCleanupSignals)] {};
    sigset_t mask_{};
    bool armed_ = false;
    bool holding_ = false;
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

// The replaced file's permissions carry over; a new file gets the umask's.
void replaceAtomically(const fs::path& shown, const fs::path& path, const std::vector<uint8_t>& bytes,
                       const struct stat* existing) {
    TemporaryCleanup cleanup;
    AtomicFile::Options options;
    options.hook = &cleanup;
    if (existing != nullptr) options.mode = existing->st_mode & 07777;
    if (const int error = replaceFile(path, bytes.data(), bytes.size(), options); error != 0) fail(shown, error);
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
