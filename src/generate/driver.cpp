#include "generate/driver.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/directory_lock.h"
#include "base/run_log.h"
#include "base/run_stop.h"
#include "base/staged_files.h"
#include "base/wide_path.h"
#include "fonts/font_fields.h"
#include "generate/font_job.h"
#include "generate/set_reuse.h"
#include "input/char_list.h"
#include "input/kerning_table.h"
#include "raster/glyph_renderer.h"

namespace glyphmint {
namespace {

constexpr double kMinScreenScale = 1.0;
constexpr double kMaxScreenScale = 3.0;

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

// The checks a request passes before anything is read: a page size, the
// scales and an output directory the run can use.
bool requestUsable(const GenerationRequest& request, bool setPerScale) {
    const GenerateConfig& config = request.config;
    if (!pageSizeSupported(request.output)) {
        report(Code::PageSizeOutOfRange, request.output.pageWidth,
                request.output.pageHeight, kMinPageSide, kMinPageSide, kMaxPageWidth, kMaxPageRows);
        return false;
    }
    if (setPerScale) {
        for (const double scale : config.setScales) {
            if (std::isfinite(scale) && scale >= kMinSetScale && scale <= kMaxSetScale) continue;
            report(Code::SetScaleOutOfRange, scale);
            return false;
        }
    } else if (!isSupportedScreenScale(config.screenScale)) {
        report(Code::ScaleOutOfRange, config.screenScale);
        return false;
    }

    // An empty directory would put the files wherever the host process happens
    // to run, outside any lock and recovery.
    if (config.outputDir.empty()) {
        report(Code::OutputDirEmpty);
        return false;
    }
    return true;
}

// The run's characters: the request's text, else the list file, else (for a
// run of the user's own fonts without a list) ASCII. Empty when unusable.
std::vector<uint32_t> readRunChars(const GenerationRequest& request, bool ownList) {
    const GenerateConfig& config = request.config;
    if (request.charList != nullptr) {
        return parseCharList(reinterpret_cast<const uint8_t*>(request.charList->data()), request.charList->size(),
                             config.charRule);
    }
    if (ownList && config.charsPath.empty()) return asciiChars();
    return loadCharsFile(config.charsPath, config.charRule);
}

// The fonts of `specs` that `filter` names (all of them when it is empty).
std::vector<OutputSpec> selectFonts(const std::vector<OutputSpec>& specs, const std::string& filter) {
    std::vector<OutputSpec> selected;
    for (const OutputSpec& spec : specs) {
        if (filter.empty() || (spec.name != nullptr && filter == spec.name)) selected.push_back(spec);
    }
    return selected;
}

// The game's sets hold coverage, which its reader draws as it is: a distance
// field would be drawn as a blur. Each such font is reported; true when none.
bool fieldsFitFormat(FontFormat format, const std::vector<OutputSpec>& selected) {
    if (formatEntry(format).distanceFields) return true;
    bool fields = false;
    for (const OutputSpec& spec : selected) {
        if (!isDistanceField(spec.latin.render) && !isDistanceField(spec.cjk.render)) continue;
        report(Code::FieldInGameFormat, spec.name != nullptr ? spec.name : "");
        fields = true;
    }
    return !fields;
}

// Every source of `spec`: Latin, CJK, then the further ones in order.
std::vector<const SourceSpec*> sourcesOf(const OutputSpec& spec) {
    std::vector<const SourceSpec*> sources;
    forEachSource(spec, [&sources](const char*, uint8_t, const SourceSpec& source) { sources.push_back(&source); });
    return sources;
}

// Each font whose channel layout the format cannot write, and each packed font
// with a source whose mode draws more than one channel, is reported; true when none.
bool channelsFitFormat(FontFormat format, const std::vector<OutputSpec>& selected) {
    const FormatEntry& entry = formatEntry(format);
    bool refused = false;
    for (const OutputSpec& spec : selected) {
        const char* name = spec.name != nullptr ? spec.name : "";
        if (!carriesLayout(entry, spec.channels)) {
            report(Code::ChannelsNotCarried, name, channelLayoutName(spec.channels), entry.name);
            refused = true;
            continue;
        }
        if (layersPerPage(spec.channels) == 1) continue;
        for (const SourceSpec* source : sourcesOf(spec)) {
            const int32_t channels = renderModeChannelCount(source->render);
            if (channels == 1) continue;
            report(Code::PackedNeedsOneChannel, name, source->file != nullptr ? source->file : "",
                   static_cast<int64_t>(channels));
            refused = true;
            break;
        }
    }
    return !refused;
}

// True when a source of `spec` draws something other than coverage (a distance field).
bool drawsField(const OutputSpec& spec) {
    const std::vector<const SourceSpec*> sources = sourcesOf(spec);
    return std::any_of(sources.begin(), sources.end(),
                       [](const SourceSpec* source) { return !drawsCoverage(source->render); });
}

// Effects are drawn in colour on coverage: a distance field has no coverage
// to draw them on, and the game's sets carry no colour. Each such font is
// reported; true when none.
bool effectsFitFonts(FontFormat format, const std::vector<OutputSpec>& selected) {
    bool refused = false;
    for (const OutputSpec& spec : selected) {
        if (!hasEffects(spec)) continue;
        const char* name = spec.name != nullptr ? spec.name : "";
        if (drawsField(spec)) {
            report(Code::EffectsOnField, name);
            refused = true;
        } else if (!carriesChannels(formatEntry(format), Channels::Rgba)) {
            report(Code::EffectsInGameFormat, name);
            refused = true;
        }
    }
    return !refused;
}

// The game's sets hold coverage, which its reader tints: a colour glyph would
// lose its colours there. A source drawn in colour whose face has colour
// glyphs is reported, naming its entry, before any work (color = false on the
// source draws their grey form); true when there is none.
bool coloursFitFormat(FontFormat format, const std::vector<OutputSpec>& selected, const TypefacePack& pack) {
    if (carriesChannels(formatEntry(format), Channels::Rgba)) return true;
    bool colour = false;
    for (const OutputSpec& spec : selected) {
        for (const SourceSpec* source : sourcesOf(spec)) {
            if (!deriveParams(*source, 1.0).color || source->file == nullptr) continue;
            const auto it = pack.find(source->file);
            if (it == pack.end() || it->second.size() > maxEntryBytes(source->file)) continue;
            if (!faceHasColour(it->second.bytes(), source->faceIndex)) continue;
            report(Code::ColourInGameFormat, spec.name != nullptr ? spec.name : "", source->file);
            colour = true;
            break;
        }
    }
    return !colour;
}

// The fonts the run writes, each with its configuration. With one set per
// scale each font's sets are fonts of their own (a name, a record and a
// commit each), composed at their scale alone; the names and configurations
// they point to live here, in containers that never move their elements.
struct RunFonts {
    std::vector<OutputSpec> fonts;
    std::vector<const GenerateConfig*> configs;
    std::deque<std::string> setNames;
    std::deque<GenerateConfig> setConfigs;

