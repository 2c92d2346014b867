#include "font_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <toml++/toml.h>

#include "cli.h"
#include "input/char_presets.h"
#include "output/set_writer.h"

namespace glyphmint::cli {
namespace {

// Where a fault is: the file, the line of the node and the dotted key.
struct Place {
    const std::string& file;
    std::string key;
    const toml::node* node = nullptr;
    const toml::node* parent = nullptr;
};

[[noreturn]] void fail(const Place& at, const std::string& reason) {
    const toml::node* n = at.node != nullptr ? at.node : at.parent;
    std::string line = "?";
    if (n != nullptr && n->source().begin.line > 0) line = std::to_string(n->source().begin.line);
    throw Failure(at.file + ":" + line + ": " + at.key + ": " + reason);
}

std::string shown(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

const char* typeName(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a floating-point number";
        case toml::node_type::boolean: return "a boolean";
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        default: return "a date or time";
    }
}

// One table's keys: each known key read at most once, the rest refused.
class Fields {
public:
    Fields(const std::string& file, const std::string& prefix, const toml::table& table,
           const std::set<std::string>& known, const std::set<std::string>& elsewhere = {},
           const std::string& hint = {})
        : file_(file), prefix_(prefix), table_(table) {
        for (auto&& [k, v] : table) {
            const std::string key(k.str());
            if (known.count(key) == 0) {
                std::string reason = "unknown key";
                const std::string near = closest(key, std::vector<std::string>(known.begin(), known.end()));
                if (!near.empty() && elsewhere.count(key) == 0) reason += " (did you mean " + near + "?)";
                if (elsewhere.count(key) != 0) reason += " (" + hint + ")";
                fail(place(key), reason);
            }
        }
    }

    Place place(const std::string& key) const {
        return Place{file_, prefix_ + key, table_.get(key), &table_};
    }

    const toml::node* get(const std::string& key, bool required) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr && required) fail(place(key), "missing");
        return n;
    }

    std::string text(const std::string& key) const {
        const toml::node* n = get(key, true);
        if (!n->is_string()) fail(place(key), std::string("expected a string, got ") + typeName(*n));
        // A font's texts are kept as C strings: a NUL would cut one short.
        const std::string& value = n->as_string()->get();
        if (value.find('\0') != std::string::npos) fail(place(key), "holds a NUL character (\\u0000)");
        return value;
    }

    int64_t integer(const std::string& key, bool required, int64_t fallback, int64_t lo, int64_t hi) const {
        const toml::node* n = get(key, required);
        if (n == nullptr) return fallback;
        if (!n->is_integer()) fail(place(key), std::string("expected an integer, got ") + typeName(*n));
        const int64_t v = n->as_integer()->get();
        if (v < lo || v > hi)
            fail(place(key), std::to_string(v) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        return v;
    }

    double number(const std::string& key, bool required, double fallback, double lo, double hi,
                  bool openLow = false) const {
        const toml::node* n = get(key, required);
        if (n == nullptr) return fallback;
        double v = 0;
        if (n->is_integer()) {
            v = static_cast<double>(n->as_integer()->get());
        } else if (n->is_floating_point()) {
            v = n->as_floating_point()->get();
        } else {
            fail(place(key), std::string("expected a number, got ") + typeName(*n));
        }
        if (!std::isfinite(v)) fail(place(key), "not a finite number");
        if (v < lo || v > hi || (openLow && v == lo)) {
            fail(place(key), shown(v) + " is out of range " + (openLow ? "above " : "") + shown(lo) + ".." +
                                 shown(hi));
        }
        return v;
    }

    bool flag(const std::string& key, bool fallback) const {
        const toml::node* n = get(key, false);
        if (n == nullptr) return fallback;
        if (!n->is_boolean()) fail(place(key), std::string("expected a boolean, got ") + typeName(*n));
        return n->as_boolean()->get();
    }

    const toml::table& table(const std::string& key) const {
        const toml::node* n = get(key, true);
        if (!n->is_table()) fail(place(key), std::string("expected a table, got ") + typeName(*n));
        return *n->as_table();
    }

private:
    const std::string& file_;
    std::string prefix_;
    const toml::table& table_;
};

// An output font name is the stem of its files and the face of its standard sets.
void checkName(const Place& at, const std::string& name) {
    if (name.empty()) fail(at, "empty");
    if (name.size() > 64) fail(at, "longer than 64 bytes");
    if (name.front() == '.') fail(at, "\"" + name + "\" starts with a full stop");
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"' || c == '\'' || c == '&' || c == '<' ||
            c == '>') {
            fail(at, "\"" + name + "\" holds a character file names and descriptors cannot carry (blank, quote, "
                     "slash, control, & < >)");
        }
    }
}

