#include "base/file_read.h"

#include "base/content_hash.h"
#include "base/regular_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

// Files several times the reader's 64 KiB buffer, so that reads and skips cross
// its refills and the large ones bypass it.
constexpr std::size_t kBuffer = 1 << 16;
constexpr std::size_t kFileSize = 3 * kBuffer + 1234;

std::vector<uint8_t> patternBytes(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + (i >> 8) * 7 + 3) & 0xFF);
    return bytes;
}

enum class Op { Le, Bytes, Skip };
struct Step {
    Op op;
    uint64_t size;
};

// Runs the steps on a reader over `fd` and checks each against the file's bytes: the value
// or bytes read, whether the step succeeded, and the position after it. A failing step ends
// the script.
void runScript(int fd, const std::vector<uint8_t>& file, const std::vector<Step>& steps) {
    FileReader in(fd, file.size());
    uint64_t pos = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(pos));
        const bool fits = s.size <= file.size() - pos;
        switch (s.op) {
        case Op::Le: {
            uint64_t value = ~uint64_t{0};
            const bool ok = in.readLe(static_cast<std::size_t>(s.size), value);
            uint64_t expected = 0;
            for (uint64_t k = s.size; k-- > 0;) expected = (expected << 8) | (pos + k < file.size() ? file[pos + k] : 0);
            EXPECT_EQ(ok, fits);
            EXPECT_EQ(value, expected);
            break;
        }
        case Op::Bytes: {
            std::vector<uint8_t> got(static_cast<std::size_t>(s.size), 0xEE);
            const bool ok = in.readBytes(got.data(), got.size());
            EXPECT_EQ(ok, fits);
            if (fits) {
                EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + static_cast<long>(pos)));
            }
            break;
        }
        case Op::Skip:
            EXPECT_EQ(in.skip(s.size), fits);
            break;
        }
        if (!fits) return;
        pos += s.size;
        ASSERT_EQ(in.position(), pos);
        ASSERT_EQ(in.remaining(), file.size() - pos);
    }
}

struct Script {
    const char* name;
    std::vector<Step> steps;
};

const Script kScripts[] = {
    // Small fields up to the first refill; one of them straddles it.
    {"a field across the buffer's end",
     {{Op::Le, 4}, {Op::Bytes, kBuffer - 6}, {Op::Le, 4}, {Op::Le, 8}, {Op::Bytes, 10}}},
    // A read larger than the buffer with buffered bytes left: the rest goes straight to its destination.
    {"a large read after a small one",
     {{Op::Le, 2}, {Op::Bytes, 2 * kBuffer + 17}, {Op::Le, 4}, {Op::Bytes, 100}}},
    // A skip past the buffered bytes while the descriptor stands a buffer ahead of the reader.
    {"a skip beyond the buffer",
     {{Op::Le, 4}, {Op::Skip, kBuffer + 999}, {Op::Le, 4}, {Op::Skip, 10}, {Op::Bytes, 3}}},
    {"skips inside the buffer, then across a refill",
     {{Op::Skip, 100}, {Op::Le, 1}, {Op::Skip, kBuffer - 200}, {Op::Le, 8}, {Op::Le, 8}, {Op::Le, 8}}},
    {"a field that runs past the end",
     {{Op::Skip, kFileSize - 3}, {Op::Le, 4}}},
    {"a read that runs past the end", {{Op::Bytes, kBuffer + 5}, {Op::Bytes, kFileSize - kBuffer - 4}}},
    {"a skip past the end", {{Op::Le, 1}, {Op::Skip, kFileSize}}},
    {"to the last byte exactly", {{Op::Skip, kBuffer + 1}, {Op::Bytes, kFileSize - kBuffer - 2}, {Op::Le, 1}}},
};

TEST(FileReader, ScriptsOverARegularFile) {
    test::TempDir dir;
    const std::vector<uint8_t> file = patternBytes(kFileSize);
    test::writeBytes(dir / "f.bin", file);
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        const int fd = ::open((dir / "f.bin").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        runScript(fd, file, script.steps);
        ::close(fd);
    }
}

