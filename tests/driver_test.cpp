/*
 * Runs whole font generations through runGeneration with small lambdas as the per-font work, so
 * that input checks, scheduling, logging, cancelling and error paths can be tested without making
 * a font. A typical test builds an Inputs, alters a setting, starts a LogCapture, calls
 * generateAllWith and then compares the result code, the captured lines, the number of job calls
 * and the state of the output directory. Tests that need a font table, the admission turn, an
 * observer or the stop flag fill a GenerationRequest themselves. Jobs run on several threads, so
 * what they record sits behind a mutex or in an atomic, and it is compared without regard to order
 * unless order is the point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generate/driver.h"
#include "base/directory_lock.h"
#include "base/run_log.h"
#include "base/task_pool.h"
#include "compose/compose_run.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using test::kBuiltinNames;
using test::LogCapture;
using test::TempDir;
using test::widePath;

// Valid inputs in a temporary directory: a character list of two CJK
// characters (98 code points once loaded) and a pack with no entries.
struct Inputs {
    TempDir dir{"glyphmint-driver"};
    GenerateConfig config;

    Inputs() {
        test::writeText(dir / "chars.txt", "中文\n");
        test::writePackFile(dir / "pack.data", {});
        config.charsPath = widePath(dir / "chars.txt");
        config.packPath = widePath(dir / "pack.data");
        // Neither "out" nor "out/fonts" exists yet, so their presence after a run shows that the
        // run created them.
        config.outputDir = widePath(dir / "out" / "fonts");
        config.screenScale = 1.0;
    }
    // The parent of the configured directory, not the directory itself: a run that made only the
    // first level before stopping is noticed too.
    std::filesystem::path outDir() const { return dir.path() / "out"; }
};

// Records every call of the job from any thread.
struct JobLog {
    std::mutex mutex;
    std::vector<std::string> names;
    // Addresses, not contents: a set that still has one element after all jobs shows that they
    // were handed the very same object. The pointers are only compared, never followed.
    std::set<const void*> configs, packs, charLists;
    std::set<size_t> charCounts;

    void record(const OutputSpec& spec, const GenerateConfig& config, const TypefacePack& pack,
                const std::vector<uint32_t>& chars) {
        std::lock_guard<std::mutex> lock(mutex);
        names.push_back(spec.name);
        configs.insert(&config);
        packs.insert(&pack);
        charLists.insert(&chars);
        charCounts.insert(chars.size());
    }
    // A multiset drops the order, which depends on the threads, but keeps duplicates, so a font
    // that ran twice would not go unnoticed.
    std::multiset<std::string> nameSet() {
        std::lock_guard<std::mutex> lock(mutex);
        return {names.begin(), names.end()};
    }
};

// The work of one font as these tests give it: the output font and the run's shared inputs.
using TestJob = std::function<bool(OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                                   const std::vector<uint32_t>& chars)>;

// The built-in fonts' run with `job` injected as the per-font work.
int32_t generateAllWith(const GenerateConfig& config, const TestJob& job) {
    GenerationRequest request;
    request.config = config;
    // Adapts the task to the four-argument form. Capturing job by reference is enough because the
    // request is a local that ends with this call, while job belongs to the caller.
    request.job = [&job](const FontTask& task) { return job(task.spec, task.config, task.pack, task.chars); };
    return runGeneration(request);
}

// Used with regex_match, which must cover the whole line, so the number of milliseconds is the
// only part free to vary.
const std::regex kSummaryOk(R"(\[info\] 全部完成: 成功, 总耗时 \d+ ms)");
const std::regex kSummaryFailed(R"(\[info\] 全部完成: 有失败, 总耗时 \d+ ms)");

long long summaryMs(const std::string& line) {
    const std::string key = "总耗时 ";
    const size_t at = line.find(key);
    // stoll stops at the first character that is not a digit, so "总耗时 75 ms" gives 75. A line
    // without the key gives -1, which fails a lower-bound check instead of passing by chance.
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
}

TEST(Driver, ScaleCheckAcceptsExactlyTheClosedRange) {
    struct Case {
        const char* name;
        double scale;
        bool accepted;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // nextafter yields the neighbouring double, so the limits are tested without any tolerance.
    // NaN has its own row because its comparisons are all false: a check that only rejected values
    // below 1 or above 3 would let it through.
    const std::vector<Case> cases = {
        {"1.0", 1.0, true},
        {"3.0", 3.0, true},
        {"1.5", 1.5, true},
        {"just above 1", std::nextafter(1.0, 2.0), true},
        {"just below 3", std::nextafter(3.0, 0.0), true},
        {"just below 1", std::nextafter(1.0, 0.0), false},
        {"just above 3", std::nextafter(3.0, 4.0), false},
        {"0.5", 0.5, false},
        {"3.5", 3.5, false},
        {"zero", 0.0, false},
        {"negative", -1.0, false},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
        {"+inf", inf, false},
        {"-inf", -inf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSupportedScreenScale(c.scale), c.accepted);
    }
}

TEST(Driver, RejectedScaleIsLoggedWith17DigitsAndStopsTheRun) {
    struct Case {
        const char* name;
        double scale;
        const char* shown;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Seventeen significant digits tell any two doubles apart. With six, the value just above 3
    // would print as 3 and the message would seem to reject a supported scale. Trailing zeros are
    // not shown, hence plain 0.5 and 3.5.
    const std::vector<Case> cases = {
        {"just below 1", std::nextafter(1.0, 0.0), "0.99999999999999989"},
        {"just above 3", std::nextafter(3.0, 4.0), "3.0000000000000004"},
        {"a ten-millionth above 3", 3.0000001, "3.0000000999999998"},
        {"0.5", 0.5, "0.5"},
        {"3.5", 3.5, "3.5"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "nan"},
        {"+inf", inf, "inf"},
        {"-inf", -inf, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.config.screenScale = c.scale;
        std::atomic<int> calls{0};
        LogCapture log;
        // The comma expression counts the call and then reports success, so a result of 1 cannot
        // stem from a job.
        const int32_t result = generateAllWith(in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&,
                                                              const std::vector<uint32_t>&) { return ++calls, true; });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("[error] screenScale 超出支持范围 [1.0, 3.0]: ") + c.shown});
        EXPECT_EQ(calls.load(), 0);
        EXPECT_FALSE(std::filesystem::exists(in.outDir()));
    }
}

TEST(Driver, FailedChecksStopInOrderWithoutCreatingTheOutputDirectory) {
    enum class Chars { Good, Missing, AsciiOnly };
    enum class Pack { Good, Missing, BadMagic };
    struct Case {
        const char* name;
        double scale;
        Chars chars;
        std::string filter;
        Pack pack;
        std::vector<std::string> lines;  // "@PACK" stands for the pack's path
        bool noOutputDir = false;        // an empty (or, from the host, null) outputDir
    };
    // Most rows break several inputs at once and expect only the message of the earliest check,
    // which pins the order: scale, output directory, character list, filter, pack. Moving a check
    // in the driver changes which line appears here.
    const std::vector<Case> cases = {
        {"bad scale wins over everything", 0.5, Chars::Missing, "nothing", Pack::Missing,
         {"[error] screenScale 超出支持范围 [1.0, 3.0]: 0.5"}},
        {"empty output directory wins over the inputs", 1.0, Chars::Missing, "nothing", Pack::Missing,
         {"[error] outputDir 为空"}, true},
        {"missing character list wins over filter and pack", 1.0, Chars::Missing, "nothing", Pack::Missing,
         {"[error] chars 文件读取失败或为空"}},
        {"rejected character list", 1.0, Chars::AsciiOnly, "", Pack::Good,
         {"[error] chars.txt 不是有效的 UTF-8（3 字节、0 个非法序列、0 个非 ASCII 字符）—— 请以 UTF-8 编码另存",
          "[error] chars 文件读取失败或为空"}},
        {"filter wins over pack", 1.0, Chars::Good, "nothing", Pack::Missing, {"[error] 没有匹配的输出规格: nothing"}},
        {"missing pack", 1.0, Chars::Good, "", Pack::Missing, {"[error] 无法打开数据包: @PACK"}},
        {"pack with a bad magic", 2.0, Chars::Good, "victor10", Pack::BadMagic,
         {"[error] 数据包魔数不符（损坏或非 data 文件）"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.config.screenScale = c.scale;
        in.config.specFilter = c.filter;
        // outDir() is derived from the temporary directory, not from the config, so the check at
        // the end of the loop still works with this field cleared.
        if (c.noOutputDir) in.config.outputDir.clear();
        if (c.chars == Chars::Missing) std::filesystem::remove(in.dir / "chars.txt");
        // Three ASCII bytes form valid UTF-8 but hold no non-ASCII character, which gives the 3, 0
        // and 0 in the expected message. The list counts as unreadable after that, so a second
        // line follows.
        if (c.chars == Chars::AsciiOnly) test::writeText(in.dir / "chars.txt", "abc");
        if (c.pack == Pack::Missing) std::filesystem::remove(in.dir / "pack.data");
        // This file can be opened, so the case gets past the message for a missing pack and ends
        // at the magic.
        if (c.pack == Pack::BadMagic) test::writeBytes(in.dir / "pack.data", {'O', 'L', 'G', 'X', 1, 0, 0, 0, 0, 0, 0, 0});
        std::vector<std::string> expected;
        // Taken by value because the placeholder is replaced in the copy. The real path is known
        // only once Inputs has made its directory, and 5 is the length of "@PACK".
        for (std::string line : c.lines) {
            const size_t at = line.find("@PACK");
            if (at != std::string::npos) line.replace(at, 5, (in.dir / "pack.data").string());
            expected.push_back(line);
        }

        std::atomic<int> calls{0};
        LogCapture log;
        const int32_t result = generateAllWith(in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&,
                                                              const std::vector<uint32_t>&) { return ++calls, true; });
        EXPECT_EQ(result, 1);
        // The whole list is compared, so an extra line from a later check fails the case as surely
        // as a missing one.
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(calls.load(), 0);
        EXPECT_FALSE(std::filesystem::exists(in.outDir()));
    }
}

TEST(Driver, FilterSelectsByExactName) {
    struct Case {
        const char* name;
        std::string filter;
        std::vector<std::string> selected;
    };
    // An empty selection means that the filter must be refused. Those rows are near misses, which
    // rule out ignoring case, prefix matching, trimming, lists and wildcards.
    const std::vector<Case> cases = {
        {"empty selects all", "", kBuiltinNames},
        {"exact name", "insignia15LTaa", {"insignia15LTaa"}},
        {"last entry", "victor16", {"victor16"}},
        {"other case", "Insignia15LTaa", {}},
        {"all upper case", "INSIGNIA15LTAA", {}},
        {"prefix", "insignia15", {}},
        {"name with a suffix", "insignia15LTaa_exact", {}},
        {"trailing blank", "insignia15LTaa ", {}},
        {"comma list", "insignia15LTaa,victor10", {}},
        {"wildcard", "victor*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.config.specFilter = c.filter;
        JobLog jobs;
        LogCapture log;
        const int32_t result =
            generateAllWith(in.config, [&](OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                                           const std::vector<uint32_t>& chars) {
                jobs.record(spec, config, pack, chars);
                return true;
            });
        const auto lines = log.lines();
        if (c.selected.empty()) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(lines, std::vector<std::string>{"[error] 没有匹配的输出规格: " + c.filter});
            // Read without the mutex, which is fine here because the run has returned and no job
            // can still be recording.
            EXPECT_TRUE(jobs.names.empty());
            EXPECT_FALSE(std::filesystem::exists(in.outDir()));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(jobs.nameSet(), std::multiset<std::string>(c.selected.begin(), c.selected.end()));
            // An ASSERT rather than an EXPECT, since the lines below index the vector and must not
            // be reached when it is shorter.
            ASSERT_EQ(lines.size(), 2u);
            char start[128];
            // The count follows the selection: 11 for the empty filter and 1 for an exact name.
            // The 98 is the size of the loaded list, not the two characters written to the file.
            std::snprintf(start, sizeof start, "[info] 生成 %zu 套字体, scale=1.00, chars=98", c.selected.size());
            EXPECT_EQ(lines[0], start);
            EXPECT_TRUE(std::regex_match(lines[1], kSummaryOk)) << lines[1];
            EXPECT_TRUE(std::filesystem::is_directory(in.dir / "out" / "fonts"));
        }
    }
}

TEST(Driver, JobsShareOneRequestPackAndCharacterList) {
    Inputs in;
    JobLog jobs;
    LogCapture log;
    ASSERT_EQ(generateAllWith(in.config,
                              [&](OutputSpec spec, const GenerateConfig& config, const TypefacePack& pack,
                                  const std::vector<uint32_t>& chars) {
                                  jobs.record(spec, config, pack, chars);
                                  return true;
                              }),
              0);
    EXPECT_EQ(jobs.names.size(), kBuiltinNames.size());
    // Eleven jobs recorded their addresses, and one distinct address in each set means that the
    // inputs were loaded once and passed by reference. A copy per job, alive at the same time as
    // another, would add an address.
    EXPECT_EQ(jobs.configs.size(), 1u);
    EXPECT_EQ(jobs.packs.size(), 1u);
    EXPECT_EQ(jobs.charLists.size(), 1u);
    EXPECT_EQ(jobs.charCounts, std::set<size_t>{98});
}

TEST(Driver, StartLineComesFirstAndSummaryLast) {
    Inputs in;
    in.config.screenScale = 1.5;
    LogCapture log;
    const int32_t result = generateAllWith(
        in.config, [](OutputSpec spec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
            logLine("[done] %s one", spec.name);
            // The pause gives other jobs time to log between the two lines of this one, so the
            // lines of different fonts can mix. That is why the middle part is compared without
            // order further down.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            logLine("[done] %s two", spec.name);
            return true;
        });
    EXPECT_EQ(result, 0);
    const auto lines = log.lines();
    // Two lines from the run and two from each font: 2 + 2 * 11 = 24. The size must be certain
    // before front, back and the iterator range are used.
    ASSERT_EQ(lines.size(), 2 + 2 * kBuiltinNames.size());
    EXPECT_EQ(lines.front(), "[info] 生成 11 套字体, scale=1.50, chars=98");
    EXPECT_TRUE(std::regex_match(lines.back(), kSummaryOk)) << lines.back();
    std::multiset<std::string> middle(lines.begin() + 1, lines.end() - 1);
    std::multiset<std::string> expected;
    for (const auto& n : kBuiltinNames) {
        expected.insert("[done] " + n + " one");
        expected.insert("[done] " + n + " two");
    }
    EXPECT_EQ(middle, expected);
}

TEST(Driver, OneFailingJobLetsTheOthersFinishAndFailsTheRun) {
    struct Case {
        const char* name;
        std::string failing;
    };
    // The position in the table matters: an early failure must not keep later fonts from starting,
    // and a late one must not be lost behind the successes before it.
    const std::vector<Case> cases = {
        {"first started fails at once", "insignia15LTaa"},
        {"a middle one fails", "orbitron20aa"},
        {"last started fails", "victor16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        std::atomic<int> finished{0};
        LogCapture log;
        const int32_t result = generateAllWith(
            in.config, [&](OutputSpec spec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
                if (c.failing == spec.name) {
                    logLine("[error] %s: failed", spec.name);
                    return false;
                }
                // Keeps the good jobs busy for a while, so the failure can arrive while others are
                // still running. A run that returned at once would leave the counter below 10.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
                return true;
            });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(finished.load(), 10);
        const auto lines = log.lines();
        // The start line, the failing job's own line and the summary. The good jobs log nothing,
        // so the error is at index 1 whichever thread it came from.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "[error] " + c.failing + ": failed");
        EXPECT_TRUE(std::regex_match(lines[2], kSummaryFailed)) << lines[2];
    }
}

TEST(Driver, EscapedJobExceptionIsRethrownAfterEveryJobEnded) {
    Inputs in;
    std::mutex mutex;
    std::condition_variable cv;
    bool thrown = false;
    bool gateOpen = false;
    std::atomic<int> finished{0};
    std::atomic<size_t> charsSeen{0};

    // Opens the gate for the other jobs a while after the first job threw, so
    // that a driver returning early would be caught with jobs still running.
    std::thread opener([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers the case where the throwing job was faster than this thread:
        // thrown is already true then and the wait returns at once.
        cv.wait(lock, [&] { return thrown; });
        // The mutex must be free during the pause, because the other jobs need it to reach their
        // own wait.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.lock();
        gateOpen = true;
        cv.notify_all();
    });

    LogCapture log;
    bool caught = false;
    try {
        generateAllWith(in.config, [&](OutputSpec spec, const GenerateConfig&, const TypefacePack& pack,
                                       const std::vector<uint32_t>& chars) -> bool {
            if (std::string(spec.name) == "insignia15LTaa") {
                {
                    // The flag is set under the mutex, so the opener cannot miss the change
                    // between testing its predicate and going to sleep. The inner scope releases
                    // the mutex before the notify and the throw.
                    std::lock_guard<std::mutex> lock(mutex);
                    thrown = true;
                }
                cv.notify_all();
                throw std::runtime_error("boom");
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A job that starts after the gate was opened finds the predicate true and passes
                // straight through, so fonts beyond the number of threads do not hang here.
                cv.wait(lock, [&] { return gateOpen; });
            }
            // The shared inputs are still alive (the sanitizer run checks the reads).
            charsSeen += chars.size() + pack.size();
            ++finished;
            return true;
        });
    } catch (const std::runtime_error& e) {
        caught = true;
        EXPECT_STREQ(e.what(), "boom");
        // Checked inside the handler, at the moment the exception arrives: a count of 10 there
        // means that the other ten jobs had ended before it was rethrown.
        EXPECT_EQ(finished.load(), 10);
    }
    // The thread uses locals of this test by reference, and destroying a std::thread that is still
    // joinable ends the program, so it has to be joined before the scope closes.
    opener.join();
    EXPECT_TRUE(caught);
    // The pack has no entries and adds nothing, so the ten jobs that finished add 98 each, 980
    // together.
    EXPECT_EQ(charsSeen.load(), 10u * 98u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);  // the start line; no summary after an escaped exception
    EXPECT_EQ(lines[0], "[info] 生成 11 套字体, scale=1.00, chars=98");
}

// `count` output fonts named font0, font1 ..., each a copy of the first built-in font.
struct ManyFonts {
    // Owns the characters that the name pointers in specs refer to, so it must live as long as
    // they are used and must not change once specs is filled.
    std::vector<std::string> names;
    std::vector<OutputSpec> specs;
    explicit ManyFonts(std::size_t count) {
        // All names are built before any pointer is taken. Doing both in one loop would let the
        // vector grow and move its strings, which can leave earlier c_str() pointers dangling.
        for (std::size_t i = 0; i < count; ++i) names.push_back("font" + std::to_string(i));
        for (const std::string& name : names) {
            specs.push_back(builtinSpecs().front());
            specs.back().name = name.c_str();
        }
    }
};

TEST(Driver, FontsRunAtTheSameTimeOnABoundedSetOfThreads) {
    // Each job waits until as many jobs run as there are font threads (or
    // every font has been handed out): run one after another they would give
    // up and fail; given a thread each, more than the bound would run.
    const std::size_t bound = FontAdmission::fontThreads(usableCpuCount());
    struct Case {
        const char* name;
        std::size_t fonts;  // 0: the built-in eleven
    };
    const Case cases[] = {
        {.name = "the built-in eleven", .fonts = 0},
        {.name = "fewer fonts than threads", .fonts = 2},
        {.name = "a table of 300 fonts", .fonts = 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        const ManyFonts many(c.fonts);
        const std::size_t total = c.fonts == 0 ? kBuiltinNames.size() : c.fonts;
        // With a bound of 4, for example, two fonts can reach only 2 at once, while the eleven and
        // the 300 reach 4.
        const std::size_t expectedAtOnce = std::min(total, bound);
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t arrived = 0;
        std::size_t running = 0;
        std::size_t mostAtOnce = 0;
        bool gaveUp = false;
        std::multiset<std::string> ran;
        std::set<std::thread::id> threads;
        const std::thread::id caller = std::this_thread::get_id();
        GenerationRequest request;
        request.config = in.config;
        // Left unset for the first case, so the run uses its built-in table and the empty
        // ManyFonts plays no part.
        if (c.fonts > 0) request.fonts = &many.specs;
        request.job = [&](const FontTask& task) {
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            // Both counters change under the mutex, so the peak is exact and not a sample that
            // could miss a short overlap.
            mostAtOnce = std::max(mostAtOnce, ++running);
            ran.insert(task.spec.name);
            threads.insert(std::this_thread::get_id());
            cv.notify_all();
            // wait_for returns the predicate's value, so false means that 20 seconds passed with
            // too few jobs running. The arrived == total part frees the last fonts: with nothing
            // left to hand out, running may never fill up again.
            const bool filled = cv.wait_for(lock, std::chrono::seconds(20), [&] {
                return gaveUp || running >= expectedAtOnce || arrived == total;
            });
            if (!filled) gaveUp = true;  // one timed-out job fails the run; the rest stop waiting
            --running;
            // Needed to carry gaveUp to the jobs still waiting. The lower running count by itself
            // makes no predicate true.
            cv.notify_all();
            return !gaveUp;
        };
        LogCapture log;
        EXPECT_EQ(runGeneration(request), 0);
        EXPECT_EQ(arrived, total);
        EXPECT_EQ(ran.size(), total);
        EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()).size(), total);  // each font once
        // Equality tests both directions: a smaller peak means that threads stood idle, a larger
        // one that the bound was passed.
        EXPECT_EQ(mostAtOnce, expectedAtOnce);
        EXPECT_LE(threads.size(), bound);
        // The thread that called runGeneration must not show up among the workers.
        EXPECT_EQ(threads.count(caller), 0u);
    }
}

// The font lanes start together, so the jobs of the first fonts reach their
// slots in no set order; the fonts still go in in table order. Here each of
// the first fonts asks later the earlier it stands in the table.
TEST(Driver, FontsGoInInTableOrderWhateverOrderTheirJobsAsk) {
    Inputs in;
    const ManyFonts many(8);
    std::mutex mutex;
    std::vector<std::string> entered;
    GenerationRequest request;
    request.config = in.config;
    request.fonts = &many.specs;
    request.job = [&](const FontTask& task) {
        const std::size_t position =
            static_cast<std::size_t>(std::stoi(std::string(task.spec.name).substr(4)));
        // "font0" sleeps 120 ms, "font1" 100 ms and so on down to 20 ms for "font5"; the last two
        // do not sleep. Slots handed out by arrival would therefore give nearly the reverse of the
        // table.
        if (position < 6) std::this_thread::sleep_for(std::chrono::milliseconds(20 * (6 - position)));
        // Images above the budget: one font in at a time, so the list shows the order they went in.
        const FontAdmission::FontSlot slot(task.run.admission(), 2 * FontAdmission::kImageBudget,
                                           task.admissionTurn);
        // Taken while the slot is held, so the list grows in the order of entry. Locals are
        // destroyed in reverse order, so the mutex is released before the slot.
        std::lock_guard<std::mutex> lock(mutex);
        entered.push_back(task.spec.name);
        return true;
    };
    LogCapture log;
    EXPECT_EQ(runGeneration(request), 0);
    EXPECT_EQ(entered, many.names);
}

// Keeps the diagnostics a run reports.
class DiagnosticList final : public RunObserver {
public:
    void diagnostic(const Diagnostic& d) override {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(d);
    }
    std::vector<Diagnostic> diagnostics() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the mutex, so the caller can walk it without holding the lock.
        return list_;
    }

private:
    std::mutex mutex_;
    std::vector<Diagnostic> list_;
};

TEST(Driver, CancelStopsTheRunOfThatDirectoryOnly) {
    // Two runs into two directories; the first fonts of each wait for the
    // cancel of the first directory. The first run takes no further font and
    // returns kResultCancelled with its line; the other is not touched.
    Inputs first;
    Inputs second;
    std::filesystem::create_directories(first.outDir() / "fonts");
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::atomic<int> firstJobs{0};
    std::atomic<int> secondJobs{0};
    std::atomic<int> waiting{0};
    // Builds the same job for both runs with a different counter. The waiting count, the flag and
    // the condition variable are shared, so waiting adds up the jobs of both.
    const auto jobFor = [&](std::atomic<int>& jobs) {
        return [&](const FontTask&) {
            ++jobs;
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            cv.notify_all();
            // The time limit keeps a run whose cancel never arrives from blocking the test for
            // good.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return cancelled; });
            return true;
        };
    };
    DiagnosticList firstReports;
    GenerationRequest a;
    a.config = first.config;
    a.job = jobFor(firstJobs);
    a.observer = &firstReports;
    GenerationRequest b;
    b.config = second.config;
    b.job = jobFor(secondJobs);
    b.observer = nullptr;
    LogCapture log;
    int32_t resultA = -1;
    int32_t resultB = -1;
    std::thread runA([&] { resultA = runGeneration(a); });
    std::thread runB([&] { resultB = runGeneration(b); });
    const std::size_t bound = std::min<std::size_t>(kBuiltinNames.size(), FontAdmission::fontThreads(usableCpuCount()));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Both runs must have all their font threads parked in a job before the cancel. Only then
        // is the number of fonts the first run has started known exactly.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == static_cast<int>(2 * bound); }));
        // The same directory, named another way.
        EXPECT_EQ(cancelGeneration(widePath(first.outDir() / "." / "fonts" / "")), 1);
        cancelled = true;
    }
    cv.notify_all();
    runA.join();
    runB.join();
    EXPECT_EQ(resultA, kResultCancelled);
    EXPECT_EQ(firstJobs.load(), static_cast<int>(bound));  // the fonts already started end; no other starts
    EXPECT_EQ(resultB, 0);
    EXPECT_EQ(secondJobs.load(), static_cast<int>(kBuiltinNames.size()));
    bool saidSo = false;
    for (const Diagnostic& d : firstReports.diagnostics()) {
        // Other diagnostics may be reported as well; only the cancel is of interest, and saidSo
        // makes sure that the loop did find it.
        if (d.code != Code::RunCancelled) continue;
        saidSo = true;
        // The fonts not made are those never started: with a bound of 4, 11 - 4 = 7.
        EXPECT_EQ(formatReport(gameWording(d.code), d.params),
                  "[error] 运行已取消: 11 套字体中 " + std::to_string(kBuiltinNames.size() - bound) +
                      " 套未生成，保留原有文件");
    }
    EXPECT_TRUE(saidSo);
    EXPECT_EQ(cancelGeneration(first.config.outputDir), 0);  // the run is over
}

TEST(Driver, StopFlagStopsARunWaitingForTheDirectoryLock) {
    // Another holder has the output directory's lock: the run waits, and the
    // request's flag (as a signal handler sets it) ends the wait before any font.
    Inputs in;
    std::filesystem::create_directories(in.outDir() / "fonts");
    // Stays held until the test ends, so the run below can finish only through the flag and not
    // because the lock came free.
    const DirectoryLock held(in.outDir() / "fonts");
    ASSERT_TRUE(held.held());
    std::atomic<bool> flag{false};
    std::atomic<int> jobs{0};
    GenerationRequest request;
    request.config = in.config;
    request.stopFlag = &flag;
    request.job = [&](const FontTask&) {
        ++jobs;
        return true;
    };
    LogCapture log;
    // Atomic because this thread reads it while the run may be writing it; -1 marks a run that has
    // not returned.
    std::atomic<int32_t> result{-1};
    std::thread run([&] { result = runGeneration(request); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1);  // still waiting for the lock
    flag = true;
    run.join();
    EXPECT_EQ(result.load(), kResultCancelled);
    EXPECT_EQ(jobs.load(), 0);
    // The cancel line is the only one: the start line is not logged while the run waits for the
    // lock, and all 11 fonts count as not made.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] 运行已取消: 11 套字体中 11 套未生成，保留原有文件"});
}

TEST(Driver, OutputDirectoryThatCannotBeCreatedDoesNotStopTheRun) {
    Inputs in;
    test::writeText(in.dir / "blocker", "a file, not a directory");
    // A directory cannot be created below a regular file, so this path fails whatever rights the
    // test runs with.
    in.config.outputDir = widePath(in.dir / "blocker" / "fonts");
    std::atomic<int> calls{0};
    LogCapture log;
    const int32_t result = generateAllWith(
        in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
            ++calls;
            return true;
        });
    // The injected jobs write no files, so the missing directory costs them nothing and their
    // success decides the result.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.load(), 11);
    EXPECT_TRUE(std::filesystem::is_regular_file(in.dir / "blocker"));
}

TEST(Driver, UnconvertibleOutputDirectoryEscapesBeforeAnyJob) {
    Inputs in;
    // A lone low surrogate is not a Unicode character, so the wide path has no valid conversion.
    // The error leaves runGeneration as an exception, not as a result code.
    in.config.outputDir = widePath(in.dir.path()) + L"/out\xDC00";
    std::atomic<int> calls{0};
    LogCapture log;
    EXPECT_THROW(generateAllWith(in.config,
                                 [&](OutputSpec, const GenerateConfig&, const TypefacePack&,
                                     const std::vector<uint32_t>&) { return ++calls, true; }),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(calls.load(), 0);
    // Not even the start line appears, which places the conversion ahead of it.
    EXPECT_TRUE(log.lines().empty());
}

TEST(Driver, ElapsedTimeCoversTheJobs) {
    Inputs in;
    // One font only, so the summary covers a single sleep and does not depend on how many threads
    // share the work.
    in.config.specFilter = "victor10";
    LogCapture log;
    ASSERT_EQ(generateAllWith(in.config,
                              [](OutputSpec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(60));
                                  return true;
                              }),
              0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // sleep_for blocks for at least the given time, so 60 holds even if the milliseconds are
    // rounded down. There is no upper limit, because a loaded machine may take much longer.
    EXPECT_GE(summaryMs(lines[1]), 60);
}

}  // namespace
}  // namespace glyphmint
