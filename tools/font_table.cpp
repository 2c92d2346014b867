/*
 * Turns a TOML font table into OutputSpec records and writes such records back as TOML. Both
 * directions walk the same field lists (forEachFontField, forEachSourceField), so a listed key's
 * spelling, range and fallback come from one FieldInfo. parseFontTable checks the root table, then
 * for each [[font]] reads its own keys, its latin and cjk sources, checks that the two agree and
 * last reads the fallbacks, which are measured against the cjk source. The specs hold bare
 * pointers, so the texts and fallback arrays behind them are kept in the FontTable. A fault ends
 * the read at once with a Failure naming file, line and dotted key.
 */
#include "font_table.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <type_traits>
#include <toml++/toml.h>

#include "cli.h"
#include "fonts/font_fields.h"
#include "input/char_presets.h"
#include "output/set_writer.h"

namespace glyphmint::cli {
namespace {

// Where a fault is: the file, the line of the node and the dotted key.
struct Place {
    // Borrowed: a Place must not outlive the file name it was made from.
    const std::string& file;
    std::string key;
    // The value at fault; null when the key is missing.
    const toml::node* node = nullptr;
    // The table that holds or lacks the key, which still gives a line when `node` is null.
    const toml::node* parent = nullptr;
};

// Builds "FILE:LINE: KEY: reason", as in "fonts.toml:12: font[0].latin.size: missing". A missing
// key has no line of its own, so the table's is used. toml++ counts lines from 1, so a 0 means the
// node has no position and the line stays "?".
[[noreturn]] void fail(const Place& at, const std::string& reason) {
    const toml::node* n = at.node != nullptr ? at.node : at.parent;
    std::string line = "?";
    if (n != nullptr && n->source().begin.line > 0) line = std::to_string(n->source().begin.line);
    throw Failure(at.file + ":" + line + ": " + at.key + ": " + reason);
}

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 gives "0.1" and 400.0 gives "400". That text is at most 24 characters,
// so the buffer cannot run out and the error code is not looked at. No NUL is written, hence the
// end pointer.
std::string shown(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// Each text brings its article, because the callers put it straight after "got ".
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
    // Looks through the table's keys before any value is read, so a misspelt key is reported as
    // unknown, with a suggestion, and not as a missing one. `elsewhere` holds keys that are valid
    // in another kind of table; `hint` is the explanation given for those.
    Fields(const std::string& file, const std::string& prefix, const toml::table& table,
           const std::set<std::string>& known, const std::set<std::string>& elsewhere = {},
           const std::string& hint = {})
        : file_(file), prefix_(prefix), table_(table) {
        for (auto&& [k, v] : table) {
            const std::string key(k.str());
            if (known.count(key) == 0) {
                std::string reason = "unknown key";
                const std::string near = closest(key, std::vector<std::string>(known.begin(), known.end()));
                // A key from `elsewhere` is spelt correctly but stands in the wrong table, so it
                // gets the hint and no spelling suggestion.
                if (!near.empty() && elsewhere.count(key) == 0) reason += " (did you mean " + near + "?)";
                if (elsewhere.count(key) != 0) reason += " (" + hint + ")";
                fail(place(key), reason);
            }
        }
    }

    // The lookup gives null for an absent key; passing the table as well lets fail() still find a
    // line.
    Place place(const std::string& key) const {
        return Place{file_, prefix_ + key, table_.get(key), &table_};
    }

    // With `required` set the result is not null, since fail() does not return. text() and table()
    // rely on that and use the pointer without a test.
    const toml::node* get(const std::string& key, bool required) const {
        const toml::node* n = table_.get(key);
        if (n == nullptr && required) fail(place(key), "missing");
        return n;
    }

    // The key must be present here; callers with an optional text ask get() first, as colour()
    // does.
    std::string text(const std::string& key) const {
        const toml::node* n = get(key, true);
        if (!n->is_string()) fail(place(key), std::string("expected a string, got ") + typeName(*n));
        // A font's texts are kept as C strings: a NUL would cut one short.
        const std::string& value = n->as_string()->get();
        if (value.find('\0') != std::string::npos) fail(place(key), "holds a NUL character (\\u0000)");
        return value;
    }

    // The fallback is returned without a range check. A field can therefore use a number outside
    // lo..hi to stand for "left out", which appendField recognises when writing.
    int64_t integer(const std::string& key, bool required, int64_t fallback, int64_t lo, int64_t hi) const {
        const toml::node* n = get(key, required);
        if (n == nullptr) return fallback;
        if (!n->is_integer()) fail(place(key), std::string("expected an integer, got ") + typeName(*n));
        const int64_t v = n->as_integer()->get();
        if (v < lo || v > hi)
            fail(place(key), std::to_string(v) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        return v;
    }

    /// `key` as `count` integers lo..hi: an array of them or one integer for all
    /// (`padding = 1` or `padding = [1, 2, 1, 2]`); `fallback` when absent.
    template <std::size_t N>
    std::array<int32_t, N> integers(const std::string& key, std::array<int32_t, N> fallback, int64_t lo,
                                    int64_t hi) const {
        const toml::node* n = get(key, false);
        if (n == nullptr) return fallback;
        const std::string want = "one integer or an array of " + std::to_string(N);
        std::vector<const toml::node*> items;
        if (const toml::array* a = n->as_array()) {
            for (const toml::node& item : *a) items.push_back(&item);
            if (items.size() != N) fail(place(key), "expected " + want + ", got an array of " + std::to_string(items.size()));
        } else {
            // Repeating the one node N times lets the loop below check and copy it like a full
            // array. A value that is neither integer nor array also passes here and is refused
            // there by its type.
            items.assign(N, n);
        }
        std::array<int32_t, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            if (!items[i]->is_integer()) fail(place(key), "expected " + want + ", got " + typeName(*items[i]));
            const int64_t v = items[i]->as_integer()->get();
            if (v < lo || v > hi)
                fail(place(key), std::to_string(v) + " is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
            // The narrowing keeps the value only while lo..hi fits in int32_t, so a field's limits
            // must stay inside it.
            out[i] = static_cast<int32_t>(v);
        }
        return out;
    }

    // Takes integers as well as floating-point values, so `size = 24` and `size = 24.0` read the
    // same. With `openLow` the lower limit itself is refused: for 0..10, 0 fails and 0.5 passes.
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
        // TOML can spell inf and nan. A nan compares false with both limits and would slip through
        // the range test, so it has to be caught first.
        if (!std::isfinite(v)) fail(place(key), "not a finite number");
        if (v < lo || v > hi || (openLow && v == lo)) {
            fail(place(key), shown(v) + " is out of range " + (openLow ? "above " : "") + shown(lo) + ".." +
                                 shown(hi));
        }
        return v;
    }

    /// `key` as a colour, "#rrggbb" or "#rrggbbaa"; `fallback` when absent.
    Colour colour(const std::string& key, const Colour& fallback) const {
        // text() treats an absent key as a fault, so absence is settled before it is called.
        if (get(key, false) == nullptr) return fallback;
        const std::string value = text(key);
        const std::optional<Colour> c = parseColour(value);
        if (!c) fail(place(key), "\"" + value + "\" is not a colour \"#rrggbb\" or \"#rrggbbaa\" (hex digits)");
        return *c;
    }

    bool flag(const std::string& key, bool fallback) const {
        const toml::node* n = get(key, false);
        if (n == nullptr) return fallback;
        if (!n->is_boolean()) fail(place(key), std::string("expected a boolean, got ") + typeName(*n));
        return n->as_boolean()->get();
    }

    // The reference points into the parsed document and is valid only as long as that is.
    const toml::table& table(const std::string& key) const {
        const toml::node* n = get(key, true);
        if (!n->is_table()) fail(place(key), std::string("expected a table, got ") + typeName(*n));
        return *n->as_table();
    }

private:
    // This and `table_` are borrowed: the file name and the parsed document must outlive the
    // object.
    const std::string& file_;
    std::string prefix_;
    const toml::table& table_;
};

// An output font name is the stem of its files and the face of its standard sets.
void checkName(const Place& at, const std::string& name) {
    if (name.empty()) fail(at, "empty");
    // Counts bytes, not characters: a common hanzi takes three in UTF-8, so 21 of them fit and 22
    // (66 bytes) do not.
    if (name.size() > 64) fail(at, "longer than 64 bytes");
    // This also rules out the directory names "." and "..".
    if (name.front() == '.') fail(at, "\"" + name + "\" starts with a full stop");
    // The bytes must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative, count as <= 0x20 and get every non-ASCII name refused.
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"' || c == '\'' || c == '&' || c == '<' ||
            c == '>') {
            fail(at, "\"" + name + "\" holds a character file names and descriptors cannot carry (blank, quote, "
                     "slash, control, & < >)");
        }
    }
}