    RunFonts(std::vector<OutputSpec> selected, const GenerateConfig& config)
        : fonts(std::move(selected)), configs(fonts.size(), &config) {}
    RunFonts(const RunFonts&) = delete;
    RunFonts& operator=(const RunFonts&) = delete;

    void splitPerScale(const GenerateConfig& config) {
        std::vector<OutputSpec> sets;
        configs.clear();
        for (const double scale : config.setScales) {
            GenerateConfig& one = setConfigs.emplace_back(config);
            one.screenScale = scale;
            one.setScales = {scale};
        }
        for (const OutputSpec& spec : fonts) {
            for (std::size_t i = 0; i < config.setScales.size(); ++i) {
                OutputSpec set = spec;
                set.name = setNames.emplace_back(scaledSetName(spec.name, config.setScales[i], config.setScales.size()))
                               .c_str();
                sets.push_back(set);
                configs.push_back(&setConfigs[i]);
            }
        }
        fonts = std::move(sets);
    }
};

// What the run's jobs compare with the records on disk: one set of inputs for
// the user's list and one for the fonts of the game's placement, which take
// the game's additions to it.
struct RunReuses {
    RunReuse user;
    RunReuse game;
    std::vector<uint32_t> gameChars;
};

RunReuses prepareReuses(const GenerationRequest& request, FontFormat format, bool ownList,
                        const std::vector<uint32_t>& chars, const std::vector<OutputSpec>& fonts,
                        const TypefacePack& pack, TaskPool& workers) {
    const GenerateConfig& config = request.config;
    RunReuses reuses;
    reuses.user = prepareRunReuse(request.reuse, request.buildIdentity, request.output, format, config.atlasWidth,
                                  chars, fonts, pack, workers);
    if (ownList) reuses.gameChars = withGameAdditions(chars);
    reuses.game = reuses.user;
    if (ownList) {
        reuses.game.common =
            runCommonInputs(request.buildIdentity, request.output, format, config.atlasWidth, reuses.gameChars);
    }
    return reuses;
}

// Tells the run which renders its fonts share and how long each typeface is used.
void planRun(RunWork& run, const RunFonts& fonts, const GenerateConfig& config, bool setPerScale,
             const TypefacePack& pack) {
    if (setPerScale) {
        std::vector<double> scales;
        for (const GenerateConfig* c : fonts.configs) scales.push_back(c->screenScale);
        run.compose().planSharing(fonts.fonts, scales);
    } else {
        run.compose().planSharing(fonts.fonts, config.screenScale);
    }
    run.typefaces().plan(pack, fonts.fonts);
}

// What every font's job is handed beside its own font and configuration.
struct JobInputs {
    const FontJob& job;
    const TypefacePack& pack;
    const std::vector<uint32_t>& chars;
    const std::vector<uint32_t>& gameChars;
    bool ownList;
    RunWork& run;
    const SetWriter& writer;
    const RunReuse* reuse;
    const RunReuse* gameReuse;
};

// Runs every font's job on a bounded set of the run's font lanes, each
// taking the next font of the table when it is done with one; a stopped run
// starts no further font. A lane takes the font's turn for its slot with the
// font, so the fonts go in in table order, however the lanes that start
// together reach their slots. The lanes run under this thread's context, so
// the jobs report to the run's observer. How many fonts were written.
std::size_t runFontJobs(const RunFonts& fonts, const JobInputs& in, unsigned workers, const RunStop& stop) {
    const std::size_t fontCount = fonts.fonts.size();
    std::vector<char> written(fontCount, 0);
    std::mutex nextMutex;
    std::size_t nextFont = 0;  // under nextMutex, with the turns it hands out
    const auto fontLane = [&]() {
        for (;;) {
            if (stop.stopped()) return;
            std::size_t i = 0;
            std::optional<FontAdmission::Turn> turn;
            {
                std::lock_guard<std::mutex> lock(nextMutex);
                i = nextFont++;
                if (i >= fontCount) return;
                turn.emplace(in.run.admission());
            }
            const OutputSpec& spec = fonts.fonts[i];
            const bool gameList = in.ownList && spec.gamePlacement;
            written[i] =
                in.job(FontTask{spec, *fonts.configs[i], in.pack, gameList ? in.gameChars : in.chars, in.run,
                                in.writer, gameList ? in.gameReuse : in.reuse, turn->number()})
                    ? 1
                    : 0;
        }
    };
    {
        // Its end waits for every lane, however this function is left: the
        // jobs read the driver's inputs by reference.
        TaskGroup lanes(in.run.fontLanes());
        const std::size_t count = std::min<std::size_t>(fontCount, FontAdmission::fontThreads(workers));
        for (std::size_t t = 0; t < count; ++t) lanes.run(fontLane);
        lanes.wait();
    }

    std::size_t writtenCount = 0;
    for (const char w : written) writtenCount += w != 0 ? 1 : 0;
    return writtenCount;
}

// Reports the run's end and gives its result code.
int32_t endRun(RunObserver& observer, const RunStop& stop, std::size_t fontCount, std::size_t writtenCount,
               std::chrono::steady_clock::time_point start) {
    const bool allOk = writtenCount == fontCount;
    const bool cancelled = !allOk && stop.stopped();
    if (cancelled) report(Code::RunCancelled, fontCount, fontCount - writtenCount);

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    observer.runEnded(RunEnd{allOk, static_cast<int64_t>(elapsed.count() / 1000000)});
    return allOk ? 0 : cancelled ? kResultCancelled : 1;
}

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
    RunObserver& observer = request.observer != nullptr ? *request.observer : runLog();
    const ObserverScope reportsToObserver(observer);

