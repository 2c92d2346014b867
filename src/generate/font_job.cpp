#include "generate/font_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "compose/compose_run.h"
#include "compose/composed_font.h"
#include "base/run_log.h"
#include "base/run_stop.h"
#include "base/content_hash.h"
#include "base/mapped_memory.h"
#include "base/staged_files.h"
#include "base/wide_path.h"
#include "generate/set_reuse.h"
#include "output/set_record.h"
#include "output/set_writer.h"
#include "raster/glyph_renderer.h"

namespace glyphmint {
namespace {

// The characters of the list (ascending) that `font` has no glyph for, ascending.
std::vector<uint32_t> missingChars(const std::vector<uint32_t>& chars, const ComposedFont& font) {
    std::vector<uint32_t> missing;
    for (const uint32_t c : chars) {
        if (font.glyphs.count(c) == 0) missing.push_back(c);
    }
    return missing;
}

// Characters of the list that either set has no glyph for, whatever the reason.
std::size_t droppedChars(const std::vector<uint32_t>& baseMissing, const std::vector<uint32_t>& exactMissing) {
    std::vector<uint32_t> either;
    std::set_union(baseMissing.begin(), baseMissing.end(), exactMissing.begin(), exactMissing.end(),
                   std::back_inserter(either));
    return either.size();
}

// 1 when the list's 舰 is missing from `font` because its CJK face lacks it:
// the warning naming the glyph aligned on instead says so, and 舰 does not
// count again among the dropped characters; else 0.
std::size_t unsaidJian(const OutputSpec& spec, const std::vector<uint32_t>& chars, const ComposedFont& font) {
    constexpr uint32_t kJian = 0x8230;
    return spec.gamePlacement && font.cjkReference != kJian && font.cjkReference != 0 &&
                   std::binary_search(chars.begin(), chars.end(), kJian) && font.glyphs.count(kJian) == 0
               ? 1
               : 0;
}

// The pages of `font` and the lowest row its glyph boxes reach.
SetReport describeSet(const ComposedFont& font) {
    SetReport set;
    set.glyphs = font.glyphs.size();
    for (const AtlasPage& page : font.pages) set.pages.push_back(PageSize{page.width, page.height});
    for (const auto& [cp, g] : font.glyphs) set.rowsUsed = std::max(set.rowsUsed, g.y + boxHeight(g));
    return set;
}

// A font whose pages are taken from files already written needs only the
// sizes of its glyph images, so their pixels go.
void releaseGlyphPixels(ComposedFont& font) {
    for (auto& [cp, g] : font.glyphs) ImageBytes().swap(g.image.pixels);
}

// The job's thread reports through this: every diagnostic goes on to the
// job's observer and into the list of the set being computed, so that a run
// that keeps the set reports what this one did.
class SetDiagnostics final : public RunObserver {
public:
    explicit SetDiagnostics(RunObserver& next) : next_(next) {}
    void into(std::vector<Diagnostic>* list) { list_ = list; }
    void replay(const std::vector<Diagnostic>& kept) {
        for (const Diagnostic& d : kept) next_.diagnostic(d);
    }
    void diagnostic(const Diagnostic& d) override {
        if (list_ != nullptr) list_->push_back(d);
        next_.diagnostic(d);
    }

private:
    RunObserver& next_;
    std::vector<Diagnostic>* list_ = nullptr;
};

// Stamps the files of one set as staged in `files`; false when one is not there.
bool stampStagedSet(const StagedFiles& files, const std::string& name, FontFormat format, SetRole role,
                    SetRecord& set) {
    set.files.clear();
    for (const std::string& file : setFiles(name, format, role, set.report.pages.size())) {
        const std::filesystem::path staged = files.stagedPath(file);
        FileStamp stamp;
        if (staged.empty() || !stampFile(staged, stamp)) return false;
        set.files.push_back(stamp);
    }
    return true;
}

// Bytes the glyph images of a font's sets to compose are expected to take:
// for each character an em square of the CJK source, which draws nearly all
// of them, grown by a distance field's spread, at the set's scale.
double expectedImageBytes(const OutputSpec& spec, std::size_t chars, bool base, bool exact, double scale) {
    const double side = spec.cjk.size + (spec.cjk.render == RenderMode::Sdf ? 2.0 * spec.cjk.sdfSpread : 0.0);
    const double perSet = side * side * static_cast<double>(chars);
    return (base ? perSet : 0.0) + (exact ? perSet * scale * scale : 0.0);
}

}  // namespace

double expectedFieldSeconds(const OutputSpec& spec, std::size_t chars, bool base, bool exact, double scale,
                            double& pixelSize, int32_t& spread) {
    pixelSize = 0.0;
    spread = 0;
    double seconds = 0.0;
    double costliest = 0.0;
    for (const auto& [wanted, setScale] : {std::pair{base, 1.0}, std::pair{exact, scale}}) {
        if (!wanted) continue;
        const RenderParams params = deriveParams(spec.cjk, setScale);
        if (params.sdfSpread <= 0) continue;
        const double perGlyph = fieldSecondsPerGlyph(params.pixelSize, params.sdfSpread);
        seconds += perGlyph * static_cast<double>(chars);
        if (perGlyph <= costliest) continue;
        costliest = perGlyph;
        pixelSize = params.pixelSize;
        spread = params.sdfSpread;
    }
    return seconds;
}

namespace {

// One font's sets: the base font at scale 1, the exact font at the screen scale
// (a copy of the base font when the scale is 1), each staged by the writer,
// then what the writer adds for the font as a whole (the game's proxy
// descriptor and .gmnt), then all files put in place together. Exceptions other than those of
// the two inner guards leave this function and are reported by runFontJob.
// The exact font is composed beside the base font once the base font's Latin
// glyphs are rendered (ExactComposition), and the base page is encoded on the
// run's workers meanwhile; whatever that composition logs is held until the
// base page is known to be written, so the job's lines read as if the steps
// ran one after another.
// A set whose record and files on disk agree with this run's inputs is kept
// as it is and reports what its record holds; the two sets are decided apart.
// Tells the run once that a font composes nothing more with its typefaces:
// when finish() is called, or at the latest when the job ends.
class TypefaceUse {
public:
    TypefaceUse(ComposeRun& run, const OutputSpec& spec) : run_(run), spec_(spec) {}
    ~TypefaceUse() { finish(); }
    TypefaceUse(const TypefaceUse&) = delete;
    TypefaceUse& operator=(const TypefaceUse&) = delete;
    void finish() {
        if (!done_) run_.doneWithTypefaces(spec_);
        done_ = true;
    }

private:
    ComposeRun& run_;
    const OutputSpec& spec_;
    bool done_ = false;
};

// The exact font's composition. Started once the base font's Latin source is
// rendered, it runs on a thread of its own, so that its glyphs are queued right
// behind the base font's and the workers render them while the base font is
// merged, packed and its set written; never started (or when no thread can be
// started), it runs on the job's thread in wait(). What it logs is held until
// releaseLines(), on the job's thread, passes it on.
class ExactComposition {
public:
    ExactComposition(ComposeRun& run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                     const std::vector<uint32_t>& chars, const PagePlan& plan)
        : run_(run), spec_(spec), scale_(scale), pack_(pack), chars_(chars), plan_(plan),
          imageOwner_(currentImageOwner()) {}
    ~ExactComposition() {
        if (thread_.joinable()) thread_.join();
    }
    ExactComposition(const ExactComposition&) = delete;
    ExactComposition& operator=(const ExactComposition&) = delete;

