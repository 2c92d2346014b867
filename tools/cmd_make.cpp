// glyphmint make: one font from typeface files, without a table: the table
// it stands for is built here and generated the way generate --fonts does.
#include <charconv>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "font_file.h"
#include "font_table.h"
#include "fonts/builtin_fonts.h"
#include "input/char_presets.h"
#include "input/typeface_pack.h"
#include "output/font_format.h"

namespace glyphmint::cli {
namespace {

struct MakeOptions {
    std::vector<std::string> fonts;
    int32_t size = 0;
    std::string chars = "ascii";
    std::string format = "text";
    std::string channels = "rgba";
    std::string scale = "1";
    std::string out;
    bool printToml = false;
    bool quiet = false;
    bool noReuse = false;
    // Effects, as the font table's keys take them ("" for a colour left out).
    std::string fill;
    double outlineWidth = 0.0;
    std::string outlineColour;
    double shadowX = 0.0;
    double shadowY = 0.0;
    double shadowBlur = 0.0;
    std::string shadowColour;
    double shadowOpacity = 1.0;
};

MakeOptions g_make;

// Alignment glyphs of both sources when one typeface is the only source: the
// same list for both, so that its two halves are not shifted against each other.
constexpr const char* kOneFaceAlignGlyphs = "HEILTFNKMZ舰国國日田工王エロコ고그";

// One typeface file of the command line: its entry name, the file and the face.
struct Typeface {
    std::string entry;
    std::string file;  ///< as given, "#INDEX" included
    int32_t face = 0;
    bool scalable = true;  ///< false: a bitmap font, drawn from its strikes (colour strikes are scaled)
};

// "FILE" or "FILE#INDEX" (when FILE#INDEX names no file) with its entry name,
// the file's own name, made unique among the entries before it.
Typeface typefaceOf(const std::string& given, const std::vector<Typeface>& before) {
    Typeface t{{}, given, 0};
    std::string path = given;
    std::error_code ec;
    const size_t hash = given.rfind('#');
    if (hash != std::string::npos && !std::filesystem::exists(given, ec)) {
        const std::string digits = given.substr(hash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), t.face);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || t.face < 0 ||
            t.face > 65535) {
            throw UsageError("FONT " + given + ": expected a face number 0..65535 after #, e.g. " +
                             given.substr(0, hash) + "#1");
        }
        path = given.substr(0, hash);
    }
    requireReadableFile(path, kMaxTypefaceBytes);
    for (const Typeface& b : before) {
        if (b.file == given) return b;
    }
    const std::vector<uint8_t> bytes = readFile(path, kMaxTypefaceBytes);
    const FontFile font(bytes, path);
    t.scalable = FT_IS_SCALABLE(font.face()) || FT_HAS_COLOR(font.face());
    std::string name = std::filesystem::path(path).filename().string();
    for (char& c : name) {
        if (c == '=') c = '_';
    }
    const std::string stem = fileStem(name);
    const std::string ending = name.substr(stem.size());
    std::string entry = name;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const Typeface& b : before) taken = taken || b.entry == entry;
        if (!taken) break;
        entry = stem + "-" + std::to_string(n) + ending;
    }
    t.entry = entry;
    return t;
}

SourceSpec sourceOf(FontTable& table, const Typeface& t, double size) {
    SourceSpec s;
    s.file = table.keep(t.entry);
    s.faceIndex = t.face;
    s.size = size;
    s.supersample = 4;
    // A bitmap font is drawn from its strike at the size (render = "pixel");
    // colour strikes are scaled to it.
    if (!t.scalable) s.render = RenderMode::Pixel;
    return s;
}

// A word of a shell command line, quoted when it needs to be.
std::string shellWord(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./=:,+-@#") ==
                             std::string::npos)
        return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A number as the command line takes it back: the shortest text that reads as it.
