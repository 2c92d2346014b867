// glyphmint pack create | list | extract: the typeface pack the library reads.
#include <cstdio>
#include <set>

#include <utf8.h>

#include <algorithm>

#include "cli.h"
#include "compose/composed_font.h"
#include "font_file.h"
#include "fonts/builtin_fonts.h"
#include "input/kerning_table.h"
#include "input/typeface_pack.h"
#include "kern_pairs.h"
#include "run_wording.h"

namespace glyphmint::cli {
namespace {

struct CreateOptions {
    std::string out;
    std::vector<std::string> entries;
    std::vector<std::string> kern;
};

struct ListOptions {
    std::string pack;
};

struct ExtractOptions {
    std::string pack;
    std::string entry;
    std::string out;
};

// CLI11 writes the parsed arguments into these objects through the references that addPackCommand
// binds, and runCreate, runList and runExtract read them afterwards. They must outlive
// addPackCommand, which returns before the command line is parsed, so they can't be locals of it.
CreateOptions g_create;
ListOptions g_list;
ExtractOptions g_extract;

// "FONTENTRY[@WEIGHT]" of --kern: the entry, and the weight (0 for the default instance).
std::pair<std::string, double> parseKernSpec(const std::string& spec) {
    const size_t at = spec.rfind('@');
    if (at == std::string::npos) return {spec, 0.0};
    const std::string weight = spec.substr(at + 1);
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(weight, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stod stops at the first character it can't use, so "800x" leaves used at 3 against a size of
    // 4 and is refused. Text that is no number throws and leaves used at 0. The empty weight of
    // "Font.ttf@" needs its own test, because there 0 equals the size. !(value > 0) refuses NaN
    // too, which value <= 0 would let through.
    if (used != weight.size() || weight.empty() || !(value > 0)) {
        throw UsageError("--kern " + spec + ": the weight after @ must be a positive number (e.g. " +
                         spec.substr(0, at) + "@800)");
    }
    return {spec.substr(0, at), value};
}

// Collects the whole pack in memory, the ENTRY files first and the --kern tables after them, each
// in command line order. OUT is written last, so an argument that is refused leaves an existing
// OUT as it was.
int runCreate() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
    // Holds the names of ENTRY files and of generated tables alike. A failed insert therefore also
    // catches a --kern table whose name was already given as an ENTRY.
    std::set<std::string> names;
    for (const std::string& arg : g_create.entries) {
        // The first = splits the argument, so the file path may contain more of them but the entry
        // name can't: "a.ttf=dir/x=y.ttf" stores dir/x=y.ttf as a.ttf. Neither side may be empty.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
            throw UsageError("ENTRY " + arg + ": expected NAME=FILE (e.g. lte50549.ttf=fonts/MyLatin.ttf)");
        }
        const std::string name = arg.substr(0, eq);
        if (name.size() > 65535)
            throw UsageError("ENTRY " + name.substr(0, 40) + "...: names hold at most 65535 bytes");
        // Tested before readFile, so a repeated name is refused without reading its file.
        if (!names.insert(name).second) throw UsageError("ENTRY " + name + ": given twice");
        entries.emplace_back(name, readFile(arg.substr(eq + 1), maxEntryBytes(name)));
    }
    for (const std::string& spec : g_create.kern) {
        const auto [fontEntry, weight] = parseKernSpec(spec);
        // Points into entries, so it holds only until the next emplace_back, which may move the
        // elements. It is looked up afresh for each spec and last used by extractKerning, before
        // the new table is appended; keep that order. fontNames leaves the kerning tables out, so
        // they are not offered as suggestions.
        const std::vector<uint8_t>* font = nullptr;
        std::vector<std::string> fontNames;
        for (const auto& [name, content] : entries) {
            if (name == fontEntry) font = &content;
            if (!isKerningTableName(name)) fontNames.push_back(name);
        }
        if (!font)
            throw UsageError("--kern " + spec + ": no entry " + fontEntry + " in this pack" +
                             suggestion(fontEntry, fontNames));
        SourceSpec source;
        // source.file is a bare pointer into this string, so the string has to live until
        // kerningTableName has read it.
        const std::string file = fontEntry;
        source.file = file.c_str();
        source.weight = weight;
        // printMissingEntries gets its names from the same function, given the built-in fonts'
        // specs. Naming a table in any other way here would make the two disagree.
        const std::string tableName = kerningTableName(source);
        if (!names.insert(tableName).second)
            throw UsageError("--kern " + spec + ": entry " + tableName + " given twice");
        KernTable table;
        try {
            table =
                extractKerning(*font, fontEntry, weight > 0 ? std::optional<double>(weight) : std::nullopt);
        } catch (const UsageError& e) {
            // The weight came from "@WEIGHT" of this --kern, not from a --weight option.
            const std::string message = e.what();
            // Replaces whatever precedes the first ": " with this --kern spec. A message of the
            // form "--weight 5: too small" would become "--kern A.ttf@5: too small"; one without
            // ": " is kept whole.
            const size_t cut = message.find(": ");
            throw UsageError("--kern " + spec + ": " +
                             (cut == std::string::npos ? message : message.substr(cut + 2)));
        }
        const std::string text = formatKernTable(table);
        entries.emplace_back(tableName, std::vector<uint8_t>(text.begin(), text.end()));
    }
    writeOutputFile(g_create.out, encodeTypefacePack(entries));
    std::printf("wrote %s: %zu entries\n", g_create.out.c_str(), entries.size());
    for (const auto& [name, content] : entries) {
        std::printf("  %10zu  %s\n", content.size(), escapeName(name).c_str());
    }
    return kOk;
}

TypefacePack loadPack(const std::string& path) {
    requireReadableFile(path);
    TypefacePack pack;
    const Status added = addTypefacePack(widen(path, "PACK"), pack);
    if (!added) throw Failure(path + ": " + englishWording(added.diagnostic()));
    return pack;
}

std::string number(double value) {
    char buffer[32];
    // %g keeps six significant digits and drops trailing zeros, so 400.0 prints as 400 and 62.5 as
    // 62.5. The longest results, such as -1.23457e-308, have 13 characters and fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The rows of `pack`'s table: each entry's name, size, kind and contents; a collection
// one row per face.
std::vector<std::vector<std::string>> entryRows(const TypefacePack& pack) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, content] : pack) {
        std::vector<std::string> row = {escapeName(name), std::to_string(content.size())};
        // The name decides before the content does: an entry named like a kerning table is listed
        // as one and its bytes are not tested for a font.
        if (isKerningTableName(name)) {
            KerningUnits units;
            parseKerningUnits(content.bytes(), units);
            row.push_back("kerning table");
            row.push_back("upm " + std::to_string(units.unitsPerEm) + ", " +
                          std::to_string(units.pairs.size()) + " pairs");
        } else if (hasFontTag(content.head(4)) && looksLikeFont(content.bytes())) {
            // Only an entry that may be a font is read whole.
            // A collection: one row per face, the first on the entry's own row, the
            // others named NAME#INDEX as face_index and --typeface ENTRY=FILE#INDEX choose them.
            const int32_t faces = FontFile(content.bytes(), name).faceCount();
            // row always holds the face in progress, and the push after the if chain adds the last
            // one. With two faces, face 0 completes the entry's own row; face 1 pushes that row
            // and starts "NAME#1" with an empty size, since the bytes were already given for the
            // entry. A single font never takes the inner push and is labelled "font".
            for (int32_t face = 0; face < faces; ++face) {
                const FontFacts f = FontFile(content.bytes(), name, face).facts();
                std::string axes;
                for (const AxisFacts& a : f.axes) {
                    // The first axis brings the label and later ones only a space, giving for
                    // example ", axes wght 400..900 wdth 75..125". A font without axes adds
                    // nothing to its row.
                    axes += (axes.empty() ? ", axes " : " ") + a.tag + " " + number(a.minimum) + ".." +
                            number(a.maximum);
                }
                if (face > 0) {
                    rows.push_back(row);
                    row = {escapeName(name) + "#" + std::to_string(face), ""};
                }
                row.push_back(faces == 1 ? "font"
                                         : "face " + std::to_string(face) + " of " + std::to_string(faces));
                row.push_back(f.family + " " + f.style + ", " + std::to_string(f.glyphs) + " glyphs" + axes +
                              ", ASCII " + std::to_string(f.asciiMapped) + "/95, U+0020-2FFF " +
                              std::to_string(f.latinRangeMapped) + ", GB2312 hanzi " +
                              std::to_string(f.hanziMapped) + "/" + std::to_string(gb2312Hanzi().size()));
            }
        } else {
            row.push_back("other");
            row.push_back("not read by the built-in fonts");
        }
        rows.push_back(row);
    }
    return rows;
}

