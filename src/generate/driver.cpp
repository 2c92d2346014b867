#include "generate/driver.h"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/directory_lock.h"
#include "base/run_log.h"
#include "base/staged_files.h"
#include "base/wide_path.h"
#include "input/char_list.h"

namespace glyphmint {
namespace {

constexpr double kMinScreenScale = 1.0;
constexpr double kMaxScreenScale = 3.0;

// Waits for every started job when it goes out of scope, whatever way the
// driver leaves: the jobs read the driver's inputs by reference, so no input
// may be released while one of them still runs.
class JoinAll {
public:
    explicit JoinAll(std::vector<std::future<bool>>& futures) : futures_(futures) {}
    ~JoinAll() {
        for (auto& f : futures_) {
            if (f.valid()) f.wait();
        }
    }
    JoinAll(const JoinAll&) = delete;
    JoinAll& operator=(const JoinAll&) = delete;

private:
    std::vector<std::future<bool>>& futures_;
};

// One font's job; the run is null for jobs that bring their own means.
using RunJob = std::function<bool(const OutputSpec& spec, const GenerateConfig& config, const TypefacePack& pack,
                                  const std::vector<uint32_t>& chars, ComposeRun* run)>;

int32_t drive(const GenerateConfig& config, const std::vector<OutputSpec>& specs, const TypefacePack* givenPack,
              bool pooled, const RunJob& job);

RunJob plainJob(const FontJob& job) {
    return [&job](const OutputSpec& spec, const GenerateConfig& c, const TypefacePack& pack,
                  const std::vector<uint32_t>& chars, ComposeRun*) { return job(spec, c, pack, chars); };
}

}  // namespace

bool isSupportedScreenScale(double scale) {
    return std::isfinite(scale) && scale >= kMinScreenScale && scale <= kMaxScreenScale;
}

int32_t generateAllWith(const GenerateConfig& config, const FontJob& job) {
    return drive(config, builtinSpecs(), nullptr, false, plainJob(job));
}

int32_t generateFontsWith(const GenerateConfig& config, const std::vector<OutputSpec>& specs,
                          const TypefacePack* givenPack, const FontJob& job) {
    return drive(config, specs, givenPack, false, plainJob(job));
}

int32_t generateAllPooled(const GenerateConfig& config, const PooledFontJob& job) {
    return generateFontsPooled(config, builtinSpecs(), nullptr, job);
}

int32_t generateFontsPooled(const GenerateConfig& config, const std::vector<OutputSpec>& specs,
                            const TypefacePack* givenPack, const PooledFontJob& job) {
    // Blocks from 128 KiB up (pages, PNG buffers, supersampled bitmaps) are
    // mapped for themselves and unmapped when freed. By default the allocator
    // raises that limit each time such a block is freed, after which blocks of
    // many megabytes stay in the pools of the threads that freed them; fixing
    // it at its initial value keeps a run's peak near what it really holds.
    static std::once_flag mmapThreshold;
    std::call_once(mmapThreshold, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
    const int32_t result =
        drive(config, specs, givenPack, true,
              [&job](const OutputSpec& spec, const GenerateConfig& c, const TypefacePack& pack,
                     const std::vector<uint32_t>& chars, ComposeRun* run) { return job(spec, c, pack, chars, *run); });
    // The glyphs and pages of the run were freed into the arenas of threads
    // that have ended; hand that memory back to the system.
    malloc_trim(0);
    return result;
}

namespace {

int32_t drive(const GenerateConfig& config, const std::vector<OutputSpec>& specs, const TypefacePack* givenPack,
              bool pooled, const RunJob& job) {
    const auto start = std::chrono::steady_clock::now();

    if (!isSupportedScreenScale(config.screenScale)) {
        logLine("[error] screenScale 超出支持范围 [1.0, 3.0]: %.17g", config.screenScale);
        return 1;
    }

    // An empty directory would put the files wherever the host process happens
    // to run, outside any lock and recovery.
    if (config.outputDir.empty()) {
        logLine("[error] outputDir 为空");
        return 1;
    }

    const std::vector<uint32_t> chars = loadCharsFile(config.charsPath);
    if (chars.empty()) {
        logLine("[error] chars 文件读取失败或为空");
        return 1;
    }

    std::vector<OutputSpec> selected;
    for (const OutputSpec& spec : specs) {
        if (config.specFilter.empty() || (spec.name != nullptr && config.specFilter == spec.name)) {
            selected.push_back(spec);
        }
    }
    if (selected.empty()) {
        logLine("[error] 没有匹配的输出规格: %s", config.specFilter.c_str());
        return 1;
    }

    TypefacePack loadedPack;
    if (givenPack == nullptr && !loadTypefacePack(config.packPath, loadedPack)) return 1;
    const TypefacePack& pack = givenPack != nullptr ? *givenPack : loadedPack;

    // A directory that cannot be created is not fatal here: the jobs' writes
    // fail and report it.
    const std::filesystem::path outputDir = toFsPath(config.outputDir);
    std::error_code ignored;
    std::filesystem::create_directories(outputDir, ignored);

    // One run at a time per output directory: a second run waits here, so the
    // sets of two runs never interleave. Under the lock no other run is writing,
    // so any temporary of ours left in the directory is from a run that was
    // killed: its interrupted commits are completed, the rest removed. A
    // directory that cannot be opened is not locked; the run goes on.
    const DirectoryLock outputLock(outputDir);
    if (outputLock.held()) recoverStagingFiles(outputDir);

    logLine("[info] 生成 %zu 套字体, scale=%.2f, chars=%zu", selected.size(), config.screenScale, chars.size());

    // The workers and their faces end after the jobs and before the inputs.
    std::optional<ComposeRun> run;
    if (pooled) {
        run.emplace(usableCpuCount());
        run->planSharing(selected, config.screenScale);
    }
    ComposeRun* shared = run ? &*run : nullptr;

    // Declared after the inputs, so it is released (and joins) before them.
    std::vector<std::future<bool>> futures;
    futures.reserve(selected.size());
    JoinAll joinAll(futures);
    for (const OutputSpec& spec : selected) {
        futures.push_back(std::async(std::launch::async, [&job, spec, &config, &pack, &chars, shared]() {
            return job(spec, config, pack, chars, shared);
        }));
    }

    bool allOk = true;
    for (auto& f : futures) {
        if (!f.get()) allOk = false;
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    logLine("[info] 全部完成: %s, 总耗时 %lld ms", allOk ? "成功" : "有失败",
            static_cast<long long>(elapsed.count() / 1000000));
    return allOk ? 0 : 1;
}

}  // namespace
}  // namespace glyphmint
