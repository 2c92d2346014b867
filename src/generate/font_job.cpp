#include "generate/font_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "compose/composed_font.h"
#include "base/run_log.h"
#include "base/staged_files.h"
#include "base/wide_path.h"
#include "output/set_writer.h"

namespace glyphmint {
namespace {

// Which characters of the list `font` has no glyph for, by list position.
std::vector<bool> missingChars(const std::vector<uint32_t>& chars, const ComposedFont& font) {
    std::vector<bool> missing(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) missing[i] = font.glyphs.count(chars[i]) == 0;
    return missing;
}

// Characters of the list that either font has no glyph for, whatever the reason;
// the base font's by the positions missingChars gave.
std::size_t droppedChars(const std::vector<uint32_t>& chars, const std::vector<bool>& baseMissing,
                         const ComposedFont& exact) {
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) dropped += baseMissing[i] || exact.glyphs.count(chars[i]) == 0;
    return dropped;
}

// The pages of `font` and the lowest row its glyph boxes reach.
SetReport describeSet(const ComposedFont& font) {
    SetReport set;
    set.glyphs = font.glyphs.size();
    for (const AtlasPage& page : font.pages) set.pages.push_back(PageSize{page.width, page.height});
    for (const auto& [cp, g] : font.glyphs) set.rowsUsed = std::max(set.rowsUsed, g.y + boxHeight(g));
    return set;
}

// The glyph images are on the page once a font is composed: only their sizes
// are read afterwards, so their pixels go.
void releaseGlyphPixels(ComposedFont& font) {
    for (auto& [cp, g] : font.glyphs) std::vector<uint8_t>().swap(g.image.pixels);
}

// One font's sets: the base font at scale 1, the exact font at the screen scale
// (a copy of the base font when the scale is 1), each staged by the writer,
// then what the writer adds for the font as a whole (the game's proxy
// descriptor and .gmnt), then all files put in place together. Exceptions other than those of
// the two inner guards leave this function and are reported by runFontJob.
// The base page is encoded on the run's workers while the exact font is
// composed; whatever that composition logs is held until the base page is known
// to be written, so the job's lines read as if the steps ran one after another.
bool writeFontSet(const FontTask& task, std::chrono::steady_clock::time_point start, FontReport& result) {
    ComposeRun& run = task.run;
    const OutputSpec& spec = task.spec;
    const GenerateConfig& config = task.config;
    const TypefacePack& pack = task.pack;
    const std::vector<uint32_t>& chars = task.chars;
    const SetWriter& writer = task.writer;
    const PagePlan plan = writer.pagePlan();
    const std::filesystem::path dir = toFsPath(config.outputDir);
    const std::string name = spec.name;

    // Every file of the set goes to a temporary name first; only when all of
    // them are written does the set replace the previous one, so a failure at
    // any step leaves that previous set as it was.
    const ComposeRun::FontSlot slot(run);
    StagedFiles files(dir);

    ComposedFont baseFont;
    if (!composeOutput(spec, 1.0, pack, chars, plan, baseFont, &run)) return false;
    releaseGlyphPixels(baseFont);
    PendingPages basePages;  // after baseFont and files: ends before them
    if (!writer.startSet(run.pool(), files, SetRole::Base, name, baseFont, basePages)) return false;

    SetReport baseSet = describeSet(baseFont);
    const std::vector<std::pair<std::string, std::size_t>> sources = baseFont.sourceGlyphs;
    const std::vector<bool> baseMissing = missingChars(chars, baseFont);

    ComposedFont exactFont;
    bool exactComposed = true;
    std::exception_ptr exactError;
    HeldLogLines exactLines;
    try {
        if (config.screenScale <= kExactCopyScaleLimit) {
            exactFont = baseFont;
        } else {
            // The base glyphs are in the staged descriptor; only its page is still read.
            GlyphMap().swap(baseFont.glyphs);
            exactComposed = composeOutput(spec, config.screenScale, pack, chars, plan, exactFont, &run);
            releaseGlyphPixels(exactFont);
        }
    } catch (...) {
        exactError = std::current_exception();
    }
    exactLines.stop();
    if (!finishPages(basePages)) return false;  // the held lines are dropped with the exact font
    exactLines.release();
    if (exactError) std::rethrow_exception(exactError);
    if (!exactComposed) return false;
    baseFont = ComposedFont();

    const std::size_t dropped = droppedChars(chars, baseMissing, exactFont);
    if (dropped > 0) {
        report(Code::FontDroppedChars,
                name.c_str(), chars.size(), dropped);
    }

    const std::string exactName = exactSetName(name);
    PendingPages exactPages;
    if (!writer.startSet(run.pool(), files, SetRole::Exact, exactName, exactFont, exactPages)) return false;
    if (!finishPages(exactPages)) return false;
    if (!writer.finishFont(files, name, spec, config.screenScale, exactFont)) return false;

    if (!commitFontSet(files, name)) return false;

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    result.base = std::move(baseSet);
    result.exact = describeSet(exactFont);
    result.sources = sources;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (baseMissing[i]) result.noSource.push_back(chars[i]);
    }
    result.dropped = dropped;
    result.milliseconds = static_cast<int64_t>(elapsed.count() / 1000000);
    return true;
}

}  // namespace

bool runFontJob(const FontTask& task) {
    const auto start = std::chrono::steady_clock::now();
    RunObserver& observer = currentObserver();
    observer.fontStarted(task.spec.name);
    FontReport result;
    result.font = task.spec.name;
    result.written = guardFontJob(task.spec.name, [&] { return writeFontSet(task, start, result); });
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
    } catch (const std::exception& e) {
        report(Code::FontJobFailed, name, e.what());
    } catch (...) {
        report(Code::FontJobFailedUnknown, name);
    }
    return false;
}

}  // namespace glyphmint
