// glyphmint generate: one generation run of the library, with the inputs checked first.
#include <signal.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <mutex>

#include "base/run_log.h"
#include "bmfont.h"
#include "output/font_format.h"
#include "cli.h"
#include "font_file.h"
#include "font_table.h"
#include "generate/driver.h"
#include "generate/run_log_start.h"
#include "input/char_list.h"
#include "input/char_presets.h"
#include "input/kerning_table.h"
#include "kern_pairs.h"
#include "raster/render_geometry.h"
#include "run_wording.h"

namespace glyphmint::cli {
namespace {

struct GenerateOptions {
    std::string pack;
    std::string chars;
    std::string out;
    std::string filter;
    std::string scale = "1";
    std::string log;
    std::string gameLog;
    bool quiet = false;
    bool noReuse = false;
    std::string fonts;
    std::vector<std::string> typefaces;
    std::string format;  // empty: text with --fonts, else game
    std::string alpha = "straight";
    std::string channels;  // empty: each font's own channels key
    std::string pageSize = "2048x2048";
    std::string fontsText;  ///< the --fonts table's text, given by glyphmint make in place of reading it
};

// CLI11 stores references to these fields and writes them while parsing, long after
// addGenerateCommand has returned; the functions below read them directly.
GenerateOptions g_generate;

// SIGINT and SIGTERM during a run stop it as the library's cancel does: the
// handler only sets the run's stop flag and notes the signal, the run ends
// with every font whole, and the tool then ends of the signal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler sets them");

extern "C" void requestStop(int signal) {
    g_stopSignal.store(signal);
    g_stopRequested.store(true);
}

// Holds the stop handlers while the run goes on; the previous ones come back after.
class StopSignals {
public:
    StopSignals() {
        g_stopRequested = false;
        g_stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = requestStop;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            ::sigaction(kStopSignals[i], nullptr, &previous_[i]);
            // A signal the caller chose to ignore stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kStopSignals[i], &action, nullptr);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previous_[std::size(kStopSignals)] {};
};

// Ends the tool of `signal`, as if the run had not caught it.
[[noreturn]] void dieOf(int signal) {
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // not reached: the signal is not blocked
}

// The output directory must be a directory or creatable: its nearest existing ancestor a writable directory.
void requireOutputDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
        if (!std::filesystem::is_directory(dir, ec))
            throw Failure(dir.string() + ": exists and is not a directory");
        // Creating files in a directory takes both write and search permission, so both are asked
        // for at once.
        if (::access(dir.c_str(), W_OK | X_OK) != 0) throw Failure(dir.string() + ": " + lastErrorText());
        return;
    }
    // Made absolute so that the walk upwards ends at the root at the latest. For "out/a/b" with
    // only "out" present, it goes from ".../out/a" to ".../out" and stops there. Nothing is
    // created here; this only predicts whether creation can work.
    std::filesystem::path parent = std::filesystem::absolute(dir, ec).parent_path();
    while (!parent.empty() && !std::filesystem::exists(parent, ec)) parent = parent.parent_path();
    // The nearest existing ancestor may be a plain file, as in "notes.txt/out", and then no
    // directory can be made below it.
    if (!std::filesystem::is_directory(parent, ec)) {
        throw Failure(dir.string() + ": cannot be created, " + parent.string() + " is not a directory");
    }
    if (::access(parent.c_str(), W_OK | X_OK) != 0) {
        throw Failure(dir.string() + ": cannot be created in " + parent.string() + ": " + lastErrorText());
    }
}

// A file that can be written: an existing writable file, or a new name in a writable directory.
void requireWritableFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) throw Failure(file.string() + ": is a directory");
    if (std::filesystem::exists(file, ec)) {
        if (::access(file.c_str(), W_OK) != 0) throw Failure(file.string() + ": " + lastErrorText());
        return;
    }
    // Without absolute, a bare name such as "run.log" would have an empty parent instead of the
    // current directory.
    const std::filesystem::path parent = std::filesystem::absolute(file, ec).parent_path();
    if (!std::filesystem::is_directory(parent, ec))
        throw Failure(file.string() + ": " + parent.string() + " is not a directory");
    if (::access(parent.c_str(), W_OK | X_OK) != 0) throw Failure(file.string() + ": " + lastErrorText());
}

// "WxH", or "N x WxH" for N pages of one size.
std::string pagesText(const SetReport& set) {
    // Only the first page is measured, and its size stands for all of them: three pages of
    // 1024x512 give "3 x 1024x512".
    if (set.pages.empty()) return "-";
    const std::string size = std::to_string(set.pages.front().width) + "x" + std::to_string(set.pages.front().height);
    return set.pages.size() == 1 ? size : std::to_string(set.pages.size()) + " x " + size;
}

