#include "base/staged_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <memory>
#include <optional>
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

// The endings of the sets written here: descriptors, pages and metrics.
const SetFileEndings kEndings = {".fnt", ".png", ".gmnt"};

Names filesIn(const fs::path& dir) {
    Names names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Status write(StagedFiles& files, const std::string& name, const std::string& bytes) {
    return files.write(name, bytes.data(), bytes.size());
}

TEST(StagedFiles, NothingChangesUnderAFinalNameBeforeCommit) {
    TempDir dir;
    test::writeText(dir / "a.fnt", "old a");
    {
        StagedFiles files(dir.path(), kEndings);
        ASSERT_TRUE(write(files, "a.fnt", "new a"));
        ASSERT_TRUE(write(files, "a_0.png", "new page"));
        EXPECT_EQ(readText(dir / "a.fnt"), "old a");
        EXPECT_FALSE(fs::exists(dir / "a_0.png"));
        const Names names = filesIn(dir.path());
        ASSERT_EQ(names.size(), 4u);  // with the run file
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
    StagedFiles files(dir.path(), kEndings);
    ASSERT_TRUE(write(files, "a.fnt", "first"));
    ASSERT_TRUE(write(files, "a_0.png", ""));
    ASSERT_TRUE(write(files, "a.fnt", "second"));
    ASSERT_TRUE(files.commit());
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a_0.png"}));
    EXPECT_EQ(readText(dir / "a.fnt"), "second");
    EXPECT_EQ(fs::file_size(dir / "a_0.png"), 0u);
}

TEST(StagedFiles, WriteFailures) {
    {
        SCOPED_TRACE("a directory under the final name");
        TempDir dir;
        fs::create_directory(dir / "a.gmnt");
        StagedFiles files(dir.path(), kEndings);
        EXPECT_FALSE(write(files, "a.gmnt", "x"));
        EXPECT_EQ(filesIn(dir.path()), Names{"a.gmnt"});
    }
    {
        SCOPED_TRACE("a missing directory");
        TempDir dir;
        StagedFiles files(dir / "absent", kEndings);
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
        StagedFiles files(dir.path(), kEndings);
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
        {
            StagedFiles files(dir.path(), kEndings);
            std::size_t open = 0;
            {
                StagedFiles::Stream stream;
                ASSERT_TRUE(files.begin("a_0.png", stream));
                ASSERT_TRUE(stream.append("page", 4));
                open = filesIn(dir.path()).size();
            }
            EXPECT_EQ(filesIn(dir.path()).size(), open - 1);  // its temporary went with it
            ASSERT_TRUE(files.commit());
            EXPECT_FALSE(fs::exists(dir / "a_0.png"));
        }
        EXPECT_TRUE(filesIn(dir.path()).empty());
    }
    {
        SCOPED_TRACE("a part beyond the file-size limit");
        TempDir dir;
        StagedFiles files(dir.path(), kEndings);
        StagedFiles::Stream stream;
        ASSERT_TRUE(files.begin("a_0.png", stream));
        const std::size_t open = filesIn(dir.path()).size();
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
        const Status finished = files.finish(stream);
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.diagnostic().code, Code::SetFileWriteFailed);
        EXPECT_EQ(textParam(finished.diagnostic(), 1), std::strerror(EFBIG));
        EXPECT_EQ(textParam(finished.diagnostic(), 2), "a_0.png");
        EXPECT_EQ(filesIn(dir.path()).size(), open - 1);
        ASSERT_TRUE(files.commit());
        EXPECT_FALSE(fs::exists(dir / "a_0.png"));
    }
}

TEST(StagedFiles, RecognisesOnlyItsOwnNameForms) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {".victor10.fnt.0123456789abcdef.tmp", true},
        {".victor10_exact_0.png.ffffffffffffffff.old", true},
        {".glyphmint-0000000000000000.run", true},
        {".glyphmint-0123456789abcdef.commit", true},
        {"victor10.fnt.0123456789abcdef.tmp", false},   // not hidden
        {"..0123456789abcdef.tmp", false},              // no final name
        {".victor10.fnt.0123456789ABCDEF.tmp", false},  // hex in capitals
        {".victor10.fnt.0123456789abcdeg.tmp", false},  // a digit that is not hex
        {".victor10.fnt.0123456789abcde.tmp", false},   // 15 hex digits
        {".victor10.fnt0123456789abcdef.tmp", false},   // no dot before the id
        {".victor10.fnt.0123456789abcdef.temp", false},
        {".victor10.fnt.0123456789abcdef", false},
        {".glyphmint-0123456789abcdef.commits", false},
        {".glyphmint-0123456789abcdefa.run", false},
        {"victor10.fnt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isStagingFileName(c.name), c.ours) << c.name;
}

TEST(StagedFiles, NamesCarryTheRunIdAndEndWithTheirStagedFiles) {
    TempDir dir;
    Names during;
    std::string id;
    {
        StagedFiles files(dir.path(), kEndings);
        id = files.runId();
        ASSERT_TRUE(write(files, "a.fnt", "x"));
        during = filesIn(dir.path());
    }
    EXPECT_EQ(during, (Names{".a.fnt." + id + ".tmp", ".glyphmint-" + id + ".run"}));
    EXPECT_EQ(filesIn(dir.path()), Names{});
    StagedFiles other(dir.path(), kEndings);
    EXPECT_NE(other.runId(), id);
    // Only names of a set go through a commit.
    EXPECT_FALSE(write(other, "notes.txt", "x"));
    const Status refused = write(other, ".a.fnt", "x");
    ASSERT_FALSE(refused);
    // The refusal names the path, the system's reason and the file.
    EXPECT_EQ(refused.diagnostic().code, Code::SetFileWriteFailed);
    EXPECT_EQ(textParam(refused.diagnostic(), 0), (dir / ".a.fnt").string());
    EXPECT_EQ(textParam(refused.diagnostic(), 1), std::strerror(EINVAL));
    EXPECT_EQ(textParam(refused.diagnostic(), 2), ".a.fnt");
    // The endings are the caller's: another list takes other names and refuses these.
    StagedFiles json(dir.path(), {".json", ".png"});
    EXPECT_TRUE(write(json, "a.json", "x"));
    EXPECT_TRUE(write(json, "a_0.png", "x"));
    EXPECT_FALSE(write(json, "a.fnt", "x"));
    EXPECT_FALSE(write(json, "a.gmnt", "x"));
    StagedFiles none(dir.path(), {""});
    EXPECT_FALSE(write(none, "a", "x"));
}

// Lays out what a run killed after writing its run file leaves: the run file,
// and `files` (name, content) as they are.
void plantRun(const fs::path& dir, const std::string& id, const std::vector<std::pair<std::string, std::string>>& files) {
    test::writeText(dir / (".glyphmint-" + id + ".run"), runFileBytes(id));
    for (const auto& [name, content] : files) test::writeText(dir / name, content);
}

TEST(StagedFiles, RecoveryRemovesTheNamesOfAKilledRunAndNothingElse) {
    TempDir dir;
    const std::string id = "00000000000000a1";
    // Files of users, among them names of the forms that earlier versions gave
    // their temporaries, and names of our form whose id no run file announces.
    const Names keep = {".hidden", ".mydata.42.00000000deadbeef.tmp", ".victor10.fnt.1.0123456789abcdef.tmp",
                        ".victor10.fnt.00000000000000b2.tmp", ".glyphmint-00000000000000b3.run",
                        ".victor10.fnt.00000000000000b3.tmp", ".x.fnt.00000000000000a1.tmp.keep", "victor10.fnt",
                        "x.tmp"};
    for (const std::string& n : keep) test::writeText(dir / n, "keep");
    plantRun(dir.path(), id, {{".victor10.fnt." + id + ".tmp", "stale"}, {".victor10.gmnt." + id + ".tmp", "stale"}});
    // A directory of that name is not a file of ours.
    fs::create_directory(dir / (".victor10_0.png." + id + ".tmp"));
    const StagingRecovery done = recoverStagingFiles(dir.path(), kEndings);
    EXPECT_EQ(done.removed, 3u);
    EXPECT_EQ(done.completed, 0u);
    Names want = keep;
    want.push_back(".victor10_0.png." + id + ".tmp");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(filesIn(dir.path()), want);
    EXPECT_EQ(recoverStagingFiles(dir / "absent", kEndings).removed, 0u);
}

// The content of the three files of set "a" when they all hold the same
// text, else "mixed".
std::string setContent(const fs::path& dir) {
    const std::string fnt = readText(dir / "a.fnt");
    if (readText(dir / "a_0.png") != fnt || readText(dir / "a.gmnt") != fnt) return "mixed";
    return fnt;
}

const std::vector<StagedFiles::RecordEntry> kSetA = {{"a.gmnt", true}, {"a_0.png", true}, {"a.fnt", true}};

TEST(StagedFiles, RecoveryFinishesACommitInterruptedAmongItsRenames) {
    // The state a kill among the renames leaves: the record, the previous
    // files kept, the page already renamed, the descriptor and .gmnt still
    // under their temporaries.
    TempDir dir;
    const std::string id = "0000000000000077";
    for (const char* n : {"a.fnt", "a.gmnt"}) test::writeText(dir / n, "old");
    plantRun(dir.path(), id,
             {{".a.fnt." + id + ".tmp", "new"}, {".a.gmnt." + id + ".tmp", "new"}, {"a_0.png", "new"},
              {".a_0.png." + id + ".old", "old"}, {".a.fnt." + id + ".old", "old"},
              {".a.gmnt." + id + ".old", "old"}, {".glyphmint-" + id + ".commit", commitRecordBytes(id, kSetA)}});
    EXPECT_EQ(setContent(dir.path()), "mixed");

    const StagingRecovery done = recoverStagingFiles(dir.path(), kEndings);
    EXPECT_EQ(done.completed, 2u);
    EXPECT_EQ(done.unresolved, 0u);
    EXPECT_EQ(setContent(dir.path()), "new");
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a.gmnt", "a_0.png"}));
}

TEST(StagedFiles, RecoveryPutsBackASetWhoseRestoreWasCutShort) {
    // A commit whose rename of a.fnt failed began to put the previous files
    // back and could not finish: the .gmnt is back (its kept file is gone), the
    // page is still the new one beside its kept previous file. Its new
    // descriptor is gone for good, so only the previous set can be whole.
    TempDir dir;
    const std::string id = "0000000000000078";
    test::writeText(dir / "a.fnt", "old");
    test::writeText(dir / "a.gmnt", "old");
    plantRun(dir.path(), id,
             {{"a_0.png", "new"}, {".a_0.png." + id + ".old", "old"},
              {".glyphmint-" + id + ".commit", commitRecordBytes(id, kSetA)}});
    const StagingRecovery done = recoverStagingFiles(dir.path(), kEndings);
    EXPECT_EQ(done.completed, 1u);
    EXPECT_EQ(setContent(dir.path()), "old");
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a.gmnt", "a_0.png"}));
}

TEST(StagedFiles, RecoveryIgnoresRecordsNotOfOurs) {
    TempDir dir;
    test::writeText(dir / "a.fnt", "old");
    test::writeText(dir / "victim.txt", "keep");
    using namespace std::string_literals;
    const std::string id = "0000000000000001";
    const std::string temp = ".a.fnt." + id + ".tmp";
    const std::vector<StagedFiles::RecordEntry> one = {{"a.fnt", true}};
    std::string badSum = commitRecordBytes(id, one);
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        bool runFile;        // the run file of the id is there
        std::string record;  // under the record name of the id
        SetFileEndings endings = kEndings;  // of the files recovery may rename
    };
    const Case cases[] = {
        {"a record of an earlier version", true, "glyphmint commit 1\n"s + temp + '\0' + "a.fnt" + '\0'},
        {"a record of another run", true, commitRecordBytes("0000000000000002", one)},
        {"a checksum that does not match", true, badSum},
        {"a final name that is no set file", true, commitRecordBytes(id, {{"victim.txt", true}})},
        {"a final name with a slash", true, commitRecordBytes(id, {{"../a.fnt", true}})},
        {"a valid record without its run file", false, commitRecordBytes(id, one)},
        {"a final name of an ending not handed down", true, commitRecordBytes(id, one), {".png", ".gmnt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeText(dir / temp, "new");
        test::writeText(dir / (".a.fnt." + id + ".old"), "old");
        test::writeText(dir / ("victim.txt." + id + ".tmp"), "new");
        test::writeText(dir / (".victim.txt." + id + ".tmp"), "new");
        if (c.runFile) test::writeText(dir / (".glyphmint-" + id + ".run"), runFileBytes(id));
        test::writeText(dir / (".glyphmint-" + id + ".commit"), c.record);
        EXPECT_EQ(recoverStagingFiles(dir.path(), c.endings).completed, 0u);
        EXPECT_EQ(readText(dir / "a.fnt"), "old");
        EXPECT_EQ(readText(dir / "victim.txt"), "keep");
        // The forged record itself goes only with a run file that reads back.
        EXPECT_EQ(fs::exists(dir / (".glyphmint-" + id + ".commit")), !c.runFile);
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n != "a.fnt" && n != "victim.txt" && n != "victim.txt." + id + ".tmp" && c.runFile) {
                ADD_FAILURE() << n << " left behind";
            }
        }
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            if (n != "a.fnt" && n != "victim.txt") fs::remove(e.path());
        }
    }
}

