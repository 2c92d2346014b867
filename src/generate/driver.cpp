#include "generate/driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "base/directory_lock.h"
#include "base/run_log.h"
#include "base/run_stop.h"
#include "base/staged_files.h"
#include "base/wide_path.h"
#include "generate/font_job.h"
#include "generate/set_reuse.h"
#include "input/char_list.h"

namespace glyphmint {
namespace {

constexpr double kMinScreenScale = 1.0;
constexpr double kMaxScreenScale = 3.0;

// Waits for every font thread when it goes out of scope, whatever way the
// driver leaves: the jobs read the driver's inputs by reference, so no input
// may be released while one of them still runs.
class JoinAll {
public:
    explicit JoinAll(std::vector<std::future<void>>& futures) : futures_(futures) {}
    ~JoinAll() {
        for (auto& f : futures_) {
            if (f.valid()) f.wait();
        }
    }
    JoinAll(const JoinAll&) = delete;
    JoinAll& operator=(const JoinAll&) = delete;

private:
    std::vector<std::future<void>>& futures_;
};

const FontJob kLibraryJob = runFontJob;

// The directory `dir` names, so that two paths of one directory compare
// equal: absolute, with the links of its existing part resolved.
std::filesystem::path directoryKey(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(dir, ec);
    if (ec) key = dir;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(key, ec);
    key = ec ? key.lexically_normal() : std::move(resolved);
    if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();  // "out/" is "out"
    return key;
}

// The runs of this process that cancelGeneration can reach, by directory.
struct ActiveRuns {
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, RunStop*>> runs;
};

ActiveRuns& activeRuns() {
    static ActiveRuns runs;
    return runs;
}

// Lists one run's stop request under its output directory while alive.
class ActiveRun {
public:
    ActiveRun(const std::filesystem::path& dir, RunStop& stop) : stop_(stop) {
        ActiveRuns& active = activeRuns();
        std::lock_guard<std::mutex> lock(active.mutex);
        active.runs.emplace_back(directoryKey(dir), &stop_);
    }
    ~ActiveRun() {
        ActiveRuns& active = activeRuns();
        std::lock_guard<std::mutex> lock(active.mutex);
        for (auto it = active.runs.begin(); it != active.runs.end(); ++it) {
            if (it->second == &stop_) {
                active.runs.erase(it);
                break;
            }
        }
    }
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;

private:
    RunStop& stop_;
};

}  // namespace

int32_t cancelGeneration(const std::wstring& outputDir) {
    const std::filesystem::path key = directoryKey(toFsPath(outputDir));
    ActiveRuns& active = activeRuns();
    std::lock_guard<std::mutex> lock(active.mutex);
    int32_t asked = 0;
    for (const auto& [dir, stop] : active.runs) {
        if (dir != key) continue;
        stop->stop();
        ++asked;
    }
    return asked;
}

bool isSupportedScreenScale(double scale) {
    return std::isfinite(scale) && scale >= kMinScreenScale && scale <= kMaxScreenScale;
}

int32_t runGeneration(const GenerationRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    const GenerateConfig& config = request.config;
    const std::vector<OutputSpec>& specs = request.fonts != nullptr ? *request.fonts : builtinSpecs();
    const TypefacePack* givenPack = request.typefaces;
    RunObserver& observer = request.observer != nullptr ? *request.observer : runLog();
    const ObserverScope reportsToObserver(observer);

    if (!pageSizeSupported(request.output)) {
        report(Code::PageSizeOutOfRange, request.output.pageWidth,
                request.output.pageHeight, kMinPageSide, kMinPageSide, kMaxPageWidth, kMaxPageRows);
        return 1;
    }

    const FontFormat format = request.writer != nullptr ? request.writer->format() : request.output.format;
    // The standard formats may write one set per scale; the game's format always writes its pair.
    const bool setPerScale = !config.setScales.empty() && formatEntry(format).setPerScale;
    if (setPerScale) {
        for (const double scale : config.setScales) {
            if (std::isfinite(scale) && scale >= kMinSetScale && scale <= kMaxSetScale) continue;
            report(Code::SetScaleOutOfRange, scale);
            return 1;
        }
    } else if (!isSupportedScreenScale(config.screenScale)) {
        report(Code::ScaleOutOfRange, config.screenScale);
        return 1;
    }

    // An empty directory would put the files wherever the host process happens
    // to run, outside any lock and recovery.
    if (config.outputDir.empty()) {
        report(Code::OutputDirEmpty);
        return 1;
    }

    // A run of the user's own fonts without a list takes ASCII; the game's always reads one.
    const bool ownList = config.charRule == CharListRule::AnyText;
    const std::vector<uint32_t> chars =
        request.charList != nullptr
            ? parseCharList(reinterpret_cast<const uint8_t*>(request.charList->data()), request.charList->size(),
                            config.charRule)
        : ownList && config.charsPath.empty() ? asciiChars()
                                              : loadCharsFile(config.charsPath, config.charRule);
    if (chars.empty()) {
        report(Code::CharsUnusable);
        return 1;
    }

    std::vector<OutputSpec> selected;
    for (const OutputSpec& spec : specs) {
        if (config.specFilter.empty() || (spec.name != nullptr && config.specFilter == spec.name)) {
            selected.push_back(spec);
        }
    }
    if (selected.empty()) {
        report(Code::NoMatchingFont, config.specFilter.c_str());
        return 1;
    }

    // The game's sets hold coverage, which its reader draws as it is: a
    // distance field would be drawn as a blur. Refused before anything is read
    // or written.
    if (!formatEntry(format).distanceFields) {
        bool fields = false;
        for (const OutputSpec& spec : selected) {
            if (spec.latin.render != RenderMode::Sdf && spec.cjk.render != RenderMode::Sdf) continue;
            report(Code::FieldInGameFormat, spec.name != nullptr ? spec.name : "");
            fields = true;
        }
        if (fields) return 1;
    }

    TypefacePack loadedPack;
    if (givenPack == nullptr && !loadTypefacePack(config.packPath, loadedPack)) return 1;
    const TypefacePack& pack = givenPack != nullptr ? *givenPack : loadedPack;

    // A directory that cannot be created is not fatal here: the jobs' writes
    // fail and report it.
    const std::filesystem::path outputDir = toFsPath(config.outputDir);
    std::error_code ignored;
    std::filesystem::create_directories(outputDir, ignored);

    // From here on the run can be stopped, by cancelGeneration or by the
    // request's flag.
    RunStop stop(request.stopFlag);
    const ActiveRun listed(outputDir, stop);

    // One run at a time per output directory: a second run waits here, so the
    // sets of two runs never interleave. Under the lock no other run is writing,
    // so any temporary of ours left in the directory is from a run that was
    // killed: its interrupted commits are completed, the rest removed. A
    // directory that cannot be opened is not locked; the run goes on. A run
    // stopped while it waits writes nothing.
    const DirectoryLock outputLock(outputDir, &stop);
    if (stop.stopped()) {
        report(Code::RunCancelled, selected.size(), selected.size());
        return kResultCancelled;
    }
    if (outputLock.held()) recoverStagingFiles(outputDir, setFileEndings());

    // One set per scale: each font's sets are fonts of their own (a name, a
    // record and a commit each), composed at their scale alone.
    std::deque<std::string> setNames;
    std::deque<GenerateConfig> setConfigs;
    std::vector<const GenerateConfig*> configs(selected.size(), &config);
    if (setPerScale) {
        std::vector<OutputSpec> sets;
        configs.clear();
        for (const double scale : config.setScales) {
            GenerateConfig& one = setConfigs.emplace_back(config);
            one.screenScale = scale;
            one.setScales = {scale};
        }
        for (const OutputSpec& spec : selected) {
            for (std::size_t i = 0; i < config.setScales.size(); ++i) {
                OutputSpec set = spec;
                set.name = setNames.emplace_back(scaledSetName(spec.name, config.setScales[i], config.setScales.size()))
                               .c_str();
                sets.push_back(set);
                configs.push_back(&setConfigs[i]);
            }
        }
        selected = std::move(sets);
    }
    double largestScale = config.screenScale;
    if (setPerScale) largestScale = *std::max_element(config.setScales.begin(), config.setScales.end());

    observer.runStarted(RunStart{selected.size(), setPerScale ? config.setScales.front() : config.screenScale,
                                 chars.size()});

    // The workers and their faces end after the jobs and before the inputs.
    const std::unique_ptr<SetWriter> ownWriter =
        request.writer != nullptr ? nullptr : makeSetWriter(request.output, config.atlasWidth);
    const SetWriter& writer = request.writer != nullptr ? *request.writer : *ownWriter;
    const FontJob& job = request.job ? request.job : kLibraryJob;
    // Another writer may write other bytes than the library's: its sets are
    // neither kept nor recorded.
    const RunReuse reuse = prepareRunReuse(request.reuse, request.buildIdentity, request.output, writer.format(),
                                           config.atlasWidth, chars, selected, pack);
    const RunReuse* const jobReuse = request.writer == nullptr ? &reuse : nullptr;
    // The fonts of the game's placement take the game's additions to the user's list.
    const std::vector<uint32_t> gameChars = ownList ? withGameAdditions(chars) : std::vector<uint32_t>{};
    RunReuse gameReuse = reuse;
    if (ownList) {
        gameReuse.common = runCommonInputs(request.buildIdentity, request.output, writer.format(), config.atlasWidth,
                                           gameChars);
    }
    const RunReuse* const gameJobReuse = request.writer == nullptr ? &gameReuse : nullptr;
    const unsigned workers = usableCpuCount();
    ComposeRun run(workers, largestScale, &stop);
    run.reportProgressTo(&observer);
    if (setPerScale) {
        std::vector<double> scales;
        for (const GenerateConfig* c : configs) scales.push_back(c->screenScale);
        run.planSharing(selected, scales);
    } else {
        run.planSharing(selected, config.screenScale);
    }
    run.planTypefaceUse(pack, selected);

    // The fonts go to a bounded set of threads, each taking the next font of
    // the table when it is done with one; a stopped run starts no further font.
    const std::size_t fontCount = selected.size();
    std::vector<char> written(fontCount, 0);
    std::atomic<std::size_t> nextFont{0};
    const auto fontThread = [&]() {
        const ObserverScope reportsToObserver(observer);
        for (;;) {
            if (stop.stopped()) return;
            const std::size_t i = nextFont.fetch_add(1);
            if (i >= fontCount) return;
            const bool gameList = ownList && selected[i].gamePlacement;
            written[i] = job(FontTask{selected[i], *configs[i], pack, gameList ? gameChars : chars, run, writer,
                                      gameList ? gameJobReuse : jobReuse})
                             ? 1
                             : 0;
        }
    };
    // Declared after the inputs, so it is released (and joins) before them.
    const std::size_t threads = std::min<std::size_t>(fontCount, ComposeRun::fontThreads(workers));
    std::vector<std::future<void>> futures;
    futures.reserve(threads);
    JoinAll joinAll(futures);
    for (std::size_t t = 0; t < threads; ++t) futures.push_back(std::async(std::launch::async, fontThread));
    for (auto& f : futures) f.get();

    std::size_t writtenCount = 0;
    for (const char w : written) writtenCount += w != 0 ? 1 : 0;
    const bool allOk = writtenCount == fontCount;
    const bool cancelled = !allOk && stop.stopped();
    if (cancelled) report(Code::RunCancelled, fontCount, fontCount - writtenCount);

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    observer.runEnded(RunEnd{allOk, static_cast<int64_t>(elapsed.count() / 1000000)});
    return allOk ? 0 : cancelled ? kResultCancelled : 1;
}

}  // namespace glyphmint
