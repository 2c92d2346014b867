/*
 * Runs runGeneration with the per-font work replaced by a callback, then checks the return code,
 * the exact log lines, the output directory and how the jobs were scheduled. A typical test builds
 * an Inputs, spoils or adjusts its config, starts a LogCapture and calls generateAllWith with a
 * lambda as the job. Jobs run on threads of their own, so the lambdas share state through atomics
 * or under a mutex. The cases together fix the order of a run: scale, output directory value,
 * character list, filter, pack, start line, jobs, summary.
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
#include "base/run_log.h"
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

    // Leaves a config that passes every check, so a test has to break just the part it is about.
    Inputs() {
        test::writeText(dir / "chars.txt", "中文\n");
        test::writePackFile(dir / "pack.data", {});
        config.charsPath = widePath(dir / "chars.txt");
        config.packPath = widePath(dir / "pack.data");
        // Two levels deep and neither exists yet: a successful run has to create both, and a
        // rejected one must leave even "out" missing.
        config.outputDir = widePath(dir / "out" / "fonts");
        config.screenScale = 1.0;
    }
    // Returns the parent of config.outputDir, so one exists() check on it covers both levels.
    std::filesystem::path outDir() const { return dir.path() / "out"; }
};

// Records every call of the job from any thread.
struct JobLog {
    std::mutex mutex;
    std::vector<std::string> names;
    // Addresses of the arguments, used for identity and never dereferenced. One element after a
    // run means every job received the same object rather than a copy.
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
    // A multiset ignores the order in which threads recorded their names but keeps duplicates, so
    // a font generated twice would still show up; a plain set would hide it.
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
    // Captures job by reference, so job must live until runGeneration returns. A lambda written
    // directly in the call is fine, since its temporary lasts to the end of that full expression.
    request.job = [&job](const FontTask& task) { return job(task.spec, task.config, task.pack, task.chars); };
    return runGeneration(request);
}

// The elapsed time differs from run to run, so it is matched as digits. regex_match needs the
// whole line to fit, so extra text on either side fails too.
const std::regex kSummaryOk(R"(\[info\] 全部完成: 成功, 总耗时 \d+ ms)");
const std::regex kSummaryFailed(R"(\[info\] 全部完成: 有失败, 总耗时 \d+ ms)");

// Returns the number after the key, or -1 if the key is absent, which then fails a lower-bound
// check. stoll stops at the first non-digit, so "总耗时 63 ms" gives 63.
long long summaryMs(const std::string& line) {
    const std::string key = "总耗时 ";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
}

TEST(Driver, ScaleCheckAcceptsExactlyTheClosedRange) {
    struct Case {
        const char* name;
        double scale;
        bool accepted;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // nextafter yields the neighbouring double, so both bounds are tested to the last bit: 1.0 and
    // 3.0 pass, the very next values outside do not. NaN compares false with everything, so a
    // check written as "below 1 or above 3" would let it through.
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
    // Seventeen significant digits identify a double exactly. With fewer, the value just below 1
    // could be printed as 1 and the message would seem to reject a legal scale. Exact values such
    // as 0.5 show no trailing zeros.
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
        // Fresh inputs for each case, so a directory left by one case cannot affect the exists()
        // check of the next.
        Inputs in;
        in.config.screenScale = c.scale;
        std::atomic<int> calls{0};
        LogCapture log;
        // The comma expression counts the call and then returns true, so a job started by mistake
        // shows up in calls rather than as a failed job.
        const int32_t result = generateAllWith(in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&,
                                                              const std::vector<uint32_t>&) { return ++calls, true; });
        EXPECT_EQ(result, 1);
        // Comparing the whole list also proves that neither a start line nor a summary was
        // written.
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
    // The "wins over" cases break later inputs as well, so the single logged line tells which
    // check ran first. For the ASCII case "abc" has 3 bytes, no invalid sequence and no non-ASCII
    // character: the loader's line comes first, then the driver's general one.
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
        if (c.noOutputDir) in.config.outputDir.clear();
        if (c.chars == Chars::Missing) std::filesystem::remove(in.dir / "chars.txt");
        if (c.chars == Chars::AsciiOnly) test::writeText(in.dir / "chars.txt", "abc");
        if (c.pack == Pack::Missing) std::filesystem::remove(in.dir / "pack.data");
        // The file exists and can be opened, so the run gets past the missing-pack message and
        // stops at the content.
        if (c.pack == Pack::BadMagic) test::writeBytes(in.dir / "pack.data", {'O', 'L', 'G', 'X', 1, 0, 0, 0, 0, 0, 0, 0});
        std::vector<std::string> expected;
        // Taken by value because the case is const and the placeholder is replaced in the copy.
        // The pack's path is known only once Inputs has made its directory.
        for (std::string line : c.lines) {
            const size_t at = line.find("@PACK");
            // 5 is the length of "@PACK".
            if (at != std::string::npos) line.replace(at, 5, (in.dir / "pack.data").string());
            expected.push_back(line);
        }

        std::atomic<int> calls{0};
        LogCapture log;
        const int32_t result = generateAllWith(in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&,
                                                              const std::vector<uint32_t>&) { return ++calls, true; });
        EXPECT_EQ(result, 1);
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
    // An empty list in the last column also means the run must fail: a filter that matches nothing
    // is an error, not a successful run of zero fonts. Case, blanks, commas and asterisks are all
    // taken literally.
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
            // names is read without the mutex, here and in the next test, because the run is over
            // and no job can still be recording.
            EXPECT_TRUE(jobs.names.empty());
            EXPECT_FALSE(std::filesystem::exists(in.outDir()));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(jobs.nameSet(), std::multiset<std::string>(c.selected.begin(), c.selected.end()));
            // An ASSERT, since the lines are indexed below.
            ASSERT_EQ(lines.size(), 2u);
            char start[128];
            // The count follows the selection: 11 for the empty filter, 1 for an exact name.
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
            // Two lines with a pause between them give the jobs a chance to interleave, so only
            // the outer two lines have a fixed place.
            logLine("[done] %s one", spec.name);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            logLine("[done] %s two", spec.name);
            return true;
        });
    EXPECT_EQ(result, 0);
    const auto lines = log.lines();
    // Start line and summary plus two lines for each of the 11 fonts: 24.
    ASSERT_EQ(lines.size(), 2 + 2 * kBuiltinNames.size());
    EXPECT_EQ(lines.front(), "[info] 生成 11 套字体, scale=1.50, chars=98");
    EXPECT_TRUE(std::regex_match(lines.back(), kSummaryOk)) << lines.back();
    // Drops the first and last line and compares the other 22 without regard to order.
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
                // The failing font returns without sleeping, while the others still have 20 ms of
                // work to finish.
                if (c.failing == spec.name) {
                    logLine("[error] %s: failed", spec.name);
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
                return true;
            });
        EXPECT_EQ(result, 1);
        // Ten of the eleven: one failure must neither cancel running jobs nor keep later ones from
        // starting.
        EXPECT_EQ(finished.load(), 10);
        const auto lines = log.lines();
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
        // The predicate also covers a job that threw before this thread began to wait.
        cv.wait(lock, [&] { return thrown; });
        // Released during the sleep so that the other jobs can take the mutex and reach their own
        // wait.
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
                    // The flag is set under the mutex so that the opener cannot miss it between
                    // testing the predicate and going to sleep. The inner scope releases the lock
                    // before the notify and the throw.
                    std::lock_guard<std::mutex> lock(mutex);
                    thrown = true;
                }
                cv.notify_all();
                throw std::runtime_error("boom");
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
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
        // Checked inside the handler, before the join: a driver that rethrew early would arrive
        // here while the gate was still closed, with fewer than ten jobs finished.
        EXPECT_EQ(finished.load(), 10);
    }
    // Needed before the mutex and condition variable go out of scope, and because destroying a
    // joinable std::thread ends the program.
    opener.join();
    EXPECT_TRUE(caught);
    EXPECT_EQ(charsSeen.load(), 10u * 98u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);  // the start line; no summary after an escaped exception
    EXPECT_EQ(lines[0], "[info] 生成 11 套字体, scale=1.00, chars=98");
}

TEST(Driver, JobsRunAtTheSameTime) {
    // Every job waits until all eleven have started; run one after another
    // they would time out and fail.
    Inputs in;
    std::mutex mutex;
    std::condition_variable cv;
    size_t arrived = 0;
    bool gaveUp = false;
    std::set<std::thread::id> threads;
    const std::thread::id caller = std::this_thread::get_id();
    LogCapture log;
    const int32_t result = generateAllWith(
        in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            threads.insert(std::this_thread::get_id());
            cv.notify_all();
            // Waiting releases the mutex, which lets the other jobs arrive. If jobs ran one by
            // one, the first would time out after 20 seconds and the later ones would see gaveUp
            // and return at once.
            const bool all = cv.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return gaveUp || arrived == kBuiltinNames.size(); });
            // One timed-out job is enough to fail the run; the rest stop waiting.
            if (!all || arrived != kBuiltinNames.size()) gaveUp = true;
            return !gaveUp;
        });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(arrived, kBuiltinNames.size());
    // All eleven threads are alive together at the meeting point, so no id can be reused and the
    // count is exact. The next check shows that the calling thread runs no job itself.
    EXPECT_EQ(threads.size(), kBuiltinNames.size());
    EXPECT_EQ(threads.count(caller), 0u);
}

TEST(Driver, OutputDirectoryThatCannotBeCreatedDoesNotStopTheRun) {
    Inputs in;
    test::writeText(in.dir / "blocker", "a file, not a directory");
    // A directory cannot be created beneath a regular file, so creation must fail here. The run
    // still starts all jobs and returns what they report.
    in.config.outputDir = widePath(in.dir / "blocker" / "fonts");
    std::atomic<int> calls{0};
    LogCapture log;
    const int32_t result = generateAllWith(
        in.config, [&](OutputSpec, const GenerateConfig&, const TypefacePack&, const std::vector<uint32_t>&) {
            ++calls;
            return true;
        });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls.load(), 11);
    EXPECT_TRUE(std::filesystem::is_regular_file(in.dir / "blocker"));
}

TEST(Driver, UnconvertibleOutputDirectoryEscapesBeforeAnyJob) {
    Inputs in;
    // DC00 is a lone low surrogate, which has no valid conversion to a narrow encoding. Turning
    // the string into a path throws, and that exception reaches the caller instead of becoming a
    // return code of 1.
    in.config.outputDir = widePath(in.dir.path()) + L"/out\xDC00";
    std::atomic<int> calls{0};
    LogCapture log;
    EXPECT_THROW(generateAllWith(in.config,
                                 [&](OutputSpec, const GenerateConfig&, const TypefacePack&,
                                     const std::vector<uint32_t>&) { return ++calls, true; }),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(calls.load(), 0);
    // Not even the start line is logged, so the conversion happens before it.
    EXPECT_TRUE(log.lines().empty());
}

TEST(Driver, ElapsedTimeCoversTheJobs) {
    Inputs in;
    // With a single font the 60 ms sleep is a firm lower bound for the total. No upper bound is
    // checked, as that would depend on the machine's load.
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
    EXPECT_GE(summaryMs(lines[1]), 60);
}

}  // namespace
}  // namespace glyphmint