// Source keys; the Latin source alone takes the four flags, the CJK source alone the vertical shift.
const std::set<std::string> kLatinKeys = {"file",           "face_index",  "size",        "render",
                                          "spread",         "supersample", "weight",
                                          "advance_adjust", "bold_radius", "latin_range_only",
                                          "kerning",        "uppercase_only", "tabular_digits", "align_glyphs"};
const std::set<std::string> kCjkKeys = {"file",    "face_index",     "size",       "render",  "spread",
                                        "supersample", "weight",  "y_shift",        "advance_adjust", "bold_radius", "align_glyphs"};

// Render modes by their TOML names: the size modes, and distance fields drawn
// from outlines at the scaled size (size mode 0 with a spread).
struct RenderMode {
    const char* name;
    int32_t sizeMode;
    bool field;
};
constexpr RenderMode kRenderModes[] = {
    {.name = "smooth", .sizeMode = 0, .field = false},
    {.name = "mono", .sizeMode = 1, .field = false},
    {.name = "pixel", .sizeMode = 2, .field = false},
    {.name = "sdf", .sizeMode = 0, .field = true},
};
// Spread of a field in pixels at scale 1: at the largest scale, 3, it stays
// within FreeType's bound of 32.
constexpr int64_t kDefaultSpread = 4;
constexpr int64_t kMinSpread = 2;
constexpr int64_t kMaxSpread = 10;

const char* renderModeName(const SourceSpec& s) {
    if (s.sdfSpread > 0) return "sdf";
    for (const RenderMode& m : kRenderModes) {
        if (!m.field && m.sizeMode == s.sizeMode) return m.name;
    }
    return "smooth";
}
const std::set<std::string> kFontKeys = {"name", "size", "line_height", "base", "post_align", "smooth", "aa",
                                         "placement", "latin", "cjk", "fallback"};

// Most further sources a font may list.
constexpr size_t kMaxFallbacks = 16;
// Most alignment glyphs a source may list (UTF-8 bytes).
constexpr size_t kMaxAlignGlyphBytes = 256;

constexpr double kMaxPixels = 1000.0;