// What the built-in fonts look up and `pack` lacks, and which fonts fail or lose kerning for it.
void printMissingEntries(const TypefacePack& pack) {
    std::vector<std::pair<std::string, std::string>> missing;  // entry, fonts needing it
    // Records one line per absent entry, in the order the built-in specs first ask for it. The
    // reason comes from the first font that needs the entry; later fonts only append their names,
    // as in "fails: A, B". The linear search keeps that order, which a map would replace with
    // sorting by name.
    auto need = [&](const std::string& entry, const char* font, const char* what) {
        if (pack.count(entry)) return;
        for (auto& [name, fonts] : missing) {
            if (name == entry) {
                fonts += std::string(", ") + font;
                return;
            }
        }
        missing.emplace_back(entry, std::string(what) + ": " + font);
    };
    for (const OutputSpec& spec : builtinSpecs()) {
        need(spec.latin.file, spec.name, "fails");
        need(spec.cjk.file, spec.name, "fails");
        // Asked only for specs that use kerning, so a font drawn without it doesn't report a table
        // it never looks up.
        if (spec.latin.kerning) need(kerningTableName(spec.latin), spec.name, "no kerning");
    }
    if (missing.empty()) {
        std::printf("\nevery entry the built-in fonts look up is present\n");
    } else {
        std::printf("\nentries the built-in fonts look up that this pack lacks:\n");
        for (const auto& [entry, fonts] : missing) std::printf("  %s (%s)\n", entry.c_str(), fonts.c_str());
    }
}