    const FontFormat format = request.writer != nullptr ? request.writer->format() : request.output.format;
    // The standard formats may write one set per scale; the game's format always writes its pair.
    const bool setPerScale = !config.setScales.empty() && formatEntry(format).setPerScale;
    if (!requestUsable(request, setPerScale)) return 1;

    // A run of the user's own fonts without a list takes ASCII; the game's always reads one.
    const bool ownList = config.charRule == CharListRule::AnyText;
    const std::vector<uint32_t> chars = readRunChars(request, ownList);
    if (chars.empty()) {
        report(Code::CharsUnusable);
        return 1;
    }
    std::vector<OutputSpec> selected = selectFonts(specs, config.specFilter);
    if (selected.empty()) {
        report(Code::NoMatchingFont, config.specFilter.c_str());
        return 1;
    }
    // Refused before anything is read or written.
    if (!fieldsFitFormat(format, selected) || !channelsFitFormat(format, selected) ||
        !effectsFitFonts(format, selected))
        return 1;

    TypefacePack loadedPack;
    if (request.typefaces == nullptr && !loadTypefacePack(config.packPath, loadedPack)) return 1;
    const TypefacePack& pack = request.typefaces != nullptr ? *request.typefaces : loadedPack;
    if (!coloursFitFormat(format, selected, pack)) return 1;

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

