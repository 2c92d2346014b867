#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/api.h"
#include "base/run_report.h"
#include "base/task_pool.h"
#include "raster/glyph.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint {

/// Renders `codepoints` of the font file `fontData` into `glyphs`; false when the
/// face, its size or its variation could not be set up (the map is then unchanged).
GLYPHMINT_API bool renderGlyphs(const std::vector<uint8_t>& fontData, const RenderParams& params,
                                const std::vector<uint32_t>& codepoints, GlyphMap& glyphs);

/// What one rendering call left out on purpose.
struct RenderStats {
    std::size_t oversize = 0;  ///< glyphs skipped because their canvas would exceed maxCanvasSide (outlines) or maxStrikeSide (strikes)
    /// Of those, glyphs within 8 ems that are over kMaxCanvasSide alone: the
    /// size (times the scale) times the supersampling is too large, the font is fine.
    std::size_t oversizeAtBound = 0;
    double pixelSize = 0.0;    ///< the render's size in output pixels, when a glyph was skipped
    int32_t supersample = 0;   ///< the render's supersampling factor, when a glyph was skipped
};

/// Adds `part` to `total` (counts summed, the size and factor of a part that skipped a glyph kept).
void addStats(RenderStats& total, const RenderStats& part);

/// renderGlyphs that adds to `stats` what it skipped (internal, not exported).
bool renderGlyphs(const std::vector<uint8_t>& fontData, const RenderParams& params,
                  const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats);

/// Vertical metrics of one source as the renderer places its glyphs, in output
/// pixels, y down from the line top its glyphs' yoffsets count from.
struct SourceLineMetrics {
    double baseline = 0.0;   ///< line top to the typographic baseline
    double ascender = 0.0;   ///< baseline to the ascender line (positive up)
    double descender = 0.0;  ///< baseline to the descender line (positive down)
    double lineGap = 0.0;    ///< extra space the face asks for between lines
};

/// True when face `faceIndex` of `fontData` has colour glyphs (COLR layers or
/// colour bitmap strikes); false for a face without, or one that does not open.
bool faceHasColour(const std::vector<uint8_t>& fontData, int32_t faceIndex);

/// True when face `faceIndex` of `fontData` draws nothing but colour bitmaps: colour strikes
/// and no outlines, as an emoji face of bitmaps has; false for any other face, or one that
/// does not open.
bool faceDrawsOnlyColourBitmaps(const std::vector<uint8_t>& fontData, int32_t faceIndex);

/// The line metrics of `fontData` under `params`; false when the face or its
/// size cannot be set up.
bool sourceLineMetrics(const std::vector<uint8_t>& fontData, const RenderParams& params, SourceLineMetrics& out);

/// FreeType memory a worker lets its faces hold before it closes those it used
/// least recently: about what one face of a CJK OpenType collection takes
/// with its sizes. The chunks of a large typeface go preferably to the
/// workers that have it open, so a worker seldom opens a face again.
constexpr std::size_t kWorkerFaceBytes = std::size_t{1} << 20;

/// The FreeType objects of a pool's workers: one set per worker, made on first
/// use and kept for the life of this object, which must outlive the pool's tasks
/// and end before the font bytes those faces read. A worker closes faces when
/// they hold more than `faceBytes`.
class RenderWorkers {
public:
    /// Room for `count` workers (the pool's size).
    explicit RenderWorkers(unsigned count, std::size_t faceBytes = kWorkerFaceBytes);
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    struct Slot;
    /// The objects of worker `index`; only that worker may use them, while it
    /// holds the slot's lock (see closeFaces).
    Slot& slot(unsigned index);

    /// Closes every worker's faces over the font bytes at `data`, waiting
    /// for a worker that is using its faces; callable from any thread.
    void closeFaces(const uint8_t* data);

private:
    std::vector<std::unique_ptr<Slot>> slots_;
    std::size_t faceBytes_;
};

/// CPU seconds FreeType's distance-field renderer is expected to take for one
/// CJK glyph at `pixelSize` (pixels per em) with `spread` (pixels): its cost
/// grows with the spread far more than with the size, about P^0.56 x s^1.63,
/// fitted within about 15% from 16 to 600 px and spreads 2 to 30 on one core
/// of a 2020s desktop (0.8 s at 600 px, spread 30). A multi-channel field
/// (`mode` msdf or mtsdf) costs several times the single one.
double fieldSecondsPerGlyph(double pixelSize, int32_t spread, RenderMode mode = RenderMode::Sdf);

/// renderGlyphs with the code points split in chunks over the workers of `pool`:
/// the same glyphs, the same result, the same additions to `stats`. Call it from
/// a thread that is not a worker of `pool` or from one of its tasks. With a
/// `progress` observer, the code points are reported as queued, then each
/// chunk as rendered once it is done (from the worker that rendered it). Throws
/// RunStopped, between glyphs, once the pool's run is stopped.
bool renderGlyphsOn(TaskPool& pool, RenderWorkers& workers, const std::vector<uint8_t>& fontData,
                    const RenderParams& params, const std::vector<uint32_t>& codepoints, GlyphMap& glyphs,
                    RenderStats& stats, RunObserver* progress = nullptr);

}  // namespace glyphmint