// Most further sources a font may list.
constexpr size_t kMaxFallbacks = 16;
// Most alignment glyphs a source may list (UTF-8 bytes).
constexpr size_t kMaxAlignGlyphBytes = 256;

// The Latin source's older spelling of its default selection: true (the
// default) offers it U+0020..U+2FFF, false every character.
constexpr const char* kLatinRangeOnly = "latin_range_only";

// The font's own listed keys and its source tables.
std::set<std::string> fontKeys() {
    // These three are tables inside a [[font]], not fields of the list, so they are added by hand.
    std::set<std::string> keys = {"latin", "cjk", "fallback"};
    // The walk needs an object to visit, but only the keys are used, so a default one will do.
    const OutputSpec probe{};
    forEachFontField(probe, [&](const FieldInfo& field, const auto&) { keys.insert(field.key); });
    return keys;
}

// The listed keys of the sources of `role`, and those of the other sources.
void sourceKeys(uint8_t role, std::set<std::string>& known, std::vector<std::string>& elsewhere) {
    // `roles` is a bit mask, so one field can belong to several kinds of source. A field that
    // shares no bit with `role` goes to `elsewhere`, which later feeds the "wrong table" hint.
    const SourceSpec probe{};
    forEachSourceField(probe, [&](const FieldInfo& field, const auto&) {
        if ((field.roles & role) != 0) {
            known.insert(field.key);
        } else {
            elsewhere.emplace_back(field.key);
        }
    });
    // latin_range_only is not in the field list, so it is sorted here by hand: known to the Latin
    // source and, for the others, first among the keys they do not take.
    if (role == kLatinRole) {
        known.insert(kLatinRangeOnly);
    } else {
        elsewhere.insert(elsewhere.begin(), kLatinRangeOnly);
    }
}

