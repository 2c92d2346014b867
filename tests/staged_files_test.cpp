#include "base/staged_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/directory_lock.h"
#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using Names = std::vector<std::string>;

Names filesIn(const fs::path& dir) {
    Names names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool write(StagedFiles& files, const std::string& name, const std::string& bytes) {
    return files.write(name, bytes.data(), bytes.size());
}

TEST(StagedFiles, NothingChangesUnderAFinalNameBeforeCommit) {
    TempDir dir;
    test::writeText(dir / "a.fnt", "old a");
    {
        StagedFiles files(dir.path());
        ASSERT_TRUE(write(files, "a.fnt", "new a"));
        ASSERT_TRUE(write(files, "a_0.png", "new page"));
        EXPECT_EQ(readText(dir / "a.fnt"), "old a");
        EXPECT_FALSE(fs::exists(dir / "a_0.png"));
        const Names names = filesIn(dir.path());
        ASSERT_EQ(names.size(), 3u);
        for (const std::string& n : names) {
            if (n != "a.fnt") {
                EXPECT_TRUE(isStagingFileName(n)) << n;
            }
        }
        // Not committed: the destructor removes both temporaries.
    }
    EXPECT_EQ(filesIn(dir.path()), Names{"a.fnt"});
    EXPECT_EQ(readText(dir / "a.fnt"), "old a");
}

TEST(StagedFiles, CommitPutsEveryFileInPlaceAndASecondWriteReplacesTheFirst) {
    TempDir dir;
    test::writeText(dir / "a.fnt", std::string(5000, 'o'));
    StagedFiles files(dir.path());
    ASSERT_TRUE(write(files, "a.fnt", "first"));
    ASSERT_TRUE(write(files, "a_0.png", ""));
    ASSERT_TRUE(write(files, "a.fnt", "second"));
    ASSERT_TRUE(files.commit());
    EXPECT_TRUE(files.failedName().empty());
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a_0.png"}));
    EXPECT_EQ(readText(dir / "a.fnt"), "second");
    EXPECT_EQ(fs::file_size(dir / "a_0.png"), 0u);
}

TEST(StagedFiles, WriteFailures) {
    {
        SCOPED_TRACE("a directory under the final name");
        TempDir dir;
        fs::create_directory(dir / "a.gmnt");
        StagedFiles files(dir.path());
        EXPECT_FALSE(write(files, "a.gmnt", "x"));
        EXPECT_EQ(filesIn(dir.path()), Names{"a.gmnt"});
    }
    {
        SCOPED_TRACE("a missing directory");
        TempDir dir;
        StagedFiles files(dir / "absent");
        EXPECT_FALSE(write(files, "a.fnt", "x"));
        EXPECT_FALSE(fs::exists(dir / "absent"));
    }
}

// A file written in parts is a file of the set like any other; one not
// finished, or with a part that did not reach the file, leaves nothing behind.
TEST(StagedFiles, StreamsInParts) {
    {
        SCOPED_TRACE("parts, then commit");
        TempDir dir;
        StagedFiles files(dir.path());
        ASSERT_TRUE(write(files, "a.fnt", "descriptor"));
        StagedFiles::Stream stream;
        ASSERT_TRUE(files.begin("a_0.png", stream));
        EXPECT_FALSE(files.begin("a_1.png", stream));  // already open
        ASSERT_TRUE(stream.append("pa", 2));
        ASSERT_TRUE(stream.append("", 0));
        ASSERT_TRUE(stream.append("ge", 2));
        ASSERT_TRUE(files.finish(stream));
        EXPECT_FALSE(files.finish(stream));  // closed
        EXPECT_FALSE(stream.append("x", 1));
        EXPECT_FALSE(fs::exists(dir / "a_0.png"));
        ASSERT_TRUE(files.commit());
        EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a_0.png"}));
        EXPECT_EQ(readText(dir / "a_0.png"), "page");
    }
    {
        SCOPED_TRACE("not finished");
        TempDir dir;
        StagedFiles files(dir.path());
        {
            StagedFiles::Stream stream;
            ASSERT_TRUE(files.begin("a_0.png", stream));
            ASSERT_TRUE(stream.append("page", 4));
            EXPECT_EQ(filesIn(dir.path()).size(), 1u);
        }
        EXPECT_TRUE(filesIn(dir.path()).empty());
        ASSERT_TRUE(files.commit());
        EXPECT_TRUE(filesIn(dir.path()).empty());
    }
    {
        SCOPED_TRACE("a part beyond the file-size limit");
        TempDir dir;
        StagedFiles files(dir.path());
        StagedFiles::Stream stream;
        ASSERT_TRUE(files.begin("a_0.png", stream));
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // A part refused whole at the limit, then room again: the file lacks
        // that part, so the later ones must fail too, and so must finish().
        const std::string part(4096, 'p');
        const bool first = stream.append(part.data(), part.size());
        const bool second = stream.append("x", 1);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        const bool third = stream.append("y", 1);
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_FALSE(third);
        EXPECT_FALSE(files.finish(stream));
        EXPECT_TRUE(filesIn(dir.path()).empty());
        ASSERT_TRUE(files.commit());
        EXPECT_TRUE(filesIn(dir.path()).empty());
    }
}

TEST(StagedFiles, FailedRenameNamesTheFileAndLeavesNoTemporary) {
    // Renames run in reverse order of the writes; "a.fnt" goes last, and a
    // directory that appeared under its name after the write stops it.
    TempDir dir;
    StagedFiles files(dir.path());
    ASSERT_TRUE(write(files, "a.fnt", "descriptor"));
    ASSERT_TRUE(write(files, "a_0.png", "page"));
    fs::create_directory(dir / "a.fnt");
    test::writeText(dir / "a.fnt" / "inside", "x");
    EXPECT_FALSE(files.commit());
    EXPECT_EQ(files.failedName(), "a.fnt");
    EXPECT_FALSE(files.failedReason().empty());
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a_0.png"}));
    EXPECT_EQ(readText(dir / "a_0.png"), "page");
}

TEST(StagedFiles, RecognisesOnlyItsOwnTemporaryNames) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {".victor10.fnt.1234.0123456789abcdef.tmp", true},
        {".victor10_exact_0.png.7.ffffffffffffffff.tmp", true},
        {".a.1.0000000000000000.tmp", true},
        {"victor10.fnt.1234.0123456789abcdef.tmp", false},   // not hidden
        {"..1234.0123456789abcdef.tmp", false},              // no final name
        {".victor10.fnt..0123456789abcdef.tmp", false},      // no pid
        {".victor10.fnt.12x4.0123456789abcdef.tmp", false},  // pid not decimal
        {".victor10.fnt.1234.0123456789ABCDEF.tmp", false},  // hex in capitals
        {".victor10.fnt.1234.0123456789abcde.tmp", false},   // 15 hex digits
        {".victor10.fnt.1234.0123456789abcdef.temp", false},
        {".victor10.fnt.1234.0123456789abcdef", false},
        {".fnt", false},
        {"victor10.fnt", false},
        {".1234.0123456789abcdef.tmp", false},
        {".victor10.fnt.1234.0123456789abcdef.commit", true},
        {".victor10.fnt.1234.0123456789abcdef.commits", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isStagingFileName(c.name), c.ours) << c.name;
}