// "N THINGs", singular for one.
std::string counted(std::size_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string shownScale(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// The tool's view of a run: progress, messages in its own words and, at the
// end, one summary row per font, all from what the library reports.
class ToolReports : public RunObserver {
public:
    // `selected` is the number of fonts the run is expected to finish, the total in the progress
    // text. Whether standard error is a terminal is asked once, so the style of progress cannot
    // change in mid-run.
    ToolReports(std::size_t selected, bool quiet, WordingFiles files)
        : selected_(selected), quiet_(quiet), terminal_(stderrIsTerminal()), files_(std::move(files)) {}

    ~ToolReports() override {
        if (log_ != nullptr) std::fclose(log_);
    }
    ToolReports(const ToolReports&) = delete;
    ToolReports& operator=(const ToolReports&) = delete;

    /// Writes the run's account in the tool's words to `file` as well, emptied
    /// first; every diagnostic goes there, whatever --quiet hides.
    void logTo(const std::string& file) { log_ = std::fopen(file.c_str(), "w"); }

    void runStarted(const RunStart& start) override {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = std::chrono::steady_clock::now();
        logLine("generate: " + counted(start.fonts, "font") + ", scale " + shownScale(start.scale) + ", " +
                counted(start.chars, "character"));
        showStatus("");
    }
    // Glyphs come by chunks from every worker; a terminal's line is redrawn
    // at most every 100 ms, and plain lines carry no glyph counts.
    void glyphWork(const GlyphWork& work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        glyphsQueued_ += work.queued;
        glyphsRendered_ += work.rendered;
        if (!terminal_ || quiet_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        showStatus(latest_);
    }
    void fontEnded(const FontReport& font) override {
        std::lock_guard<std::mutex> lock(mutex_);
        fonts_[font.font] = font;
        if (font.written) {
            logLine("done: " + font.font + ", " + counted(font.base.glyphs, "glyph") + ", " + pagesText(font.base) +
                    ", exact " + pagesText(font.exact) + ", " + std::to_string(font.milliseconds) + " ms" +
                    (isKept(font) ? ", kept (inputs unchanged)" : ""));
        } else {
            logLine("failed: " + font.font + ", " + std::to_string(font.milliseconds) + " ms");
        }
        showStatus(font.font);
    }
    void runEnded(const RunEnd& end) override {
        std::lock_guard<std::mutex> lock(mutex_);
        logLine(std::string("generate: ") + (end.ok ? "every font written" : "some fonts failed") + ", " +
                std::to_string(end.milliseconds) + " ms");
    }
    void diagnostic(const Diagnostic& d) override {
        const Severity severity = severityOf(d.code);
        // The tool's own last line says that the run was stopped, and by what.
        if (d.code == Code::RunCancelled) return;
        const std::string text = std::string(severity == Severity::Error     ? "error: "
                                             : severity == Severity::Warning ? "warning: "
                                                                             : "info: ") +
                                 englishWording(d, files_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (d.code == Code::SourceDrawsNothing && d.params.size() >= 3) {
            const auto* font = std::get_if<std::string>(&d.params[0]);
            const auto* entry = std::get_if<std::string>(&d.params[1]);
            const auto* asked = std::get_if<uint64_t>(&d.params[2]);
            if (font != nullptr && entry != nullptr && asked != nullptr) drawsNothing_[*font][*entry] = *asked;
        }
        // The base and the exact set of a font may say the same thing twice.
        if (!shown_.insert(text).second) return;
        logLine(text);
        if (severity == Severity::Info || (severity == Severity::Warning && quiet_)) return;
        clearStatus();
        std::fprintf(stderr, "generate: %s\n", text.c_str());
        std::fflush(stderr);
        if (statusWanted_) showStatus(latest_);
    }

    /// Call once the run is over: the fonts' ends, by name.
    const std::map<std::string, FontReport>& fonts() const { return fonts_; }
    std::size_t written() const {
        std::size_t n = 0;
        for (const auto& [name, font] : fonts_) n += font.written;
        return n;
    }
    /// Sources of `font` that drew none of the characters they were asked for: entry, characters asked.
    std::map<std::string, uint64_t> drewNothing(const std::string& font) const {
        const auto it = drawsNothing_.find(font);
        return it == drawsNothing_.end() ? std::map<std::string, uint64_t>{} : it->second;
    }
    std::size_t kept() const {
        std::size_t n = 0;
        for (const auto& [name, font] : fonts_) n += isKept(font);
        return n;
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearStatus();
        statusWanted_ = false;
    }
    /// `line` on standard error (unless `shown` is false) and in the log.
    void say(const std::string& line, bool shown = true) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown) std::fprintf(stderr, "%s\n", line.c_str());
        logLine(line);
    }

    /// Both sets of a written font were kept from an earlier run.
    static bool isKept(const FontReport& font) { return font.written && font.baseReused && font.exactReused; }

private:
    void logLine(const std::string& line) {
        if (log_ == nullptr) return;
        std::fprintf(log_, "%s\n", line.c_str());
        std::fflush(log_);
    }
    void clearStatus() {
        if (statusShown_) std::fputs("\r\033[K", stderr);
        statusShown_ = false;
    }
    void showStatus(const std::string& latest) {
        statusWanted_ = true;
        latest_ = latest;
        if (quiet_) return;
        std::size_t failed = 0;
        for (const auto& [name, font] : fonts_) failed += !font.written;
        const std::string status = "generate: " + std::to_string(fonts_.size()) + "/" + std::to_string(selected_) +
                                   (selected_ == 1 ? " font" : " fonts") + " done" +
                                   (failed == 0 ? "" : ", " + std::to_string(failed) + " failed") +
                                   (terminal_ ? glyphText() : "") + (latest.empty() ? "" : " (" + latest + ")");
        if (terminal_) {
            lastDrawn_ = std::chrono::steady_clock::now();
            clearStatus();
            std::fputs(status.c_str(), stderr);
            statusShown_ = true;
        } else if (status != lastPlain_) {
            std::fprintf(stderr, "%s\n", status.c_str());
            lastPlain_ = status;
        }
        std::fflush(stderr);
    }

    // ", glyphs DONE/QUEUED, RATE/s" once any glyph is queued: the total grows
    // as the sets of the run start rendering.
    std::string glyphText() const {
        if (glyphsQueued_ == 0) return "";
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        const auto rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(glyphsRendered_) / seconds) : 0;
        return ", glyphs " + std::to_string(glyphsRendered_) + "/" + std::to_string(glyphsQueued_) + ", " +
               std::to_string(rate) + "/s";
    }

    const std::size_t selected_;
    const bool quiet_;
    const bool terminal_;
    const WordingFiles files_;
    std::mutex mutex_;
    std::map<std::string, FontReport> fonts_;
    std::set<std::string> shown_;
    bool statusShown_ = false;
    bool statusWanted_ = false;
    std::string latest_;
    std::string lastPlain_;
    std::FILE* log_ = nullptr;
    std::map<std::string, std::map<std::string, uint64_t>> drawsNothing_;
    uint64_t glyphsQueued_ = 0;
    uint64_t glyphsRendered_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_{};
};


// The summary row of one font: glyphs and pages of both sets, rows the exact
// page uses of the page limit (the game's one page), characters no source had.
std::vector<std::string> summaryRow(const std::string& name, const FontReport* font, bool gameFormat) {
    // A null pointer means the run never reported an end for this font. Both cases fill the six
    // columns of the table with the name and dashes.
    if (font == nullptr || !font->written) return {name, "-", "-", "-", "-", "-"};
    std::string rows = "-";
    if (gameFormat) {
        // Held in 64 bits so that the multiplication by 100 has room. The percentage is cut, not
        // rounded: 255 rows of a limit of 1000 would show as 25%.
        const int64_t used = font->exact.rowsUsed;
        rows = std::to_string(used) + "/" + std::to_string(kMaxPageRows) + " (" +
               std::to_string(used * 100 / kMaxPageRows) + "%)";
    }
    std::string missing;
    const std::size_t count = font->noSource.size();
    // At most six characters are spelled out, so a list with thousands of gaps cannot flood the
    // table; the full count still leads the cell.
    for (std::size_t i = 0; i < count && i < 6; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, " U+%04X", font->noSource[i]);
        if (!missing.empty()) missing += ", ";
        utf8::append(static_cast<char32_t>(font->noSource[i]), std::back_inserter(missing));
        missing += code;
    }
    // Two gaps read "2: é U+00E9, あ U+3042"; with a seventh, ", ..." marks that the list was cut
    // short.
    missing = count == 0 ? "0" : std::to_string(count) + ": " + missing + (count > 6 ? ", ..." : "");
    return {name, std::to_string(font->base.glyphs), pagesText(font->base), pagesText(font->exact), rows, missing};
}

// What a log path that is a file of the run is, in the tool's words.
std::string clashWords(ClashKind kind) {
    switch (kind) {
        case ClashKind::Pack: return "the typeface pack";
        case ClashKind::Chars: return "the character list";
        case ClashKind::Typeface: return "a --typeface file";
        case ClashKind::FontTable: return "the --fonts table";
        case ClashKind::Output: return "a file of a font set in the output directory";
        case ClashKind::None: break;
    }
    return "a file of this run";
}

// --log must not block the run: a FIFO or a socket is refused (a device such
// as /dev/null is written like a file).
void requireLogTarget(const std::filesystem::path& log, const std::string& option) {
    std::error_code ec;
    const auto status = std::filesystem::status(log, ec);
    if (std::filesystem::is_fifo(status) || std::filesystem::is_socket(status)) {
        throw Failure(log.string() + ": is a " + (std::filesystem::is_fifo(status) ? "FIFO" : "socket") +
                      "; " + option + " takes a regular file or a device");
    }
    requireWritableFile(log);
}