    void start() {
        if (thread_.joinable() || done_) return;  // done_ is the thread's once it runs
        try {
            thread_ = std::thread([this] {
                const ImageOwnerScope images(imageOwner_);
                compose();
            });
        } catch (const std::system_error&) {
            // No thread: wait() composes on the job's thread.
        }
    }

    // The composition done; what it threw is in error().
    void wait() {
        if (thread_.joinable()) {
            thread_.join();
        } else if (!done_) {
            compose();
        }
    }
    bool composed() const { return composed_; }
    std::exception_ptr error() const { return error_; }
    ComposedFont& font() { return font_; }
    void releaseLines() {
        if (lines_) lines_->release();
    }

private:
    void compose() {
        lines_.emplace();  // on the composing thread, whose lines it holds
        try {
            composed_ = composeOutput(spec_, scale_, pack_, chars_, plan_, font_, &run_);
        } catch (...) {
            error_ = std::current_exception();
        }
        lines_->stop();
        done_ = true;
    }

    ComposeRun& run_;
    const OutputSpec& spec_;
    const double scale_;
    const TypefacePack& pack_;
    const std::vector<uint32_t>& chars_;
    const PagePlan& plan_;
    const unsigned imageOwner_;
    ComposedFont font_;
    bool composed_ = false;
    bool done_ = false;
    std::exception_ptr error_;
    std::optional<HeldLogLines> lines_;
    std::thread thread_;  // last: joined before the rest goes
};

bool writeFontSet(const FontTask& task, std::chrono::steady_clock::time_point start, FontReport& result) {
    ComposeRun& run = task.run;
    const OutputSpec& spec = task.spec;
    TypefaceUse typefaces(run, spec);
    const GenerateConfig& config = task.config;
    const TypefacePack& pack = task.pack;
    const std::vector<uint32_t>& chars = task.chars;
    const SetWriter& writer = task.writer;
    // Pages are painted from the glyph images as they are encoded: no page is held whole.
    PagePlan plan = writer.pagePlan();
    plan.paintLater = true;
    const std::filesystem::path dir = toFsPath(config.outputDir);
    const std::string name = spec.name;
    const double scale = config.screenScale;
    const bool exactIsCopy = scale <= kExactCopyScaleLimit;
    const RunReuse* reuse = task.reuse;
    const bool recorded = reuse != nullptr && reuse->record;

    FontRecord record;
    record.font = name;
    FontRecord previous;
    bool keepBase = false;
    bool keepExact = false;
    if (recorded) {
        // A directory where the record goes could never be replaced: the
        // font fails now, before any work, rather than be computed on every run.
        if (recordIsDirectory(dir, name)) {
            report(Code::RecordNotReplaceable, name.c_str(), reuseRecordFileName(name).c_str());
            return false;
        }
        record.base.present = record.exact.present = true;
        record.base.inputs = baseSetInputs(*reuse, spec);
        record.exact.inputs = exactSetInputs(record.base.inputs, scale);
        if (reuse->reuse && readFontRecord(dir, name, previous)) {
            keepBase = setStillOnDisk(dir, name, writer.format(), SetRole::Base, previous.base, record.base.inputs);
            keepExact = setStillOnDisk(dir, name, writer.format(), SetRole::Exact, previous.exact, record.exact.inputs);
        }
    }
    SetRecord& baseSet = record.base;
    SetRecord& exactSet = record.exact;
    SetDiagnostics diagnostics(currentObserver());
    const ObserverScope reportsKept(diagnostics);
    auto finish = [&] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        result.base = baseSet.report;
        result.exact = exactSet.report;
        result.noSource = baseSet.missing;
        result.sources = baseSet.sources;
        result.dropped = droppedChars(baseSet.missing, exactSet.missing);
        result.baseReused = keepBase;
        result.exactReused = keepExact;
        result.milliseconds = static_cast<int64_t>(elapsed.count() / 1000000);
        return true;
    };
    // What the run planned to share with this font's kept sets is not waited for.
    if (keepBase && (keepExact || !exactIsCopy)) run.withdraw(spec, 1.0);
    if (keepExact && !exactIsCopy) run.withdraw(spec, scale);
    if (keepBase && keepExact) {
        baseSet = previous.base;
        exactSet = previous.exact;
        diagnostics.replay(baseSet.diagnostics);
        diagnostics.replay(exactSet.diagnostics);
        return finish();
    }