// Runs `body` in a child in which every rename fails with EPERM (a seccomp
// filter, as for an immutable file); skipped where no filter can be set.
#define SKIP_WITHOUT_FILTER(result) \
    if (!(result).has_value()) GTEST_SKIP() << "no seccomp filter in this environment"

TEST(StagedFiles, ARefusedRenameLeavesThePreviousSetAsItWas) {
    TempDir dir;
    for (const char* n : {"a.fnt", "a_0.png", "a.gmnt"}) test::writeText(dir / n, "old");
    const std::optional<bool> committed = test::resultWhenCallsFail(test::renameCalls(), EPERM, [&] {
        StagedFiles files(dir.path(), kEndings);
        for (const char* n : {"a.fnt", "a_0.png", "a.gmnt", "a_1.png"}) {
            if (!write(files, n, "new")) return true;
        }
        const Status committed = files.commit();
        if (committed) return true;
        const Diagnostic& why = committed.diagnostic();
        return why.code != Code::SetFileCommitFailed || textParam(why, 0) != (dir / "a_1.png").string() ||
               textParam(why, 1) != std::strerror(EPERM) || textParam(why, 2) != "a_1.png";
    });
    SKIP_WITHOUT_FILTER(committed);
    EXPECT_FALSE(*committed);
    EXPECT_EQ(setContent(dir.path()), "old");
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a.gmnt", "a_0.png"}));
}