// "WxH" within the largest page; UsageError naming --page-size otherwise.
void parsePageSize(const std::string& text, FontOutput& output) {
    // "one" leaves the page width and height of `output` as they were; only the flag is set.
    if (text == "one") {
        output.onePage = true;
        return;
    }
    int w = 0;
    int h = 0;
    char x = 0;
    char rest = 0;
    // Exactly three conversions must succeed. The fourth exists to catch trailing text:
    // "2048x2048px" converts four and is refused, "2048" converts only one.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) {
        throw UsageError("--page-size " + text + ": expected WIDTHxHEIGHT in pixels, e.g. 2048x2048, or one");
    }
    // Both limits are inclusive, and the message repeats them from the same constants, so the two
    // cannot drift apart.
    if (w < kMinPageSide || w > kMaxPageWidth || h < kMinPageSide || h > kMaxPageRows) {
        throw UsageError("--page-size " + text + ": width must be " + std::to_string(kMinPageSide) + " to " +
                         std::to_string(kMaxPageWidth) + " and height " + std::to_string(kMinPageSide) +
                         " to " + std::to_string(kMaxPageRows));
    }
    output.pageWidth = w;
    output.pageHeight = h;
}

FontFormat parseFormat(const std::string& text) {
    try {
        return parseFontFormat(text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--format ") + e.what());
    }
}

// The --format names of the formats `keep` keeps: "text, xml or binary", or with `bar` "text|xml|binary".
std::string formatsThat(bool (*keep)(const FormatEntry&), bool bar = false) {
    return bar ? namesPhrase(formatNames(keep), "|", "|") : namesPhrase(formatNames(keep));
}

bool takesPageOptions(const FormatEntry& entry) { return entry.pageOptions; }

bool carriesPacked(const FormatEntry& entry) { return carriesLayout(entry, ChannelLayout::Packed); }

// The names --channels takes, in the order of ChannelLayout.
std::vector<std::string> channelLayoutNames() {
    std::vector<std::string> names;
    for (const ChannelLayoutName& each : kChannelLayoutNames) names.emplace_back(each.name);
    return names;
}

// The layout called `name`, one of channelLayoutNames().
ChannelLayout channelLayoutNamed(const std::string& name) {
    for (const ChannelLayoutName& each : kChannelLayoutNames) {
        if (name == each.name) return each.layout;
    }
    throw UsageError("--channels " + name + ": the channels are " + namesPhrase(channelLayoutNames()));
}

// The descriptor endings of the formats `keep` keeps, each once: ".fnt or .json".
std::string descriptorEndingsOf(bool (*keep)(const FormatEntry&)) {
    std::vector<std::string> endings;
    for (const FormatEntry& entry : fontFormats()) {
        if (keep(entry) && std::find(endings.begin(), endings.end(), entry.descriptorEnding) == endings.end())
            endings.emplace_back(entry.descriptorEnding);
    }
    return namesPhrase(endings);
}
bool carriesDistanceFields(const FormatEntry& entry) { return entry.distanceFields; }
bool carriesColour(const FormatEntry& entry) { return carriesChannels(entry, Channels::Rgba); }
bool writesSetPerScale(const FormatEntry& entry) { return entry.setPerScale; }

// One line per format for --help: "NAME: SUMMARY; NAME: SUMMARY".
std::string formatHelp() {
    std::string help;
    for (const FormatEntry& entry : fontFormats())
        help += (help.empty() ? "" : "; ") + std::string(entry.name) + ": " + entry.summary;
    return help;
}

// "FILE#INDEX" of --typeface: the file and the face of a collection it names
// (nullopt without "#INDEX"). A file whose own name ends in "#digits" is taken whole.
std::pair<std::string, std::optional<int32_t>> splitFaceIndex(const std::string& item, const std::string& file) {
    // Splits at the last #, so "fonts/A.ttc#2" gives the file "fonts/A.ttc" and face 2. `item` is
    // the whole argument and serves only the error message.
    const size_t hash = file.rfind('#');
    std::error_code ec;
    // The existence test comes before the number is looked at; that is what lets a file really
    // named "A#2" be used without its name being cut.
    if (hash == std::string::npos || std::filesystem::exists(file, ec)) return {file, std::nullopt};
    const std::string digits = file.substr(hash + 1);
    int32_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars stops at the first character that is no digit, so the end must be compared too:
    // "1x" would otherwise pass as 1. It accepts a minus sign, hence the test below 0, and reports
    // numbers too large for the type as an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || index < 0 ||
        index > 65535) {
        throw UsageError("--typeface " + item + ": expected a face number 0..65535 after #, e.g. " +
                         file.substr(0, hash) + "#1");
    }
    return {file.substr(0, hash), index};
}

// Faces chosen with --typeface ENTRY=FILE#INDEX, by entry.
std::map<std::string, int32_t> g_faceChoice;

// The typefaces of a run: the pack's entries, then each --typeface ENTRY=FILE[#INDEX] over them.
TypefacePack loadTypefaces() {
    for (const std::string& item : g_generate.typefaces) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size()) {
            throw UsageError("--typeface " + item +
                             ": expected ENTRY=FILE, e.g. lte50549.ttf=fonts/MyLatin.ttf");
        }
    }
    // One file per entry: a second --typeface for an entry would silently replace the first.
    std::map<std::string, std::string> given;
    for (const std::string& item : g_generate.typefaces) {
        const size_t eq = item.find('=');
        const auto [seen, fresh] = given.emplace(item.substr(0, eq), item.substr(eq + 1));
        if (!fresh) {
            throw UsageError("--typeface " + item + ": the entry " + seen->first + " is given twice (first as " +
                             seen->second + ")");
        }
    }
    TypefacePack pack;
    if (!g_generate.pack.empty()) {
        requireReadableFile(g_generate.pack);
        const Status added = addTypefacePack(widen(g_generate.pack, "--pack"), pack);
        if (!added) throw Failure(g_generate.pack + ": " + englishWording(added.diagnostic()));
    }
    for (const std::string& item : g_generate.typefaces) {
        const size_t eq = item.find('=');
        const auto [file, face] = splitFaceIndex(item, item.substr(eq + 1));
        const std::string entry = item.substr(0, eq);
        pack[entry] = readFile(file, maxEntryBytes(entry));
        g_faceChoice.erase(entry);
        if (face) {
            const int32_t faces = FontFile(pack[entry].bytes(), file).faceCount();
            if (*face >= faces) {
                throw Failure(file + ": has " + std::to_string(faces) + (faces == 1 ? " face" : " faces") +
                              ", so no face " + std::to_string(*face) + " (0.." + std::to_string(faces - 1) + ")");
            }
            g_faceChoice[entry] = *face;
        }
    }
    return pack;
}

// An entry as a message names it: "FILE (entry ENTRY)" for one --typeface gave, else the pack's entry name.
std::string shownEntry(const std::string& entry) {
    for (auto it = g_generate.typefaces.rbegin(); it != g_generate.typefaces.rend(); ++it) {
        const size_t eq = it->find('=');
        if (eq != std::string::npos && it->substr(0, eq) == entry)
            return splitFaceIndex(*it, it->substr(eq + 1)).first + " (entry " + entry + ")";
    }
    return entry;
}