TEST(StagedFiles, StaleTemporariesAreRemovedAndNothingElse) {
    TempDir dir;
    const Names keep = {".hidden", ".victor10.fnt.1234.0123456789abcdef.tmp.keep", "victor10.fnt", "x.tmp"};
    for (const std::string& n : keep) test::writeText(dir / n, "keep");
    test::writeText(dir / ".victor10.fnt.1234.0123456789abcdef.tmp", "stale");
    test::writeText(dir / ".victor10.gmnt.99.00000000deadbeef.tmp", "stale");
    // A directory of that name is not a file of ours.
    fs::create_directory(dir / ".victor10_0.png.5.0000000000000001.tmp");
    const StagingRecovery done = recoverStagingFiles(dir.path());
    EXPECT_EQ(done.removed, 2u);
    EXPECT_EQ(done.completed, 0u);
    Names want = keep;
    want.push_back(".victor10_0.png.5.0000000000000001.tmp");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(filesIn(dir.path()), want);
    EXPECT_EQ(recoverStagingFiles(dir / "absent").removed, 0u);
}

// The content of the three files of set "a" when they all hold the same
// text, else "mixed".
std::string setContent(const fs::path& dir) {
    const std::string fnt = readText(dir / "a.fnt");
    if (readText(dir / "a_0.png") != fnt || readText(dir / "a.gmnt") != fnt) return "mixed";
    return fnt;
}

