#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/task_pool.h"
#include "compose/composed_font.h"
#include "raster/glyph_renderer.h"
#include "fonts/builtin_fonts.h"
#include "input/typeface_pack.h"
#include <string>

namespace glyphmint {

class ComposeRun;

/// composeOutput on `run` in two steps, so that its caller can queue work
/// between them: renderLatin() renders the Latin source, compose() the rest
/// (the CJK and further sources, merge, kerning, packing). Work the caller
/// queues after renderLatin() reaches the workers right behind the Latin
/// glyphs, before the CJK source's. Every reference outlives this; the page
/// plan is copied.
class StagedComposition {
public:
    StagedComposition(ComposeRun& run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                      const std::vector<uint32_t>& chars, const PagePlan& plan);
    ~StagedComposition();
    StagedComposition(const StagedComposition&) = delete;
    StagedComposition& operator=(const StagedComposition&) = delete;

    /// The Latin pass; false (logged) when it cannot be rendered.
    bool renderLatin();
    /// The rest of the composition into `font`, after renderLatin() returned
    /// true; false (logged) when the font cannot be composed.
    bool compose(ComposedFont& font);

private:
    struct Latin;
    ComposeRun& run_;
    const OutputSpec& spec_;
    const double scale_;
    const TypefacePack& pack_;
    const std::vector<uint32_t>& chars_;
    const PagePlan plan_;
    std::unique_ptr<Latin> latin_;
};

/// What composition is handed by the run it composes for: the workers it
/// renders on, their FreeType objects, and the renders and kerning tables its
/// fonts share. The run owns the pool and the workers' objects, which outlive
/// this; a font's composition uses it only while it composes.
class ComposeRun {
public:
    /// Renders on `pool` with the FreeType objects of `render`; glyph
    /// rendering is reported to `progress` (null: nowhere). A set several
    /// fonts share counts once.
    ComposeRun(TaskPool& pool, RenderWorkers& render, RunObserver* progress = nullptr)
        : pool_(pool), render_(render), progress_(progress) {}
    ComposeRun(const ComposeRun&) = delete;
    ComposeRun& operator=(const ComposeRun&) = delete;

    /// The workers composition renders on.
    TaskPool& pool() { return pool_; }
    /// Per-worker FreeType objects of the pool.
    RenderWorkers& render() { return render_; }

    /// Notes that the fonts `specs` are composed at scale 1.0 and at `scale`, so
    /// that a glyph set two of them render identically is rendered once.
    void planSharing(const std::vector<OutputSpec>& specs, double scale);

    /// Notes that each font specs[i] is composed at scales[i] alone (a set of
    /// the standard formats per scale), for the same sharing.
    void planSharing(const std::vector<OutputSpec>& specs, const std::vector<double>& scales);

    /// Takes back what the plan counted for `spec` at `scale`, a set that font
    /// will not compose (it is kept from an earlier run): the glyphs it would
    /// have shared are freed once the other fonts have them.
    void withdraw(const OutputSpec& spec, double scale);

    /// renderGlyphsOn for the source `file` (its bytes `fontData`) of one font;
    /// when the plan has another font render the same file with the same
    /// parameters, the first to ask renders and the other gets the same glyphs
    /// (when it asks for the same code points; otherwise it renders its own).
    bool renderShared(const char* file, const std::vector<uint8_t>& fontData, const RenderParams& params,
                      const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats);

    /// The kerning table entry `name` (its bytes `bytes`) parsed into a fresh
    /// record (1000 units per em unless it says otherwise), once per run.
    const KerningUnits& kerningTable(const std::string& name, const std::vector<uint8_t>& bytes);

private:
    struct ParsedTable {
        std::once_flag once;
        KerningUnits units;
    };
    // What a rendering depends on: the font entry and every render parameter.
    using SetKey =
        std::tuple<std::string, int32_t, double, RenderMode, int32_t, double, double, bool, int32_t, int32_t, bool>;
    struct SharedSet {
        std::vector<uint32_t> codepoints;
        GlyphMap glyphs;
        RenderStats stats;
        bool ok = false;
        bool ready = false;
        std::exception_ptr error;
        int remaining = 0;  // fonts still to take it
    };
    static SetKey setKey(const char* file, const RenderParams& params);

    TaskPool& pool_;
    RenderWorkers& render_;
    RunObserver* const progress_;
    std::mutex sharedMutex_;
    std::condition_variable sharedReady_;
    std::map<SetKey, int> planned_;  // fonts that render each set
    std::map<SetKey, std::shared_ptr<SharedSet>> shared_;
    std::map<std::string, std::shared_ptr<ParsedTable>> kerningTables_;
};

}  // namespace glyphmint