TEST(StagedFiles, AFailedCommitPutsThePreviousFilesBack) {
    // The third rename meets a directory that appeared under its final name
    // after the write: the two files already in place go back.
    TempDir dir;
    for (const char* n : {"a.fnt", "a_0.png", "a.gmnt"}) test::writeText(dir / n, "old");
    fs::remove(dir / "a.fnt");
    StagedFiles files(dir.path(), kEndings);
    ASSERT_TRUE(write(files, "a.fnt", "new"));
    ASSERT_TRUE(write(files, "a_0.png", "new"));
    ASSERT_TRUE(write(files, "a.gmnt", "new"));
    ASSERT_TRUE(write(files, "b.gmnt", "new"));
    fs::create_directory(dir / "a.fnt");
    test::writeText(dir / "a.fnt" / "inside", "x");
    const Status committed = files.commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.diagnostic().code, Code::SetFileCommitFailed);
    EXPECT_EQ(textParam(committed.diagnostic(), 0), (dir / "a.fnt").string());
    EXPECT_EQ(textParam(committed.diagnostic(), 2), "a.fnt");
    EXPECT_FALSE(textParam(committed.diagnostic(), 1).empty());
    EXPECT_EQ(filesIn(dir.path()), (Names{"a.fnt", "a.gmnt", "a_0.png"}));
    EXPECT_EQ(readText(dir / "a_0.png"), "old");
    EXPECT_EQ(readText(dir / "a.gmnt"), "old");
}

