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
#include <new>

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
// of them, grown by a distance field's spread or by the reach of its effects
// (four bytes a pixel then), at the set's scale.
double expectedImageBytes(const OutputSpec& spec, std::size_t chars, bool base, bool exact, double scale) {
    const bool effects = hasEffects(spec);
    const double reach = effects ? spec.outlineWidth + std::max(std::abs(spec.shadowX), std::abs(spec.shadowY)) +
                                       1.5 * spec.shadowBlur
                                 : 0.0;
    const double side =
        spec.cjk.size + (isDistanceField(spec.cjk.render) ? 2.0 * spec.cjk.sdfSpread : 0.0) + 2.0 * reach;
    const double perSet = side * side * static_cast<double>(chars) * (effects ? 4.0 : 1.0);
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
        const double perGlyph = fieldSecondsPerGlyph(params.pixelSize, params.sdfSpread, params.mode);
        seconds += perGlyph * static_cast<double>(chars);
        if (perGlyph <= costliest) continue;
        costliest = perGlyph;
        pixelSize = params.pixelSize;
        spread = params.sdfSpread;
    }
    return seconds;
}

namespace {

// Tells the run once that a font composes nothing more with its typefaces:
// when finish() is called, or at the latest when the job ends.
class TypefaceUse {
public:
    TypefaceUse(TypefaceLifetimes& typefaces, const OutputSpec& spec) : typefaces_(typefaces), spec_(spec) {}
    ~TypefaceUse() { finish(); }
    TypefaceUse(const TypefaceUse&) = delete;
    TypefaceUse& operator=(const TypefaceUse&) = delete;
    void finish() {
        if (!done_) typefaces_.doneWith(spec_);
        done_ = true;
    }

private:
    TypefaceLifetimes& typefaces_;
    const OutputSpec& spec_;
    bool done_ = false;
};

// A font being written and the encodes of its pages. The encodes read the
// glyph images that the pages' placed entries point to, which the font owns:
// the pages come after the font, so that their end, which waits for every
// encode queued under them, comes before the images go. A font let go
// earlier (a base font once the exact font replaces it) goes only after
// finishPages has waited for its pages.
struct FontPages {
    ComposedFont font;
    PendingPages pages;  // after font: joined before its images go
};

// The exact font's composition. Started once the base font's Latin source is
// rendered, it runs as a task on the run's font lanes, so that its glyphs are
// queued right behind the base font's and the workers render them while the
// base font is merged, packed and its set written; never started (or when the
// task cannot be queued), it runs on the job's thread in wait(). The task
// runs under the job's context (its observer and image owner); what it logs
// is held until releaseLines(), on the job's thread, passes it on. Every
// object the task reads is declared before the group that joins it.
class ExactComposition {
public:
    ExactComposition(RunWork& run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                     const std::vector<uint32_t>& chars, const PagePlan& plan)
        : run_(run), spec_(spec), scale_(scale), pack_(pack), chars_(chars), plan_(plan), task_(run.fontLanes()) {}
    ExactComposition(const ExactComposition&) = delete;
    ExactComposition& operator=(const ExactComposition&) = delete;

    void start() {
        if (started_ || done_) return;
        try {
            task_.run([this] { compose(); });
            started_ = true;
        } catch (const std::bad_alloc&) {
            // Not queued: wait() composes on the job's thread.
        }
    }

    // The composition done; what it threw is in error().
    void wait() {
        if (started_) {
            task_.wait();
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
            composed_ = composeOutput(spec_, scale_, pack_, chars_, plan_, font_, &run_.compose());
        } catch (...) {
            error_ = std::current_exception();
        }
        lines_->stop();
        done_ = true;
    }

