#pragma once
// What a run's work runs on and is let in by. The run owns it; composition
// is handed the workers it renders on and the renders its fonts share
// (ComposeRun), never the pools, the admission or the typefaces' lifetimes.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/run_stop.h"
#include "base/task_pool.h"
#include "compose/compose_run.h"
#include "fonts/builtin_fonts.h"
#include "input/typeface_pack.h"
#include "raster/glyph_renderer.h"

namespace glyphmint {

/// Lets the fonts of a run in to compose: at most a few at once, and a
/// further font only while the glyph images of those in would leave room for
/// its own under the run's image budget. Fonts are let in in the order of
/// their turns (see Turn), a font without one in the order it asks.
class FontAdmission {
public:
    /// No turn: the font's place in line is the moment it asks.
    static constexpr uint64_t kNoTurn = ~uint64_t{0};

    /// Admission for a run on `workers` workers at `scale`; once `stop` (when
    /// given; it outlives the admission) is stopped, a font waiting for its
    /// slot throws RunStopped.
    explicit FontAdmission(unsigned workers, double scale = 1.0, const RunStop* stop = nullptr)
        : maxInFlight_(fontsInFlight(workers)), imageBudget_(imageBudget(scale)), stop_(stop) {}
    FontAdmission(const FontAdmission&) = delete;
    FontAdmission& operator=(const FontAdmission&) = delete;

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

    /// A font's place in line for a slot, taken when its job is handed the
    /// font: the run's fonts go in in the order of the table, however the
    /// threads of their jobs reach their slots (the lanes start at once, and
    /// the fonts overlapping would be a matter of chance). A turn that no slot
    /// has used by its end is passed, so that the fonts behind go on.
    class Turn {
    public:
        explicit Turn(FontAdmission& admission) : admission_(admission), number_(admission.takeTurn()) {}
        ~Turn() { admission_.passTurn(number_); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        /// The turn FontSlot takes.
        uint64_t number() const { return number_; }

    private:
        FontAdmission& admission_;
        const uint64_t number_;
    };

    /// Holds one of the run's font slots until release() or its end, and the
    /// font's expected images until imagesFreed() or its end. The font's job
    /// holds it, and the steps it hands it to let it go as they finish.
    class FontSlot {
    public:
        /// Waits for a slot for a font whose glyph images are expected to
        /// take `imageBytes`, at its `turn` (Turn::number; kNoTurn: in line
        /// from now); throws RunStopped when the run is stopped before the
        /// slot is free.
        FontSlot(FontAdmission& admission, double imageBytes, uint64_t turn = kNoTurn)
            : admission_(admission), bytes_(imageBytes) {
            admission_.enter(bytes_, turn);
        }
        ~FontSlot() { imagesFreed(); }
        FontSlot(const FontSlot&) = delete;
        FontSlot& operator=(const FontSlot&) = delete;
        /// Lets the next font in: this one has composed all it composes.
        void release() {
            if (held_) admission_.leave();
            held_ = false;
        }
        /// The font's glyph images are gone (releases the slot too).
        void imagesFreed() {
            release();
            if (counted_) admission_.freeImages(bytes_);
            counted_ = false;
        }

    private:
        FontAdmission& admission_;
        double bytes_;
        bool held_ = true;
        bool counted_ = true;
    };

    /// Fonts that asked for a slot or hold a turn and are not let in yet.
    unsigned fontsWaiting();

private:
    uint64_t takeTurn();
    void passTurn(uint64_t turn);
    // Moves the line on past the turns passed unused.
    void skipPassedLocked();
    void enter(double imageBytes, uint64_t turn);
    void leave();
    void freeImages(double imageBytes);

    const unsigned maxInFlight_;
    const double imageBudget_;
    const RunStop* const stop_;
    std::mutex mutex_;
    std::condition_variable slotFree_;
    uint64_t nextTicket_ = 0;     // handed to the next font that asks for a slot
    uint64_t servingTicket_ = 0;  // the font let in next
    std::set<uint64_t> passed_;   // tickets after servingTicket_ whose turns were passed unused
    unsigned inFlight_ = 0;
    unsigned counted_ = 0;  // fonts whose images count
    double imageBytes_ = 0.0;
};

/// How long the typefaces of a run's pack are used: a typeface's bytes go
/// once the last font composing with it is done, its faces on the workers
/// closed first.
class TypefaceLifetimes {
public:
    /// Closes the faces of `render`'s workers (it outlives this) over bytes let go.
    explicit TypefaceLifetimes(RenderWorkers& render) : render_(render) {}
    TypefaceLifetimes(const TypefaceLifetimes&) = delete;
    TypefaceLifetimes& operator=(const TypefaceLifetimes&) = delete;

    /// Notes that each of the fonts `specs` composes with the typefaces of
    /// `pack` its sources name (see doneWith); the bytes of an entry no font
    /// of `specs` reads (as a source or as its kerning table) go now, should
    /// they have been read before. `pack` outlives this.
    void plan(const TypefacePack& pack, const std::vector<OutputSpec>& specs);

    /// The font `spec` composes nothing more: a typeface of the pack read from
    /// its file that no other font of the plan will compose with is let go,
    /// its faces on the workers closed first. Once per font of the plan.
    void doneWith(const OutputSpec& spec);

private:
    RenderWorkers& render_;
    std::mutex mutex_;
    const TypefacePack* pack_ = nullptr;
    std::map<std::string, int> users_;  // fonts yet to be done with each entry
};

/// Everything a run's work runs on, owned by the run and declared in the
/// order it ends: the font lanes join first, then the workers, and the
/// FreeType objects of the workers go last. Two pools, because their tasks
/// wait differently: a worker's task waits only through TaskGroup::wait
/// (glyph chunks, page bands, hashing), while a font lane's task waits for
/// its slot, for a render another font shares, and for its pages (the font
/// jobs and the exact sets' compositions), which would hold up a worker.
class RunWork {
public:
    /// `workers` workers (at least one) for a run at `scale`; once `stop` is
    /// stopped (when given; it outlives the run) the workers' tasks and a
    /// font waiting for its slot throw RunStopped. Glyph rendering is
    /// reported to `progress` (null: nowhere).
    explicit RunWork(unsigned workers, double scale = 1.0, const RunStop* stop = nullptr,
                     RunObserver* progress = nullptr);
    RunWork(const RunWork&) = delete;
    RunWork& operator=(const RunWork&) = delete;

    /// The workers: glyph chunks, page bands and other tasks that never block
    /// but in TaskGroup::wait.
    TaskPool& workers() { return workers_; }
    /// The font lanes: a thread for each font job the run runs at once
    /// (FontAdmission::fontThreads) and one for each exact set composed
    /// beside its base set (FontAdmission::fontsInFlight).
    TaskPool& fontLanes() { return fontLanes_; }
    /// What composition renders on and shares.
    ComposeRun& compose() { return compose_; }
    /// The fonts' admission.
    FontAdmission& admission() { return admission_; }
    /// The typefaces' lifetimes.
    TypefaceLifetimes& typefaces() { return typefaces_; }

private:
    RenderWorkers render_;  // first: outlives the workers that use it
    TaskPool workers_;
    ComposeRun compose_;
    FontAdmission admission_;
    TypefaceLifetimes typefaces_;
    TaskPool fontLanes_;  // last: joined before anything its tasks use goes
};

}  // namespace glyphmint