SourceSpec readSource(FontTable& out, const std::string& file, const std::string& prefix, const toml::table& t,
                      bool latin, const AxisLookup& axes) {
    const Fields f(file, prefix, t, latin ? kLatinKeys : kCjkKeys,
                   latin ? std::set<std::string>{"y_shift"}
                         : std::set<std::string>{"latin_range_only", "kerning", "uppercase_only", "tabular_digits"},
                   latin ? "the Latin source takes no y_shift: its baseline is aligned to the CJK one"
                         : "only the latin source takes latin_range_only, kerning, uppercase_only, tabular_digits");
    SourceSpec s;
    const std::string entry = f.text("file");
    if (entry.empty()) fail(f.place("file"), "empty");
    EntryFacts facts;
    if (!axes(entry, -1, facts)) {
        fail(f.place("file"), "no typeface entry \"" + entry + "\"" +
                                  (facts.caseVariant.empty()
                                       ? " (give it with --typeface " + entry + "=FILE or in --pack)"
                                       : "; did you mean \"" + facts.caseVariant +
                                             "\"? (entry names differ in case only)"));
    }
    s.file = out.keep(entry);
    // A collection holds several faces; the entry's own choice unless face_index names one.
    s.faceIndex = static_cast<int32_t>(f.integer("face_index", false, facts.defaultFace, 0, 65535));
    if (s.faceIndex >= facts.faces) {
        fail(f.place("face_index"), std::to_string(s.faceIndex) + " is past the last face of " + entry + ", which has " +
                                        std::to_string(facts.faces) + (facts.faces == 1 ? " face" : " faces") +
                                        " (0.." + std::to_string(facts.faces - 1) + ")");
    }
    if (s.faceIndex != facts.defaultFace) axes(entry, s.faceIndex, facts);
    const std::optional<std::pair<double, double>>& axis = facts.axis;
    s.size = f.number("size", true, 0, 0.0, kMaxPixels, true);
    const RenderMode* mode = &kRenderModes[0];
    if (f.get("render", false) != nullptr) {
        const std::string name = f.text("render");
        mode = nullptr;
        std::vector<std::string> names;
        for (const RenderMode& m : kRenderModes) {
            names.emplace_back(m.name);
            if (name == m.name) mode = &m;
        }
        if (mode == nullptr) {
            const std::string near = closest(name, names);
            fail(f.place("render"), "\"" + name + "\" is not smooth, mono, pixel or sdf" +
                                        (near.empty() ? "" : " (did you mean " + near + "?)"));
        }
    }
    s.sizeMode = mode->sizeMode;
    if (mode->field) {
        s.sdfSpread = static_cast<int32_t>(f.integer("spread", false, kDefaultSpread, kMinSpread, kMaxSpread));
    } else if (f.get("spread", false) != nullptr) {
        fail(f.place("spread"), std::string("only render = \"sdf\" takes a spread (render is \"") + mode->name + "\")");
    }
    if (mode != &kRenderModes[0] && f.get("supersample", false) != nullptr) {
        fail(f.place("supersample"), std::string("render = \"") + mode->name +
                                         "\" draws at the pixel size: only smooth sources are supersampled");
    }
    s.supersample = static_cast<int32_t>(f.integer("supersample", false, 4, 1, 16));
    s.weight = f.number("weight", false, 0.0, 0.0, 100000.0);
    if (s.weight > 0) {
        if (!axis) fail(f.place("weight"), shown(s.weight) + " set, but " + entry + " has no variation axis (use 0)");
        if (s.weight < axis->first || s.weight > axis->second) {
            fail(f.place("weight"), shown(s.weight) + " is outside the first axis of " + entry + ", " +
                                        shown(axis->first) + ".." + shown(axis->second) + " (or 0 for the default)");
        }
    }
    if (!latin) s.yShift = f.number("y_shift", false, 0.0, -kMaxPixels, kMaxPixels);
    s.advanceAdjust = f.number("advance_adjust", false, 0.0, -kMaxPixels, kMaxPixels);
    s.boldRadius = f.number("bold_radius", false, 0.0, 0.0, 100.0);
    if (t.get("align_glyphs") != nullptr) {
        const std::string glyphs = f.text("align_glyphs");
        if (glyphs.empty()) fail(f.place("align_glyphs"), "empty (leave the key out for the default glyphs)");
        if (glyphs.size() > kMaxAlignGlyphBytes)
            fail(f.place("align_glyphs"), "longer than " + std::to_string(kMaxAlignGlyphBytes) + " bytes");
        s.alignGlyphs = out.keep(glyphs);
    }
    if (latin) {
        s.latinRangeOnly = f.flag("latin_range_only", true);
        s.kerning = f.flag("kerning", false);
        s.uppercaseOnly = f.flag("uppercase_only", false);
        s.tabularDigits = f.flag("tabular_digits", false);
    }
    return s;
}

void appendNumber(std::string& out, const char* key, double v) {
    std::string text = shown(v);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += std::string(key) + " = " + text + "\n";
}

void appendFlag(std::string& out, const char* key, bool v) {
    out += std::string(key) + " = " + (v ? "true" : "false") + "\n";
}

// A TOML basic string: quotes and backslashes escaped, and the control characters
// a basic string may not hold raw (all but the tab) as \uXXXX.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
            out += escape;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// One source table, its keys in the reader's order: the Latin source without
