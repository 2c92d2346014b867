/*
 * Produces the standard BMFont sets of each output font and picks the generation path by format.
 * Game output goes to the pooled path with its own job; for the other formats the page size is
 * checked once, then each font runs as a guarded job. Such a job composes the base font at scale 1
 * and the exact font at the screen scale, stages both through one StagedFiles and commits them
 * last. An exception in a job becomes that font's error and a false result.
 */
#include "generate/font_run.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>

#include "base/run_log.h"
#include "base/staged_files.h"
#include "base/wide_path.h"
#include "compose/composed_font.h"
#include "generate/driver.h"
#include "generate/font_job.h"
#include "output/font_set_writer.h"
#include "output/standard_set_writer.h"

namespace glyphmint {
namespace {

// At or below this scale the exact set is the base font itself.
constexpr double kCopyScaleLimit = 1.001;

BmfontFormat bmfontFormat(FontFormat format) {
    switch (format) {
        case FontFormat::Xml: return BmfontFormat::Xml;
        case FontFormat::Binary: return BmfontFormat::Binary;
        // Game would land here too, but generateFonts routes it away before a standard job starts.
        default: return BmfontFormat::Text;
    }
}

bool writeStandardSets(const OutputSpec& spec, const GenerateConfig& config, const TypefacePack& pack,
                       const std::vector<uint32_t>& chars, const FontOutput& output,
                       std::chrono::steady_clock::time_point start) {
    // The name must not be null, since std::string cannot be built from a null pointer.
    const std::string name = spec.name;
    BmfontOptions options;
    options.format = bmfontFormat(output.format);
    options.alpha = output.alpha;
    options.packPadding = composerAtlasPadding();

    // Both sets share this object, so a false return before the commit puts neither in place.
    StagedFiles files(toFsPath(config.outputDir));
    ComposedFont baseFont;
    if (!composeOutputPaged(spec, 1.0, pack, chars, output.pageWidth, output.pageHeight, baseFont)) return false;
    if (!stageStandardSet(files, name, baseFont, options)) return false;

    ComposedFont exactFont;
    // A scale of 1.0 or 1.001 copies the base font, while 1.25 composes again. The copy is still
    // staged under its own name, so both sets exist at every scale.
    if (config.screenScale <= kCopyScaleLimit) {
        exactFont = baseFont;
    } else if (!composeOutputPaged(spec, config.screenScale, pack, chars, output.pageWidth, output.pageHeight,
                                   exactFont)) {
        return false;
    }
    const std::string exactName = name + "_exact";
    if (!stageStandardSet(files, exactName, exactFont, options)) return false;
    if (!commitFontSet(files, name)) return false;

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Needs at least one page in the exact font, as front() on an empty vector is undefined.
    const AtlasPage& first = exactFont.pages.front();
    // The figures describe the exact set only. Milliseconds are cut, not rounded: 1999999 ns
    // prints as 1.
    logLine("[done] %-20s %4zu chars, %zu page(s) %dx%d, %lld ms", name.c_str(), exactFont.glyphs.size(),
            exactFont.pages.size(), first.width, first.height, static_cast<long long>(elapsed.count() / 1000000));
    return true;
}

}  // namespace

bool runStandardFontJob(const OutputSpec& spec, const GenerateConfig& config, const TypefacePack& pack,
                        const std::vector<uint32_t>& chars, const FontOutput& output) {
    const auto start = std::chrono::steady_clock::now();
    return guardFontJob(spec.name, [&] { return writeStandardSets(spec, config, pack, chars, output, start); });
}

int32_t generateFonts(const GenerateConfig& config, const std::vector<OutputSpec>& specs, const TypefacePack& pack,
                      const FontOutput& output) {
    if (output.format == FontFormat::Game) return generateFontsPooled(config, specs, &pack, runFontJobOn);
    // Both bounds are inclusive, and a refused size returns 1 before any font is started.
    if (output.pageWidth < kMinPageSide || output.pageWidth > kMaxPageWidth || output.pageHeight < kMinPageSide ||
        output.pageHeight > kMaxPageHeight) {
        logLine("[error] 页面尺寸 %dx%d 超出范围（%dx%d 到 %dx%d）", output.pageWidth, output.pageHeight, kMinPageSide,
                kMinPageSide, kMaxPageWidth, kMaxPageHeight);
        return 1;
    }
    // The lambda holds output by reference, so no job may outlive this call.
    return generateFontsWith(config, specs, &pack,
                             [&output](OutputSpec spec, const GenerateConfig& c, const TypefacePack& p,
                                       const std::vector<uint32_t>& chars) {
                                 return runStandardFontJob(spec, c, p, chars, output);
                             });
}

}  // namespace glyphmint