std::string numberText(double v) {
    char buffer[32];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// The effect options that differ from their defaults, "--option=value" each, for the command shown.
std::vector<std::string> effectArgs() {
    std::vector<std::string> args;
    const auto colour = [&](const char* option, const std::string& value) {
        if (!value.empty()) args.push_back(std::string(option) + "=" + value);
    };
    const auto number = [&](const char* option, double value, double fallback) {
        if (value != fallback) args.push_back(std::string(option) + "=" + numberText(value));
    };
    colour("--fill-color", g_make.fill);
    number("--outline-width", g_make.outlineWidth, 0.0);
    colour("--outline-color", g_make.outlineColour);
    number("--shadow-x", g_make.shadowX, 0.0);
    number("--shadow-y", g_make.shadowY, 0.0);
    number("--shadow-blur", g_make.shadowBlur, 0.0);
    colour("--shadow-color", g_make.shadowColour);
    number("--shadow-opacity", g_make.shadowOpacity, 1.0);
    return args;
}

int runMake() {
    const std::filesystem::path out(g_make.out);
    const std::string name = out.filename().string();
    if (name.empty() || name == "." || name == "..") {
        throw UsageError("-o " + g_make.out + ": expected DIRECTORY/NAME, the font's name last, e.g. out/title");
    }
    const std::string dir = out.has_parent_path() ? out.parent_path().string() : ".";

    std::vector<Typeface> typefaces;
    for (const std::string& font : g_make.fonts) typefaces.push_back(typefaceOf(font, typefaces));

    // The characters: a file goes to the run as --chars, presets and ranges into the table.
    const CharsChoice chars = chooseChars("--chars", g_make.chars);

    // The font as a table would give it: the first typeface the Latin source,
    // the second the CJK one, the rest further sources, all at the one size.
    FontTable table;
    OutputSpec spec;
    spec.name = table.keep(name);
    spec.size = g_make.size;
    spec.gamePlacement = false;
    spec.base = -1;
    spec.smooth = 1;
    spec.aa = 1;
    for (const ChannelLayoutName& each : kChannelLayoutNames) {
        if (g_make.channels == each.name) spec.channels = each.layout;
    }
    spec.latin = sourceOf(table, typefaces.front(), g_make.size);
    spec.latin.range = kLatinDefaultRange;
    spec.latin.kerning = true;
    spec.cjk = sourceOf(table, typefaces.size() > 1 ? typefaces[1] : typefaces.front(), g_make.size);
    if (typefaces.size() == 1) spec.latin.alignGlyphs = spec.cjk.alignGlyphs = kOneFaceAlignGlyphs;
    std::vector<SourceSpec> further;
    for (size_t i = 2; i < typefaces.size(); ++i) further.push_back(sourceOf(table, typefaces[i], g_make.size));
    spec.fallbackCount = static_cast<int32_t>(further.size());
    if (!further.empty()) spec.fallbacks = table.keep(std::move(further));
    if (!g_make.fill.empty()) spec.fill = *parseColour(g_make.fill);
    spec.outlineWidth = g_make.outlineWidth;
    if (!g_make.outlineColour.empty()) spec.outlineColour = *parseColour(g_make.outlineColour);
    spec.shadowX = g_make.shadowX;
    spec.shadowY = g_make.shadowY;
    spec.shadowBlur = g_make.shadowBlur;
    if (!g_make.shadowColour.empty()) spec.shadowColour = *parseColour(g_make.shadowColour);
    spec.shadowOpacity = g_make.shadowOpacity;

    std::vector<std::string> args;
    std::string shownArgs;
    for (const Typeface& t : typefaces) {
        if (std::find(args.begin(), args.end(), t.entry + "=" + t.file) != args.end()) continue;
        args.insert(args.end(), {"--typeface", t.entry + "=" + t.file});
    }
    if (!chars.file.empty()) args.insert(args.end(), {"--chars", chars.file});
    args.insert(args.end(), {"--format", g_make.format, "--scale", g_make.scale, "--out", dir});
    for (const std::string& a : args) shownArgs += " " + shellWord(a);
    if (g_make.quiet) args.emplace_back("--quiet");
    if (g_make.noReuse) args.emplace_back("--no-reuse");

    std::string command = "glyphmint make";
    for (const std::string& font : g_make.fonts) command += " " + shellWord(font);
    command += " --size " + std::to_string(g_make.size) + " --chars " + shellWord(g_make.chars) + " --format " +
               g_make.format + (spec.channels != ChannelLayout::Rgba ? " --channels " + g_make.channels : "") +
               " --scale " + shellWord(g_make.scale) + " -o " + shellWord(g_make.out);
    for (const std::string& effect : effectArgs()) command += " " + shellWord(effect);
    const std::string toml = "# The font of: " + command + "\n# Generate it from this table (saved as " + name +
                             ".toml) with:\n#   glyphmint generate --fonts " + shellWord(name + ".toml") +
                             shownArgs + "\n" +
                             fontTableToml({spec}, chars.file.empty() ? g_make.chars : std::string());
    if (g_make.printToml) {
        writeStandardOutput(toml);
        return kOk;
    }
    return runGenerateCommand(args, "make --print-toml", toml);
}

// A colour option's check: "#rrggbb" or "#rrggbbaa".
std::string colourCheck(const std::string& text) {
    return parseColour(text) ? std::string() : "expected a colour \"#rrggbb\" or \"#rrggbbaa\" (hex digits), got \"" +
                                                   text + "\"";
}

// The options of the font table's effect keys, each as its key is spelled.
void addEffectOptions(CLI::App& make) {
    // CLI::Range words doubles with six decimals: this one words them as given.
    const auto range = [](double lo, double hi) {
        return CLI::Validator(
            [lo, hi](const std::string& text) {
                double v = 0.0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (error == std::errc() && end == text.data() + text.size() && v >= lo && v <= hi) return std::string();
                return "Value " + text + " not in range " + numberText(lo) + " to " + numberText(hi);
            },
            "NUMBER in [" + numberText(lo) + " - " + numberText(hi) + "]");
    };
    const double most = kMaxEffectPixels;
    make.add_option("--fill-color", g_make.fill, "bitmap modes: the glyphs' colour, #rrggbb or #rrggbbaa (default #ffffff)")
        ->check(CLI::Validator(colourCheck, "COLOUR"));
    make.add_option("--outline-width", g_make.outlineWidth, "bitmap modes: outline width in pixels at scale 1, 0 to 32")
        ->check(range(0, most))
        ->capture_default_str();
    make.add_option("--outline-color", g_make.outlineColour, "bitmap modes: the outline's colour (default #000000)")
        ->check(CLI::Validator(colourCheck, "COLOUR"));
    make.add_option("--shadow-x", g_make.shadowX, "bitmap modes: the drop shadow's offset right in pixels at scale 1, -32 to 32")
        ->check(range(-most, most))
        ->capture_default_str();
    make.add_option("--shadow-y", g_make.shadowY, "bitmap modes: the drop shadow's offset down in pixels at scale 1, -32 to 32")
        ->check(range(-most, most))
        ->capture_default_str();
    make.add_option("--shadow-blur", g_make.shadowBlur, "bitmap modes: the drop shadow's blur radius in pixels at scale 1, 0 to 32")
        ->check(range(0, most))
        ->capture_default_str();
    make.add_option("--shadow-color", g_make.shadowColour, "bitmap modes: the drop shadow's colour (default #000000)")
        ->check(CLI::Validator(colourCheck, "COLOUR"));
    make.add_option("--shadow-opacity", g_make.shadowOpacity,
                    "bitmap modes: the drop shadow's opacity, 0 to 1, times its colour's alpha")
        ->check(range(0, 1))
        ->capture_default_str();
}

}  // namespace