// Serves the places that build a second Fields over an already read table just to name a key in a
// fault.
std::set<std::string> knownKeys(uint8_t role) {
    std::set<std::string> known;
    std::vector<std::string> elsewhere;
    sourceKeys(role, known, elsewhere);
    return known;
}

// "a, b or c"
std::string listed(const std::vector<std::string>& words, const char* last) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The test for the first word comes before the one for the last, so a single word gets no
        // joiner; two words give "a or b", three "a, b or c".
        out += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + last + " " : ", ") + words[i];
    }
    return out;
}

// The value of a choice field named in the table.
size_t readChoice(const Fields& f, const FieldInfo& field) {
    // Returns the position of the name in the null-terminated `choices`, and readField casts it to
    // the field's type. The order of the choices must therefore match the enum's values, or false
    // then true for a bool. `names` collects the words passed so far, so its size is the index on
    // a match (third word: 2), and after a miss it holds the whole list for the message.
    const std::string name = f.text(field.key);
    std::vector<std::string> names;
    for (const char* const* c = field.choices; *c != nullptr; ++c) {
        if (name == *c) return names.size();
        names.emplace_back(*c);
    }
    if (names.size() == 2) {
        fail(f.place(field.key), "\"" + name + "\" is neither \"" + names[0] + "\" nor \"" + names[1] + "\"");
    }
    const std::string near = closest(name, names);
    fail(f.place(field.key), "\"" + name + "\" is not " + listed(names, "or") +
                                 (near.empty() ? "" : " (did you mean " + near + "?)"));
}

// Reads one listed field by its type, its range and its value where it is left out.
template <class T>
void readField(FontTable& out, const Fields& f, const FieldInfo& field, bool required, T& value) {
    // Needed for texts and choices only; the other readers handle an absent key themselves.
    const bool given = f.get(field.key, false) != nullptr;
    if constexpr (std::is_same_v<T, const char*>) {
        // An optional text left out leaves the pointer as the spec had it, which later code can
        // tell from an empty text. A required one goes on to text(), which reports it missing.
        if (!given && !required) return;
        // The string returned by text() is a temporary, so the FontTable takes it over before the
        // spec points at its characters.
        value = out.keep(f.text(field.key));
    } else if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>) {
        // An enum field has to bring choices: without them neither branch applies and the value
        // stays as it was.
        if (field.choices != nullptr) {
            value = static_cast<T>(given ? readChoice(f, field) : static_cast<size_t>(field.fallback));
        } else if constexpr (std::is_same_v<T, bool>) {
            value = f.flag(field.key, field.fallback != 0);
        }
    } else if constexpr (kIsIntegerList<T>) {
        // The field list holds one fallback number, so a list left out gets that number in each
        // element.
        T fallback;
        fallback.fill(static_cast<int32_t>(field.fallback));
        value = f.integers<std::tuple_size_v<T>>(field.key, fallback, static_cast<int64_t>(field.lo),
                                                 static_cast<int64_t>(field.hi));
    } else if constexpr (kIsColour<T>) {
        // A colour's fallback is stored in the field list as a packed number.
        value = f.colour(field.key, unpackColour(static_cast<uint32_t>(field.fallback)));
    } else if constexpr (std::is_integral_v<T>) {
        // The cast to T relies on the field's limits fitting T.
        value = static_cast<T>(f.integer(field.key, required, static_cast<int64_t>(field.fallback),
                                         static_cast<int64_t>(field.lo), static_cast<int64_t>(field.hi)));
    } else {
        value = f.number(field.key, required, field.fallback, field.lo, field.hi, field.openLow);
    }
}