// Weights are checked against the first axis of the entry they name.
AxisLookup axisLookup(const TypefacePack& pack) {
    return [&pack](const std::string& entry, int32_t face, EntryFacts& facts) {
        const auto it = pack.find(entry);
        if (it == pack.end()) {
            std::vector<std::string> names;
            for (const auto& [name, bytes] : pack) names.push_back(name);
            facts.caseVariant = caseVariantOf(entry, names);
            return false;
        }
        // An entry too long to be a typeface is not read; the font's render reports it.
        if (it->second.size() > maxEntryBytes(entry)) return true;
        const auto chosen = g_faceChoice.find(entry);
        facts.defaultFace = chosen == g_faceChoice.end() ? 0 : chosen->second;
        facts.faces = FontFile(it->second.bytes(), shownEntry(entry)).faceCount();
        if (face < 0) face = facts.defaultFace;
        facts.axis.reset();
        if (face >= facts.faces) return true;
        const std::vector<AxisFacts> axes = FontFile(it->second.bytes(), shownEntry(entry), face).axes();
        if (!axes.empty()) facts.axis = std::make_pair(axes.front().minimum, axes.front().maximum);
        return true;
    };
}

// The shortest decimal form that reads back as the same value, so a scale given as 1.5 appears in
// messages as 1.5.
std::string shownNumber(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// What the render modes of the fonts ask of the run, checked before it starts:
// effects only in the formats whose pages carry colour, distance fields only
// in the formats that carry them, and a face without outlines (a PCF or other
// bitmap-only font) only at sizes it has a strike for, in both passes of the
// run (scale 1 and `scale`).
void checkRenderModes(const std::vector<OutputSpec>& specs, const TypefacePack& typefaces, const FormatEntry& format,
                      const std::vector<double>& scales, const std::string& filter) {
    for (const OutputSpec& spec : specs) {
        if (!filter.empty() && spec.name != filter) continue;
        if (hasEffects(spec) && !carriesChannels(format, Channels::Rgba)) {
            throw UsageError("--format " + std::string(format.name) + ": font " + spec.name +
                             " has a fill colour, outline or shadow: " + format.title +
                             " sets hold coverage without colour; effects need --format " +
                             formatsThat(carriesColour));
        }
        for (const auto& [role, source] : {std::pair{"latin", &spec.latin}, std::pair{"cjk", &spec.cjk}}) {
            const std::string who = std::string("font ") + spec.name + ", " + role + " source";
            if (isDistanceField(source->render) && !format.distanceFields) {
                throw UsageError("--format " + std::string(format.name) + ": " + who + " renders \"" +
                                 renderModeName(source->render) + "\": " + format.title +
                                 " sets hold coverage, which its reader draws as it is; distance fields need "
                                 "--format " + formatsThat(carriesDistanceFields));
            }
            const auto it = typefaces.find(source->file);
            if (it == typefaces.end() || it->second.size() > maxEntryBytes(source->file)) continue;
            const FontFile font(it->second.bytes(), source->file);
            const FT_Face face = font.face();
            if (FT_IS_SCALABLE(face)) continue;
            // Colour strikes are scaled to any size the smooth path asks for.
            if (FT_HAS_COLOR(face) && source->render == RenderMode::Smooth) continue;
            std::vector<int32_t> strikes;
            std::string list;
            for (FT_Int i = 0; i < face->num_fixed_sizes; ++i) {
                strikes.push_back(static_cast<int32_t>((face->available_sizes[i].y_ppem + 32) >> 6));
                list += (list.empty() ? "" : ", ") + std::to_string(strikes.back());
            }
            const std::string has = " (" + std::string(source->file) + " has no outlines, only strikes at " +
                                    (list.empty() ? "no size" : list) + " px)";
            for (const double s : scales) {
                const RenderParams p = deriveParams(*source, s);
                const std::string at = who + " at scale " + shownNumber(s);
                if (p.mode != RenderMode::Pixel) {
                    throw Failure(at + " needs outlines at " + shownNumber(p.pixelSize) + " px" + has +
                                  "; use render = \"pixel\" with a strike size and a whole-number scale");
                }
                const auto px = static_cast<int32_t>(p.pixelSize);
                if (std::find(strikes.begin(), strikes.end(), px) == strikes.end())
                    throw Failure(at + " needs a strike at " + std::to_string(px) + " px" + has);
            }
        }
    }
}

// Every --typeface entry is one a font of the run reads (a source or its
// kerning table): one whose name differs only in case from an entry read is a
// slip of the user's, refused naming the entry meant; the built-in fonts'
// names are fixed, so another is refused with the closest of them; an entry
// no font of a --fonts table reads is warned about. The built-in fonts without
// --pack need all their entries.
void checkTypefaceEntries(const std::vector<OutputSpec>& specs, const TypefacePack& typefaces, bool ownTable) {
    std::vector<std::string> read;
    auto add = [&read](const std::string& entry) {
        if (std::find(read.begin(), read.end(), entry) == read.end()) read.push_back(entry);
    };
    for (const OutputSpec& spec : specs) {
        for (const SourceSpec* s : {&spec.latin, &spec.cjk}) {
            add(s->file);
            add(kerningTableName(*s));
        }
        for (int32_t i = 0; i < spec.fallbackCount; ++i) {
            add(spec.fallbacks[i].file);
            add(kerningTableName(spec.fallbacks[i]));
        }
    }
    for (const std::string& item : g_generate.typefaces) {
        const std::string entry = item.substr(0, item.find('='));
        if (std::find(read.begin(), read.end(), entry) != read.end()) continue;
        const std::string meant = caseVariantOf(entry, read);
        if (!meant.empty()) {
            throw UsageError("--typeface " + item + ": no font reads the entry " + entry + "; did you mean " + meant +
                             "? (entry names differ in case only)");
        }
        if (ownTable) {
            std::fprintf(stderr, "generate: warning: --typeface %s: no font of %s reads the entry %s%s\n", item.c_str(),
                         g_generate.fonts.c_str(), entry.c_str(), suggestion(entry, read).c_str());
            continue;
        }
        std::string names;
        for (const OutputSpec& spec : specs) {
            for (const char* file : {spec.latin.file, spec.cjk.file}) {
                if (names.find(file) == std::string::npos) names += (names.empty() ? "" : ", ") + std::string(file);
            }
        }
        throw UsageError("--typeface " + item + ": no built-in font reads the entry " + entry +
                         suggestion(entry, read) + "; they read " + names +
                         " (and their kerning tables); your own fonts take --fonts FILE.toml");
    }
    if (ownTable || !g_generate.pack.empty()) return;
    std::map<std::string, std::string> missing;  // entry, fonts that read it
    for (const OutputSpec& spec : specs) {
        if (!g_generate.filter.empty() && spec.name != g_generate.filter) continue;
        for (const char* file : {spec.latin.file, spec.cjk.file}) {
            if (typefaces.count(file) != 0) continue;
            std::string& fonts = missing[file];
            fonts += (fonts.empty() ? "" : ", ") + std::string(spec.name);
        }
    }
    if (missing.empty()) return;
    std::string list;
    for (const auto& [entry, fonts] : missing) list += (list.empty() ? "" : "; ") + entry + " (" + fonts + ")";
    throw UsageError("--typeface: the built-in fonts need entries that neither --pack nor --typeface gives: " + list +
                     "; give them, or --fonts FILE.toml for your own fonts");
}

// --scale: one value for the game's format (its exact set, 1.0 to 3.0), one
// or several distinct ones for the standard formats (a set each, 0.25 to 8).
std::vector<double> parseScales(const std::string& text, bool standard) {
    std::vector<double> scales;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        double value = 0.0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || error != std::errc() || end != item.data() + item.size() || !std::isfinite(value)) {
            throw UsageError("--scale " + text + ": \"" + item + "\" is not a number; give one scale, e.g. 1.5" +
                             (standard ? ", or several separated by commas, e.g. 1,2" : ""));
        }
        if (standard && (value < kMinSetScale || value > kMaxSetScale)) {
            throw UsageError("--scale " + text + ": " + item + " is outside the range of the standard formats, " +
                             shownNumber(kMinSetScale) + " to " + shownNumber(kMaxSetScale));
        }
        if (!standard && !isSupportedScreenScale(value)) {
            throw UsageError("--scale " + text + ": " + item + " is outside the supported range 1.0 to 3.0");
        }
        if (std::find(scales.begin(), scales.end(), value) != scales.end())
            throw UsageError("--scale " + text + ": " + item + " is given twice");
        scales.push_back(value);
        if (comma == text.size()) break;
        at = comma + 1;
    }
    if (!standard && scales.size() > 1) {
        throw UsageError("--scale " + text +
                         ": the game's format takes one scale (its exact set beside the set at 1.0); several "
                         "scales need --format " + formatsThat(writesSetPerScale));
    }
    return scales;
}