void addMakeCommand(CLI::App& app, Registry& registry) {
    CLI::App* make = app.add_subcommand("make", "Make one font from typeface files, without a table");
    make->add_option("FONT", g_make.fonts,
                     "typeface files in order of fallback: the first for Latin, the second for CJK, further ones "
                     "for what they lack (FILE#INDEX: a face of a collection)")
        ->required();
    make->add_option("--size", g_make.size, "em size in pixels at scale 1, 1 to 1000")
        ->required()
        ->check(CLI::Range(1, 1000));
    make->add_option("--chars", g_make.chars,
                     "characters: a UTF-8 list file, or presets and ranges separated by commas (" + charPresetList() +
                         ", U+3040-U+30FF)")
        ->capture_default_str();
    // Every standard format of the format table: the sets generate --fonts writes, one per scale.
    const std::vector<std::string> standard =
        formatNames([](const FormatEntry& entry) { return entry.conventions == BmfontConventions::Standard; });
    make->add_option("--format", g_make.format, "descriptor format of standard BMFont: " + namesPhrase(standard))
        ->check(CLI::IsMember(standard))
        ->capture_default_str();
    make->add_option("--channels", g_make.channels,
                     "the pages' channels: rgba, alpha (one-channel grey pages) or packed (four glyph sets a page, "
                     "one in each of R, G, B, A)")
        ->check(CLI::IsMember({"rgba", "alpha", "packed"}))
        ->capture_default_str();
    make->add_option("--scale", g_make.scale, "scale of the sets, as generate --scale takes it")->capture_default_str();
    make->add_option("-o,--output", g_make.out, "DIRECTORY/NAME: the directory (created) and the font's name")
        ->required();
    addEffectOptions(*make);
    make->add_flag("--print-toml", g_make.printToml,
                   "print the font table this command stands for, and the generate command that reads it; make nothing");
    make->add_flag("-q,--quiet", g_make.quiet, "show errors only: no progress, warnings or summary");
    make->add_flag("--no-reuse", g_make.noReuse, "compute the sets even when the files of an earlier run are current");
    styleCommand(
        *make,
        "Make one font, NAME.fnt and its pages in DIRECTORY, from typeface files given in order of fallback:\n"
        "the first renders U+0020..U+2FFF (the Latin source, kerned by the font's own pairs, as glyphmint\n"
        "kern reads them), the second the rest (the CJK source), further files what those two lack; with one\n"
        "file it is the only source. Every source is drawn at --size (a bitmap font from its strike of that\n"
        "size, render = \"pixel\"; colour emoji strikes scaled to it). The font is the one a [[font]] table\n"
        "with these sources gives through\n"
        "glyphmint generate --fonts, files and all; --print-toml prints that table and the generate command\n"
        "that reads it, to grow from.",
        "glyphmint make Latin.ttf CJK.otf --size 32 --chars gb2312 --format xml -o out/title");
    registry[make] = runMake;
}

}  // namespace glyphmint::cli
