#pragma once
// What a run writes for each output font, per format: one set writer per
// format behind one interface, the one description of a font's file names,
// and the page plan its glyphs go on. The driver and the per-font job are the
// same for every format; only the writer differs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atlas/atlas_packer.h"
#include "base/staged_files.h"
#include "base/task_pool.h"
#include "compose/composed_font.h"
#include "output/bmfont.h"
#include "output/font_format.h"
#include "output/png_page.h"
#include "output/text_pieces.h"

namespace glyphmint {

/// Which of a font's two sets a writer is given.
enum class SetRole {
    Base,   ///< the set at scale 1.0
    Exact,  ///< the set at the run's scale
};

/// How the fonts of a run are written.
struct FontOutput {
    FontFormat format = FontFormat::Game;
    PageAlpha alpha = PageAlpha::Straight;  ///< standard forms only
    int32_t pageWidth = 2048;               ///< standard forms only, pixels, kMinPageSide..kMaxPageWidth
    int32_t pageHeight = 2048;              ///< standard forms only, pixels, kMinPageSide..kMaxPageRows
    /// Standard forms only: every glyph on one page, the smallest the packer
    /// finds up to kMaxPageWidth x kMaxPageRows (pageWidth and pageHeight unused);
    /// a font that needs more fails naming the page it would need.
    bool onePage = false;
};

/// True when `output`'s page size is within kMinPageSide..kMaxPageWidth x kMaxPageRows
/// (a format that takes no page size, as the game's, always passes).
bool pageSizeSupported(const FontOutput& output);

/// Name of the exact set of the output font `font`: "<font>_exact".
std::string exactSetName(const std::string& font);

/// Smallest and largest scale of a set of the standard formats.
inline constexpr double kMinSetScale = 0.25;
inline constexpr double kMaxSetScale = 8.0;

/// Name of the set of the output font `font` at `scale` in a run of
/// `scaleCount` scales: "<font>" for the only scale and for scale 1, else
/// "<font>_<scale>x" with the scale in its shortest form ("body_2x", "body_0.5x"). Not
/// "@2x": PixiJS takes "@2x" in a file name for the resolution of a texture and
/// draws the glyphs of such pages at half their size.
std::string scaledSetName(const std::string& font, double scale, std::size_t scaleCount);

/// File name of page `index` of a set of `pageCount` pages in `format`: "<set>_<index>"
/// and the format's page ending (.png), the index zero-padded to the digits of the
/// last index (N_0.png, or N_00.png .. N_11.png for twelve pages), so that every
/// name has the same length.
std::string pageFileName(const std::string& set, std::size_t index, std::size_t pageCount, FontFormat format);

/// File name of the descriptor of the set `set` in `format`: "<set>" and the format's descriptor ending (.fnt).
std::string descriptorFileName(const std::string& set, FontFormat format);

/// File name of the exact-metrics file of the output font `font` in `format`
/// ("<font>.gmnt" in the game's); empty for a format that has none.
std::string metricsFileName(const std::string& font, FontFormat format);

/// The files of one of `font`'s sets in `format` with `pages` pages (a one-page
/// format's sets always have their one): its descriptor and pages in order, and
/// for the exact set the exact-metrics file of a format that has one.
std::vector<std::string> setFiles(const std::string& font, FontFormat format, SetRole role, std::size_t pages);

/// Every file the output font `font` has in `format` when its base set has
/// `basePages` pages and its exact set `exactPages`: the base set's setFiles,
/// then the exact set's.
std::vector<std::string> fontSetFiles(const std::string& font, FontFormat format, std::size_t basePages,
                                      std::size_t exactPages);

/// True when `file` (a plain file name) is one of the files fontSetFiles lists
/// for `font` in `format` for some number of pages (any page of a standard set).
bool isFontSetFile(const std::string& file, const std::string& font, FontFormat format);

/// The tabular-digit promise: ten digits of one advance (integer and exact) and
/// no kerning pair naming a digit; false after logging the first fault.
bool checkTabularDigits(const std::string& name, const ComposedFont& font);

/// True when every page of `font` has channels that `format` carries; false
/// after logging the first that has not, for the set called `name`.
bool checkPagesCarried(const std::string& name, const ComposedFont& font, FontFormat format);

/// The self-checks every written set passes first: glyphs on a page, the baseline
/// alignment done, and the tabular-digit promise when the font makes it; false
/// after logging the first that fails, for the set called `name`.
bool checkFontReady(const std::string& name, const ComposedFont& font);

/// The page images of one set, deflated in bands on a pool and streamed into
/// their staged files as the bands come (a few pages at a time); finishPages,
/// on the thread that started them, flushes and checks each file.
class PendingPages {
public:
    PendingPages();
    /// Waits for the queued pages.
    ~PendingPages();
    PendingPages(const PendingPages&) = delete;
    PendingPages& operator=(const PendingPages&) = delete;

