#pragma once
// The one generation path: every run, whatever its fonts and format, is one
// GenerationRequest handed to runGeneration. The driver checks the inputs,
// loads them, locks the output directory and hands the selected fonts to a
// bounded set of the run's font lanes, one job per font; the jobs compose on
// the run's workers, let in by the run's admission, and write through the
// format's set writer (generate/run_work.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/api.h"
#include "base/run_report.h"
#include "fonts/builtin_fonts.h"
#include "generate/generate_config.h"
#include "generate/run_work.h"
#include "input/typeface_pack.h"
#include "output/set_writer.h"

namespace glyphmint {

/// The library's interface version, as nativeVersion returns it to the host.
constexpr int32_t kInterfaceVersion = 9;

/// True for a finite scale in [1.0, 3.0].
GLYPHMINT_API bool isSupportedScreenScale(double scale);

/// Runs one generation request of the game (its eleven fonts, its files);
/// 0 when every selected font was written, kResultCancelled when the run was
/// stopped (cancelGeneration) before every font was, else 1.
GLYPHMINT_API int32_t generateAll(const GenerateConfig& config);

/// The result of a run stopped before every selected font was written: the
/// fonts written until then hold their new sets, every other font the set it
/// had before the run (or none).
constexpr int32_t kResultCancelled = 4;

/// Asks every run now going into the directory `outputDir` (the same
/// directory, however the path names it; a run waiting for the directory's
/// lock included) to stop: its font lanes take no further font, its
/// workers leave between glyphs and between page bands, and it returns
/// kResultCancelled. Callable from any thread; a run that has not started yet
/// is not affected. Returns the number of runs asked.
GLYPHMINT_API int32_t cancelGeneration(const std::wstring& outputDir);

struct RunReuse;

/// What the job of one output font is given; everything but `spec` is shared
/// by the run and outlives the job.
struct FontTask {
    const OutputSpec& spec;
    const GenerateConfig& config;
    const TypefacePack& pack;
    const std::vector<uint32_t>& chars;  ///< the loaded character list
    RunWork& run;                        ///< the run's pools, admission, typefaces and shared renders
    const SetWriter& writer;             ///< the files of the run's format
    /// What decides whether a set on disk is kept (generate/set_reuse.h);
    /// null: every set is computed and no record written.
    const RunReuse* reuse = nullptr;
    /// The font's turn for its slot (FontAdmission::Turn::number), held by
    /// the lane until the job ends: a job that takes a slot takes it at this
    /// turn, since one taken without it would wait behind it. kNoTurn: in
    /// line from the moment it asks.
    uint64_t admissionTurn = FontAdmission::kNoTurn;
};

/// The work for one output font: true when all its files were written. The
/// job is the whole of a font's work, its report included: runFontJob sends
/// the font's start and its end (with the glyphs and pages it wrote) to the
/// current observer and turns an escaping exception into the font's error; the
/// driver sends neither, since only the job knows what the font holds.
using FontJob = std::function<bool(const FontTask& task)>;

/// One run: which fonts, from which typefaces, into which files.
struct GenerationRequest {
    GenerateConfig config;
    /// The output fonts (filtered by config.specFilter); null: the built-in eleven.
    const std::vector<OutputSpec>* fonts = nullptr;
    /// The typefaces; null: read from config.packPath.
    const TypefacePack* typefaces = nullptr;
    /// The character list's UTF-8 text (a preset or ranges), read by the same
    /// rules as a file; null: read from config.charsPath.
    const std::string* charList = nullptr;
    /// Format, alpha and page size of the sets written.
    FontOutput output;
    /// The files written per font; null: the writer of output.format.
    const SetWriter* writer = nullptr;
    /// The work per font, run with the observer current; empty: runFontJob
    /// (compose both sets, write, commit, report the font's start and end).
    FontJob job;
    /// Receives the run's reports (on the run's threads); null: the run log.
    RunObserver* observer = nullptr;
    /// Keep a set on disk whose inputs and files are those its record gives
    /// (the record is written either way). Reuse needs the library's own
    /// writer and job.
    bool reuse = true;
    /// Stands for the library's build in the sets' input hashes; empty: the
    /// build that runs (tests give another to stand for another version).
    std::string buildIdentity;
    /// Stops the run once true, as cancelGeneration does (a signal handler
    /// may set it); null: only cancelGeneration stops the run.
    const std::atomic<bool>* stopFlag = nullptr;
};

/// Runs `request`: 0 when every selected font was written, kResultCancelled
/// when it was stopped before, else 1 (bad input, or a font failed; the run
/// log says which). The fonts go to at most FontAdmission::fontThreads font
/// lanes, in table order as lanes come free. Exceptions other than a font job's
/// escape after every started job has ended.
int32_t runGeneration(const GenerationRequest& request);

}  // namespace glyphmint