// Built-in fonts whose CJK face in `pack` lacks 舰: they align on another glyph of the list.
void printRealignedFonts(const TypefacePack& pack) {
    std::vector<std::pair<std::string, std::string>> realigned;  // "entry: glyph", fonts
    for (const OutputSpec& spec : builtinSpecs()) {
        const auto it = pack.find(spec.cjk.file);
        // An absent entry is already reported by printMissingEntries. Bytes that don't look like a
        // font are passed over here, before FontFile is built from them.
        if (it == pack.end() || !hasFontTag(it->second.head(4)) || !looksLikeFont(it->second.bytes())) continue;
        const FontFile face(it->second.bytes(), spec.cjk.file, spec.cjk.faceIndex);
        const std::u32string_view glyphs = cjkAlignmentGlyphs();
        // The messages below spell out 舰, so they are true only while cjkAlignmentGlyphs() begins
        // with it. The list must not be empty either, as front() needs an element.
        if (face.maps(glyphs.front())) continue;
        std::string instead = "none of " + utf8::utf32to8(std::u32string(glyphs)) + ": aligned by nothing, so they fail";
        // The list is in order of preference: the first glyph the face maps is the one reported.
        // If none matches, the text set above stands.
        for (char32_t cp : glyphs) {
            if (face.maps(cp)) {
                instead = "aligned on " + utf8::utf32to8(std::u32string(1, cp));
                break;
            }
        }
        // The finished wording serves as the grouping key, so fonts that share an entry and its
        // outcome share one line. Two faces of one collection that fall back on different glyphs
        // get separate lines.
        const std::string key = escapeName(spec.cjk.file) + " has no 舰, " + instead;
        auto row = std::find_if(realigned.begin(), realigned.end(), [&](const auto& r) { return r.first == key; });
        if (row == realigned.end()) {
            realigned.emplace_back(key, spec.name);
        } else {
            row->second += std::string(", ") + spec.name;
        }
    }
    if (!realigned.empty()) {
        std::printf("\nbuilt-in fonts whose CJK face lacks the baseline reference 舰:\n");
        for (const auto& [what, fonts] : realigned) std::printf("  %s: %s\n", what.c_str(), fonts.c_str());
    }
}

int runList() {
    const TypefacePack pack = loadPack(g_list.pack);
    std::printf("%s: typeface pack, %zu entries\n", g_list.pack.c_str(), pack.size());
    writeStandardOutput(formatTable({"entry", "bytes", "kind", "contents"}, entryRows(pack)));
    printMissingEntries(pack);
    printRealignedFonts(pack);
    return kOk;
}