// The glyph canvas each outline source of the fonts needs, checked against the
// canvas limit before anything renders: size x scale x supersampling sets the
// em in supersampled pixels; the canvas of every glyph is its ascender plus
// half an em, grown on each side by the emboldening (supersampled) or the
// distance field's spread. A source whose canvas exceeds the limit whatever
// its glyphs renders none of them, so the run is refused with the cause named.
void checkCanvasLimits(const std::vector<OutputSpec>& specs, const TypefacePack& typefaces,
                       const std::vector<double>& scales, const std::string& filter, const std::string& table) {
    for (const OutputSpec& spec : specs) {
        if (!filter.empty() && spec.name != filter) continue;
        std::vector<std::pair<std::string, const SourceSpec*>> sources = {{"latin", &spec.latin}, {"cjk", &spec.cjk}};
        for (int32_t i = 0; spec.fallbacks != nullptr && i < spec.fallbackCount; ++i)
            sources.emplace_back("fallback " + std::to_string(i), &spec.fallbacks[i]);
        for (const auto& [role, source] : sources) {
            const auto it = typefaces.find(source->file != nullptr ? source->file : "");
            // Missing or too long to be a typeface: reported where the font renders.
            if (it == typefaces.end() || it->second.size() > maxEntryBytes(source->file)) continue;
            const auto chosen = g_faceChoice.find(source->file);
            const int32_t face = source->faceIndex >= 0 ? source->faceIndex
                                 : chosen != g_faceChoice.end() ? chosen->second
                                                                : 0;
            std::optional<FontFile> font;
            try {
                font.emplace(it->second.bytes(), source->file, face);
            } catch (const Failure&) {
                continue;  // a face the file lacks is reported where the font renders
            }
            const FT_Face ft = font->face();
            if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) continue;
            for (const double s : scales) {
                const RenderParams p = deriveParams(*source, s);
                if (p.mode == RenderMode::Pixel) continue;
                const int32_t k = effectiveSupersample(p);
                const double em = p.pixelSize * k;
                const int64_t limit = maxCanvasSide(p, k);
                const double ascender = std::max<double>(0.0, ft->ascender) * em / ft->units_per_EM;
                const int64_t height = static_cast<int64_t>(std::floor(ascender)) + pyRound(em * 0.5);
                const int64_t margin = p.sdfSpread > 0 ? p.sdfSpread : pyRound(k * p.boldRadius);
                const std::string who = table + ": font " + spec.name + ", " + role + " source " + source->file +
                                        " at scale " + shownNumber(s) + ": ";
                const std::string emText = "size " + shownNumber(source->size) + " x scale " + shownNumber(s) +
                                            " x supersample " + std::to_string(k) + " = " + shownNumber(em) +
                                            " px an em";
                if (height > limit) {
                    throw Failure(who + emText + ", so every glyph canvas is at least " + std::to_string(height) +
                                  " px tall (ascender and half an em), more than the " + std::to_string(limit) +
                                  " px canvas limit; lower size, supersample or --scale");
                }
                if (2 * margin >= limit) {
                    const std::string grown = p.sdfSpread > 0 ? "the distance field's spread of " +
                                                                    std::to_string(margin) + " px"
                                                              : "emboldening of " + std::to_string(margin) + " px";
                    throw Failure(who + emText + "; " + grown + " on each side leaves no glyph inside the " +
                                  std::to_string(limit) + " px canvas limit; lower bold_radius, spread or supersample");
                }
            }
        }
    }
}

// What a generate run settles before the library runs: the options read, the fonts and
// typefaces loaded and checked, and the sets it writes. Held in one place and never moved:
// the sets' names point into setNames, and the specs' into the table.
struct GenerateRun {
    FontOutput output;
    const FormatEntry* format = nullptr;
    bool gameSets = false;             // the game's conventions: a base and an exact set per font
    bool perScale = false;             // one set per scale
    std::vector<double> scales;
    std::vector<double> passes;        // the game's base and exact set, or one set per scale
    bool custom = false;               // the typefaces loaded here, not the pack's game entries
    TypefacePack typefaces;
    FontTable table;
    std::vector<OutputSpec> specs;
    CharsChoice chars;
    bool listGiven = false;
    GenerateConfig config;
    std::vector<std::string> names;    // the sets written, in order
    std::deque<std::string> setNames;  // names of the sets of one scale each
    std::vector<OutputSpec> sets;
};

// The format, the scales and the page options, refused here when the format takes none.
void parseOutputOptions(GenerateRun& run) {
    // Your own fonts are written for your engine unless the game's format is asked for.
    if (g_generate.format.empty()) g_generate.format = g_generate.fonts.empty() ? "game" : "text";
    if (g_generate.chars.empty() && g_generate.fonts.empty())
        throw UsageError("--chars: the built-in fonts need a character list (a run over your own --fonts takes ASCII "
                         "without one)");
    run.output.format = parseFormat(g_generate.format);
    const FormatEntry& format = formatEntry(run.output.format);
    run.format = &format;
    run.gameSets = format.conventions == BmfontConventions::Game;
    run.perScale = format.setPerScale;
    run.scales = parseScales(g_generate.scale, run.perScale);
    run.passes = run.perScale ? run.scales : std::vector<double>{1.0, run.scales.front()};
    if (!format.pageOptions && g_generate.alpha != "straight")
        throw UsageError("--alpha " + g_generate.alpha + ": only the standard formats (--format " +
                         formatsThat(takesPageOptions, true) + ") take it");
    if (!format.pageOptions && g_generate.pageSize != "2048x2048")
        throw UsageError("--page-size " + g_generate.pageSize + ": " + format.title +
                         " sets are one page; only --format " + formatsThat(takesPageOptions, true) + " take it");
    run.output.alpha = g_generate.alpha == "premultiplied" ? PageAlpha::Premultiplied : PageAlpha::Straight;
    parsePageSize(g_generate.pageSize, run.output);
    if (g_generate.pack.empty() && g_generate.typefaces.empty())
        throw UsageError("--pack or --typeface: give the typefaces as a pack, as ENTRY=FILE pairs, or both");
    // The built-in fonts from a pack in the game's files take the game's own entry;
    // everything else goes through the typefaces loaded here.
    run.custom = !run.gameSets || !g_generate.fonts.empty() || !g_generate.typefaces.empty();
}

