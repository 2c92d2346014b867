// glyphmint generate: one generation run of the library, with the inputs checked first.
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/run_log.h"
#include "bmfont.h"
#include "cli.h"
#include "font_file.h"
#include "font_table.h"
#include "generate/driver.h"
#include "generate/run_log_start.h"
#include "input/char_list.h"
#include "log_capture.h"
#include "output/gmnt.h"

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

// The run log as it grows: complete lines since the last read.
class LogFollower {
public:
    explicit LogFollower(std::filesystem::path path) : path_(std::move(path)) {}
    std::vector<std::string> newLines() {
        std::vector<std::string> lines;
        std::FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) return lines;
        if (std::fseek(f, static_cast<long>(offset_), SEEK_SET) == 0) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) pending_.append(buffer, n);
        }
        std::fclose(f);
        size_t start = 0, end;
        while ((end = pending_.find('\n', start)) != std::string::npos) {
            lines.push_back(pending_.substr(start, end - start));
            offset_ += end - start + 1;
            start = end + 1;
        }
        pending_.clear();
        return lines;
    }

private:
    std::filesystem::path path_;
    uint64_t offset_ = 0;
    std::string pending_;
};

// The output font a log line is about: "[error] victor10: ...", "[error] victor10_exact.fnt ...".
std::string fontOfLine(const std::string& text, const std::vector<std::string>& selected) {
    std::string best;
    for (const std::string& name : selected) {
        if (text.rfind(name, 0) != 0 || name.size() <= best.size()) continue;
        const char next = text.size() > name.size() ? text[name.size()] : '\0';
        if (next == ':' || next == '.' || next == '_' || next == ' ') best = name;
    }
    return best;
}

struct Progress {
    bool terminal = false;
    bool quiet = false;
    bool echoAll = false;  // no --log: every library line is shown, as the log would have been
    size_t selected = 0;
    std::set<std::string> finished;
    std::set<std::string> failed;
    bool statusShown = false;