// y_shift, the CJK source without the four Latin-only flags.
void appendSource(std::string& out, const std::string& header, const SourceSpec& s, bool latin) {
    out += "\n" + header + "\n";
    out += "file = " + quoted(s.file) + "\n";
    out += "face_index = " + std::to_string(s.faceIndex) + "\n";
    appendNumber(out, "size", s.size);
    const std::string mode = renderModeName(s);
    if (mode != "smooth") out += "render = " + quoted(mode) + "\n";
    if (s.sdfSpread > 0) out += "spread = " + std::to_string(s.sdfSpread) + "\n";
    if (mode == "smooth") out += "supersample = " + std::to_string(s.supersample) + "\n";
    appendNumber(out, "weight", s.weight);
    if (!latin) appendNumber(out, "y_shift", s.yShift);
    appendNumber(out, "advance_adjust", s.advanceAdjust);
    appendNumber(out, "bold_radius", s.boldRadius);
    if (latin) {
        appendFlag(out, "latin_range_only", s.latinRangeOnly);
        appendFlag(out, "kerning", s.kerning);
        appendFlag(out, "uppercase_only", s.uppercaseOnly);
        appendFlag(out, "tabular_digits", s.tabularDigits);
    }
    if (s.alignGlyphs != nullptr && s.alignGlyphs[0] != '\0') out += "align_glyphs = " + quoted(s.alignGlyphs) + "\n";
}

}  // namespace

const char* FontTable::keep(std::string text) {
    text_.push_back(std::move(text));
    return text_.back().c_str();
}

const SourceSpec* FontTable::keep(std::vector<SourceSpec> sources) {
    sources_.push_back(std::move(sources));
    return sources_.back().data();
}

FontTable parseFontTable(const std::string& text, const std::string& fileName, const AxisLookup& axes) {
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& e) {
        throw Failure(fileName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
    }
    const Fields top(fileName, "", root, {"font", "chars"});
    const toml::node* list = top.get("font", true);
    if (!list->is_array_of_tables()) fail(top.place("font"), "expected [[font]] tables");

    FontTable out;
    // The run's characters, one list for all its fonts: presets and ranges.
    if (top.get("chars", false) != nullptr) {
        out.chars = top.text("chars");
        const CharSelection selection = parseCharSelection(out.chars);
        if (!selection.error.empty()) fail(top.place("chars"), selection.error);
    }
    std::set<std::string> names;
    size_t index = 0;
    for (const toml::node& node : *list->as_array()) {
        const std::string prefix = "font[" + std::to_string(index++) + "].";
        const Fields f(fileName, prefix, *node.as_table(), kFontKeys);
        OutputSpec spec;
        const std::string name = f.text("name");
        checkName(f.place("name"), name);
        // A set named N also writes N_exact: no two sets may share a file name.
        for (const std::string& taken : {name, exactSetName(name)}) {
            if (names.count(taken) != 0) fail(f.place("name"), "duplicate name \"" + taken + "\"");
        }
        names.insert(name);
        names.insert(exactSetName(name));
        spec.name = out.keep(name);
        const int64_t size = f.integer("size", true, 0, -1000, 1000);
        if (size == 0) fail(f.place("size"), "0 is out of range (-1000..-1 or 1..1000)");
        spec.size = static_cast<int32_t>(size);
        // "game": the built-in fonts' placement, line and base as given; the
        // default aligns every source by its glyphs and puts the baseline on base.
        spec.gamePlacement = false;
        if (f.get("placement", false) != nullptr) {
            const std::string placement = f.text("placement");
            if (placement == "game") {
                spec.gamePlacement = true;
            } else if (placement != "aligned") {
                fail(f.place("placement"), "\"" + placement + "\" is neither \"aligned\" nor \"game\"");
            }
        }
        spec.lineHeight = static_cast<int32_t>(f.integer("line_height", spec.gamePlacement, 0, 1, 2000));
        spec.base = static_cast<int32_t>(f.integer("base", spec.gamePlacement, -1, 0, 2000));
        spec.postAlign = static_cast<int32_t>(f.integer("post_align", false, 0, -1000, 1000));
        spec.smooth = static_cast<int32_t>(f.integer("smooth", false, 1, 0, 1));
        spec.aa = static_cast<int32_t>(f.integer("aa", false, 1, 1, 4));
        spec.latin = readSource(out, fileName, prefix + "latin.", f.table("latin"), true, axes);
        spec.cjk = readSource(out, fileName, prefix + "cjk.", f.table("cjk"), false, axes);
        // One font's pages are read one way: a field with one range, or coverage.
        if (spec.latin.sdfSpread != spec.cjk.sdfSpread) {
            const Fields cjk(fileName, prefix + "cjk.", f.table("cjk"), kCjkKeys);
            const std::string key = spec.cjk.sdfSpread > 0 && spec.latin.sdfSpread > 0 ? "spread" : "render";
            fail(cjk.place(key), "the sources of one font render \"sdf\" both or neither, with one spread (latin: " +
                                     std::string(renderModeName(spec.latin)) + " " +
                                     std::to_string(spec.latin.sdfSpread) + ", cjk: " +
                                     renderModeName(spec.cjk) + " " + std::to_string(spec.cjk.sdfSpread) + ")");
        }
        if (spec.gamePlacement) {
            for (const char* section : {"latin", "cjk"}) {
                const toml::node* t = f.table(section).get("align_glyphs");
                if (t != nullptr) {
                    fail(Place{fileName, prefix + section + ".align_glyphs", t, nullptr},
                         "the game's placement aligns \"H\" and \"舰\" (leave out placement = \"game\" to choose)");
                }
            }
        }
        if (const toml::node* more = f.get("fallback", false); more != nullptr) {
            if (!more->is_array_of_tables()) fail(f.place("fallback"), "expected [[font.fallback]] tables");
            std::vector<SourceSpec> fallbacks;
            for (const toml::node& source : *more->as_array()) {
                if (fallbacks.size() == kMaxFallbacks)
                    fail(f.place("fallback"), "more than " + std::to_string(kMaxFallbacks) + " further sources");
                const std::string at = prefix + "fallback[" + std::to_string(fallbacks.size()) + "].";
                fallbacks.push_back(readSource(out, fileName, at, *source.as_table(), false, axes));
                if (fallbacks.back().sdfSpread != spec.cjk.sdfSpread) {
                    const Fields more(fileName, at, *source.as_table(), kCjkKeys);
                    fail(more.place("render"), "a further source renders \"sdf\" as the cjk source does, with its spread");
                }
            }
            spec.fallbackCount = static_cast<int32_t>(fallbacks.size());
            spec.fallbacks = out.keep(std::move(fallbacks));
        }
        out.specs.push_back(spec);
    }
    if (out.specs.empty()) fail(top.place("font"), "no [[font]] table");
    return out;
}

