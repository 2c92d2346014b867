/*
 * Gives tests their common tools: glyph comparison, scratch directories and files, a captured log,
 * and system calls that fail on demand. The file helpers build on each other: a log capture points
 * the run log at a file in its own scratch directory and reads it back through the text reader.
 * The failure helpers fork, install a seccomp filter in the child only, run the body there and
 * pass its bool back as the exit status, so the test process keeps working calls. Their result has
 * three states: true or false is what the body returned, and nullopt means the experiment could
 * not be carried out. Small functions supply the lists of call numbers to refuse.
 */
#include "test_support.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/run_log.h"
#include "base/utf.h"
#include "input/typeface_pack.h"

namespace glyphmint::test {

const std::vector<std::string> kBuiltinNames = {
    "insignia15LTaa", "insignia21LTaa",   "insignia25LTaa", "orbitron12condensed",
    "orbitron20aa",   "orbitron20aabold", "orbitron24aa",   "orbitron24aabold",
    "victor10",       "victor14",         "victor16",
};

namespace {

// NaN compares unequal even to itself, so two NaNs are matched explicitly. NaN against 1.5 is
// still a difference, and there is no tolerance for rounding.
bool sameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// Uses EXPECT checks throughout, so one call reports every field that differs instead of ending at
// the first. The bits in ignored switch off the code point check or the page and position checks;
// everything else is compared regardless.
void expectSameGlyph(const Glyph& got, const Glyph& want, unsigned ignored) {
    if (!(ignored & kIgnoreCodepoint)) {
        EXPECT_EQ(got.codepoint, want.codepoint);
    }
    EXPECT_EQ(got.xoffset, want.xoffset);
    EXPECT_EQ(got.yoffset, want.yoffset);
    EXPECT_EQ(got.xadvance, want.xadvance);
    EXPECT_TRUE(sameDouble(got.exactAdvance, want.exactAdvance)) << got.exactAdvance << " vs " << want.exactAdvance;
    EXPECT_TRUE(sameDouble(got.exactXOffset, want.exactXOffset)) << got.exactXOffset << " vs " << want.exactXOffset;
    EXPECT_TRUE(sameDouble(got.exactYOffset, want.exactYOffset)) << got.exactYOffset << " vs " << want.exactYOffset;
    // The dimensions are compared as well as the pixels, since 16 equal pixels could be a 2 by 8
    // or a 4 by 4 image.
    EXPECT_EQ(got.image.width, want.image.width);
    EXPECT_EQ(got.image.height, want.image.height);
    EXPECT_EQ(got.image.pixels, want.image.pixels);
    if (!(ignored & kIgnorePlacement)) {
        EXPECT_EQ(got.page, want.page);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
    }
    EXPECT_EQ(got.widthOverride, want.widthOverride);
    EXPECT_EQ(got.heightOverride, want.heightOverride);
}

std::vector<uint8_t> packBytes(const std::vector<PackEntry>& entries) { return encodeTypefacePack(entries); }

void writePackFile(const std::filesystem::path& path, const std::vector<PackEntry>& entries) {
    writeBytes(path, packBytes(entries));
}

// create_directory returns false when the directory already exists, so the loop then tries a fresh
// name and each object ends up with a directory it created itself. Other failures, such as a
// missing parent, throw and so do not keep the loop going.
TempDir::TempDir(const std::string& tag) {
    // Shared by all instances in the process and atomic, so directories made at the same moment on
    // different threads get different numbers even with the same tag.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() /
                (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                 std::to_string(rd() % 100000));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream is closed on return, so a reader opened afterwards sees
// what was written.
void writeText(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::wstring widePath(const std::filesystem::path& path) {
    std::wstring wide;
    // ADD_FAILURE marks the test as failed but does not leave the function, so the caller still
    // gets a string back.
    if (!utf8ToWideChecked(path.string(), wide)) ADD_FAILURE() << "test path is not valid UTF-8: " << path;
    return wide;
}

std::vector<uint32_t> codePoints(const std::string& utf8) {
    std::wstring wide;
    if (!utf8ToWideChecked(utf8, wide)) ADD_FAILURE() << "test text is not valid UTF-8";
    // Takes one element per wchar_t, which is a full code point because wchar_t has 32 bits on
    // Linux.
    return std::vector<uint32_t>(wide.begin(), wide.end());
}

LogCapture::LogCapture() : dir_("glyphmint-log") { setLogFile(widePath(dir_ / "run.log")); }

// The log is pointed elsewhere in the body, before the member dir_ is destroyed.
LogCapture::~LogCapture() { setLogFile(L""); }

std::string LogCapture::text() const { return readText(dir_ / "run.log"); }

// Reads the file anew on each call, so lines logged since the last call are included. Both "a\nb"
// and "a\nb\n" give two lines.
std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

#if defined(__x86_64__)
// System call numbers differ between architectures, so the filters compare this value before they
// look at a number.
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;  // no close() filter for this architecture
#endif

// rename has no number of its own on some architectures, such as aarch64, hence the guard. All
// variants are listed because the C library may use any of them for a rename.
std::vector<long> renameCalls() {
    return {
#ifdef __NR_rename
        __NR_rename,
#endif
        __NR_renameat, __NR_renameat2};
}

// In the child the kernel itself answers every listed call with `error`, as a network file
// system, a full disk or an immutable file does: a seccomp filter on the calls, with nothing in
// the library replaced. The child exits 1 or 0 for body's result, 2 without a filter.
std::optional<bool> resultWhenCallsFail(const std::vector<long>& calls, int error, const std::function<bool()>& body,
                                        const std::function<void()>& before) {
    // With at most 8 calls the largest jump is 8, which fits the one-byte jump field of a filter
    // instruction.
    if (kAuditArch == 0 || calls.empty() || calls.size() > 8) return std::nullopt;
    // Empties the stdio buffers, so the child inherits no pending output that a flush there would
    // write a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Runs before the filter is installed, so preparations in the child can still use the
        // calls that will fail for the body.
        if (before) before();
        // Loads the architecture and allows everything if it is not the expected one; a match
        // jumps over that return and loads the call number for the checks that follow.
        std::vector<sock_filter> filter = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        };
        // Call k of n jumps over the n - 1 - k checks after it to the refusal.
        for (std::size_t k = 0; k < calls.size(); ++k) {
            // The extra 1 steps over the ALLOW return that sits between the checks and the
            // refusal. With two calls, the first check skips 2 instructions (the second check and
            // ALLOW) and the second skips 1.
            const auto skip = static_cast<unsigned char>(calls.size() - 1 - k + 1);
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[k]), skip, 0));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        // The mask keeps the error within the data bits of the return value. The refused call is
        // not executed at all: a refused close, for instance, leaves the descriptor open.
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)));
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        // Without privileges the kernel accepts a filter only after no_new_privs has been set, so
        // the order of the two calls matters.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(2);
        }
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    // Death by a signal and exit status 2 both become nullopt, so neither is mistaken for a false
    // from the body.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