// Reads one source table by walking the field list, where order matters. "file" fills `facts`,
// which the face_index and weight steps use, so it must come before both, and face_index before
// weight. A field whose `applies` depends on the render mode must come after render. The whole
// table is checked for unknown keys before the walk starts.
SourceSpec readSource(FontTable& out, const std::string& file, const std::string& prefix, const toml::table& t,
                      uint8_t role, const AxisLookup& axes) {
    std::set<std::string> known;
    std::vector<std::string> elsewhere;
    sourceKeys(role, known, elsewhere);
    const bool latin = role == kLatinRole;
    // Joined as "a, b, c" for the hint shown when a key of another kind of source turns up.
    std::string others;
    for (const std::string& key : elsewhere) others += (others.empty() ? "" : ", ") + key;
    const Fields f(file, prefix, t, known, std::set<std::string>(elsewhere.begin(), elsewhere.end()),
                   latin ? "the Latin source takes no " + others + ": its baseline is aligned to the CJK one"
                         : "only the latin source takes " + others);
    SourceSpec s;
    EntryFacts facts;
    std::string entry;
    forEachSourceField(s, [&](const FieldInfo& field, auto& value) {
        const std::string key = field.key;
        if ((field.roles & role) == 0) return;
        if (field.applies != nullptr && !field.applies(s)) {
            // Read in list order, so the mode it depends on is known.
            if (f.get(key, false) != nullptr) {
                const std::string mode = renderModeName(s.render);
                fail(f.place(key), key == "spread"
                                       ? "only a distance field (render = \"sdf\", \"msdf\" or \"mtsdf\") takes a spread (render is \"" + mode + "\")"
                                       : "render = \"" + mode +
                                             "\" draws at the pixel size: only smooth sources are supersampled");
            }
            // The key is known to be absent here, so this only stores the field's fallback. Fields
            // marked `absentOutside` are skipped and keep the value SourceSpec starts with.
            if (!field.absentOutside) readField(out, f, field, false, value);
            return;
        }
        // A collection holds several faces; the entry's own choice unless face_index names one.
        FieldInfo read = field;
        if (key == "face_index") read.fallback = facts.defaultFace;
        readField(out, f, read, field.required, value);
        if (key == "file") {
            entry = s.file;
            if (entry.empty()) fail(f.place("file"), "empty");
            // No face has been chosen yet, so -1 is passed. The lookup also fills `defaultFace`
            // and `faces` for the face_index step and, for an unknown entry, may offer a name
            // differing only in case.
            if (!axes(entry, -1, facts)) {
                fail(f.place("file"), "no typeface entry \"" + entry + "\"" +
                                          (facts.caseVariant.empty()
                                               ? " (give it with --typeface " + entry + "=FILE or in --pack)"
                                               : "; did you mean \"" + facts.caseVariant +
                                                     "\"? (entry names differ in case only)"));
            }
        } else if (key == "face_index") {
            // Faces count from 0: in a collection of 4, face 3 is the last and 4 is refused with
            // "(0..3)".
            if (s.faceIndex >= facts.faces) {
                fail(f.place(key), std::to_string(s.faceIndex) + " is past the last face of " + entry + ", which has " +
                                       std::to_string(facts.faces) + (facts.faces == 1 ? " face" : " faces") +
                                       " (0.." + std::to_string(facts.faces - 1) + ")");
            }
            // `facts` still describes the default face, and another face can have another axis, so
            // it is looked up again before weight is checked against it.
            if (s.faceIndex != facts.defaultFace) axes(entry, s.faceIndex, facts);
        } else if (key == "weight" && s.weight > 0) {
            const std::optional<std::pair<double, double>>& axis = facts.axis;
            // Reached only for a weight above 0, since 0 asks for the font's default. With an axis
            // of 100..900, 0 is accepted although it lies below 100, while 950 fails.
            if (!axis) fail(f.place(key), shown(s.weight) + " set, but " + entry + " has no variation axis (use 0)");
            if (s.weight < axis->first || s.weight > axis->second) {
                fail(f.place(key), shown(s.weight) + " is outside the first axis of " + entry + ", " +
                                       shown(axis->first) + ".." + shown(axis->second) + " (or 0 for the default)");
            }
        } else if (key == "align_glyphs" && s.alignGlyphs != nullptr) {
            // A null pointer means the key was left out; an empty text was written on purpose and
            // is refused.
            if (s.alignGlyphs[0] == '\0') fail(f.place(key), "empty (leave the key out for the default glyphs)");
            // text() has refused NUL characters, so strlen sees the whole value.
            if (std::strlen(s.alignGlyphs) > kMaxAlignGlyphBytes)
                fail(f.place(key), "longer than " + std::to_string(kMaxAlignGlyphBytes) + " bytes");
        } else if (key == "range" || key == "chars") {
            const char* text = key == "range" ? s.range : s.chars;
            // Parsed only to report a bad list at its own key; the result is dropped and the spec
            // keeps the text.
            CharSelection selection;
            if (text != nullptr) {
                const Status parsed =
                    selection.parse(key == "range" ? text : nullptr, key == "chars" ? text : nullptr);
                if (!parsed) fail(f.place(key), textParam(parsed.diagnostic(), 1));
            }
        }
    });
    // Settles what a Latin source without range or chars is offered. latin_range_only = true and
    // leaving all three keys out both give the default range; false leaves `range` null, which
    // stands for every character. Beside range or chars the key is refused whatever its value.
    // This has to follow the walk, which sets both texts.
    if (latin && f.get(kLatinRangeOnly, false) != nullptr) {
        if (s.range != nullptr || s.chars != nullptr) {
            fail(f.place(kLatinRangeOnly), "give range or chars, or latin_range_only, not both");
        }
        if (f.flag(kLatinRangeOnly, true)) s.range = kLatinDefaultRange;
    } else if (latin && s.range == nullptr && s.chars == nullptr) {
        s.range = kLatinDefaultRange;
    }
    return s;
}