    // A distance field costs far more per glyph than coverage: a font that
    // will take long says so before it starts.
    double fieldSize = 0.0;
    int32_t fieldSpread = 0;
    const double fieldSeconds =
        expectedFieldSeconds(spec, chars.size(), !keepBase, !keepExact && !exactIsCopy, scale, fieldSize, fieldSpread);
    if (fieldSeconds > kFieldCostWarnSeconds) {
        report(Code::FieldCostHigh, name.c_str(), fieldSeconds, chars.size(),
               static_cast<int32_t>(std::lround(fieldSize)), fieldSpread);
    }

    // Every file of the set goes to a temporary name first; only when all of
    // them are written does the set replace the previous one, so a failure at
    // any step leaves that previous set as it was.
    ComposeRun::FontSlot slot(run, expectedImageBytes(spec, chars.size(), !keepBase, !keepExact && !exactIsCopy, scale));
    StagedFiles files(dir, setFileEndings());

    ComposedFont baseFont;
    PendingPages basePages;  // after baseFont and files: ends before them
    // After everything its thread reads: joined before any of it goes.
    ExactComposition exact(run, spec, scale, pack, chars, plan);
    if (keepBase) {
        baseSet = previous.base;
        diagnostics.replay(baseSet.diagnostics);
        if (!keepExact && exactIsCopy) {
            // The exact set copies the base font; the kept set has already reported.
            HeldLogLines reported;
            if (!composeOutput(spec, 1.0, pack, chars, plan, baseFont, &run)) {
                reported.release();
                return false;
            }
            releaseGlyphPixels(baseFont);
        }
    } else {
        diagnostics.into(&baseSet.diagnostics);
        // Only while no other font waits to go in: another font's glyphs
        // keep the workers busy as well, and the base font's images would
        // stay beside the exact font's for longer.
        const auto startExact = [&] {
            if (!keepExact && !exactIsCopy && run.fontsWaiting() == 0) exact.start();
        };
        if (!composeOutputOn(run, spec, 1.0, pack, chars, plan, baseFont, startExact)) return false;
        reportComposition(spec, baseFont);
        if (!writer.startSet(run.pool(), files, SetRole::Base, name, baseFont, basePages)) return false;
        // Only the encodes read the base pages and their glyph images from here on.
        basePages.releasePixelsOnceRead(baseFont);
        baseSet.report = describeSet(baseFont);
        baseSet.missing = missingChars(chars, baseFont);
        baseSet.sources = baseFont.sourceGlyphs;
    }

