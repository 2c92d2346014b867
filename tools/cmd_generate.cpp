// glyphmint generate: one generation run of the library, with the inputs checked first.
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "log_capture.h"
#include "run_wording.h"

namespace glyphmint::cli {
namespace {

struct GenerateOptions {
    std::string pack;
    std::string chars;
    std::string out;
    std::string filter;
    double scale = 1.0;
    std::string log;
    bool quiet = false;
    bool noReuse = false;
    std::string fonts;
    std::vector<std::string> typefaces;
    std::string format = "game";
    std::string alpha = "straight";
    std::string pageSize = "2048x2048";
};

GenerateOptions g_generate;

// The output directory must be a directory or creatable: its nearest existing ancestor a writable directory.
void requireOutputDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
        if (!std::filesystem::is_directory(dir, ec))
            throw Failure(dir.string() + ": exists and is not a directory");
        if (::access(dir.c_str(), W_OK | X_OK) != 0) throw Failure(dir.string() + ": " + lastErrorText());
        return;
    }
    std::filesystem::path parent = std::filesystem::absolute(dir, ec).parent_path();
    while (!parent.empty() && !std::filesystem::exists(parent, ec)) parent = parent.parent_path();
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
    const std::filesystem::path parent = std::filesystem::absolute(file, ec).parent_path();
    if (!std::filesystem::is_directory(parent, ec))
        throw Failure(file.string() + ": " + parent.string() + " is not a directory");
    if (::access(parent.c_str(), W_OK | X_OK) != 0) throw Failure(file.string() + ": " + lastErrorText());
}

// The tool's view of a run: progress, messages in its own words and, at the
// end, one summary row per font, all from what the library reports.
class ToolReports : public RunObserver {
public:
    ToolReports(std::size_t selected, bool quiet, WordingFiles files)
        : selected_(selected), quiet_(quiet), terminal_(stderrIsTerminal()), files_(std::move(files)) {}

    void runStarted(const RunStart&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        showStatus("");
    }
    void fontEnded(const FontReport& font) override {
        std::lock_guard<std::mutex> lock(mutex_);
        fonts_[font.font] = font;
        showStatus(font.font);
    }
    void diagnostic(const Diagnostic& d) override {
        const Severity severity = severityOf(d.code);
        if (severity == Severity::Info || (severity == Severity::Warning && quiet_)) return;
        const std::string text = std::string(severity == Severity::Error ? "error: " : "warning: ") +
                                 englishWording(d, files_);
        std::lock_guard<std::mutex> lock(mutex_);
        // The base and the exact set of a font may say the same thing twice.
        if (!shown_.insert(text).second) return;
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
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearStatus();
        statusWanted_ = false;
    }

private:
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
                                   " fonts done" + (failed == 0 ? "" : ", " + std::to_string(failed) + " failed") +
                                   (latest.empty() ? "" : " (" + latest + ")");
        if (terminal_) {
            clearStatus();
            std::fputs(status.c_str(), stderr);
            statusShown_ = true;
        } else if (status != lastPlain_) {
            std::fprintf(stderr, "%s\n", status.c_str());
            lastPlain_ = status;
        }
        std::fflush(stderr);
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
};

// "WxH", or "N x WxH" for N pages of one size.
std::string pagesText(const SetReport& set) {
    if (set.pages.empty()) return "-";
    const std::string size = std::to_string(set.pages.front().width) + "x" + std::to_string(set.pages.front().height);
    return set.pages.size() == 1 ? size : std::to_string(set.pages.size()) + " x " + size;
}

// The summary row of one font: glyphs and pages of both sets, rows the exact
// page uses of the page limit (the game's one page), characters no source had.
std::vector<std::string> summaryRow(const std::string& name, const FontReport* font, bool gameFormat) {
    if (font == nullptr || !font->written) return {name, "-", "-", "-", "-", "-"};
    std::string rows = "-";
    if (gameFormat) {
        const int64_t used = font->exact.rowsUsed;
        rows = std::to_string(used) + "/" + std::to_string(kMaxPageRows) + " (" +
               std::to_string(used * 100 / kMaxPageRows) + "%)";
    }
    std::string missing;
    const std::size_t count = font->noSource.size();
    for (std::size_t i = 0; i < count && i < 6; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, " U+%04X", font->noSource[i]);
        if (!missing.empty()) missing += ", ";
        utf8::append(static_cast<char32_t>(font->noSource[i]), std::back_inserter(missing));
        missing += code;
    }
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
        case ClashKind::Output: return "a file this run writes";
        case ClashKind::None: break;
    }
    return "a file of this run";
}