void appendNumber(std::string& out, const char* key, double v) {
    std::string text = shown(v);
    // A bare "24" would be a TOML integer, so it becomes "24.0". "0.5" has its point, and "1e+20"
    // is already a TOML float through its exponent.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += std::string(key) + " = " + text + "\n";
}

// A TOML basic string: quotes and backslashes escaped, and the control characters
// a basic string may not hold raw (all but the tab) as \uXXXX.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Unsigned for the comparison below; as negative chars, UTF-8 bytes would count as control
        // characters and be escaped.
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

// Writes one listed field as the reader reads it back; a text left out, and a
// number standing for "left out", are not written.
template <class T>
void appendField(std::string& out, const FieldInfo& field, const T& value) {
    // Such a field is left out when it equals its fallback, because the reader puts the same value
    // back. Colours are compared in packed form, the form their fallback is stored in.
    if (field.quietAtFallback) {
        if constexpr (kIsColour<T>) {
            if (packColour(value) == static_cast<uint32_t>(field.fallback)) return;
        } else if constexpr (std::is_arithmetic_v<T>) {
            if (static_cast<double>(value) == field.fallback) return;
        }
    }
    if constexpr (std::is_same_v<T, const char*>) {
        if (value != nullptr) out += std::string(field.key) + " = " + quoted(value) + "\n";
    } else if constexpr (std::is_same_v<T, bool> || std::is_enum_v<T>) {
        if (field.choices != nullptr) {
            // The reverse of readChoice: the value is the index into `choices`, so it must lie
            // inside the list.
            out += std::string(field.key) + " = " + quoted(field.choices[static_cast<size_t>(value)]) + "\n";
        } else if constexpr (std::is_same_v<T, bool>) {
            out += std::string(field.key) + " = " + (value ? "true" : "false") + "\n";
        }
    } else if constexpr (kIsIntegerList<T>) {
        // Looking at the first element is enough, because readField fills a list left out with one
        // and the same number.
        if (field.absentOutside && (value[0] < field.lo || value[0] > field.hi)) return;
        std::string list;
        // The array form is written even when all the elements are equal: a four-element `padding
        // = 1` comes back as [1, 1, 1, 1].
        for (const int32_t v : value) list += (list.empty() ? "" : ", ") + std::to_string(v);
        out += std::string(field.key) + " = [" + list + "]\n";
    } else if constexpr (kIsColour<T>) {
        out += std::string(field.key) + " = " + quoted(colourText(value)) + "\n";
    } else if constexpr (std::is_integral_v<T>) {
        if (field.absentOutside && (value < field.lo || value > field.hi)) return;
        out += std::string(field.key) + " = " + std::to_string(value) + "\n";
    } else {
        appendNumber(out, field.key, value);
    }
}