    if (keepExact) {
        typefaces.finish();
        diagnostics.into(nullptr);
        if (!finishPages(basePages)) return false;
        exactSet = previous.exact;
        diagnostics.replay(exactSet.diagnostics);
    } else {
        diagnostics.into(&exactSet.diagnostics);
        // At the copy limit the exact font is the base font itself.
        if (!exactIsCopy) exact.wait();
        typefaces.finish();
        // A copy composes nothing: the next font may start while the base pages are encoded.
        if (exactIsCopy) slot.release();
        if (!keepBase && !finishPages(basePages)) return false;  // the held lines are dropped with the exact font
        exact.releaseLines();
        if (exact.error()) std::rethrow_exception(exact.error());
        if (!exactIsCopy && !exact.composed()) return false;
        if (!exactIsCopy) baseFont = ComposedFont();
        ComposedFont& exactFont = exactIsCopy ? baseFont : exact.font();

        exactSet.report = describeSet(exactFont);
        exactSet.missing = missingChars(chars, exactFont);
        const std::size_t dropped =
            droppedChars(baseSet.missing, exactSet.missing) - unsaidJian(spec, chars, exactFont);
        if (dropped > 0) {
            report(Code::FontDroppedChars,
                    name.c_str(), chars.size(), dropped);
        }

        const std::string exactName = exactSetName(name);
        PendingPages exactPages;
        if (exactIsCopy) {
            // The base set's page bytes, as staged above or kept on disk: one encoding per page.
            std::vector<std::filesystem::path> sources;
            const std::size_t pageCount = exactFont.pages.size();
            for (std::size_t i = 0; i < pageCount; ++i) {
                const std::string page = pageFileName(name, i, pageCount, writer.format());
                sources.push_back(keepBase ? dir / page : files.stagedPath(page));
            }
            exactPages.copyPagesFrom(std::move(sources));
        }
        if (!writer.startSet(run.pool(), files, SetRole::Exact, exactName, exactFont, exactPages)) return false;
        exactPages.releasePixelsOnceRead(exactFont);
        // What is left is encoding the exact pages, whose memory goes as their
        // bands are read, and the commit: the next font may start composing.
        slot.release();
        if (!finishPages(exactPages)) return false;
        slot.imagesFreed();  // every page is read: their glyph images are gone
        if (!writer.finishFont(files, name, spec, scale, exactFont)) return false;
    }
    diagnostics.into(nullptr);

    // The record goes with the set; one that cannot be made is left out, and
    // the next run computes again.
    if (recorded && (keepBase || stampStagedSet(files, name, writer.format(), SetRole::Base, baseSet)) &&
        (keepExact || stampStagedSet(files, name, writer.format(), SetRole::Exact, exactSet))) {
        const std::string bytes = encodeFontRecord(record);
        files.write(reuseRecordFileName(name), bytes.data(), bytes.size());
    }