int runExtract() {
    const TypefacePack pack = loadPack(g_extract.pack);
    const auto found = pack.find(g_extract.entry);
    if (found == pack.end()) {
        std::vector<std::string> names;
        for (const auto& [name, content] : pack) names.push_back(name);
        throw Failure(g_extract.pack + ": no entry " + escapeName(g_extract.entry) +
                      escapeName(suggestion(g_extract.entry, names)));
    }
    std::string out = g_extract.out;
    // The entry name becomes a path only if it is a plain file name. "fonts/a.ttf", "." or ".."
    // would lead to another directory or to no file at all, so those entries need an explicit -o.
    if (out.empty()) {
        const std::string& name = g_extract.entry;
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            throw UsageError("-o: entry name " + name +
                             " is not a plain file name; give the output file with -o");
        }
        out = name;
    }
    // Standard output carries the entry's bytes and nothing else, so this branch returns without a
    // report. The report for a written file goes to standard error.
    if (out == "-") {
        const std::vector<uint8_t>& bytes = found->second.bytes();
        writeStandardOutput(bytes.data(), bytes.size());
        return kOk;
    }
    writeOutputFile(out, found->second.bytes());
    std::fprintf(stderr, "wrote %s (%zu bytes)\n", out.c_str(), found->second.size());
    return kOk;
}

}  // namespace

void addPackCommand(CLI::App& app, Registry& registry) {
    CLI::App* pack = app.add_subcommand("pack", "Create, list or extract a typeface pack");
    styleCommand(*pack,
                 "Create, list or extract a typeface pack (the OLGM file of fonts and kerning tables).",
                 "glyphmint pack list typefaces.pack");
    // Lets a bare "pack" parse without an error. The registry gets functions for the three
    // subcommands only, none for pack itself.
    pack->require_subcommand(0, 1);

    CLI::App* create = pack->add_subcommand("create", "Write a typeface pack from files");
    // CLI11 fills positionals in the order they are added, so OUT must come before ENTRY, which
    // takes all the remaining ones.
    create->add_option("OUT", g_create.out, "pack file to write")->required();
    create
        ->add_option("ENTRY", g_create.entries,
                     "NAME=FILE, one per entry (see glyphmint fonts for the names)")
        ->required();
    // Bound to a vector, the option would otherwise swallow the arguments after it. With one value
    // per --kern, an ENTRY that follows "--kern a.ttf" is still read as an ENTRY, and take_all
    // gathers the values of repeated options.
    create
        ->add_option("--kern", g_create.kern,
                     "FONTENTRY[@WEIGHT]: add that entry's kerning table (repeatable)")
        ->allow_extra_args(false)
        ->take_all();
    styleCommand(
        *create,
        "Write a typeface pack: every ENTRY=FILE stores FILE's bytes under the entry name ENTRY. With\n"
        "--kern FONTENTRY[@WEIGHT] the kerning table of that font entry (at WEIGHT of its first axis) is\n"
        "added under the name the built-in fonts look up (stem, \"_w\" WEIGHT, \".kern.txt\"). A regular OUT\n"
        "is replaced through a temporary file renamed over it, so an existing pack is never half-written.",
        "glyphmint pack create typefaces.pack lte50549.ttf=Latin.ttf "
        "Orbitron-VariableFont_wght.ttf=Var.ttf ... --kern lte50549.ttf --kern "
        "Orbitron-VariableFont_wght.ttf@800");
    registry[create] = runCreate;

    CLI::App* list = pack->add_subcommand("list", "List the entries of a typeface pack");
    list->add_option("PACK", g_list.pack, "typeface pack file")->required();
    styleCommand(
        *list,
        "List every entry of a typeface pack: name, bytes and kind; for a font its family, style, glyph\n"
        "count, variation axes and how much of ASCII, of U+0020..U+2FFF and of the GB2312 hanzi it maps;\n"
        "for a kerning table its units per em and pair count. Then the entries the built-in fonts look up\n"
        "that the pack lacks.",
        "glyphmint pack list typefaces.pack");
    registry[list] = runList;

    CLI::App* extract = pack->add_subcommand("extract", "Copy one entry of a typeface pack to a file");
    extract->add_option("PACK", g_extract.pack, "typeface pack file")->required();
    extract->add_option("ENTRY", g_extract.entry, "entry name, exactly as stored")->required();
    // default_str only sets what the help shows. The field stays empty without -o, and runExtract
    // relies on that to fall back on the entry name.
    extract->add_option("-o,--output", g_extract.out, "output file; \"-\" for standard output")
        ->default_str("the entry name, in the current directory");
    styleCommand(*extract,
                 "Copy the bytes of one entry to a file (a regular file is replaced through a temporary file).",
                 "glyphmint pack extract typefaces.pack lte50549.kern.txt -o lte50549.kern.txt");
    registry[extract] = runExtract;
}

}  // namespace glyphmint::cli