    RunFonts fonts(std::move(selected), config);
    if (setPerScale) fonts.splitPerScale(config);
    const double largestScale =
        setPerScale ? *std::max_element(config.setScales.begin(), config.setScales.end()) : config.screenScale;

    observer.runStarted(RunStart{fonts.fonts.size(), setPerScale ? config.setScales.front() : config.screenScale,
                                 chars.size()});

    // The workers and their faces end after the jobs and before the inputs.
    const std::unique_ptr<SetWriter> ownWriter =
        request.writer != nullptr ? nullptr : makeSetWriter(request.output, config.atlasWidth);
    const SetWriter& writer = request.writer != nullptr ? *request.writer : *ownWriter;
    const unsigned workers = usableCpuCount();
    RunWork run(workers, largestScale, &stop, &observer);
    // Another writer may write other bytes than the library's: its sets are
    // neither kept nor recorded.
    const RunReuses reuses = prepareReuses(request, writer.format(), ownList, chars, fonts.fonts, pack, run.workers());
    const bool ownSets = request.writer == nullptr;
    planRun(run, fonts, config, setPerScale, pack);

    const JobInputs inputs{.job = request.job ? request.job : kLibraryJob,
                           .pack = pack,
                           .chars = chars,
                           .gameChars = reuses.gameChars,
                           .ownList = ownList,
                           .run = run,
                           .writer = writer,
                           .reuse = ownSets ? &reuses.user : nullptr,
                           .gameReuse = ownSets ? &reuses.game : nullptr};
    const std::size_t writtenCount = runFontJobs(fonts, inputs, workers, stop);
    return endRun(observer, stop, fonts.fonts.size(), writtenCount, start);
}

}  // namespace glyphmint