// One source table, its keys in the reader's order and only those its role takes.
void appendSource(std::string& out, const std::string& header, const SourceSpec& s, uint8_t role) {
    out += "\n" + header + "\n";
    forEachSourceField(s, [&](const FieldInfo& field, const auto& value) {
        // These are the tests the reader makes. Without them a smooth source would be written with
        // a spread, and readSource would refuse the file.
        if ((field.roles & role) == 0 || (field.applies != nullptr && !field.applies(s))) return;
        appendField(out, field, value);
    });
    // A Latin source offered every character says so: left out, it takes its default range.
    if (role == kLatinRole && s.range == nullptr && s.chars == nullptr) out += std::string(kLatinRangeOnly) + " = false\n";
}

}  // namespace

// The pointer must stay valid while more texts are added. A short string may hold its characters
// inside the object itself, so `text_` needs a container that does not move its elements as it
// grows.
const char* FontTable::keep(std::string text) {
    text_.push_back(std::move(text));
    return text_.back().c_str();
}

// Moving a vector hands over its buffer, so the elements are not copied. The array must be
// complete by now, as the specs keep the returned address.
const SourceSpec* FontTable::keep(std::vector<SourceSpec> sources) {
    sources_.push_back(std::move(sources));
    return sources_.back().data();
}

