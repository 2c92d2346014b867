/*
 * Checks the run log from outside: a test points it at a file in a temporary directory with
 * setLogFile, writes through logLine and compares what arrived in the file or on captured standard
 * error. The target is state shared by the whole process, so tests that set a file go back to the
 * empty path before they end. HeldLogLines adds a stage in between, which keeps a thread's lines,
 * and those of pool tasks queued under it, until they are released or dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/run_log.h"
#include "base/task_pool.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using test::readText;
using test::TempDir;
using test::widePath;

// Text after the last line feed gets a marker, so a torn final line cannot pass for a whole one:
// "a\nb" gives "a" and "b<no line feed>". Empty text gives no lines, and a closing line feed adds
// no empty one.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) {
            out.push_back(text.substr(pos) + "<no line feed>");
            break;
        }
        out.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return out;
}

// Runs the test body with the working directory inside a fresh temporary
// directory, so that a stray relative file would show up there.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST(RunLog, EmptyPathWritesToStandardErrorAndCreatesNoFile) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the process has left the directory by the
    // time dir goes.
    ScopedCwd cwd(dir.path());
    setLogFile(L"");
    testing::internal::CaptureStderr();
    // The size_t{} braces matter: variadic arguments are not converted, and %zu needs a size_t,
    // not an int.
    logLine("[info] 生成 %zu 套字体, scale=%.2f, chars=%zu", size_t{11}, 1.5, size_t{98});
    logLine("[error] second");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[info] 生成 11 套字体, scale=1.50, chars=98\n[error] second\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RunLog, LinesAreAppendedWithOneLineFeedEach) {
    TempDir dir;
    const auto log = dir / "run.log";
    setLogFile(widePath(log));
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(readText(log), "");
    logLine("[info] a %d", 1);
    logLine("[done] %-6s|%4zu", "ab", size_t{7});
    // Read while the log is still set to this file, so a line must have reached it by the time
    // logLine returns.
    EXPECT_EQ(readText(log), "[info] a 1\n[done] ab    |   7\n");
    setLogFile(L"");
}

TEST(RunLog, SettingAFileEmptiesItEveryTime) {
    TempDir dir;
    const auto log = dir / "run.log";
    test::writeText(log, "older run\n");
    setLogFile(widePath(log));
    EXPECT_EQ(readText(log), "");
    logLine("[info] first run");
    EXPECT_EQ(readText(log), "[info] first run\n");

    // The same path again: the lines in between are gone.
    setLogFile(widePath(log));
    EXPECT_EQ(readText(log), "");
    logLine("[info] second run");
    EXPECT_EQ(readText(log), "[info] second run\n");

    // Another path leaves the earlier file alone.
    const auto other = dir / "other.log";
    setLogFile(widePath(other));
    logLine("[info] third run");
    EXPECT_EQ(readText(log), "[info] second run\n");
    EXPECT_EQ(readText(other), "[info] third run\n");
    setLogFile(L"");
}

TEST(RunLog, LongMessagesAreCutAfter1023Bytes) {
    TempDir dir;
    const auto log = dir / "run.log";
    setLogFile(widePath(log));

    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    std::string cjk;  // 3-byte characters: byte 1023 ends inside the 342nd one
    while (cjk.size() < 2000) cjk += "舰";
    const std::vector<Case> cases = {
        {"2000 ASCII bytes", std::string(2000, 'x'), std::string(1023, 'x')},
        {"exactly 1023 bytes", std::string(1023, 'y'), std::string(1023, 'y')},
        {"1024 bytes", std::string(1024, 'z'), std::string(1023, 'z')},
        {"cut inside a UTF-8 sequence", cjk, cjk.substr(0, 1023)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the same path again empties the file, so a case reads back its own line alone.
        setLogFile(widePath(log));
        logLine("%s", c.message.c_str());
        EXPECT_EQ(readText(log), c.written + "\n");
    }
    setLogFile(L"");
}

TEST(RunLog, MissingDirectoryLosesLinesSilently) {
    TempDir dir;
    const auto log = dir / "no-such-dir" / "run.log";
    // Capturing starts before setLogFile, so a complaint from either call would show up in err.
    testing::internal::CaptureStderr();
    setLogFile(widePath(log));
    logLine("[error] lost");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    setLogFile(L"");
}

TEST(RunLog, InvalidPathThrowsAndKeepsThrowingUntilReplaced) {
    TempDir dir;
    const auto good = dir / "run.log";
    setLogFile(widePath(good));
    logLine("[info] before");

    struct Case {
        const char* name;
        std::wstring path;
    };
    // With a 32-bit wchar_t, each of these paths holds one element that has no UTF-8 form: a
    // surrogate (D800 to DFFF) or a value above 10FFFF.
    const std::vector<Case> cases = {
        {"lone high surrogate", widePath(dir.path()) + L"/a\xD83D.log"},
        {"lone low surrogate", widePath(dir.path()) + L"/a\xDC00.log"},
        {"above U+10FFFF", widePath(dir.path()) + L"/a" + std::wstring(1, static_cast<wchar_t>(0x110000)) + L".log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(setLogFile(c.path), std::filesystem::filesystem_error);
        // The bad path stays stored: every line raises the same error, and the
        // lock is free again each time (a second call would deadlock otherwise).
        EXPECT_THROW(logLine("[info] x"), std::filesystem::filesystem_error);
        EXPECT_THROW(logLine("[info] y"), std::filesystem::filesystem_error);
    }
    // While a bad path is stored, lines do not fall back to the last good file.
    EXPECT_EQ(readText(good), "[info] before\n");
    std::error_code ec;
    // Counts the directory's entries: run.log and nothing made from the bad names. If the
    // directory cannot be opened, ec takes the error and the count is 0, which fails the check
    // instead of throwing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path(), ec), {}), 1);

    setLogFile(widePath(good));
    logLine("[info] after");
    EXPECT_EQ(readText(good), "[info] after\n");
    setLogFile(L"");
}

TEST(RunLog, FormattingIgnoresTheProcessLocale) {
    // The host process may run under a locale with a decimal comma.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that previous points to.
    const std::string saved = previous ? previous : "C";
    // The French locale is tried only when the German one is missing. If both fail, the locale has
    // not changed, so the skip has nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    TempDir dir;
    const auto log = dir / "run.log";
    setLogFile(widePath(log));
    // A decimal comma would turn 1.50 into 1,50. The second value is the next double above 3,
    // which takes all 17 significant digits to tell from 3.
    logLine("[info] scale=%.2f %.17g", 1.5, 3.0000000000000004);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(readText(log), "[info] scale=1.50 3.0000000000000004\n");
    setLogFile(L"");
}

TEST(RunLog, ConcurrentLinesStayWhole) {
    TempDir dir;
    const auto log = dir / "run.log";
    setLogFile(widePath(log));
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    // Long enough that an unlocked write would interleave.
    const std::string payload(300, '#');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; payload can be a reference because the
        // threads are joined before it goes out of scope.
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLines; ++i) logLine("[info] thread %d line %04d %s end", t, i, payload.c_str());
        });
    }
    for (auto& th : threads) th.join();
    setLogFile(L"");

    const auto lines = splitLines(readText(log));
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    // next[t] is the line number expected next from thread t, starting at 0.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[info] thread %d line %d", &t, &i), 2) << line;
        // The bounds are asserted before t is used as an index into next.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        char head[64];
        std::snprintf(head, sizeof head, "[info] thread %d line %04d ", t, i);
        // The line is rebuilt from the two numbers read out of it and compared in full, so a
        // fragment of another line anywhere in it fails.
        ASSERT_EQ(line, head + payload + " end");
        // Lines of one thread appear in the order it wrote them.
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST(HeldLogLines, HoldsThisThreadsLinesUntilReleasedOrDropped) {
    TempDir dir;
    const auto log = dir / "run.log";
    setLogFile(widePath(log));
    logLine("[info] before");
    {
        HeldLogLines held;
        logLine("[warning] held %d", 1);
        // Another thread's lines are not held.
        std::thread([] { logLine("[info] other thread"); }).join();
        {
            HeldLogLines inner;
            logLine("[warning] held %d", 2);
            inner.release();  // passes its lines to the outer holder
        }
        logLine("[warning] held %d", 3);
        // The three held lines are still missing here, the one from inner included, although inner
        // has been released.
        EXPECT_EQ(readText(log), "[info] before\n[info] other thread\n");
        // After stop() new lines go straight to the file while the three already held stay back.
        // That is why "after stop" comes before "held 1" in the final text.
        held.stop();
        logLine("[info] after stop");
        held.release();
        logLine("[info] after release");
    }
    {
        // Destroyed without release(), so its line is discarded.
        HeldLogLines dropped;
        logLine("[warning] never written");
    }
    logLine("[info] end");
    setLogFile(L"");
    EXPECT_EQ(readText(log),
              "[info] before\n[info] other thread\n[info] after stop\n[warning] held 1\n[warning] held 2\n"
              "[warning] held 3\n[info] after release\n[info] end\n");
}

TEST(HeldLogLines, HoldsTheLinesOfPoolTasksQueuedUnderIt) {
    // Tasks queued while a holder is open report into it from the workers, at
    // once; tasks queued after it stopped write their lines.
    TempDir dir;
    const auto log = dir / "run.log";
    setLogFile(widePath(log));
    TaskPool pool(4);
    {
        HeldLogLines held;
        {
            TaskGroup group(pool);
            for (int i = 0; i < 40; ++i) group.run([i] { logLine("[warning] task %d", i); });
            // Once the tasks have finished, an empty file means their lines were held, not that
            // they were still to be logged.
            group.wait();
        }
        EXPECT_EQ(readText(log), "");
        held.stop();
        {
            TaskGroup group(pool);
            group.run([] { logLine("[info] after stop"); });
            group.wait();
        }
        held.release();
    }
    setLogFile(L"");
    const std::string text = readText(log);
    // rfind with position 0 tests for a prefix: the line logged after stop() was written at once,
    // ahead of the 40 held ones.
    ASSERT_EQ(text.rfind("[info] after stop\n", 0), 0u) << text;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // The line feed keeps "task 1" from matching "task 10". The order is left open, since the
        // workers may log in any order.
        EXPECT_NE(text.find("[warning] task " + std::to_string(i) + "\n"), std::string::npos);
    }
    // 40 held lines and the direct one; a line written twice would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
}

}  // namespace
}  // namespace glyphmint
