// Fuzz target of the TOML font-table reader, with the typeface entries given by
// a lookup of its own (no typeface file is read), and of the table writer: a
// table read is written out, read back and written again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli.h"
#include "font_table.h"
#include "fuzz/fuzz_support.h"

namespace {

using glyphmint::cli::EntryFacts;

// Typeface entries: the built-in ones (the variable one with its axis), and any
// name ending in ".ttc" a collection of three faces chosen as face 1 whose face 2
// alone has an axis; names starting with "missing" are not in the run; every
// other name is a static font.
bool lookup(const std::string& entry, int32_t face, EntryFacts& facts) {
    facts = EntryFacts{};
    if (entry.rfind("missing", 0) == 0) return false;
    if (entry == "Orbitron-VariableFont_wght.ttf" || entry.find("var") != std::string::npos) {
        facts.axis = std::make_pair(100.0, 900.0);
    } else if (entry.size() >= 4 && entry.compare(entry.size() - 4, 4, ".ttc") == 0) {
        facts.faces = 3;
        facts.defaultFace = 1;
        if ((face < 0 ? facts.defaultFace : face) == 2) facts.axis = std::make_pair(200.0, 800.0);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    const std::string text(reinterpret_cast<const char*>(data), size);
    cli::FontTable table;
    try {
        table = cli::parseFontTable(text, "f.toml", lookup);
    } catch (const cli::Failure& e) {
        fuzz::check(std::strncmp(e.what(), "f.toml:", 7) == 0, "a message names the file");
        return 0;
    }
    fuzz::check(!table.specs.empty(), "a table read holds a font");
    for (const OutputSpec& s : table.specs) {
        fuzz::check(s.name != nullptr && s.name[0] != '\0', "every font is named");
        fuzz::check(s.latin.file != nullptr && s.cjk.file != nullptr, "every source names its entry");
        fuzz::check(s.fallbackCount >= 0 && s.fallbackCount <= 16, "at most 16 further sources");
        fuzz::check(s.latin.sdfSpread == s.cjk.sdfSpread, "one spread per font");
        for (int32_t i = -2; i < s.fallbackCount; ++i) {
            const SourceSpec& source = i == -2 ? s.latin : i == -1 ? s.cjk : s.fallbacks[i];
            CharSelection selection;
            fuzz::check(selection.parse(source.range, source.chars).ok(), "a selection read parses");
        }
    }
    // The writer's text reads back to a table that it writes the same way.
    const std::string written = cli::fontTableToml(table.specs, table.chars);
    cli::FontTable back;
    try {
        back = cli::parseFontTable(written, "back.toml", lookup);
    } catch (const cli::Failure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        fuzz::check(false, "a written table reads back");
    }
    fuzz::check(cli::fontTableToml(back.specs, back.chars) == written, "a written table reads back to the same values");
    fuzz::check(back.chars == table.chars, "the run's characters read back as written");
    return 0;
}