// The typefaces and the fonts (a table's, or the built-in ones over the faces chosen), each
// font checked against its typefaces, the format and the canvas limits.
void loadFonts(GenerateRun& run) {
    const FormatEntry& format = *run.format;
    run.typefaces = loadTypefaces();
    if (!g_generate.fonts.empty()) {
        run.table = parseFontTable(g_generate.fontsText.empty() ? readTextFile(g_generate.fonts, kMaxFontTableBytes)
                                                                : g_generate.fontsText,
                                   g_generate.fonts, axisLookup(run.typefaces));
        run.specs = run.table.specs;
    } else {
        // The built-in fonts take the faces --typeface ENTRY=FILE#INDEX chose for their entries.
        for (OutputSpec& spec : run.specs) {
            for (SourceSpec* source : {&spec.latin, &spec.cjk}) {
                const auto chosen = g_faceChoice.find(source->file);
                if (chosen != g_faceChoice.end()) source->faceIndex = chosen->second;
            }
        }
    }
    checkTypefaceEntries(run.specs, run.typefaces, !g_generate.fonts.empty());
    std::map<std::string, std::string> files;
    for (const std::string& item : g_generate.typefaces) {
        const size_t eq = item.find('=');
        files[item.substr(0, eq)] = splitFaceIndex(item, item.substr(eq + 1)).first;
    }
    requireUnicodeMaps(run.specs, g_generate.filter, run.typefaces, files);
    checkRenderModes(run.specs, run.typefaces, format, run.passes, g_generate.filter);
    checkCanvasLimits(run.specs, run.typefaces, run.passes, g_generate.filter,
                      g_generate.fonts.empty() ? "--typeface" : g_generate.fonts);
    for (const OutputSpec& spec : run.specs) {
        if (!run.gameSets || (!g_generate.filter.empty() && spec.name != g_generate.filter)) continue;
        const bool padding = std::any_of(spec.padding.begin(), spec.padding.end(), [](int32_t p) { return p >= 0; });
        const bool spacing = std::any_of(spec.spacing.begin(), spec.spacing.end(), [](int32_t s) { return s >= 0; });
        if (padding || spacing) {
            throw UsageError("--format " + std::string(format.name) + ": font " + spec.name + " sets " +
                             (padding ? "padding" : "spacing") + ": " + format.title +
                             " sets hold no padding and keep their images 2 apart; padding and spacing are for "
                             "--format " + formatsThat(takesPageOptions));
        }
    }
    // --channels takes the place of every font's channels key; a font's layout the format cannot write is
    // refused by name.
    for (OutputSpec& spec : run.specs) {
        if (!g_generate.channels.empty()) spec.channels = channelLayoutNamed(g_generate.channels);
        if ((!g_generate.filter.empty() && spec.name != g_generate.filter) || carriesLayout(format, spec.channels))
            continue;
        const std::string layout = channelLayoutName(spec.channels);
        const std::string why = std::string(format.title) + " sets have only their own pages; channels " + layout +
                                " is for --format " + formatsThat(carriesPacked);
        if (!g_generate.channels.empty()) throw UsageError("--channels " + layout + ": " + why);
        throw UsageError("--format " + std::string(format.name) + ": font " + spec.name + " sets channels = \"" +
                         layout + "\": " + why);
    }
    // A table's font that kerns without a kerning table entry kerns by its typeface's own pairs.
    if (!g_generate.fonts.empty()) addTypefaceKerning(run.specs, g_generate.filter, run.typefaces);
}

// --filter names a font of the run.
void checkFilter(const GenerateRun& run) {
    if (!g_generate.filter.empty() && g_generate.fonts.empty()) {
        requireBuiltinFont("--filter", g_generate.filter);
    } else if (!g_generate.filter.empty()) {
        std::vector<std::string> known;
        for (const OutputSpec& spec : run.specs) known.push_back(spec.name);
        if (std::find(known.begin(), known.end(), g_generate.filter) == known.end()) {
            throw UsageError("--filter " + g_generate.filter + ": no font of " + g_generate.fonts +
                             " has this name" + suggestion(g_generate.filter, known));
        }
    }
}

// The library's configuration and the characters, then every input and output path checked,
// so a wrong path is reported by name before the library runs.
void checkInputs(GenerateRun& run) {
    GenerateConfig& config = run.config;
    config.packPath = widen(g_generate.pack, "--pack");
    // The characters: --chars (a file, presets or ranges), else the table's own chars, else (your own
    // fonts alone) ASCII, which the library takes for a run without a list.
    run.listGiven = !g_generate.chars.empty() || !run.table.chars.empty();
    if (!g_generate.chars.empty()) {
        run.chars = chooseChars("--chars", g_generate.chars);
    } else if (!run.table.chars.empty()) {
        run.chars.listText = charListText(parsePresetSelection(run.table.chars).chars);  // checked when the table was read
    }
    config.charsPath = widen(run.chars.file, "--chars");
    config.outputDir = widen(g_generate.out, "--out");
    config.specFilter = g_generate.filter;
    config.screenScale = run.perScale ? 1.0 : run.scales.front();
    if (run.perScale) config.setScales = run.scales;
    // The game's lists must hold more than ASCII; a table of the user's own fonts takes any list.
    config.charRule = g_generate.fonts.empty() ? CharListRule::Game : CharListRule::AnyText;

    if (!run.custom) requireReadableFile(g_generate.pack);
    if (!run.chars.file.empty()) requireReadableFile(run.chars.file, kMaxCharListBytes);
    requireOutputDirectory(g_generate.out);
    if (!g_generate.log.empty()) requireLogTarget(g_generate.log, "--log");
    if (!g_generate.gameLog.empty()) requireLogTarget(g_generate.gameLog, "--game-log");
}

// The sets written: each font, or in a format of one set per scale each font at each scale.
void nameSets(GenerateRun& run) {
    for (const OutputSpec& spec : run.specs) {
        if (!g_generate.filter.empty() && spec.name != g_generate.filter) continue;
        for (const double s : run.perScale ? run.scales : std::vector<double>{0.0}) {
            OutputSpec set = spec;
            if (run.perScale)
                set.name = run.setNames.emplace_back(scaledSetName(spec.name, s, run.scales.size())).c_str();
            if (std::find(run.names.begin(), run.names.end(), set.name) != run.names.end()) {
                throw UsageError("--scale " + g_generate.scale + ": the set " + set.name + " of font " + spec.name +
                                 " has the name of another set of this run; rename one of the fonts");
            }
            run.names.push_back(set.name);
            run.sets.push_back(set);
        }
    }
}