std::vector<long> flushCalls() { return {__NR_fsync, __NR_fdatasync}; }

long closeCall() { return __NR_close; }

// The listed calls go to a supervisor thread (a seccomp user notification), which looks up the
// path of the descriptor in the call's first argument and answers with `error` or lets the call
// run as it is. The supervisor starts before the filter and so is not bound by it.
std::optional<bool> resultWhenCallsFailOn(const std::vector<long>& calls, const std::string& pathPart, int error,
                                          const std::function<bool()>& body, const std::function<void()>& before) {
    // An empty pathPart is refused because it would be found in every path. The listed calls must
    // take a descriptor as their first argument, as that is what gets looked up.
    if (kAuditArch == 0 || calls.empty() || calls.size() > 8 || pathPart.empty()) return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (before) before();
        // Hands the notification descriptor to the supervisor, which spins while this is negative.
        std::atomic<int> listener{-1};
        seccomp_notif_sizes sizes{};
        // The running kernel may use larger structures than the headers define, so the buffers
        // take the larger of both sizes.
        if (::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) ::_exit(2);
        std::vector<unsigned char> requestBytes(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<unsigned char> responseBytes(
            std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        // Nothing is allocated there once the filter is on.
        std::thread supervisor([&] {
            while (listener.load() < 0) std::this_thread::yield();
            const int fd = listener.load();
            auto* request = reinterpret_cast<seccomp_notif*>(requestBytes.data());
            auto* response = reinterpret_cast<seccomp_notif_resp*>(responseBytes.data());
            char link[64];
            char target[4096];
            for (;;) {
                // The kernel expects a zeroed request buffer on every receive, so it is cleared on
                // each round.
                std::fill(requestBytes.begin(), requestBytes.end(), 0);
                if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
                    // ENOENT means the calling thread was interrupted or killed before its request
                    // could be fetched; the next request can still be served.
                    if (errno == EINTR || errno == ENOENT) continue;
                    return;
                }
                std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(request->pid),
                              static_cast<unsigned long long>(request->data.args[0]));
                // readlink adds no terminator, so the length comes from n. If it fails the path is
                // empty, cannot contain pathPart, and the call goes ahead.
                const ssize_t n = ::readlink(link, target, sizeof target - 1);
                const std::string_view path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
                std::fill(responseBytes.begin(), responseBytes.end(), 0);
                // The id ties the answer to the waiting call, which stays blocked until the answer
                // is sent.
                response->id = request->id;
                if (path.find(pathPart) != std::string_view::npos) {
                    // The kernel takes the error as a negative number, so EIO is sent as -EIO.
                    response->error = -error;
                } else {
                    // Continuing requires the error and value fields to be zero, which the fill
                    // above ensures.
                    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                }
                ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, response);
            }
        });
        std::vector<sock_filter> filter = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        };
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const auto skip = static_cast<unsigned char>(calls.size() - 1 - k + 1);
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[k]), skip, 0));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(2);
        // Uses the seccomp call itself because only it can return a listener descriptor. The
        // filter binds this thread and the threads it starts later, not the supervisor already
        // running.
        const long fd = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
        if (fd < 0) ::_exit(2);
        // From here on the supervisor answers; until then an intercepted call would block.
        listener.store(static_cast<int>(fd));
        const bool result = body();
        ::_exit(result ? 1 : 0);  // the supervisor ends with the process
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

// glibc may start a thread with clone3 or with clone, so refusing both is needed to make thread
// creation fail.
std::vector<long> threadStartCalls() {
#ifdef __NR_clone3
    return {__NR_clone, __NR_clone3};
#else
    return {__NR_clone};
#endif
}

// Fails every close the body makes in the child, whatever the descriptor refers to.
std::optional<bool> resultWhenCloseFails(const std::function<bool()>& body) {
    return resultWhenCallsFail({__NR_close}, EIO, body);
}

}  // namespace glyphmint::test