TEST(StagedFiles, AFileThatDoesNotReachTheDeviceFailsTheSetAndLeavesThePreviousOne) {
    // A flush or a close that reports a delayed write error on one file alone, the
    // kernel answering for that file's descriptor only: the write, the streamed
    // finish or the commit that meets it fails with the system's reason, and the
    // previous set stays whole with nothing of the run behind.
    const std::vector<long> flush = test::flushCalls();
    const std::vector<long> close = {test::closeCall()};
    struct Case {
        const char* name;
        std::vector<long> calls;
        std::string pathPart;
    };
    const std::vector<Case> cases = {
        {"nothing refused", flush, "/no file of this set"},
        {"streamed descriptor flush", flush, "/.a.fnt."},
        {"streamed descriptor close", close, "/.a.fnt."},
        {"whole page flush", flush, "/.a_0.png."},
        {"whole page close", close, "/.a_0.png."},
        {"reuse record flush", flush, "/..a.reuse."},
        {"reuse record close", close, "/..a.reuse."},
        {"commit record flush", flush, ".commit"},
        {"commit record close", close, ".commit"},
    };
    const Names set = {".a.reuse", "a.fnt", "a_0.png"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& n : set) test::writeText(dir / n, "old");
        // True when committed, or when failing for another reason than the refused call's.
        const std::optional<bool> committed = test::resultWhenCallsFailOn(c.calls, c.pathPart, EIO, [&] {
            StagedFiles files(dir.path(), kEndings);
            StagedFiles::Stream stream;
            Status step = files.begin("a.fnt", stream);
            if (step) {
                (void)stream.append("new", 3);  // a part refused fails finish() below
                step = files.finish(stream);
            }
            if (step) step = write(files, "a_0.png", "new");
            if (step) step = write(files, ".a.reuse", "new");
            if (step) step = files.commit();
            return step.ok() || textParam(step.diagnostic(), 1) != std::strerror(EIO);
        });
        SKIP_WITHOUT_FILTER(committed);
        const bool refused = c.pathPart[1] != 'n';
        EXPECT_EQ(*committed, !refused);
        EXPECT_EQ(filesIn(dir.path()), set);
        for (const std::string& n : set) EXPECT_EQ(readText(dir / n), refused ? "old" : "new") << n;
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