std::string fontTableToml(const std::vector<OutputSpec>& specs, const std::string& chars) {
    std::string out =
        "# Output fonts for glyphmint generate --fonts. Distances are pixels at scale 1, y down.\n"
        "# size: descriptor size (a negative one is kept in the game format, standard forms write it\n"
        "# positive); line_height, base: the line;\n"
        "# post_align: pixels the bottom of Latin \"H\" sits above the bottom of CJK \"舰\".\n"
        "# Sources: file is a typeface entry (--pack or --typeface ENTRY=FILE[#INDEX]), face_index its face\n"
        "# in a collection; size is the em size;\n"
        "# supersample 1..16; weight a first-axis coordinate of a variable font, 0 for its default;\n"
        "# render smooth (default), mono, pixel (embedded strikes) or sdf (with a spread in pixels).\n"
        "# placement = \"game\" places the glyphs as the game's own fonts do (left out: every source aligned by\n"
        "# its align_glyphs and the aligned baseline on base; line_height and base may then be left out).\n";
    if (!chars.empty()) {
        out += "# chars: the characters of the run, presets and ranges (--chars takes the place of it).\n";
        out += "chars = " + quoted(chars) + "\n";
    }
    for (const OutputSpec& s : specs) {
        out += "\n[[font]]\n";
        out += "name = " + quoted(s.name) + "\n";
        out += "size = " + std::to_string(s.size) + "\n";
        if (s.lineHeight > 0) out += "line_height = " + std::to_string(s.lineHeight) + "\n";
        if (s.base >= 0) out += "base = " + std::to_string(s.base) + "\n";
        out += "post_align = " + std::to_string(s.postAlign) + "\n";
        out += "smooth = " + std::to_string(s.smooth) + "\n";
        out += "aa = " + std::to_string(s.aa) + "\n";
        if (s.gamePlacement) out += "placement = \"game\"\n";
        appendSource(out, "[font.latin]", s.latin, true);
        appendSource(out, "[font.cjk]", s.cjk, false);
        for (int32_t i = 0; i < s.fallbackCount; ++i) appendSource(out, "[[font.fallback]]", s.fallbacks[i], false);
    }
    return out;
}

}  // namespace glyphmint::cli