// --log must not block the run: a FIFO or a socket is refused (a device such
// as /dev/null is written like a file).
void requireLogTarget(const std::filesystem::path& log) {
    std::error_code ec;
    const auto status = std::filesystem::status(log, ec);
    if (std::filesystem::is_fifo(status) || std::filesystem::is_socket(status)) {
        throw Failure(log.string() + ": is a " + (std::filesystem::is_fifo(status) ? "FIFO" : "socket") +
                      "; --log takes a regular file or a device");
    }
    requireWritableFile(log);
}

// "WxH" within the largest page; UsageError naming --page-size otherwise.
void parsePageSize(const std::string& text, FontOutput& output) {
    if (text == "one") {
        output.onePage = true;
        return;
    }
    int w = 0;
    int h = 0;
    char x = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) {
        throw UsageError("--page-size " + text + ": expected WIDTHxHEIGHT in pixels, e.g. 2048x2048, or one");
    }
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
    const size_t hash = file.rfind('#');
    std::error_code ec;
    if (hash == std::string::npos || std::filesystem::exists(file, ec)) return {file, std::nullopt};
    const std::string digits = file.substr(hash + 1);
    int32_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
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
    TypefacePack pack;
    if (!g_generate.pack.empty()) {
        requireReadableFile(g_generate.pack);
        LogCapture quietLoad;
        if (!loadTypefacePack(widen(g_generate.pack, "--pack"), pack)) {
            const std::string reason = quietLoad.lastError();
            throw Failure(g_generate.pack + ": " +
                          (reason.empty() ? "not a readable typeface pack" : reason));
        }
    }
    for (const std::string& item : g_generate.typefaces) {
        const size_t eq = item.find('=');
        const auto [file, face] = splitFaceIndex(item, item.substr(eq + 1));
        const std::string entry = item.substr(0, eq);
        pack[entry] = readFile(file);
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

// Weights are checked against the first axis of the entry they name.
AxisLookup axisLookup(const TypefacePack& pack) {
    return [&pack](const std::string& entry, int32_t face, EntryFacts& facts) {
        const auto it = pack.find(entry);
        if (it == pack.end()) return false;
        const auto chosen = g_faceChoice.find(entry);
        facts.defaultFace = chosen == g_faceChoice.end() ? 0 : chosen->second;
        facts.faces = FontFile(it->second.bytes(), entry).faceCount();
        if (face < 0) face = facts.defaultFace;
        facts.axis.reset();
        if (face >= facts.faces) return true;
        const std::vector<AxisFacts> axes = FontFile(it->second.bytes(), entry, face).axes();
        if (!axes.empty()) facts.axis = std::make_pair(axes.front().minimum, axes.front().maximum);
        return true;
    };
}

std::string shownNumber(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// What the render modes of the fonts ask of the run, checked before it starts:
// distance fields only in the formats that carry them, and a face without outlines
// (a PCF or other bitmap-only font) only at sizes it has a strike for, in both
// passes of the run (scale 1 and `scale`).
void checkRenderModes(const std::vector<OutputSpec>& specs, const TypefacePack& typefaces, const FormatEntry& format,
                      double scale, const std::string& filter) {
    for (const OutputSpec& spec : specs) {
        if (!filter.empty() && spec.name != filter) continue;
        for (const auto& [role, source] : {std::pair{"latin", &spec.latin}, std::pair{"cjk", &spec.cjk}}) {
            const std::string who = std::string("font ") + spec.name + ", " + role + " source";
            if (source->sdfSpread > 0 && !format.distanceFields) {
                throw UsageError("--format " + std::string(format.name) + ": " + who +
                                 " renders \"sdf\": " + format.title +
                                 " sets hold coverage, which its reader draws as it is; distance fields need "
                                 "--format " + formatsThat(carriesDistanceFields));
            }
            const auto it = typefaces.find(source->file);
            if (it == typefaces.end()) continue;
            const FontFile font(it->second.bytes(), source->file);
            const FT_Face face = font.face();
            if (FT_IS_SCALABLE(face)) continue;
            std::vector<int32_t> strikes;
            std::string list;
            for (FT_Int i = 0; i < face->num_fixed_sizes; ++i) {
                strikes.push_back(static_cast<int32_t>((face->available_sizes[i].y_ppem + 32) >> 6));
                list += (list.empty() ? "" : ", ") + std::to_string(strikes.back());
            }
            const std::string has = " (" + std::string(source->file) + " has no outlines, only strikes at " +
                                    (list.empty() ? "no size" : list) + " px)";
            for (const double s : {1.0, scale}) {
                const RenderParams p = deriveParams(*source, s);
                const std::string at = who + " at scale " + shownNumber(s);
                if (!p.bitmapStrike) {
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

int runGenerate() {
    GenerateConfig config;
    if (!isSupportedScreenScale(g_generate.scale)) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g", g_generate.scale);
        throw UsageError(std::string("--scale ") + shown + ": outside the supported range 1.0 to 3.0");
    }
    FontOutput output;
    output.format = parseFormat(g_generate.format);
    const FormatEntry& format = formatEntry(output.format);
    const bool gameSets = format.conventions == BmfontConventions::Game;
    if (!format.pageOptions && g_generate.alpha != "straight")
        throw UsageError("--alpha " + g_generate.alpha + ": only the standard formats (--format " +
                         formatsThat(takesPageOptions, true) + ") take it");
    if (!format.pageOptions && g_generate.pageSize != "2048x2048")
        throw UsageError("--page-size " + g_generate.pageSize + ": " + format.title +
                         " sets are one page; only --format " + formatsThat(takesPageOptions, true) + " take it");
    output.alpha = g_generate.alpha == "premultiplied" ? PageAlpha::Premultiplied : PageAlpha::Straight;
    parsePageSize(g_generate.pageSize, output);
    if (g_generate.pack.empty() && g_generate.typefaces.empty())
        throw UsageError("--pack or --typeface: give the typefaces as a pack, as ENTRY=FILE pairs, or both");
    // The built-in fonts from a pack in the game's files take the game's own entry;
    // everything else goes through the typefaces loaded here.
    const bool custom = !gameSets || !g_generate.fonts.empty() || !g_generate.typefaces.empty();

    TypefacePack typefaces;
    FontTable table;
    std::vector<OutputSpec> specs = builtinSpecs();
    if (custom) {
        typefaces = loadTypefaces();
        if (!g_generate.fonts.empty()) {
            table = parseFontTable(readTextFile(g_generate.fonts), g_generate.fonts, axisLookup(typefaces));
            specs = table.specs;
        } else {
            // The built-in fonts take the faces --typeface ENTRY=FILE#INDEX chose for their entries.
            for (OutputSpec& spec : specs) {
                for (SourceSpec* source : {&spec.latin, &spec.cjk}) {
                    const auto chosen = g_faceChoice.find(source->file);
                    if (chosen != g_faceChoice.end()) source->faceIndex = chosen->second;
                }
            }
        }
        checkRenderModes(specs, typefaces, format, g_generate.scale, g_generate.filter);
    }
    if (!g_generate.filter.empty() && g_generate.fonts.empty()) {
        requireBuiltinFont("--filter", g_generate.filter);
    } else if (!g_generate.filter.empty()) {
        std::vector<std::string> known;
        for (const OutputSpec& spec : specs) known.push_back(spec.name);
        if (std::find(known.begin(), known.end(), g_generate.filter) == known.end()) {
            throw UsageError("--filter " + g_generate.filter + ": no font of " + g_generate.fonts +
                             " has this name" + suggestion(g_generate.filter, known));
        }
    }
    config.packPath = widen(g_generate.pack, "--pack");
    config.charsPath = widen(g_generate.chars, "--chars");
    config.outputDir = widen(g_generate.out, "--out");
    config.specFilter = g_generate.filter;
    config.screenScale = g_generate.scale;
    // The game's lists must hold more than ASCII; a table of the user's own fonts takes any list.
    config.charRule = g_generate.fonts.empty() ? CharListRule::Game : CharListRule::AnyText;

    // Inputs first, so a wrong path is reported by name before the library runs.
    if (!custom) requireReadableFile(g_generate.pack);
    requireReadableFile(g_generate.chars);
    requireOutputDirectory(g_generate.out);
    if (!g_generate.log.empty()) requireLogTarget(g_generate.log);

    std::vector<std::string> names;
    for (const OutputSpec& spec : specs) {
        if (g_generate.filter.empty() || spec.name == g_generate.filter) names.push_back(spec.name);
    }

    // The run reports to the tool; with --log the run log receives the library's lines too.
    ToolReports tool(names.size(), g_generate.quiet, WordingFiles{g_generate.chars, g_generate.pack});
    RunFiles runFiles;
    for (const std::string& item : g_generate.typefaces) {
        const std::string file = item.substr(item.find('=') + 1);
        runFiles.typefaces.push_back(widen(splitFaceIndex(item, file).first, "--typeface"));
    }
    runFiles.fontTable = widen(g_generate.fonts, "--fonts");
    runFiles.fonts = &specs;
    runFiles.format = output.format;
    if (!g_generate.log.empty()) {
        const LogPathClash clash = startRunLog(config, widen(g_generate.log, "--log"), runFiles);
        if (clash.kind != ClashKind::None) {
            std::fprintf(stderr, "generate: --log %s is %s (%s): it is left alone, the run log goes to standard error\n",
                         g_generate.log.c_str(), clashWords(clash.kind).c_str(), clash.path.c_str());
        }
    }
    TeeObserver logAndTool(runLog(), tool);
    RunObserver& observer = g_generate.log.empty() ? static_cast<RunObserver&>(tool) : logAndTool;

    GenerationRequest request;
    request.config = config;
    if (custom) {
        request.fonts = &specs;
        request.typefaces = &typefaces;
        request.output = output;
    }
    request.observer = &observer;
    request.reuse = !g_generate.noReuse;
    const int32_t result = runGeneration(request);
    tool.finish();
    if (!g_generate.log.empty()) setLogFile(L"");

    if (!g_generate.quiet && !tool.fonts().empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& name : names) {
            const auto it = tool.fonts().find(name);
            rows.push_back(summaryRow(name, it == tool.fonts().end() ? nullptr : &it->second, gameSets));
        }
        std::fputs("\n", stderr);
        const std::string rowsHeader = "exact rows used of " + std::to_string(kMaxPageRows);
        std::fputs(formatTable({"font", "glyphs", "page", "exact page", rowsHeader, "chars no source had"}, rows).c_str(),
                   stderr);
        // What each source gave, for fonts that align their own sources or chain further ones.
        for (const OutputSpec& spec : specs) {
            const auto it = tool.fonts().find(spec.name);
            if (it == tool.fonts().end() || !it->second.written || (spec.gamePlacement && spec.fallbackCount == 0))
                continue;
            std::string counts;
            for (const auto& [entry, count] : it->second.sources)
                counts += (counts.empty() ? "" : " / ") + entry + " " + std::to_string(count);
            std::fprintf(stderr, "characters per source, %s: %s\n", spec.name, counts.c_str());
        }
    }
    // The library names the failing step; the file and the reason are added here where they can be found.
    for (const auto& [name, font] : tool.fonts()) {
        if (font.written) continue;
        for (const std::string& file : fontSetFiles(name, output.format, 1, 1)) {
            const std::filesystem::path path = std::filesystem::path(g_generate.out) / file;
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec)) {
                std::fprintf(stderr, "generate: %s: is a directory, so %s cannot be written\n", path.c_str(),
                             name.c_str());
            } else if (std::filesystem::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) {
                std::fprintf(stderr, "generate: %s: %s\n", path.c_str(), lastErrorText().c_str());
            }
        }
    }
    const size_t written = tool.written();
    if (result == 0) {
        if (!g_generate.quiet) {
            std::fprintf(stderr, "generate: %zu of %zu fonts written to %s\n", written, names.size(),
                         g_generate.out.c_str());
        }
        return kOk;
    }
    std::fprintf(stderr, "generate: failed, %zu of %zu fonts written to %s%s\n", written, names.size(),
                 g_generate.out.c_str(), g_generate.log.empty() ? "" : (", run log " + g_generate.log).c_str());
    return kFailure;
}
}  // namespace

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
        ->capture_default_str();
    generate
        ->add_option("--alpha", g_generate.alpha,
                     "standard pages: straight (white, coverage in alpha) or premultiplied (v,v,v,v)")
        ->check(CLI::IsMember({"straight", "premultiplied"}))
        ->capture_default_str();
    generate
        ->add_option(
            "--page-size", g_generate.pageSize,
            "standard pages: WIDTHxHEIGHT, at most " + std::to_string(kMaxPageWidth) + "x" +
                std::to_string(kMaxPageRows) + "; a font takes as many pages as it needs;\n"
                "one: every font on one page, the smallest that holds it (fails naming the size it would need)")
        ->capture_default_str();
    generate->add_option("--chars", g_generate.chars, "character list, UTF-8 text")->required();
    generate->add_option("--out", g_generate.out, "output directory, created with its parents")->required();
    generate
        ->add_option("--filter", g_generate.filter,
                     "exact name of one font of the table (see glyphmint fonts)")
        ->default_str("all");
    generate->add_option("--scale", g_generate.scale, "interface scale of the exact set, 1.0 to 3.0")
        ->capture_default_str();
    generate->add_option("--log", g_generate.log, "run log file, emptied at the start")
        ->default_str("shown on standard error");
    generate->add_flag("-q,--quiet", g_generate.quiet, "show errors only: no progress, warnings or summary");
    generate->add_flag("--no-reuse", g_generate.noReuse,
                       "compute every set, even one whose inputs and files are unchanged since the run that wrote it");
    styleCommand(
        *generate,
        "Generate the built-in output fonts (all eleven, or the one --filter names) from a typeface pack\n"
        "and a character list. For each font N the output directory receives N.fnt and N_0.png (the set at\n"
        "scale 1.0), N_exact.fnt and N_exact_0.png (the set at --scale; its descriptor holds metrics in\n"
        "1/64 pixel for the game's own reader) and N.gmnt (exact metrics). The inputs are checked first.\n"
        "Progress (fonts done of selected) and the run's warnings and errors appear on standard error as\n"
        "they happen, in plain English, on one updating line on a terminal, as plain lines otherwise;\n"
        "--log FILE receives the library's own run log as well (the game's lines). A --log that is a file\n"
        "the run reads or writes is left alone and the run log goes to standard error; a FIFO is refused.\n"
        "A summary table closes the run: glyphs, page sizes, rows used of the " +
            std::to_string(kMaxPageRows) +
            "-row page limit (the game's\n"
            "one page), and the characters of the list that no source typeface had.\n"
            "--fonts reads your own output fonts from a TOML file (its character list may be ASCII alone),\n"
            "--typeface takes typeface entries straight from files. --format " +
            formatsThat(takesPageOptions) + " writes\n"
            "standard BMFont sets instead: a descriptor N (" + descriptorEndingsOf(takesPageOptions) +
            ", as the format names it) with\n"
            "pages N_0.png, N_1.png ... at scale 1.0 and N_exact with N_exact_0.png ... at --scale, in pixels, the\n"
            "pen advanced by xadvance alone, kerning in whole pixels, as many pages of at most --page-size as the\n"
            "glyphs need. A set whose inputs (font, typefaces, characters, scale for the exact set, format,\n"
            "library build) and files are unchanged since the run that wrote it is kept as it is (its record is\n"
            "the hidden .N.reuse); --no-reuse computes it anyway.",
        "glyphmint generate --pack typefaces.pack --chars chars.txt --out fonts --scale 1.5");
    registry[generate] = runGenerate;
}

}  // namespace glyphmint::cli