// --log takes the tool's own account; --game-log the library's run log, in the game's lines.
// Both stay clear of every file of the run.
void openLogs(const GenerateRun& run, ToolReports& tool) {
    RunFiles runFiles;
    for (const std::string& item : g_generate.typefaces) {
        const std::string file = item.substr(item.find('=') + 1);
        runFiles.typefaces.push_back(widen(splitFaceIndex(item, file).first, "--typeface"));
    }
    if (g_generate.fontsText.empty()) runFiles.fontTable = widen(g_generate.fonts, "--fonts");
    runFiles.format = run.output.format;
    // The logs stay clear of every set file of the table's fonts: in a format of one set per
    // scale, each font's set at each scale, under its own name, whatever the filter selects.
    GenerateConfig logConfig = run.config;
    std::deque<std::string> everySetName;
    std::vector<OutputSpec> everySet;
    if (run.perScale) {
        for (const OutputSpec& spec : run.specs) {
            for (const double s : run.scales) {
                OutputSpec set = spec;
                set.name = everySetName.emplace_back(scaledSetName(spec.name, s, run.scales.size())).c_str();
                everySet.push_back(set);
            }
        }
        logConfig.specFilter.clear();
    }
    runFiles.fonts = run.perScale ? &everySet : &run.specs;
    if (!g_generate.log.empty()) {
        const LogPathClash clash = findLogPathClash(logConfig, widen(g_generate.log, "--log"), runFiles);
        if (clash.kind != ClashKind::None) {
            std::fprintf(stderr, "generate: --log %s is %s (%s): it is left alone, and no log is written\n",
                         g_generate.log.c_str(), clashWords(clash.kind).c_str(), clash.path.c_str());
        } else {
            tool.logTo(g_generate.log);
        }
    }
    if (!g_generate.gameLog.empty()) {
        const LogPathClash clash = startRunLog(logConfig, widen(g_generate.gameLog, "--game-log"), runFiles);
        if (clash.kind != ClashKind::None) {
            std::fprintf(stderr,
                         "generate: --game-log %s is %s (%s): it is left alone, the run log goes to standard error\n",
                         g_generate.gameLog.c_str(), clashWords(clash.kind).c_str(), clash.path.c_str());
        }
    }
}

// The library's run, reporting to `observer`, stopped by SIGINT or SIGTERM: its result.
int32_t runLibrary(GenerateRun& run, RunObserver& observer) {
    GenerationRequest request;
    request.config = run.config;
    if (run.custom) {
        request.fonts = &run.specs;
        request.typefaces = &run.typefaces;
        request.output = run.output;
    }
    request.charList = run.listGiven && run.chars.file.empty() ? &run.chars.listText : nullptr;
    request.observer = &observer;
    request.reuse = !g_generate.noReuse;
    request.stopFlag = &g_stopRequested;
    const StopSignals stopOnSignal;
    return runGeneration(request);
}

// The table of what each set holds, and what each source gave where that is worth a line.
void printSummary(const GenerateRun& run, const ToolReports& tool) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name : run.names) {
        const auto it = tool.fonts().find(name);
        rows.push_back(summaryRow(name, it == tool.fonts().end() ? nullptr : &it->second, run.gameSets));
        // A set of its own scale has no exact set and no row limit.
        if (run.perScale) rows.back().erase(rows.back().begin() + 3, rows.back().begin() + 5);
    }
    std::fputs("\n", stderr);
    const std::string rowsHeader = "exact rows used of " + std::to_string(kMaxPageRows);
    const std::vector<std::string> header =
        run.perScale ? std::vector<std::string>{"font", "glyphs", "pages", "chars no source had"}
                     : std::vector<std::string>{"font", "glyphs", "page", "exact page", rowsHeader, "chars no source had"};
    std::fputs(formatTable(header, rows).c_str(), stderr);
    // What each source gave, for fonts that align their own sources or chain further ones, and
    // for any font a source of which drew none of the characters asked of it.
    for (const OutputSpec& spec : run.sets) {
        const auto it = tool.fonts().find(spec.name);
        const std::map<std::string, uint64_t> nothing = tool.drewNothing(spec.name);
        if (it == tool.fonts().end() || !it->second.written ||
            (spec.gamePlacement && spec.fallbackCount == 0 && nothing.empty()))
            continue;
        std::string counts;
        for (const auto& [entry, count] : it->second.sources) {
            counts += (counts.empty() ? "" : " / ") + entry + " " + std::to_string(count);
            const auto none = nothing.find(entry);
            if (count == 0 && none != nothing.end())
                counts += " (draws none of the " + std::to_string(none->second) + " asked of it)";
        }
        std::fprintf(stderr, "characters per source, %s: %s\n", spec.name, counts.c_str());
    }
}

// The library names the failing step; the file and the reason are added here where they can be found.
void explainUnwritten(const GenerateRun& run, ToolReports& tool) {
    for (const auto& [name, font] : tool.fonts()) {
        if (font.written) continue;
        for (const std::string& file : fontSetFiles(name, run.output.format, 1, 1)) {
            const std::filesystem::path path = std::filesystem::path(g_generate.out) / file;
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec)) {
                tool.say("generate: " + path.string() + ": is a directory, so " + name + " cannot be written");
            } else if (std::filesystem::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) {
                tool.say("generate: " + path.string() + ": " + lastErrorText());
            }
        }
    }
}

// The closing line: how many fonts were written or kept, or that the run failed or was stopped
// (a stop ends the process by its signal here); the command's status.
int closeRun(const GenerateRun& run, ToolReports& tool, int32_t result, int stoppedBy) {
    const size_t written = tool.written();
    const std::string of = std::to_string(run.names.size());
    const std::string fontsWord = run.names.size() == 1 ? "font" : "fonts";
    if (stoppedBy != 0) {
        std::fprintf(stderr, "generate: stopped by %s, %zu of %s %s written to %s; the others keep the sets they had\n",
                     stoppedBy == SIGINT ? "SIGINT" : "SIGTERM", written, of.c_str(), fontsWord.c_str(),
                     g_generate.out.c_str());
        dieOf(stoppedBy);
    }
    const size_t kept = tool.kept();
    if (result == 0) {
        std::string closing;
        if (kept > 0 && kept == written) {
            closing = "generate: " + std::to_string(kept) + " of " + of + " " + fontsWord + " kept in " + g_generate.out +
                      " (inputs unchanged)";
        } else {
            closing = "generate: " + std::to_string(written) + " of " + of + " " + fontsWord + " written to " + g_generate.out +
                      (kept == 0 ? "" : " (" + std::to_string(kept) + " kept, inputs unchanged)");
        }
        tool.say(closing, !g_generate.quiet);
        return kOk;
    }
    tool.say("generate: failed, " + std::to_string(written) + " of " + of + " " + fontsWord + " written to " + g_generate.out +
             (kept == 0 ? "" : " (" + std::to_string(kept) + " kept, inputs unchanged)") +
             (g_generate.log.empty() ? "" : ", log " + g_generate.log));
    return kFailure;
}

int runGenerate() {
    GenerateRun run;
    parseOutputOptions(run);
    run.specs = builtinSpecs();
    if (run.custom) loadFonts(run);
    checkFilter(run);
    checkInputs(run);
    nameSets(run);

    // The run reports to the tool; with --log the run log receives the library's lines too.
    const std::string charsShown = g_generate.chars.empty() ? run.table.chars : g_generate.chars;
    ToolReports tool(run.names.size(), g_generate.quiet, WordingFiles{charsShown, g_generate.pack});
    openLogs(run, tool);
    TeeObserver logAndTool(runLog(), tool);
    RunObserver& observer = g_generate.gameLog.empty() ? static_cast<RunObserver&>(tool) : logAndTool;
    const int32_t result = runLibrary(run, observer);
    const int stoppedBy = g_stopSignal.load();
    tool.finish();
    if (!g_generate.gameLog.empty()) setLogFile(L"");

    if (!g_generate.quiet && !tool.fonts().empty()) printSummary(run, tool);
    explainUnwritten(run, tool);
    return closeRun(run, tool, result, stoppedBy);
}
}  // namespace