    RunWork& run_;
    const OutputSpec& spec_;
    const double scale_;
    const TypefacePack& pack_;
    const std::vector<uint32_t>& chars_;
    const PagePlan& plan_;
    ComposedFont font_;
    bool composed_ = false;
    bool started_ = false;
    bool done_ = false;  // the task's once started
    std::exception_ptr error_;
    std::optional<HeldLogLines> lines_;
    TaskGroup task_;  // last: its end waits for the task before the rest goes
};

// What one font's job works from: the task's inputs, the writer's page plan
// and where the sets go.
struct FontSetJob {
    RunWork& run;
    const OutputSpec& spec;
    const TypefacePack& pack;
    const std::vector<uint32_t>& chars;
    const SetWriter& writer;
    const PagePlan& plan;
    const std::filesystem::path& dir;
    const std::string& name;
    double scale;
    bool exactIsCopy;  // at the copy limit the exact font is the base font itself
};

// The font's record as this run makes it, the record on disk before it, and
// which of the two sets on disk agree with this run's inputs and are kept.
struct KeptSets {
    bool recorded = false;
    FontRecord record;
    FontRecord previous;
    bool keepBase = false;
    bool keepExact = false;
};

// Fills `kept` from the run's reuse inputs and the record on disk; the two
// sets are decided apart. False (reported) when the record could never be
// written.
bool decideKeptSets(const FontSetJob& job, const RunReuse* reuse, KeptSets& kept) {
    kept.recorded = reuse != nullptr && reuse->record;
    kept.record.font = job.name;
    if (!kept.recorded) return true;
    // A directory where the record goes could never be replaced: the
    // font fails now, before any work, rather than be computed on every run.
    if (recordIsDirectory(job.dir, job.name)) {
        report(Code::RecordNotReplaceable, job.name.c_str(), reuseRecordFileName(job.name).c_str());
        return false;
    }
    SetRecord& base = kept.record.base;
    SetRecord& exact = kept.record.exact;
    base.present = exact.present = true;
    base.inputs = baseSetInputs(*reuse, job.spec);
    exact.inputs = exactSetInputs(base.inputs, job.scale);
    if (reuse->reuse && readFontRecord(job.dir, job.name, kept.previous)) {
        const FontFormat format = job.writer.format();
        kept.keepBase = setStillOnDisk(job.dir, job.name, format, SetRole::Base, kept.previous.base, base.inputs);
        kept.keepExact = setStillOnDisk(job.dir, job.name, format, SetRole::Exact, kept.previous.exact, exact.inputs);
    }
    return true;
}

// The font's report from its two sets, timed from `start`.
bool reportFontSets(const KeptSets& kept, std::chrono::steady_clock::time_point start, FontReport& result) {
    const SetRecord& baseSet = kept.record.base;
    const SetRecord& exactSet = kept.record.exact;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    result.base = baseSet.report;
    result.exact = exactSet.report;
    result.noSource = baseSet.missing;
    result.sources = baseSet.sources;
    result.dropped = droppedChars(baseSet.missing, exactSet.missing);
    result.baseReused = kept.keepBase;
    result.exactReused = kept.keepExact;
    result.milliseconds = static_cast<int64_t>(elapsed.count() / 1000000);
    return true;
}

// A distance field costs far more per glyph than coverage: a font that
// will take long says so before it starts.
void warnOfFieldCost(const FontSetJob& job, bool composeBase, bool composeExact) {
    double fieldSize = 0.0;
    int32_t fieldSpread = 0;
    const double fieldSeconds =
        expectedFieldSeconds(job.spec, job.chars.size(), composeBase, composeExact, job.scale, fieldSize, fieldSpread);
    if (fieldSeconds > kFieldCostWarnSeconds) {
        report(Code::FieldCostHigh, job.name.c_str(), fieldSeconds, job.chars.size(),
               static_cast<int32_t>(std::lround(fieldSize)), fieldSpread);
    }
}

// The base set: kept as it is on disk (composed anyway, without a word, when
// the exact set copies it), or composed at scale 1 and staged, its pages
// left encoding on the run's workers. Starts the exact font's composition
// between the base font's Latin pass and the rest of it.
bool stageBaseSet(const FontSetJob& job, KeptSets& kept, SetDiagnostics& diagnostics, StagedFiles& files,
                  FontPages& base, ExactComposition& exact) {
    ComposedFont& baseFont = base.font;
    PendingPages& basePages = base.pages;
    SetRecord& baseSet = kept.record.base;
    if (kept.keepBase) {
        baseSet = kept.previous.base;
        diagnostics.replay(baseSet.diagnostics);
        if (!kept.keepExact && job.exactIsCopy) {
            // The exact set copies the base font; the kept set has already reported.
            HeldLogLines reported;
            if (!composeOutput(job.spec, 1.0, job.pack, job.chars, job.plan, baseFont, &job.run.compose())) {
                reported.release();
                return false;
            }
            releaseGlyphPixels(baseFont);
        }
        return true;
    }
    diagnostics.into(&baseSet.diagnostics);
    StagedComposition composition(job.run.compose(), job.spec, 1.0, job.pack, job.chars, job.plan);
    if (!composition.renderLatin()) return false;
    // The exact font's glyphs queue behind the base font's Latin glyphs, but
    // only while no other font waits to go in: another font's glyphs keep the
    // workers busy as well, and the base font's images would stay beside the
    // exact font's for longer.
    if (!kept.keepExact && !job.exactIsCopy && job.run.admission().fontsWaiting() == 0) exact.start();
    if (!composition.compose(baseFont)) return false;
    reportComposition(job.spec, baseFont);
    if (!job.writer.startSet(job.run.workers(), files, SetRole::Base, job.name, baseFont, basePages)) return false;
    // Only the encodes read the base pages and their glyph images from here on.
    basePages.releasePixelsOnceRead(baseFont);
    baseSet.report = describeSet(baseFont);
    baseSet.missing = missingChars(job.chars, baseFont);
    baseSet.sources = baseFont.sourceGlyphs;
    return true;
}

// The exact set: kept as it is on disk once the base pages are written, or
// the exact font (composed beside the base font, or the base font itself at
// the copy limit) staged with what the writer adds for the font as a whole.
// Its composition's held lines are passed on once the base pages are written.
bool stageExactSet(const FontSetJob& job, KeptSets& kept, SetDiagnostics& diagnostics, TypefaceUse& typefaces,
                   FontAdmission::FontSlot& slot, StagedFiles& files, FontPages& base, ExactComposition& exact) {
    ComposedFont& baseFont = base.font;
    PendingPages& basePages = base.pages;
    SetRecord& exactSet = kept.record.exact;
    if (kept.keepExact) {
        typefaces.finish();
        diagnostics.into(nullptr);
        if (!finishPages(basePages)) return false;
        exactSet = kept.previous.exact;
        diagnostics.replay(exactSet.diagnostics);
        return true;
    }
    diagnostics.into(&exactSet.diagnostics);
    const bool exactIsCopy = job.exactIsCopy;
    if (!exactIsCopy) exact.wait();
    typefaces.finish();
    // A copy composes nothing: the next font may start while the base pages are encoded.
    if (exactIsCopy) slot.release();
    if (!kept.keepBase && !finishPages(basePages)) return false;  // the held lines are dropped with the exact font
    exact.releaseLines();
    if (exact.error()) std::rethrow_exception(exact.error());
    if (!exactIsCopy && !exact.composed()) return false;
    if (!exactIsCopy) baseFont = ComposedFont();
    ComposedFont& exactFont = exactIsCopy ? baseFont : exact.font();

    exactSet.report = describeSet(exactFont);
    exactSet.missing = missingChars(job.chars, exactFont);
    const std::size_t dropped =
        droppedChars(kept.record.base.missing, exactSet.missing) - unsaidJian(job.spec, job.chars, exactFont);
    if (dropped > 0) report(Code::FontDroppedChars, job.name.c_str(), job.chars.size(), dropped);

    const std::string exactName = exactSetName(job.name);
    // Its encodes read the exact font (the composition's) or, at the copy
    // limit, the base font: both outlive this function, whose end joins them.
    PendingPages exactPages;
    if (exactIsCopy) {
        // The base set's page bytes, as staged above or kept on disk: one encoding per page.
        std::vector<std::filesystem::path> sources;
        const std::size_t pageCount = exactFont.pages.size();
        for (std::size_t i = 0; i < pageCount; ++i) {
            const std::string page = pageFileName(job.name, i, pageCount, job.writer.format());
            sources.push_back(kept.keepBase ? job.dir / page : files.stagedPath(page));
        }
        exactPages.copyPagesFrom(std::move(sources));
    }
    if (!job.writer.startSet(job.run.workers(), files, SetRole::Exact, exactName, exactFont, exactPages)) return false;
    exactPages.releasePixelsOnceRead(exactFont);
    // What is left is encoding the exact pages, whose memory goes as their
    // bands are read, and the commit: the next font may start composing.
    slot.release();
    if (!finishPages(exactPages)) return false;
    slot.imagesFreed();  // every page is read: their glyph images are gone
    return job.writer.finishFont(files, job.name, job.spec, job.scale, exactFont);
}

// The record goes with the set; one that cannot be made is left out, and
// the next run computes again.
void stageFontRecord(const FontSetJob& job, KeptSets& kept, StagedFiles& files) {
    const FontFormat format = job.writer.format();
    if (kept.recorded &&
        (kept.keepBase || stampStagedSet(files, job.name, format, SetRole::Base, kept.record.base)) &&
        (kept.keepExact || stampStagedSet(files, job.name, format, SetRole::Exact, kept.record.exact))) {
        const std::string bytes = encodeFontRecord(kept.record);
        (void)files.write(reuseRecordFileName(job.name), bytes.data(), bytes.size());
    }
}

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
bool writeFontSet(const FontTask& task, std::chrono::steady_clock::time_point start, FontReport& result) {
    RunWork& run = task.run;
    const OutputSpec& spec = task.spec;
    TypefaceUse typefaces(run.typefaces(), spec);
    // Pages are painted from the glyph images as they are encoded: no page is held whole.
    PagePlan plan = task.writer.pagePlan();
    plan.paintLater = true;
    const std::filesystem::path dir = toFsPath(task.config.outputDir);
    const std::string name = spec.name;
    const double scale = task.config.screenScale;
    const FontSetJob job{.run = run,
                         .spec = spec,
                         .pack = task.pack,
                         .chars = task.chars,
                         .writer = task.writer,
                         .plan = plan,
                         .dir = dir,
                         .name = name,
                         .scale = scale,
                         .exactIsCopy = scale <= kExactCopyScaleLimit};

    KeptSets kept;
    if (!decideKeptSets(job, task.reuse, kept)) return false;
    SetDiagnostics diagnostics(currentObserver());
    const ObserverScope reportsKept(diagnostics);
    // What the run planned to share with this font's kept sets is not waited for.
    if (kept.keepBase && (kept.keepExact || !job.exactIsCopy)) run.compose().withdraw(spec, 1.0);
    if (kept.keepExact && !job.exactIsCopy) run.compose().withdraw(spec, scale);
    if (kept.keepBase && kept.keepExact) {
        kept.record.base = kept.previous.base;
        kept.record.exact = kept.previous.exact;
        diagnostics.replay(kept.record.base.diagnostics);
        diagnostics.replay(kept.record.exact.diagnostics);
        return reportFontSets(kept, start, result);
    }
    const bool composeExact = !kept.keepExact && !job.exactIsCopy;
    warnOfFieldCost(job, !kept.keepBase, composeExact);

    // Every file of the set goes to a temporary name first; only when all of
    // them are written does the set replace the previous one, so a failure at
    // any step leaves that previous set as it was.
    FontAdmission::FontSlot slot(
        run.admission(), expectedImageBytes(spec, task.chars.size(), !kept.keepBase, composeExact, scale),
        task.admissionTurn);
    StagedFiles files(dir, setFileEndings());
    FontPages base;  // after files: its pages end before them
    // After everything its task reads: joined before any of it goes.
    ExactComposition exact(run, spec, scale, task.pack, task.chars, plan);
    if (!stageBaseSet(job, kept, diagnostics, files, base, exact)) return false;
    if (!stageExactSet(job, kept, diagnostics, typefaces, slot, files, base, exact)) return false;
    diagnostics.into(nullptr);
    stageFontRecord(job, kept, files);
    if (!commitFontSet(files, name)) return false;
    return reportFontSets(kept, start, result);
}

// The only set of a font at one scale (the standard formats' set per scale):
// composed at config.screenScale, staged by the writer under the font's name
// and put in place with its record; kept as it is when its record and files
// agree with this run's inputs.
bool writeScaledSet(const FontTask& task, std::chrono::steady_clock::time_point start, FontReport& result) {
    RunWork& run = task.run;
    const OutputSpec& spec = task.spec;
    TypefaceUse typefaces(run.typefaces(), spec);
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
        run.compose().withdraw(spec, scale);
        diagnostics.replay(set.diagnostics);
        return finish();
    }