TEST(StagedFiles, RecoveryCompletesACommitInterruptedAmongItsRenames) {
    // The state a kill among the renames leaves: the commit record, the page
    // already renamed, the descriptor and .gmnt still under their temporaries.
    TempDir dir;
    for (const char* n : {"a.fnt", "a_0.png", "a.gmnt"}) test::writeText(dir / n, "old");
    const std::string fntTemp = ".a.fnt.77.00000000000000a1.tmp";
    const std::string gmntTemp = ".a.gmnt.77.00000000000000a3.tmp";
    test::writeText(dir / fntTemp, "new");
    test::writeText(dir / gmntTemp, "new");
    test::writeText(dir / "a_0.png", "new");
    using namespace std::string_literals;
    const std::string record = "glyphmint commit 1\n"s + gmntTemp + '\0' + "a.gmnt" + '\0' +
                               ".a_0.png.77.00000000000000a2.tmp" + '\0' + "a_0.png" + '\0' + fntTemp + '\0' +
                               "a.fnt" + '\0';
    test::writeText(dir / ".a.fnt.77.00000000000000b0.commit", record);
    // A stray temporary of a commit that never got its record is only removed.
    test::writeText(dir / ".b.fnt.77.00000000000000c0.tmp", "never committed");
    EXPECT_EQ(setContent(dir.path()), "mixed");

    const StagingRecovery done = recoverStagingFiles(dir.path());
    EXPECT_EQ(done.completed, 2u);
    EXPECT_EQ(done.removed, 2u);  // the record and the stray temporary
    EXPECT_EQ(setContent(dir.path()), "new");
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a.gmnt", "a_0.png"}));
}

TEST(StagedFiles, RecoveryIgnoresRecordsNotOfOurs) {
    TempDir dir;
    test::writeText(dir / "a.fnt", "old");
    test::writeText(dir / ".a.fnt.1.0000000000000001.tmp", "new");
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string record;
    };
    const Case cases[] = {
        {"another header", "other commit 1\n.a.fnt.1.0000000000000001.tmp\0a.fnt\0"s},
        {"a final name with a slash", "glyphmint commit 1\n.a.fnt.1.0000000000000001.tmp\0../a.fnt\0"s},
        {"a source that is no temporary", "glyphmint commit 1\nkeep.txt\0a.fnt\0"s},
    };
    test::writeText(dir / "keep.txt", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeText(dir / ".a.fnt.1.0000000000000002.commit", c.record);
        EXPECT_EQ(recoverStagingFiles(dir.path()).completed, 0u);
        EXPECT_EQ(readText(dir / "a.fnt"), "old");
        EXPECT_EQ(readText(dir / "keep.txt"), "keep");
        test::writeText(dir / ".a.fnt.1.0000000000000001.tmp", "new");
    }
}

// True when another open description of `dir` could take the lock right now.
bool lockIsFree(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(DirectoryLock, ExcludesOtherDescriptionsOfTheDirectoryInThisProcess) {
    TempDir dir;
    EXPECT_TRUE(lockIsFree(dir.path()));
    {
        const DirectoryLock lock(dir.path());
        ASSERT_TRUE(lock.held());
        EXPECT_FALSE(lockIsFree(dir.path()));
        EXPECT_EQ(filesIn(dir.path()), Names{});  // nothing appears in the directory
    }
    EXPECT_TRUE(lockIsFree(dir.path()));
    EXPECT_FALSE(DirectoryLock(dir / "absent").held());
}

TEST(DirectoryLock, ASecondHolderOnAnotherThreadWaitsForTheFirst) {
    TempDir dir;
    std::atomic<bool> secondHeld{false};
    auto first = std::make_unique<DirectoryLock>(dir.path());
    ASSERT_TRUE(first->held());
    std::thread other([&] {
        const DirectoryLock second(dir.path());
        secondHeld = second.held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondHeld.load());
    first.reset();
    other.join();
    EXPECT_TRUE(secondHeld.load());
}

}  // namespace
}  // namespace glyphmint