    void clearStatus() {
        if (statusShown) std::fputs("\r\033[K", stderr);
        statusShown = false;
    }
    void showStatus(const std::string& latest) {
        if (quiet) return;
        const std::string status = "generate: " + std::to_string(finished.size()) + "/" +
                                   std::to_string(selected) + " fonts done" +
                                   (failed.empty() ? "" : ", " + std::to_string(failed.size()) + " failed") +
                                   (latest.empty() ? "" : " (" + latest + ")");
        if (terminal) {
            clearStatus();
            std::fputs(status.c_str(), stderr);
            statusShown = true;
        } else {
            std::fprintf(stderr, "%s\n", status.c_str());
        }
        std::fflush(stderr);
    }
    void line(const std::string& text, const std::vector<std::string>& names) {
        const bool error = text.rfind("[error] ", 0) == 0;
        const bool warning = text.rfind("[warning] ", 0) == 0;
        const bool done = text.rfind("[done] ", 0) == 0;
        std::string font;
        if (done) {
            const size_t start = 7, end = text.find(' ', start);
            font = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            finished.insert(font);
        } else if (error) {
            font = fontOfLine(text.substr(8), names);
            if (!font.empty() && !finished.count(font)) {
                failed.insert(font);
                finished.insert(font);
            }
        }
        if (error || (!quiet && (warning || echoAll))) {
            clearStatus();
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        if (done || (error && !font.empty())) showStatus(font);
    }
};

struct FontSummary {
    std::string name;
    std::string glyphs = "-", basePage = "-", exactPage = "-", rows = "-", missing = "-";
    bool written = false;
};

// Page size and glyph count from the written files; characters of the list the base font lacks.
FontSummary summarise(const std::filesystem::path& dir, const std::string& name,
                      const std::vector<uint32_t>& chars) {
    FontSummary s;
    s.name = name;
    try {
        const FntFile base = parseFnt(readTextFile(dir / (name + ".fnt")), name + ".fnt");
        s.glyphs = std::to_string(base.chars.size());
        s.basePage = std::to_string(base.scaleW) + "x" + std::to_string(base.scaleH);
        // Rows the exact set's boxes use: the figure the writer compares with the 8192-row page limit.
        std::string error;
        const std::vector<uint8_t> bytes = readFile(dir / (name + ".gmnt"));
        if (const std::optional<GmntFile> gmnt = readGmnt(bytes.data(), bytes.size(), error)) {
            int64_t used = 0;
            for (const GmntGlyph& g : gmnt->glyphs) used = std::max<int64_t>(used, int64_t{g.y} + g.height);
            s.exactPage = std::to_string(gmnt->pageWidth) + "x" + std::to_string(gmnt->pageHeight);
            char share[48];
            std::snprintf(share, sizeof share, "%lld/8192 (%lld%%)", static_cast<long long>(used),
                          static_cast<long long>(used * 100 / 8192));
            s.rows = share;
        }
        std::set<uint32_t> have;
        for (const FntChar& c : base.chars) have.insert(c.id);
        std::string missing;
        size_t count = 0;
        for (uint32_t c : chars) {
            if (have.count(c)) continue;
            if (++count > 6) continue;
            char code[16];
            std::snprintf(code, sizeof code, " U+%04X", c);
            if (!missing.empty()) missing += ", ";
            utf8::append(static_cast<char32_t>(c), std::back_inserter(missing));
            missing += code;
        }
        s.missing = count == 0 ? "0" : std::to_string(count) + ": " + missing + (count > 6 ? ", ..." : "");
        s.written = true;
    } catch (const Failure&) {
        // A font that failed leaves dashes; its error was shown as it happened.
    }
    return s;
}

// "WxH" within the largest page; UsageError naming --page-size otherwise.
void parsePageSize(const std::string& text, FontOutput& output) {
    int w = 0;
    int h = 0;
    char x = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) {
        throw UsageError("--page-size " + text + ": expected WIDTHxHEIGHT in pixels, e.g. 2048x2048");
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
    if (text == "text") return FontFormat::Text;
    if (text == "xml") return FontFormat::Xml;
    if (text == "binary") return FontFormat::Binary;
    return FontFormat::Game;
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
            const int32_t faces = FontFile(pack[entry], file).faceCount();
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
        facts.faces = FontFile(it->second, entry).faceCount();
        if (face < 0) face = facts.defaultFace;
        facts.axis.reset();
        if (face >= facts.faces) return true;
        const std::vector<AxisFacts> axes = FontFile(it->second, entry, face).axes();
        if (!axes.empty()) facts.axis = std::make_pair(axes.front().minimum, axes.front().maximum);
        return true;
    };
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
    const bool standard = output.format != FontFormat::Game;
    if (!standard && g_generate.alpha != "straight")
        throw UsageError("--alpha " + g_generate.alpha +
                         ": only the standard formats (--format text|xml|binary) take it");
    if (!standard && g_generate.pageSize != "2048x2048")
        throw UsageError("--page-size " + g_generate.pageSize +
                         ": the game's sets are one page; only --format text|xml|binary take it");
    output.alpha = g_generate.alpha == "premultiplied" ? PageAlpha::Premultiplied : PageAlpha::Straight;
    parsePageSize(g_generate.pageSize, output);
    if (g_generate.pack.empty() && g_generate.typefaces.empty())
        throw UsageError("--pack or --typeface: give the typefaces as a pack, as ENTRY=FILE pairs, or both");
    // The built-in fonts from a pack in the game's files take the game's own entry;
    // everything else goes through the typefaces loaded here.
    const bool custom = standard || !g_generate.fonts.empty() || !g_generate.typefaces.empty();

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

    // Inputs first, so a wrong path is reported by name before the library runs.
    if (!custom) requireReadableFile(g_generate.pack);
    requireReadableFile(g_generate.chars);
    requireOutputDirectory(g_generate.out);
    if (!g_generate.log.empty()) requireWritableFile(g_generate.log);

    std::vector<std::string> names;
    for (const OutputSpec& spec : specs) {
        if (g_generate.filter.empty() || spec.name == g_generate.filter) names.push_back(spec.name);
    }

    // The library writes its log to --log, or to a private file the tool shows line by line.
    std::string logFile = g_generate.log;
    std::string privateLog;
    if (logFile.empty()) {
        privateLog = (std::filesystem::temp_directory_path() / "glyphmint-run-XXXXXX").string();
        const int fd = ::mkstemp(privateLog.data());
        if (fd < 0) throw Failure(privateLog + ": " + lastErrorText());
        ::close(fd);
        logFile = privateLog;
    }
    Progress progress;
    progress.terminal = stderrIsTerminal();
    progress.quiet = g_generate.quiet;
    progress.echoAll = g_generate.log.empty();
    progress.selected = names.size();