    /// Opens the staged files of the first of `font`.pages (which must stay
    /// unchanged until finishPages) in `files`, as the pages of the set
    /// `setName` in `format`, and queues their bands with `alpha` on `pool`;
    /// finishPages starts the others as earlier ones end.
    void start(TaskPool& pool, StagedFiles& files, FontFormat format, const std::string& setName,
               const ComposedFont& font, PageAlpha alpha);

    /// Makes the next start() take each page's PNG bytes from the file
    /// `sources`[page] (read in finishPages) instead of encoding it: the exact
    /// set of a copy of the base font has the base set's page bytes.
    void copyPagesFrom(std::vector<std::filesystem::path> sources) { copySources_ = std::move(sources); }

    /// Lets the pages of `font` (the font given to start, passed again by its
    /// owner, which reads its pixels no more) give back their memory a band of
    /// rows at a time as their encodes read them.
    void releasePixelsOnceRead(ComposedFont& font);

    struct State;

private:
    std::unique_ptr<State> state_;
    std::vector<std::filesystem::path> copySources_;
    friend bool finishPages(PendingPages&);
};

/// Waits for the pages of PendingPages::start and writes them in order; false
/// (logged) when a page could not be encoded or written, or none were started.
bool finishPages(PendingPages& pages);

/// The files of one format. A writer holds no state of a font: one serves
/// every font of a run, from several threads at once.
class SetWriter {
public:
    virtual ~SetWriter() = default;

    /// The format written.
    virtual FontFormat format() const = 0;

    /// The pages a font's glyphs are packed onto for this format.
    virtual PagePlan pagePlan() const = 0;

    /// Checks `font` for the set `setName`, stages its descriptor into `files`
    /// and starts its pages on `pool` into `pages`. False (logged, nothing
    /// started) when a check or the descriptor fails.
    virtual bool startSet(TaskPool& pool, StagedFiles& files, SetRole role, const std::string& setName,
                          const ComposedFont& font, PendingPages& pages) const = 0;

    /// Once both sets are staged: the files that describe the output font
    /// `font` as a whole from its exact set `exact` (composed for `spec` at
    /// `scale`), such as the game's proxy descriptor and .gmnt. False (logged).
    virtual bool finishFont(StagedFiles& files, const std::string& font, const OutputSpec& spec, double scale,
                            const ComposedFont& exact) const = 0;
};

/// The writer of `output`'s format (its FormatEntry::makeWriter); the game's one
/// page is `atlasWidth` wide (-1: chosen by the packer).
std::unique_ptr<SetWriter> makeSetWriter(const FontOutput& output, int32_t atlasWidth = -1);

/// Stages the descriptor of the standard set `name` (of `font`, its pages
/// described by `options`) as the staged file `fileName` of `files`;
/// Code::SetFileWriteFailed when it did not reach the file. Throws
/// std::invalid_argument naming a value its form cannot hold.
using StandardDescriptorWrite = Status (*)(StagedFiles& files, const std::string& fileName,
                                           const std::string& name, const ComposedFont& font,
                                           const BmfontOptions& options);

/// The writer of the standard sets of `output` in `format` (pages as the format's row
/// and `output` say, the common checks and warnings), whose descriptors `write` writes:
/// what a format of standard BMFont pages needs beside its descriptor.
std::unique_ptr<SetWriter> makeStandardSetWriter(const FontOutput& output, FontFormat format,
                                                 StandardDescriptorWrite write);

/// The writers of the format table's rows, defined beside each format's descriptors.
std::unique_ptr<SetWriter> makeGameSetWriter(const FontOutput& output, int32_t atlasWidth);
std::unique_ptr<SetWriter> makeTextSetWriter(const FontOutput& output, int32_t atlasWidth);
std::unique_ptr<SetWriter> makeXmlSetWriter(const FontOutput& output, int32_t atlasWidth);
std::unique_ptr<SetWriter> makeBinarySetWriter(const FontOutput& output, int32_t atlasWidth);

/// Writes the staged file `fileName` from the pieces `write` gives its sink, as
/// StagedFiles::write writes it whole; Code::SetFileWriteFailed when a piece or
/// the file did not reach the disk. An exception from `write` leaves no file
/// under the name.
Status writeText(StagedFiles& files, const std::string& fileName,
                 const std::function<bool(const TextSink&)>& write);

/// Logs the reason line (Code::WriteFailedReason) of the file `fileName` of the
/// set `set` that `written` says was not written: the system's reason it carries.
void reportWriteFailedReason(const std::string& set, const std::string& fileName, const Status& written);

/// Puts every file written into `files` in place; false after logging the file
/// whose rename failed, for the set called `name`.
bool commitFontSet(StagedFiles& files, const std::string& name);

/// One set written on its own, on a pool of one worker: startSet, finishPages
/// and the commit into `dir`; on any fault no file in `dir` changes.
bool writeOneSet(const SetWriter& writer, const std::filesystem::path& dir, SetRole role, const std::string& setName,
                 const ComposedFont& font);

}  // namespace glyphmint
