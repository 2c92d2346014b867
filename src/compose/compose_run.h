#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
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

/// composeOutput on `run`, calling `latinRendered` on this thread once the
/// Latin source is rendered, before the CJK source's glyphs are queued: work
/// the caller queues from there on reaches the workers right behind them.
bool composeOutputOn(ComposeRun& run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                     const std::vector<uint32_t>& chars, const PagePlan& plan, ComposedFont& font,
                     const std::function<void()>& latinRendered);

/// What the output fonts of one run share while they are composed: the worker
/// pool and the FreeType objects of its workers. Lives as long as the run and
/// ends before the typeface pack whose bytes the faces read.
class ComposeRun {
public:
    /// A pool of `workers` threads (at least one), for a run at `scale`; once
    /// `stop` (when given; it outlives the run) is stopped, the run's work
    /// and a font waiting for its slot throw RunStopped.
    explicit ComposeRun(unsigned workers, double scale = 1.0, const RunStop* stop = nullptr)
        : render_(workers == 0 ? 1 : workers),
          maxInFlight_(fontsInFlight(workers)),
          imageBudget_(imageBudget(scale)),
          stop_(stop),
          pool_(workers, stop) {}

    /// The run's worker pool.
    TaskPool& pool() { return pool_; }
    /// Glyph rendering of the run is reported to `observer` (null: nowhere);
    /// set before the fonts start. A set several fonts share counts once.
    void reportProgressTo(RunObserver* observer) { progress_ = observer; }
    /// Per-worker FreeType objects of the pool.
    RenderWorkers& render() { return render_; }

    /// Fonts composed and written at the same time: enough chunks queued to
    /// keep every worker busy, few enough that the glyphs and pages of the
    /// fonts waiting their turn take no memory yet.
    static unsigned fontsInFlight(unsigned workers) { return std::clamp((workers + 3) / 4, 2u, 4u); }

    /// Threads a run gives its font jobs, whatever the number of fonts: those
    /// in flight and two more, which check their kept sets and wait at the
    /// slot, so that a slot let go is taken at once. Fonts beyond wait in
    /// table order for a thread.
    static unsigned fontThreads(unsigned workers) { return fontsInFlight(workers) + 2; }

    /// Bytes of glyph images the fonts of the run are expected to hold at
    /// most: a further font waits while its images would take the total past
    /// this. A font's images count from the moment it goes in until they are
    /// freed, after its slot is released; a font is let in whatever its
    /// images take when no other font's count.
    static constexpr double kImageBudget = 40.0 * 1024 * 1024;

    /// The budget of a run at `scale`: kImageBudget up to 2.0, growing with
    /// the scale beyond (60 MiB at 3.0), where one font's images alone take
    /// up to 36 MiB: with less, the fonts would go one at a time, and the
    /// workers would wait at every font's start and end.
    static double imageBudget(double scale) { return kImageBudget * std::max(1.0, scale / 2.0); }

    /// Holds one of the run's font slots until release() or its end, and the
    /// font's expected images until imagesFreed() or its end. Fonts are let
    /// in in the order they ask.
    class FontSlot {
    public:
        /// Waits for a slot for a font whose glyph images are expected to
        /// take `imageBytes`; throws RunStopped when the run is stopped
        /// before the slot is free.
        FontSlot(ComposeRun& run, double imageBytes) : run_(run), bytes_(imageBytes) { run_.enter(bytes_); }
        ~FontSlot() { imagesFreed(); }
        FontSlot(const FontSlot&) = delete;
        FontSlot& operator=(const FontSlot&) = delete;
        /// Lets the next font in: this one has composed all it composes.
        void release() {
            if (held_) run_.leave();
            held_ = false;
        }
        /// The font's glyph images are gone (releases the slot too).
        void imagesFreed() {
            release();
            if (counted_) run_.freeImages(bytes_);
            counted_ = false;
        }

    private:
        ComposeRun& run_;
        double bytes_;
        bool held_ = true;
        bool counted_ = true;
    };

    /// Fonts that asked for a slot and are not let in yet.
    unsigned fontsWaiting() {
        std::lock_guard<std::mutex> lock(slotMutex_);
        return static_cast<unsigned>(nextTicket_ - servingTicket_);
    }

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

    /// Notes that each of the fonts `specs` composes with the typefaces of
    /// `pack` its sources name, so that a typeface's bytes can go once the
    /// last of them is done with it (see doneWithTypefaces); the bytes of an
    /// entry no font of `specs` reads (as a source or as its kerning table)
    /// go now, should they have been read before. `pack` outlives the run.
    void planTypefaceUse(const TypefacePack& pack, const std::vector<OutputSpec>& specs);

    /// The font `spec` composes nothing more: a typeface of the pack read from
    /// its file that no other font of the plan will compose with is let go,
    /// its faces on the workers closed first. Once per font of the plan.
    void doneWithTypefaces(const OutputSpec& spec);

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
    void enter(double imageBytes);
    void leave();
    void freeImages(double imageBytes);

    RenderWorkers render_;  // declared first: outlives the workers that use it
    const unsigned maxInFlight_;
    const double imageBudget_;
    const RunStop* const stop_;
    std::mutex slotMutex_;
    std::condition_variable slotFree_;
    uint64_t nextTicket_ = 0;     // handed to the next font that asks for a slot
    uint64_t servingTicket_ = 0;  // the font let in next
    unsigned inFlight_ = 0;
    unsigned counted_ = 0;  // fonts whose images count
    double imageBytes_ = 0.0;
    std::mutex sharedMutex_;
    std::condition_variable sharedReady_;
    std::map<SetKey, int> planned_;  // fonts that render each set
    std::map<SetKey, std::shared_ptr<SharedSet>> shared_;
    std::map<std::string, std::shared_ptr<ParsedTable>> kerningTables_;
    const TypefacePack* typefaces_ = nullptr;
    RunObserver* progress_ = nullptr;
    std::map<std::string, int> typefaceUsers_;  // fonts yet to be done with each entry
    TaskPool pool_;
};

}  // namespace glyphmint
