#pragma once

#include <algorithm>
#include <cstdint>
#include <semaphore>
#include <vector>

#include "base/task_pool.h"
#include "compose/composed_font.h"
#include "raster/glyph_renderer.h"

namespace glyphmint {

/// What the output fonts of one run share while they are composed: the worker
/// pool and the FreeType objects of its workers. Lives as long as the run and
/// ends before the typeface pack whose bytes the faces read.
class ComposeRun {
public:
    /// A pool of `workers` threads (at least one).
    explicit ComposeRun(unsigned workers)
        : render_(workers == 0 ? 1 : workers), fontSlots_(fontsInFlight(workers)), pool_(workers) {}

    /// The run's worker pool.
    TaskPool& pool() { return pool_; }
    /// Per-worker FreeType objects of the pool.
    RenderWorkers& render() { return render_; }

    /// Fonts composed and written at the same time: enough chunks queued to
    /// keep every worker busy, few enough that the glyphs and pages of the
    /// fonts waiting their turn take no memory yet.
    static unsigned fontsInFlight(unsigned workers) { return std::clamp((workers + 3) / 4, 2u, 4u); }

    /// Holds one of the run's font slots for its lifetime.
    class FontSlot {
    public:
        explicit FontSlot(ComposeRun& run) : run_(run) { run_.fontSlots_.acquire(); }
        ~FontSlot() { run_.fontSlots_.release(); }
        FontSlot(const FontSlot&) = delete;
        FontSlot& operator=(const FontSlot&) = delete;

    private:
        ComposeRun& run_;
    };

private:
    RenderWorkers render_;  // declared first: outlives the workers that use it
    std::counting_semaphore<4> fontSlots_;
    TaskPool pool_;
};

/// composeOutput with the glyphs rendered on the run's workers: the same font.
/// Call it from a thread that is not one of the run's workers.
bool composeOutputOn(ComposeRun& run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                     const std::vector<uint32_t>& chars, int32_t atlasWidth, ComposedFont& font);

}  // namespace glyphmint
