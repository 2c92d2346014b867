// glyphmint fonts: the built-in output fonts as a table.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "font_table.h"
#include "fonts/builtin_fonts.h"

namespace glyphmint::cli {
namespace {

// Shortest decimal form, independent of the process locale.
std::string number(double value) {
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 32 always suffice and the error code needs no check.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
}

// Joins the words that apply with commas, in the fixed order of the add calls: the default Latin
// range with kerning gives "latin-range,kern". With no word it returns "-", so the table cell is
// not blank.
std::string flags(const SourceSpec& source) {
    std::string out;
    auto add = [&](bool on, const char* word) {
        if (on) out += (out.empty() ? "" : ",") + std::string(word);
    };
    // The null test must come first, as strcmp needs a real string; the text is compared, not the
    // pointer.
    const bool latinRange = source.range != nullptr && std::strcmp(source.range, kLatinDefaultRange) == 0;
    add(latinRange && source.chars == nullptr, "latin-range");
    add(!latinRange && (source.range != nullptr || source.chars != nullptr), "selected");
    add(source.kerning, "kern");
    add(source.uppercaseOnly, "capitals");
    add(source.tabularDigits, "tabular");
    return out.empty() ? "-" : out;
}

// At namespace scope because the parser writes to it through the reference add_flag keeps, and
// runFonts takes no arguments.
bool g_toml = false;

int runFonts() {
    if (g_toml) {
        // Returns before the table and legend, so redirected output holds TOML alone.
        writeStandardOutput(fontTableToml(builtinSpecs()));
        return kOk;
    }
    std::vector<std::vector<std::string>> rows;
    for (const OutputSpec& s : builtinSpecs()) {
        // The fifteen cells must stay in the order of the headings passed to formatTable below. A
        // weight of zero or less shows as "-".
        rows.push_back({s.name, std::to_string(s.size), std::to_string(s.lineHeight), std::to_string(s.base),
                        s.latin.file, number(s.latin.size), std::to_string(s.latin.supersample),
                        s.latin.weight > 0 ? number(s.latin.weight) : "-", number(s.latin.advanceAdjust),
                        flags(s.latin), s.cjk.file, number(s.cjk.size), std::to_string(s.cjk.supersample),
                        number(s.cjk.boldRadius), number(s.cjk.yShift)});
    }
    writeStandardOutput(formatTable({"font", "size", "line", "base", "latin entry", "px", "ss", "weight",
                                     "adv+", "flags", "cjk entry", "px", "ss", "bold", "yshift"},
                                    rows));
    // This legend is fixed text: a renamed or added column needs its explanation changed here by
    // hand.
    writeStandardOutput(
        "\nsize: descriptor size at scale 1 (the sign is kept); line, base: line height and baseline in "
           "pixels;\n"
           "px: em size in pixels; ss: supersampling; weight: first-axis coordinate of a variable font;\n"
           "adv+: pixels added to every advance; bold: emboldening radius in pixels; yshift: pixels added "
           "to\n"
           "every CJK yoffset. Kerning tables are looked up as the entry's stem, \"_w\" and the weight when\n"
           "it is set, and \".kern.txt\".\n");
    return kOk;
}

}  // namespace

void addFontsCommand(CLI::App& app, Registry& registry) {
    // "eleven" is typed into the help texts, not counted from builtinSpecs().
    CLI::App* fonts =
        app.add_subcommand("fonts", "List the eleven built-in output fonts and the pack entries they use");
    styleCommand(*fonts,
                 "List the eleven built-in output fonts: descriptor size, line height and base at scale 1, "
                 "and for the\n"
                 "Latin and CJK source the typeface pack entry, pixel size, supersampling, weight, "
                 "emboldening and flags.\n"
                 "With --toml the table is printed as a font file for glyphmint generate --fonts: a starting\n"
                 "point for your own output fonts.",
                 "glyphmint fonts --toml > myfonts.toml");
    fonts->add_flag("--toml", g_toml, "print the table as a TOML font file for generate --fonts");
    // Only registers the runner, which must be called after parsing has set g_toml.
    registry[fonts] = runFonts;
}

}  // namespace glyphmint::cli