namespace {

// The TOML document of `text`; a syntax error as a Failure naming file and line.
toml::table parseToml(const std::string& text, const std::string& fileName) {
    // A syntax fault belongs to no key, so its message is "FILE:LINE: description" without the
    // dotted part fail() adds. Callers then have one exception type to handle.
    try {
        return toml::parse(text, fileName);
    } catch (const toml::parse_error& e) {
        throw Failure(fileName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
    }
}

// A [[font]] table's own keys into `spec`; its name and its _exact twin join `names`,
// which no other set may take.
void readFontKeys(FontTable& out, const Fields& f, OutputSpec& spec, std::set<std::string>& names) {
    // Placement must come before line_height and base in the field list, because whether those two
    // are required is decided from the `gamePlacement` already read.
    forEachFontField(spec, [&](const FieldInfo& field, auto& value) {
        const std::string key = field.key;
        // "game": the built-in fonts' placement, line and base as given; the
        // default aligns every source by its glyphs and puts the baseline on base.
        const bool required = field.required || (spec.gamePlacement && (key == "line_height" || key == "base"));
        readField(out, f, field, required, value);
        if (key == "name") {
            const std::string name = spec.name;
            checkName(f.place(key), name);
            // A set named N also writes N_exact: no two sets may share a file name.
            for (const std::string& taken : {name, exactSetName(name)}) {
                if (names.count(taken) != 0) fail(f.place(key), "duplicate name \"" + taken + "\"");
            }
            // Both names are entered only after both were tested, so a set cannot clash with
            // itself. The order of sets does not matter: "A" after "A_exact" is refused just as
            // "A_exact" after "A" is.
            names.insert(name);
            names.insert(exactSetName(name));
        } else if (key == "size" && spec.size == 0) {
            // The field has one range running from negative to positive, so the 0 in its middle
            // needs a test of its own.
            fail(f.place(key), "0 is out of range (-1000..-1 or 1..1000)");
        }
    });
}

// What the two sources of one font must share: one distance field with one spread, or
// coverage; effects only on coverage; under the game's placement, no alignment of their own.
void checkSourcesAgree(const OutputSpec& spec, const Fields& f, const std::string& fileName,
                       const std::string& prefix) {
    // One font's pages are read one way: a field with one range, or coverage.
    const bool oneField = !isDistanceField(spec.latin.render) || !isDistanceField(spec.cjk.render) ||
                          spec.latin.render == spec.cjk.render;
    // `oneField` is false only for two different distance fields. The fault is placed at the key
    // that differs: sdf with spreads 4 and 6 points at "spread", while sdf beside msdf, or a
    // spread of 4 beside 0, points at "render".
    if (spec.latin.sdfSpread != spec.cjk.sdfSpread || !oneField) {
        const Fields cjk(fileName, prefix + "cjk.", f.table("cjk"), knownKeys(kCjkRole));
        const std::string key = spec.cjk.sdfSpread > 0 && spec.latin.sdfSpread > 0 && oneField ? "spread" : "render";
        fail(cjk.place(key), "the sources of one font render one distance field (sdf, msdf or mtsdf) both or "
                             "neither, with one spread (latin: " +
                                 std::string(renderModeName(spec.latin.render)) + " " +
                                 std::to_string(spec.latin.sdfSpread) + ", cjk: " +
                                 renderModeName(spec.cjk.render) + " " + std::to_string(spec.cjk.sdfSpread) + ")");
    }
    // Effects are drawn on coverage: a distance field has none to draw them on.
    if (hasEffects(spec) && !drawsCoverage(spec.latin.render)) {
        // The spec does not tell which keys were written, so the table is asked: the first
        // `quietAtFallback` field present in it, in list order, is named. fill_color stands in
        // when none is found.
        std::string key = "fill_color";
        bool found = false;
        forEachFontField(spec, [&](const FieldInfo& field, const auto&) {
            if (!found && field.quietAtFallback && f.get(field.key, false) != nullptr) {
                key = field.key;
                found = true;
            }
        });
        fail(f.place(key), "fill colours, outlines and shadows are drawn in the bitmap modes (smooth, mono, "
                           "pixel), not on a distance field (the sources render \"" +
                               std::string(renderModeName(spec.latin.render)) + "\")");
    }
    if (spec.gamePlacement) {
        for (const char* section : {"latin", "cjk"}) {
            // Taken from the table and not from the spec, so that the message carries the line of
            // the key itself.
            const toml::node* t = f.table(section).get("align_glyphs");
            if (t != nullptr) {
                fail(Place{fileName, prefix + section + ".align_glyphs", t, nullptr},
                     "the game's placement aligns \"H\" and \"舰\" (leave out placement = \"game\" to choose)");
            }
        }
    }
}

// A font's [[font.fallback]] tables, each rendering what its cjk source renders, into
// `spec`; they are kept by `out`.
void readFallbacks(FontTable& out, const Fields& f, OutputSpec& spec, const std::string& fileName,
                   const std::string& prefix, const AxisLookup& axes) {
    // Runs after the cjk source has been read, since each further source is compared with it.
    const toml::node* more = f.get("fallback", false);
    if (more == nullptr) return;
    // Once this has passed, each element is a table and as_table() below cannot give null.
    if (!more->is_array_of_tables()) fail(f.place("fallback"), "expected [[font.fallback]] tables");
    std::vector<SourceSpec> fallbacks;
    for (const toml::node& source : *more->as_array()) {
        // Tested before the next table is read: the 16th is still taken, the 17th fails.
        if (fallbacks.size() == kMaxFallbacks)
            fail(f.place("fallback"), "more than " + std::to_string(kMaxFallbacks) + " further sources");
        // The number read so far is the index of the next one, giving "font[0].fallback[0]." for
        // the first.
        const std::string at = prefix + "fallback[" + std::to_string(fallbacks.size()) + "].";
        fallbacks.push_back(readSource(out, fileName, at, *source.as_table(), kFurtherRole, axes));
        // The spread must match in any case, the render mode only when cjk is a distance field.
        // Beside a smooth cjk source a mono one is therefore accepted if the spreads are equal.
        if (fallbacks.back().sdfSpread != spec.cjk.sdfSpread ||
            (isDistanceField(spec.cjk.render) && fallbacks.back().render != spec.cjk.render)) {
            const Fields further(fileName, at, *source.as_table(), knownKeys(kFurtherRole));
            fail(further.place("render"), "a further source renders the distance field (sdf, msdf or mtsdf) the cjk source renders, with its spread");
        }
    }
    // The count is taken before the vector is moved away, and the pointer only once the vector is
    // full, since growing it would move the sources.
    spec.fallbackCount = static_cast<int32_t>(fallbacks.size());
    spec.fallbacks = out.keep(std::move(fallbacks));
}

}  // namespace

// Reads the whole table or throws; no partial result is returned. The Fields and node pointers
// refer into `root`, which therefore has to live to the end, while texts taken from it are copied
// into `out`.
FontTable parseFontTable(const std::string& text, const std::string& fileName, const AxisLookup& axes) {
    const toml::table root = parseToml(text, fileName);
    const Fields top(fileName, "", root, {"font", "chars"});
    const toml::node* list = top.get("font", true);
    if (!list->is_array_of_tables()) fail(top.place("font"), "expected [[font]] tables");
    // Refused up front, before any typeface is looked up.
    if (list->as_array()->size() > kMaxTableFonts) {
        fail(top.place("font"), std::to_string(list->as_array()->size()) + " [[font]] tables, more than the " +
                                    std::to_string(kMaxTableFonts) + " a table may hold");
    }

    FontTable out;
    // The run's characters, one list for all its fonts: presets and ranges.
    if (top.get("chars", false) != nullptr) {
        out.chars = top.text("chars");
        // Parsed here only to find a fault and report it at its line; `out.chars` keeps the text
        // as written.
        const PresetSelection selection = parsePresetSelection(out.chars);
        if (!selection.error.empty()) fail(top.place("chars"), selection.error);
    }
    // Shared by all the fonts, as file names must differ across the whole table.
    std::set<std::string> names;
    size_t index = 0;
    for (const toml::node& node : *list->as_array()) {
        const std::string prefix = "font[" + std::to_string(index++) + "].";
        const Fields f(fileName, prefix, *node.as_table(), fontKeys());
        OutputSpec spec;
        readFontKeys(out, f, spec, names);
        spec.latin = readSource(out, fileName, prefix + "latin.", f.table("latin"), kLatinRole, axes);
        spec.cjk = readSource(out, fileName, prefix + "cjk.", f.table("cjk"), kCjkRole, axes);
        // Needs both sources, and comes before the fallbacks so that they are compared with a cjk
        // source that already agrees with the latin one.
        checkSourcesAgree(spec, f, fileName, prefix);
        readFallbacks(out, f, spec, fileName, prefix, axes);
        // The copy stays valid because its pointers lead to storage outside the spec.
        out.specs.push_back(spec);
    }
    if (out.specs.empty()) fail(top.place("font"), "no [[font]] table");
    return out;
}

// Writes a table that parseFontTable can read. The opening text is made of TOML comments only, so
// it has no effect on reading.
std::string fontTableToml(const std::vector<OutputSpec>& specs, const std::string& chars) {
    std::string out =
        "# Output fonts for glyphmint generate --fonts. Distances are pixels at scale 1, y down.\n"
        "# size: descriptor size (a negative one is kept in the game format, standard forms write it\n"
        "# positive); line_height, base: the line;\n"
        "# post_align: pixels the bottom of Latin \"H\" sits above the bottom of CJK \"舰\".\n"
        "# Sources: file is a typeface entry (--pack or --typeface ENTRY=FILE[#INDEX]), face_index its face\n"
        "# in a collection; size is the em size;\n"
        "# supersample 1..16; weight a first-axis coordinate of a variable font, 0 for its default;\n"
        "# render smooth (default), mono, pixel (embedded strikes), sdf, msdf or mtsdf (with a spread in pixels);\n"
        "# color = false draws colour glyphs (COLR layers, colour strikes) in their grey form.\n"
        "# range (\"U+0020-U+2FFF, U+3000\") and chars: what a source is offered, either list; left out, every\n"
        "# character, but U+0020-U+2FFF for the Latin source (latin_range_only = false: every character).\n"
        "# placement = \"game\" places the glyphs as the game's own fonts do (left out: every source aligned by\n"
        "# its align_glyphs and the aligned baseline on base; line_height and base may then be left out).\n"
        "# padding = [up, right, down, left] and spacing = [horizontal, vertical]: page pixels inside each box\n"
        "# and between boxes in the standard formats (left out: 1 and 1, or 0 and 2 for placement = \"game\").\n"
        "# channels (standard formats): rgba (each glyph in every channel), alpha (one-channel grey pages) or\n"
        "# packed (four glyph sets a page, one in each of R, G, B, A, each char's chnl naming its channel).\n"
        "# fill_color, outline_width and outline_color, shadow_x, shadow_y, shadow_blur, shadow_color and\n"
        "# shadow_opacity: effects of the bitmap modes, colours \"#rrggbb\" or \"#rrggbbaa\" (left out: none).\n";
    if (!chars.empty()) {
        out += "# chars: the characters of the run, presets and ranges (--chars takes the place of it).\n";
        // Has to stand before the first [[font]]: TOML gives a key to the latest header above it,
        // so further down it would become a key of that font.
        out += "chars = " + quoted(chars) + "\n";
    }
    for (const OutputSpec& s : specs) {
        out += "\n[[font]]\n";
        // For the same reason a font's own keys are written before the headers of its sources.
        forEachFontField(s, [&](const FieldInfo& field, const auto& value) { appendField(out, field, value); });
        appendSource(out, "[font.latin]", s.latin, kLatinRole);
        appendSource(out, "[font.cjk]", s.cjk, kCjkRole);
        // A [[font.fallback]] header adds to the latest [[font]], so the fallbacks must be written
        // before the next font starts; they are read back in this order.
        for (int32_t i = 0; i < s.fallbackCount; ++i) appendSource(out, "[[font.fallback]]", s.fallbacks[i], kFurtherRole);
    }
    return out;
}

}  // namespace glyphmint::cli