// A pipe hands a large read over in pieces: each piece must land after the one before.
TEST(FileReader, ReadsThatReturnShortFromAPipe) {
    const std::vector<uint8_t> file = patternBytes(kFileSize);
    const std::vector<Script> scripts = {
        {"a large read in pieces", {{Op::Le, 4}, {Op::Bytes, 2 * kBuffer + 17}, {Op::Le, 8}, {Op::Bytes, 5000}}},
        {"fields across refills in pieces",
         {{Op::Bytes, kBuffer - 3}, {Op::Le, 8}, {Op::Bytes, kBuffer}, {Op::Le, 4}, {Op::Bytes, kBuffer + 1}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            // Pieces of 1000 bytes, each its own write, so that reads return short.
            for (std::size_t at = 0; at < file.size(); at += 1000) {
                const std::size_t n = std::min<std::size_t>(1000, file.size() - at);
                if (::write(fds[1], file.data() + at, n) != static_cast<ssize_t>(n)) break;
                std::this_thread::yield();
            }
            ::close(fds[1]);
        });
        runScript(fds[0], file, script.steps);
        // Drain so the writer never blocks on a full pipe.
        char sink[4096];
        while (::read(fds[0], sink, sizeof sink) > 0) {
        }
        writer.join();
        ::close(fds[0]);
    }
}

// Every form a named file can take, through the reader every input uses and
// through the stamp of the output directory's files: only a regular file of
// at most the bound is read; the rest is refused by what it is, at once (a
// FIFO without a writer included), or by its length before a byte is read.
TEST(RegularFile, RefusesWhatIsNotARegularFileOfItsBound) {
    test::TempDir dir("glyphmint-regular");
    test::writeText(dir / "ten.txt", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "dir");
    std::filesystem::create_symlink(dir / "ten.txt", dir / "link");
    std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
    {
        const int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
        ::close(fd);
    }
    using Kind = FileRefusal::Kind;
    struct Case {
        const char* name;
        std::filesystem::path path;
        uint64_t bound;
        bool noFollow;
        Kind kind;
        std::string words;  // describeRefusal
    };
    const Case cases[] = {
        {"a file within its bound", dir / "ten.txt", 10, false, Kind::kNone, ""},
        {"a file a byte over", dir / "ten.txt", 9, false, Kind::kTooLarge, "is 10 bytes, more than the 9 allowed"},
        {"a sparse file of 3 GiB", dir / "sparse", uint64_t{1} << 30, false, Kind::kTooLarge,
         "is 3221225472 bytes, more than the 1073741824 allowed"},
        {"a FIFO without a writer", dir / "fifo", kAnyLength, false, Kind::kNotRegular,
         "is a FIFO, not a regular file"},
        {"a directory", dir / "dir", kAnyLength, false, Kind::kNotRegular, "is a directory, not a regular file"},
        {"a device", "/dev/zero", kAnyLength, false, Kind::kNotRegular, "is a character device, not a regular file"},
        {"a link to a file, followed", dir / "link", kAnyLength, false, Kind::kNone, ""},
        {"a link to a file, not followed", dir / "link", kAnyLength, true, Kind::kNotRegular,
         "is a symbolic link, not a regular file"},
        {"a link to a device, followed", dir / "zero-link", kAnyLength, false, Kind::kNotRegular,
         "is a character device, not a regular file"},
        {"nothing there", dir / "missing", kAnyLength, false, Kind::kOpen, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegularFile file;
        EXPECT_EQ(file.open(c.path, c.bound, c.noFollow), c.kind == Kind::kNone);
        EXPECT_EQ(file.refusal().kind, c.kind);
        EXPECT_EQ(describeRefusal(file.refusal()), c.words);
        std::vector<uint8_t> bytes;
        FileRefusal refusal;
        if (!c.noFollow) {
            EXPECT_EQ(readRegularFile(c.path, c.bound, bytes, refusal), c.kind == Kind::kNone);
            EXPECT_EQ(bytes, c.kind == Kind::kNone ? test::readBytes(dir / "ten.txt") : std::vector<uint8_t>());
        }
        // The stamp never follows a link and never reads past its bound.
        FileStamp stamp;
        const bool stamped = c.kind == Kind::kNone && !c.noFollow && c.path.filename() != "link";
        EXPECT_EQ(stampFile(c.path, stamp, &bytes, c.bound), stamped);
        if (stamped) {
            EXPECT_EQ(stamp.size, 10u);
        }
    }
    // A regular file reads as blocking once opened: the whole file comes back.
    RegularFile file;
    ASSERT_TRUE(file.open(dir / "ten.txt", kAnyLength));
    EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace glyphmint
