#pragma once
// What a run reports, as data: the start and end of the run and of each
// output font, and every diagnostic as a code with its parameters. A
// RunObserver receives them; the run log (base/run_log.h) is one observer and
// words them in the game's fixed lines, the command-line tool another. Nobody
// reads log text back.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace glyphmint {

/// How serious a diagnostic is: the tag of its log line.
enum class Severity : uint8_t {
    Info,
    Warning,
    Error,
};

/// Every diagnostic the library reports. The parameters of each, in order,
/// are those of its line in the run log (kGameWording in run_log.cpp).
enum class Code : uint16_t {
    // The driver and the log start (generate/).
    PageSizeOutOfRange,  ///< width, height, min width, min height, max width, max height
    ScaleOutOfRange,     ///< scale
    SetScaleOutOfRange,  ///< scale of a set of the standard formats
    CharsUnusable,       ///< (none): the character list did not load
    NoMatchingFont,      ///< filter
    OutputDirEmpty,      ///< (none): the request names no output directory
    FieldInGameFormat,   ///< font: a distance-field font asked for in the game's format
    LogPathClash,        ///< what the log path is ("数据包: <path>" ...)
    FontJobFailed,       ///< font, exception message
    FontJobFailedUnknown,  ///< font
    FontDroppedChars,    ///< font, list size, dropped count
    // The composer (compose/).
    KerningTableMissing,  ///< font, table entry
    KerningUpmInvalid,    ///< font, table entry, units per em
    BaselineReferenceMissing,  ///< font
    GlyphTooWideSkipped,  ///< code point, box width
    GlyphLargerThanPage,  ///< font, code point, width, height, page width, page height, needed width, needed height
    TooManyPages,         ///< font, pages, page width, page height, most pages, first character beyond
    LatinRenderFailed,    ///< font, typeface entry
    UppercaseMapMissing,  ///< font
    CjkRenderFailed,      ///< font, typeface entry
    LatinCanvasOverLimit,  ///< font, typeface entry, glyphs skipped; then of those the ones over the fixed bound alone, pixel size, supersampling, bound
    CjkCanvasOverLimit,    ///< as LatinCanvasOverLimit
    LatinRendersNothing,   ///< font, typeface entry
    AlignGlyphsMissing,    ///< font, typeface entry of the source aligned by its baseline instead
    OnePageTooSmall,       ///< font, page width, page height, needed width, needed height
    FallbackRenderFailed,  ///< font, typeface entry of the further source
    FallbackCanvasOverLimit,  ///< as LatinCanvasOverLimit, for the typeface entry of the further source
    SourceCharCounts,      ///< font, characters per source ("ENTRY N / ENTRY N ...", source order)
    CjkReferenceReplaced,  ///< font, CJK typeface entry without 舰, the alignment glyph used instead (UTF-8)
    // The set writers (output/).
    GameSetMultiplePages,  ///< font, pages
    GameRowsNearLimit,     ///< font, rows used, row limit, percent
    DescriptorWriteFailed,  ///< set
    DescriptorBuildFailed,  ///< set, exception message
    CharsBeyondBmp,         ///< set, characters above U+FFFF, descriptor form ("text" or "xml")
    ProxyWriteFailed,       ///< exact set, exception message
    GmntWriteFailed,        ///< font, exception message
    TabularDigitMissing,    ///< set, digit (as a character code)
    DigitNotTabular,        ///< set, digit, advance, previous advance, exact advance, reference
    IntegerKerningHasDigit,  ///< set, first, second, amount
    ExactKerningHasDigit,    ///< set, first, second, amount
    SetEmpty,                ///< set, pages, glyphs
    BaselineNotAligned,      ///< set
    PngEncodeFailed,         ///< set, page index
    PngWriteFailed,          ///< set, file name
    WriteFailedReason,       ///< set, file name, reason (strerror text); follows the two lines above
    RenameFailed,            ///< font, file name, reason
    // The input readers (input/).
    CharsUtf16,              ///< (none)
    CharsNotUtf8,            ///< bytes, invalid sequences, non-ASCII characters
    CharsInvalidSequences,   ///< invalid sequences
    PackMagicMismatch,       ///< (none)
    PackVersionUnsupported,  ///< version
    PackTruncatedNameLength,  ///< entry index
    PackTruncatedHeader,      ///< entry index
    PackEntryTooLong,         ///< entry name, declared length, bytes left
    PackTruncatedContent,     ///< entry name
    PackOpenFailed,           ///< path
    PackLengthUnknown,        ///< (none)
    PackTooManyEntries,       ///< entry count declared, most entries a pack may hold
    // The JNI entry (jni/).
    NativeException,         ///< exception message
    NativeUnknownException,  ///< (none)
    // Inputs refused before they are read, and what a run finds in its output
    // directory (added after the rest, so that recorded codes keep their numbers).
    CharsNotRegular,       ///< path, what it is ("a FIFO", "a directory", "a character device")
    CharsTooLarge,         ///< path, bytes, most bytes a character list may hold
    PackNotRegular,        ///< path, what it is
    RecordNotReplaceable,  ///< font, record file name: a directory stands where the record goes
    LogFileUnopenable,     ///< log path, the system's reason
    PathHasNul,            ///< argument name, the path up to its first NUL
    PathHasLoneSurrogate,  ///< argument name, the path with U+FFFD for each unpaired surrogate
    // The composer again; the game's log has no line for these (gameWording is empty).
    SourceDrawsNothing,      ///< font, typeface entry, characters it was asked for, role (0 CJK, 1 further source)
    // Run control (generate/).
    RunCancelled,            ///< fonts selected, fonts left out (their previous sets kept)
    FieldCostHigh,           ///< font, estimated CPU seconds, characters, pixel size, spread (at the set's scale)
    // Channel layouts (generate/, compose/).
    ChannelsNotCarried,      ///< font, channel layout ("alpha", "packed"), format name
    PackedNeedsOneChannel,   ///< font, the typeface entry whose mode draws them (or "U+XXXX", a glyph drawn so), channels a pixel
    // What the readers and the staged files hand back (base/result.h); the
    // game's log has no line for these (gameWording is empty).
    FileUnreadable,        ///< path, why in words ("is a FIFO, not a regular file", the system's reason)
    DescriptorMalformed,   ///< place ("NAME:LINE", "NAME: byte OFFSET" or "NAME"), what is wrong there
    GmntMalformed,         ///< name, what is wrong
    CharSelectionInvalid,  ///< key ("range" or "chars"), what is wrong with its value
    SetFileWriteFailed,    ///< path, the system's reason (strerror text), file name
    SetFileCommitFailed,   ///< path, the system's reason (strerror text), file name
    ColourInGameFormat,      ///< font, typeface entry: a source with colour glyphs drawn in colour, in the game's format
    // The driver's refusals of effects (generate/).
    EffectsInGameFormat,  ///< font: a font with a fill colour, outline or shadow asked for in the game's format
    EffectsOnField,       ///< font: a distance-field font with a fill colour, outline or shadow
};

