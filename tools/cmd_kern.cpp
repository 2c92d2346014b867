// glyphmint kern: the kerning table text of a font, for a typeface pack.
#include <cstdio>
#include <iostream>

#include "cli.h"
#include "input/typeface_pack.h"
#include "kern_pairs.h"

namespace glyphmint::cli {
namespace {

// Turns a font file's kerning pairs into table text. addKernCommand ties the command line to one
// shared options object and registers runKern, which relies on parsing having filled that object.
// The run is a straight line: check the range, read the font, extract the pairs, format them,
// write the text.
struct KernOptions {
    std::string font;
    std::optional<double> weight;
    std::string out = "-";
    uint32_t first = kKernFirst;
    uint32_t last = kKernLast;
};

// Must outlive addKernCommand: the parser keeps references to these fields and writes through them
// later.
KernOptions g_kern;

int runKern() {
    // Tested before the font is read, so a reversed range is reported first. Equal bounds pass: 65
    // and 65 leave only the pair 65, 65.
    if (g_kern.first > g_kern.last) {
        throw UsageError("--first " + std::to_string(g_kern.first) + ": above --last " +
                         std::to_string(g_kern.last));
    }
    const std::vector<uint8_t> bytes = readFile(g_kern.font, kMaxTypefaceBytes);
    const KernTable table = extractKerning(bytes, g_kern.font, g_kern.weight, g_kern.first, g_kern.last);
    // The whole text exists before any output is touched, so an exception during extraction leaves
    // an earlier table file as it was.
    const std::string text = formatKernTable(table);
    // Only the exact string "-" selects standard output; a file of that name can be given as
    // "./-".
    if (g_kern.out == "-") {
        writeStandardOutput(text.data(), text.size());
    } else {
        writeOutputFile(g_kern.out, text);
        std::fprintf(stderr, "wrote %s: upm %d, %zu pairs\n", g_kern.out.c_str(), table.unitsPerEm,
                     table.pairs.size());
    }
    return kOk;
}

}  // namespace

void addKernCommand(CLI::App& app, Registry& registry) {
    CLI::App* kern = app.add_subcommand("kern", "Write the kerning table of a font");
    kern->add_option("FONT", g_kern.font, "font file")->required();
    // An empty optional has no value to show, so the help gets words; weight stays empty unless
    // the option is given, which keeps 0 distinct from absent.
    kern->add_option("--weight", g_kern.weight, "design coordinate of the first axis (variable fonts only)")
        ->default_str("the font's default instance");
    kern->add_option("-o,--output", g_kern.out,
                     "table file to write (a regular file is replaced through a temporary file); \"-\" for standard output")
        ->capture_default_str();
    kern->add_option("--first", g_kern.first, "lowest code point of a pair's characters")
        ->capture_default_str();
    kern->add_option("--last", g_kern.last, "highest code point of a pair's characters")
        ->capture_default_str();
    styleCommand(
        *kern,
        "Write the kerning table the library reads (\"upm N\", then \"first second amount\" lines in design\n"
        "units) from a font's legacy 'kern' table and its GPOS pair adjustments of the 'kern' feature\n"
        "(both pair formats, extension lookups included) as a shaper applies them to Latin text. Where\n"
        "both tables hold a pair the legacy one wins. With --weight the first variation axis is set to\n"
        "that design coordinate first. Only pairs of characters in [--first, --last] are written: the\n"
        "built-in fonts offer their Latin sources U+0020..U+2FFF. TrueType, OpenType and WOFF2 files work.",
        "glyphmint kern Orbitron-VariableFont_wght.ttf --weight 800 -o "
        "Orbitron-VariableFont_wght_w800.kern.txt");
    registry[kern] = runKern;
}

}  // namespace glyphmint::cli
