#include "generate/font_job.h"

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
bool writeFontSet(const FontTask& task, std::chrono::steady_clock::time_point start) {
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

    // The "[done]" line describes the base font.
    const std::size_t baseGlyphs = baseFont.glyphs.size();
    const std::size_t basePageCount = baseFont.pages.size();
    const int32_t baseWidth = baseFont.pages.empty() ? 0 : baseFont.pages.front().width;
    const int32_t baseHeight = baseFont.pages.empty() ? 0 : baseFont.pages.front().height;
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
        logLine("[warning] %s: 字符表 %zu 个字符中 %zu 个没有字形（两个源字体都缺字、无法渲染或画布超限），已跳过",
                name.c_str(), chars.size(), dropped);
    }

    const std::string exactName = exactSetName(name);
    PendingPages exactPages;
    if (!writer.startSet(run.pool(), files, SetRole::Exact, exactName, exactFont, exactPages)) return false;
    if (!finishPages(exactPages)) return false;
    if (!writer.finishFont(files, name, spec, config.screenScale, exactFont)) return false;

    if (!commitFontSet(files, name)) return false;

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    logLine("[done] %-20s %4zu chars, %zu page(s) %dx%d, %lld ms", name.c_str(), baseGlyphs, basePageCount, baseWidth,
            baseHeight, static_cast<long long>(elapsed.count() / 1000000));
    return true;
}

}  // namespace

bool runFontJob(const FontTask& task) {
    const auto start = std::chrono::steady_clock::now();
    return guardFontJob(task.spec.name, [&] { return writeFontSet(task, start); });
}

bool guardFontJob(const char* name, const std::function<bool()>& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        logLine("[error] %s: 生成异常: %s", name, e.what());
    } catch (...) {
        logLine("[error] %s: 生成未知异常", name);
    }
    return false;
}

}  // namespace glyphmint