/// The last code: codes run from 0 to this one.
constexpr Code kLastCode = Code::EffectsOnField;

/// Codes there are (the last one's number + 1).
inline constexpr std::size_t kCodeCount = static_cast<std::size_t>(kLastCode) + 1;

/// One parameter of a diagnostic.
using ReportParam = std::variant<int64_t, uint64_t, double, std::string>;

/// A diagnostic: its code and its parameters, in the order its code lists.
struct Diagnostic {
    Code code{};
    std::vector<ReportParam> params;
};

/// The tag of `code`'s line.
Severity severityOf(Code code);

/// The game's wording of `code`: its fixed printf-style format string; "" for a
/// code the game's log has no line for (the run log writes nothing for it).
const char* gameWording(Code code);

/// `wording` (a printf-style format: flags, width, precision and the
/// conversions d i u x X c s f g e, length modifiers ignored, "%N$" picks
/// parameter N) filled with `params`, under the "C" numeric locale. A missing
/// or mistyped parameter prints as 0 or as empty text.
std::string formatReport(const char* wording, const std::vector<ReportParam>& params);

/// A page of a written set, in pixels.
struct PageSize {
    int32_t width = 0;
    int32_t height = 0;
};

/// One of a font's two sets as written.
struct SetReport {
    std::size_t glyphs = 0;       ///< glyphs the set's files hold
    std::vector<PageSize> pages;  ///< in page order
    int32_t rowsUsed = 0;         ///< lowest row a glyph box reaches, pixels
};