    startRunLog(config, widen(logFile, "--log"));
    LogFollower follower(logFile);
    std::atomic<bool> running{true};
    int32_t result = 1;
    std::exception_ptr escaped;
    std::thread worker([&] {
        try {
            if (!custom) {
                result = generateAll(config);
            } else {
                GenerationRequest request;
                request.config = config;
                request.fonts = &specs;
                request.typefaces = &typefaces;
                request.output = output;
                result = runGeneration(request);
            }
        } catch (...) {
            escaped = std::current_exception();
        }
        running = false;
    });
    progress.showStatus("");
    while (running) {
        for (const std::string& line : follower.newLines()) progress.line(line, names);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.join();
    for (const std::string& line : follower.newLines()) progress.line(line, names);
    progress.clearStatus();
    setLogFile(L"");
    if (!privateLog.empty()) {
        std::error_code ignored;
        std::filesystem::remove(privateLog, ignored);
    }
    if (escaped) std::rethrow_exception(escaped);

    if (!g_generate.quiet && !standard && progress.finished.size() > 0) {
        std::vector<uint32_t> chars;
        {
            LogCapture quietLoad;
            chars = loadCharsFile(config.charsPath);
        }
        std::vector<std::vector<std::string>> rows;
        for (const std::string& name : names) {
            const FontSummary s = summarise(g_generate.out, name, chars);
            rows.push_back({s.name, s.glyphs, s.basePage, s.exactPage, s.rows, s.missing});
        }
        std::fputs("\n", stderr);
        std::fputs(formatTable({"font", "glyphs", "page", "exact page", "exact rows used of 8192",
                                "chars no source had"},
                               rows)
                       .c_str(),
                   stderr);
    }
    // The library names the failing step; the file and the reason are added here where they can be found.
    for (const std::string& name : progress.failed) {
        for (const char* suffix : {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"}) {
            const std::filesystem::path file = std::filesystem::path(g_generate.out) / (name + suffix);
            std::error_code ec;
            if (std::filesystem::is_directory(file, ec)) {
                std::fprintf(stderr, "generate: %s: is a directory, so %s cannot be written\n", file.c_str(),
                             name.c_str());
            } else if (std::filesystem::exists(file, ec) && ::access(file.c_str(), W_OK) != 0) {
                std::fprintf(stderr, "generate: %s: %s\n", file.c_str(), lastErrorText().c_str());
            }
        }
    }
    const size_t written = progress.finished.size() - progress.failed.size();
    if (result == 0) {
        if (!g_generate.quiet) {
            std::fprintf(stderr, "generate: %zu of %zu fonts written to %s\n", written, names.size(),
                         g_generate.out.c_str());
        }
        return kOk;
    }
    std::fprintf(stderr, "generate: failed, %zu of %zu fonts written to %s%s\n", written, names.size(),
                 g_generate.out.c_str(),
                 g_generate.log.empty() ? "" : (", run log " + g_generate.log).c_str());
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
        ->add_option("--format", g_generate.format,
                     "game: the game's sets (proxy descriptor, .gmnt); text, xml, binary: standard BMFont")
        ->check(CLI::IsMember({"game", "text", "xml", "binary"}))
        ->capture_default_str();
    generate
        ->add_option("--alpha", g_generate.alpha,
                     "standard pages: straight (white, coverage in alpha) or premultiplied (v,v,v,v)")
        ->check(CLI::IsMember({"straight", "premultiplied"}))
        ->capture_default_str();
    generate
        ->add_option(
            "--page-size", g_generate.pageSize,
            "standard pages: WIDTHxHEIGHT, at most 4096x8192; a font takes as many pages as it needs")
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
    styleCommand(
        *generate,
        "Generate the built-in output fonts (all eleven, or the one --filter names) from a typeface pack\n"
        "and a character list. For each font N the output directory receives N.fnt and N_0.png (the set at\n"
        "scale 1.0), N_exact.fnt and N_exact_0.png (the set at --scale; its descriptor holds metrics in\n"
        "1/64 pixel for the game's own reader) and N.gmnt (exact metrics). The inputs are checked first.\n"
        "Progress (fonts done of selected) and the library's warnings and errors appear on standard error\n"
        "as they happen, on one updating line on a terminal, as plain lines otherwise; without --log every\n"
        "line of the run log is shown. A summary table closes the run: glyphs, page sizes, rows used of the\n"
        "8192-row page limit, and the characters of the list that no source typeface had.\n"
        "--fonts reads your own output fonts from a TOML file, --typeface takes typeface entries straight\n"
        "from files. --format text, xml or binary writes standard BMFont sets instead: N.fnt with pages\n"
        "N_0.png, N_1.png ... at scale 1.0 and N_exact.fnt with N_exact_0.png ... at --scale, in pixels,\n"
        "the pen advanced by xadvance alone, kerning in whole pixels, as many pages of at most --page-size\n"
        "as the glyphs need.",
        "glyphmint generate --pack typefaces.pack --chars chars.txt --out fonts --scale 1.5");
    registry[generate] = runGenerate;
}

}  // namespace glyphmint::cli