    if (!commitFontSet(files, name)) return false;
    return finish();
}

// The only set of a font at one scale (the standard formats' set per scale):
// composed at config.screenScale, staged by the writer under the font's name
// and put in place with its record; kept as it is when its record and files
// agree with this run's inputs.
bool writeScaledSet(const FontTask& task, std::chrono::steady_clock::time_point start, FontReport& result) {
    ComposeRun& run = task.run;
    const OutputSpec& spec = task.spec;
    TypefaceUse typefaces(run, spec);
    const SetWriter& writer = task.writer;
    PagePlan plan = writer.pagePlan();
    plan.paintLater = true;
    const std::filesystem::path dir = toFsPath(task.config.outputDir);
    const std::string name = spec.name;
    const double scale = task.config.screenScale;
    const RunReuse* reuse = task.reuse;
    const bool recorded = reuse != nullptr && reuse->record;

    FontRecord record;
    record.font = name;
    SetRecord& set = record.base;
    bool keep = false;
    if (recorded) {
        set.present = true;
        set.inputs = exactSetInputs(baseSetInputs(*reuse, spec), scale);
        FontRecord previous;
        if (reuse->reuse && readFontRecord(dir, name, previous) && !previous.exact.present &&
            setStillOnDisk(dir, name, writer.format(), SetRole::Base, previous.base, set.inputs)) {
            keep = true;
            set = previous.base;
        }
    }
    SetDiagnostics diagnostics(currentObserver());
    const ObserverScope reportsKept(diagnostics);
    auto finish = [&] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        result.base = set.report;
        result.noSource = set.missing;
        result.sources = set.sources;
        result.dropped = set.missing.size();
        result.baseReused = keep;
        result.exactReused = keep;
        result.milliseconds = static_cast<int64_t>(elapsed.count() / 1000000);
        return true;
    };
    if (keep) {
        run.withdraw(spec, scale);
        diagnostics.replay(set.diagnostics);
        return finish();
    }

    ComposeRun::FontSlot slot(run, expectedImageBytes(spec, task.chars.size(), false, true, scale));
    StagedFiles files(dir, setFileEndings());
    ComposedFont font;
    PendingPages pages;  // after font and files: ends before them
    diagnostics.into(&set.diagnostics);
    if (!composeOutput(spec, scale, task.pack, task.chars, plan, font, &run)) return false;
    reportComposition(spec, font);
    typefaces.finish();
    set.report = describeSet(font);
    set.missing = missingChars(task.chars, font);
    set.sources = font.sourceGlyphs;
    const std::size_t dropped = set.missing.size() - unsaidJian(spec, task.chars, font);
    if (dropped > 0) report(Code::FontDroppedChars, name.c_str(), task.chars.size(), dropped);
    if (!writer.startSet(run.pool(), files, SetRole::Base, name, font, pages)) return false;
    pages.releasePixelsOnceRead(font);
    slot.release();
    if (!finishPages(pages)) return false;
    slot.imagesFreed();
    if (!writer.finishFont(files, name, spec, scale, font)) return false;
    diagnostics.into(nullptr);

    if (recorded && stampStagedSet(files, name, writer.format(), SetRole::Base, set)) {
        const std::string bytes = encodeFontRecord(record);
        files.write(reuseRecordFileName(name), bytes.data(), bytes.size());
    }
    if (!commitFontSet(files, name)) return false;
    return finish();
}

}  // namespace

bool runFontJob(const FontTask& task) {
    const auto start = std::chrono::steady_clock::now();
    RunObserver& observer = currentObserver();
    observer.fontStarted(task.spec.name);
    FontReport result;
    result.font = task.spec.name;
    // The font's images and glyph sets come from slabs of their own, which go
    // when the font is done, whatever the other fonts still hold.
    const ImageOwnerScope images(newImageOwner());
    const bool oneSet = !task.config.setScales.empty() && formatEntry(task.writer.format()).setPerScale;
    result.written = guardFontJob(task.spec.name, [&] {
        return oneSet ? writeScaledSet(task, start, result) : writeFontSet(task, start, result);
    });
    if (!result.written) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        result.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    }
    observer.fontEnded(result);
    return result.written;
}

bool guardFontJob(const char* name, const std::function<bool()>& work) {
    try {
        return work();
    } catch (const RunStopped&) {
        // The run says it was stopped, once, for every font it left out.
    } catch (const std::exception& e) {
        report(Code::FontJobFailed, name, e.what());
    } catch (...) {
        report(Code::FontJobFailedUnknown, name);
    }
    return false;
}

}  // namespace glyphmint