    FontAdmission::FontSlot slot(
        run.admission(), expectedImageBytes(spec, task.chars.size(), false, true, scale), task.admissionTurn);
    StagedFiles files(dir, setFileEndings());
    FontPages staged;  // after files: its pages end before them
    ComposedFont& font = staged.font;
    PendingPages& pages = staged.pages;
    diagnostics.into(&set.diagnostics);
    if (!composeOutput(spec, scale, task.pack, task.chars, plan, font, &run.compose())) return false;
    reportComposition(spec, font);
    typefaces.finish();
    set.report = describeSet(font);
    set.missing = missingChars(task.chars, font);
    set.sources = font.sourceGlyphs;
    const std::size_t dropped = set.missing.size() - unsaidJian(spec, task.chars, font);
    if (dropped > 0) report(Code::FontDroppedChars, name.c_str(), task.chars.size(), dropped);
    if (!writer.startSet(run.workers(), files, SetRole::Base, name, font, pages)) return false;
    pages.releasePixelsOnceRead(font);
    slot.release();
    if (!finishPages(pages)) return false;
    slot.imagesFreed();
    if (!writer.finishFont(files, name, spec, scale, font)) return false;
    diagnostics.into(nullptr);

    if (recorded && stampStagedSet(files, name, writer.format(), SetRole::Base, set)) {
        const std::string bytes = encodeFontRecord(record);
        (void)files.write(reuseRecordFileName(name), bytes.data(), bytes.size());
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