/// The end of one output font's job.
struct FontReport {
    std::string font;                ///< output font name
    bool written = false;            ///< every file of the font is in place
    SetReport base;                  ///< the set at scale 1.0 (when written)
    SetReport exact;                 ///< the set at the run's scale (when written)
    std::vector<uint32_t> noSource;  ///< characters of the list the base set lacks, ascending
    std::size_t dropped = 0;         ///< characters of the list either set lacks
    bool baseReused = false;         ///< the base set on disk was kept, not computed
    bool exactReused = false;        ///< the exact set on disk was kept, not computed
    /// Characters each source gave the base set, in source order (Latin, CJK,
    /// further sources), by typeface entry (when written).
    std::vector<std::pair<std::string, std::size_t>> sources;
    int64_t milliseconds = 0;        ///< the job's wall time
};

/// The start of a run, once its inputs are checked.
struct RunStart {
    std::size_t fonts = 0;  ///< output fonts selected
    double scale = 1.0;     ///< the exact sets' scale
    std::size_t chars = 0;  ///< characters of the loaded list
};

/// The end of a run that started.
struct RunEnd {
    bool ok = false;           ///< every selected font was written
    int64_t milliseconds = 0;  ///< the run's wall time
};

/// Glyph rendering of a run, as it goes: each event adds to the run's totals.
struct GlyphWork {
    uint64_t queued = 0;    ///< glyphs newly queued for rendering (a source's code points, once per set rendered)
    uint64_t rendered = 0;  ///< glyphs of those finished since the last event
};

/// Receives what a run reports. Called from the run's threads at once: an
/// implementation guards its own state.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void runStarted(const RunStart&) {}
    virtual void fontStarted(const std::string& /*font*/) {}
    virtual void fontEnded(const FontReport&) {}
    virtual void diagnostic(const Diagnostic&) {}
    /// From the workers that render: at most once per chunk of glyphs, never per glyph.
    virtual void glyphWork(const GlyphWork&) {}
    virtual void runEnded(const RunEnd&) {}
};

/// Passes everything to two observers, `first` first.
class TeeObserver : public RunObserver {
public:
    TeeObserver(RunObserver& first, RunObserver& second) : first_(first), second_(second) {}
    void runStarted(const RunStart& s) override;
    void fontStarted(const std::string& font) override;
    void fontEnded(const FontReport& r) override;
    void diagnostic(const Diagnostic& d) override;
    void glyphWork(const GlyphWork& w) override;
    void runEnded(const RunEnd& e) override;

private:
    RunObserver& first_;
    RunObserver& second_;
};

/// The observer reports of this thread go to: the innermost ObserverScope's,
/// or the run log when none is open.
RunObserver& currentObserver();

/// While alive, this thread's reports go to `observer`. Scopes nest.
class ObserverScope {
public:
    explicit ObserverScope(RunObserver& observer);
    ~ObserverScope();
    ObserverScope(const ObserverScope&) = delete;
    ObserverScope& operator=(const ObserverScope&) = delete;

private:
    RunObserver* previous_;
};

/// Reports `diagnostic` to this thread's observer (or holds it, see HeldLogLines).
void reportDiagnostic(Diagnostic diagnostic);

namespace report_detail {
inline ReportParam toParam(const std::string& s) { return s; }
inline ReportParam toParam(const char* s) { return std::string(s != nullptr ? s : ""); }
template <class T>
ReportParam toParam(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<int64_t>(value);
    } else {
        return static_cast<uint64_t>(value);
    }
}
}  // namespace report_detail

/// The diagnostic `code` with `params` (strings, integers, floating point), as a value.
template <class... Params>
Diagnostic diagnosticOf(Code code, const Params&... params) {
    return Diagnostic{code, {report_detail::toParam(params)...}};
}

/// Reports the diagnostic `code` with `params` (strings, integers, floating point).
template <class... Params>
void report(Code code, const Params&... params) {
    reportDiagnostic(diagnosticOf(code, params...));
}

}  // namespace glyphmint