int runGenerateCommand(const std::vector<std::string>& args, const std::string& tableName,
                       const std::string& tableText) {
    // The command line parsed as generate's own, by a command of its own, into fresh options.
    g_generate = GenerateOptions{};
    g_faceChoice.clear();
    CLI::App app;
    Registry registry;
    addGenerateCommand(app, registry);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.emplace_back("generate");
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    for (const CLI::App* command : app.get_subcommands()) {
        if (!command->remaining().empty()) throw UsageError("unexpected argument " + command->remaining().front());
    }
    g_generate.fonts = tableName;
    g_generate.fontsText = tableText;
    return runGenerate();
}

void addGenerateCommand(CLI::App& app, Registry& registry) {
    CLI::App* generate =
        app.add_subcommand("generate", "Generate the built-in fonts, or your own, from typefaces");
    generate->add_option("--pack", g_generate.pack, "typeface pack file (see glyphmint pack create)")
        ->default_str("none");
    generate
        ->add_option("--typeface", g_generate.typefaces,
                     "ENTRY=FILE[#INDEX]: a typeface entry straight from a file, over the pack's (#INDEX: the face of a "
                     "collection, default 0); repeatable")
        ->default_str("none");
    generate
        ->add_option("--fonts", g_generate.fonts, "TOML table of output fonts (see glyphmint fonts --toml)")
        ->default_str("the eleven built-in fonts");
    generate
        ->add_option("--format", g_generate.format, formatHelp())
        ->check(CLI::IsMember(formatNames()))
        ->default_str("text with --fonts, else game");
    generate
        ->add_option("--alpha", g_generate.alpha,
                     "standard pages: straight (white, coverage in alpha) or premultiplied (v,v,v,v)")
        ->check(CLI::IsMember({"straight", "premultiplied"}))
        ->capture_default_str();
    generate
        ->add_option("--channels", g_generate.channels,
                     "standard pages: rgba (each glyph in every channel), alpha (one-channel grey pages, for engines\n"
                     "that read grey as alpha) or packed (four glyph sets a page, one in each of R, G, B, A; each\n"
                     "char's chnl names its channel); every font of the run, over its channels key")
        ->check(CLI::IsMember(channelLayoutNames()))
        ->default_str("each font's channels key, else rgba");
    generate
        ->add_option(
            "--page-size", g_generate.pageSize,
            "standard pages: WIDTHxHEIGHT, at most " + std::to_string(kMaxPageWidth) + "x" +
                std::to_string(kMaxPageRows) + "; a font takes as many pages as it needs;\n"
                "one: every font on one page, the smallest that holds it (fails naming the size it would need)")
        ->capture_default_str();
    generate
        ->add_option("--chars", g_generate.chars,
                     "characters: a UTF-8 list file, or presets and ranges separated by commas (" +
                         charPresetList() + ", U+3040-U+30FF); the built-in fonts add ASCII and 舰, your own --fonts "
                         "take them as given")
        ->default_str("the --fonts table's chars, else ASCII for your own --fonts");
    generate->add_option("--out", g_generate.out, "output directory, created with its parents")->required();
    generate
        ->add_option("--filter", g_generate.filter,
                     "exact name of one font of the table (see glyphmint fonts)")
        ->default_str("all");
    generate
        ->add_option("--scale", g_generate.scale,
                     "--format game: the interface scale of the exact set, 1.0 to 3.0; text, xml, binary: one set\n"
                     "per scale, each 0.25 to 8, several separated by commas (1,2: N at 1 and N_2x at 2)")
        ->type_name("SCALE[,SCALE...]")
        ->capture_default_str();
    generate
        ->add_option("--log", g_generate.log,
                     "log file, emptied at the start: the run's messages (info lines too) and each font's end, in "
                     "the words shown on standard error")
        ->default_str("none");
    generate
        ->add_option("--game-log", g_generate.gameLog,
                     "the library's own run log, emptied at the start: the game's fixed lines, as the game writes it")
        ->default_str("none");
    generate->add_flag("-q,--quiet", g_generate.quiet, "show errors only: no progress, warnings or summary");
    generate->add_flag("--no-reuse", g_generate.noReuse,
                       "compute every set, even one whose inputs and files are unchanged since the run that wrote it");
    styleCommand(
        *generate,
        "Generate the built-in output fonts (all eleven, or the one --filter names) from a typeface pack\n"
        "and a character list (a file, or presets and Unicode ranges: gb2312, ascii,U+3040-U+30FF; a table's\n"
        "top-level chars key when --chars is left out). For each font N the output directory receives N.fnt\n"
        "and N_0.png (the set at scale 1.0), N_exact.fnt and N_exact_0.png (the set at --scale; its descriptor\n"
        "holds metrics in 1/64 pixel for the game's own reader) and N.gmnt (exact metrics). The inputs are\n"
        "checked first.\n"
        "Progress (fonts done of selected; on a terminal also glyphs rendered of those queued and their rate)\n"
        "and the run's warnings and errors appear on standard error as they happen, in plain English, on one\n"
        "updating line on a terminal, as plain lines otherwise; --log FILE receives the same words (info lines\n"
        "and each font's end too), --game-log FILE the library's own run log (the game's lines). A log that is\n"
        "a file the run reads or writes is left alone; a FIFO is refused.\n"
        "A summary table closes the run: glyphs, page sizes, rows used of the " +
            std::to_string(kMaxPageRows) +
            "-row page limit (the game's\n"
            "one page), and the characters of the list that no source typeface had.\n"
            "--fonts reads your own output fonts from a TOML file: their characters are the list as given\n"
            "(ASCII without --chars or a chars key; fonts of placement = \"game\" add ASCII and 舰 as the\n"
            "built-in ones do), and they are written as standard BMFont text unless --format says otherwise.\n"
            "--typeface takes typeface entries straight from files. --format " +
            formatsThat(takesPageOptions) + " writes\n"
            "standard BMFont sets instead, one per --scale: a descriptor N (" + descriptorEndingsOf(takesPageOptions) +
            ", as the format names it)\n"
            "with pages N_0.png, N_1.png ... for one scale; for several, N at scale 1 and N_2x, N_0.5x ... at the\n"
            "others. Metrics are whole pixels, each the nearest to its exact value, the pen advanced by xadvance\n"
            "alone, kerning in whole pixels, as many pages of at most --page-size as the glyphs need. A set whose\n"
            "inputs (font, typefaces, characters, scale for the exact set, format, library build) and files are\n"
            "unchanged since the run that wrote it is kept as it is (its record is the hidden .N.reuse); --no-reuse\n"
            "computes it anyway.",
        "glyphmint generate --pack typefaces.pack --chars chars.txt --out fonts --scale 1.5");
    registry[generate] = runGenerate;
}

}  // namespace glyphmint::cli
