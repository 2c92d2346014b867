/*
 * Gathers a font's kerning as amounts between code points and writes it as text. Both sources of
 * kerning work on glyphs, so extractKerning maps characters to glyphs, fills one map of glyph
 * pairs, and goes back to characters at the end. Amounts of the legacy table enter that map first;
 * pairs measured by shaping with HarfBuzz only fill the gaps. The weight has to be set twice, on
 * the FreeType face and on the HarfBuzz font. addTypefaceKerning runs this for the Latin sources
 * of output fonts and stores the text in the typeface pack.
 */
#include "kern_pairs.h"

#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include FT_MULTIPLE_MASTERS_H
#include FT_TRUETYPE_TABLES_H

#include "cli.h"
#include "font_file.h"

namespace glyphmint::cli {
namespace {

// For messages only: %g drops trailing zeros, so 400.0 reads "400" and 412.5 stays "412.5".
std::string decimal(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Sets the first axis to `weight`, after checking the font has one and the weight lies on it.
void setWeight(const FontFile& font, const std::string& name, double weight) {
    const std::vector<AxisFacts> axes = font.axes();
    if (axes.empty()) {
        throw UsageError("--weight " + decimal(weight) + ": " + name +
                         " has no variation axes, so it has one weight only; "
                         "leave --weight out");
    }
    const AxisFacts& axis = axes.front();
    // Written as a negated range so that a NaN weight is refused too: each comparison with NaN is
    // false.
    if (!(weight >= axis.minimum && weight <= axis.maximum)) {
        throw UsageError("--weight " + decimal(weight) + ": outside the " + axis.tag + " axis of " + name +
                         ", " + decimal(axis.minimum) + " to " + decimal(axis.maximum));
    }
    // FreeType takes design coordinates as 16.16 fixed point: weight 400 becomes 26214400. One
    // coordinate is passed, so further axes stay at their defaults.
    FT_Fixed coordinate = static_cast<FT_Fixed>(std::lround(weight * 65536.0));
    if (FT_Set_Var_Design_Coordinates(font.face(), 1, &coordinate) != 0) {
        throw Failure(name + ": FreeType could not set the " + axis.tag + " axis to " + decimal(weight));
    }
}

// The amounts of the legacy 'kern' table (version 0), read from its own bytes: every horizontal
// format-0 subtable (not minimum values, not cross-stream) adds its amount to a pair, or sets it
// with the override bit. A subtable's pair count governs its extent: the 16-bit length of one
// above 64 KiB wraps, and the true length is the first value at least as long as its pairs
// that the stored one gives modulo 65536.
std::map<std::pair<FT_UInt, FT_UInt>, int32_t> legacyPairs(FT_Face face) {
    std::map<std::pair<FT_UInt, FT_UInt>, int32_t> amounts;
    FT_ULong length = 0;
    const FT_ULong tag = FT_MAKE_TAG('k', 'e', 'r', 'n');
    // With no buffer and length 0 the call only reports the table's size. A font without the
    // table, or with one shorter than its 4-byte header, has no legacy pairs.
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length < 4) return amounts;
    std::vector<FT_Byte> table(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, table.data(), &length) != 0) return amounts;
    // Reads a big-endian 16-bit value; a read that would pass the end of the table gives 0
    // instead.
    auto u16 = [&](size_t at) {
        return at + 2 <= table.size() ? static_cast<unsigned>(table[at] << 8 | table[at + 1]) : 0u;
    };
    if (u16(0) != 0) return amounts;  // version 1 is the other platform's layout
    constexpr unsigned kHorizontal = 0x01, kMinimum = 0x02, kCrossStream = 0x04, kOverride = 0x08;
    size_t at = 4;
    // Ends at the stated number of subtables or when fewer than the 6 bytes of a subtable header
    // remain, whichever comes first.
    for (unsigned n = u16(2); n > 0 && at + 6 <= table.size(); --n) {
        size_t extent = u16(at + 2);
        const unsigned coverage = u16(at + 4);
        // The high byte of the coverage field is the format, the low byte the flags: 0x0001 is a
        // horizontal format-0 subtable.
        const unsigned format = coverage >> 8;
        if (format == 0) {
            const unsigned count = u16(at + 6);
            // 6 bytes of subtable header, 8 of format-0 header, then 6 per pair. With 11000 pairs
            // that is 66014 bytes, stored as 478; adding 65536 once gives 66014 again. Without
            // this the next subtable would be looked for among the pairs.
            const size_t needed = 14 + 6 * size_t{count};
            while (extent < needed) extent += 0x10000;
            // The override bit is left out of the mask, since it changes how amounts combine and
            // not whether the subtable counts.
            const bool used = (coverage & (kHorizontal | kMinimum | kCrossStream)) == kHorizontal;
            std::set<std::pair<FT_UInt, FT_UInt>> seen;  // a pair listed twice counts once
            // An unused subtable skips the loop but still has its extent worked out, so the walk
            // goes on behind it. Pairs past the end of the table are left out.
            for (size_t i = 0, p = at + 14; used && i < count && p + 6 <= table.size(); ++i, p += 6) {
                const std::pair<FT_UInt, FT_UInt> pair{u16(p), u16(p + 2)};
                if (!seen.insert(pair).second) continue;
                // The cast restores the sign: 0xFFCE is -50.
                const auto value = static_cast<int16_t>(u16(p + 4));
                int32_t& amount = amounts[pair];
                // A new pair starts at 0. After -50 from one subtable, a value of 10 in the next
                // gives -40, or 10 if that subtable overrides.
                amount = (coverage & kOverride) ? value : amount + value;
            }
        }
        // An extent shorter than the subtable's own header cannot lead to a next one, so the walk
        // ends here.
        if (extent < 6) break;
        at += extent;
    }
    // Amounts that cancel out, such as -50 and 50, leave no pair; extractKerning may then take
    // that pair from GPOS.
    for (auto it = amounts.begin(); it != amounts.end();) it = it->second == 0 ? amounts.erase(it) : std::next(it);
    return amounts;
}

// Releases the HarfBuzz objects on each way out, exceptions included, users before what they use.
// A member destroyed earlier must be set to null, or it would be destroyed twice.
struct HbGuard {
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    hb_buffer_t* buffer = nullptr;
    hb_shape_plan_t* plan = nullptr;
    hb_set_t* lookups = nullptr;
    hb_set_t* involved = nullptr;
    ~HbGuard() {
        if (involved) hb_set_destroy(involved);
        if (lookups) hb_set_destroy(lookups);
        if (plan) hb_shape_plan_destroy(plan);
        if (buffer) hb_buffer_destroy(buffer);
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
    }
};

// Every feature the default shaper may switch on, off; only 'kern' stays.
std::vector<hb_feature_t> kernOnlyFeatures() {
    // Substitutions would replace the glyphs being measured, and other positioning would be
    // counted as kerning.
    static const char* const off[] = {"rvrn", "ltra", "ltrm", "rtla", "rtlm", "frac", "numr", "dnom", "rand",
                                      "trak", "abvm", "blwm", "ccmp", "locl", "mark", "mkmk", "rlig", "calt",
                                      "clig", "curs", "dist", "liga", "rclt", "vert", "vkrn"};
    std::vector<hb_feature_t> features;
    for (const char* tag : off) {
        // Value 0 switches the feature off over the whole buffer.
        features.push_back({hb_tag_from_string(tag, 4), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    }
    features.push_back({hb_tag_from_string("kern", 4), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
    return features;
}

}  // namespace

KernTable extractKerning(const std::vector<uint8_t>& bytes, const std::string& name,
                         std::optional<double> weight, uint32_t first, uint32_t last, int32_t faceIndex) {
    FontFile font(bytes, name, faceIndex);
    FT_Face face = font.face();
    if (weight) setWeight(font, name, *weight);

    KernTable table;
    table.unitsPerEm = static_cast<int32_t>(face->units_per_EM);

    // Glyphs of the characters in range, and the characters of each glyph.
    std::map<FT_UInt, std::vector<uint32_t>> charsOf;
    FT_UInt glyph = 0;
    // FreeType sets the glyph to 0 after the last character. Codes come in ascending order, so the
    // front of each list is the glyph's lowest character in range.
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph)) {
        if (c >= first && c <= last) charsOf[glyph].push_back(static_cast<uint32_t>(c));
    }
    std::vector<FT_UInt> glyphs;
    for (const auto& [g, chars] : charsOf) glyphs.push_back(g);

    std::map<std::pair<FT_UInt, FT_UInt>, int32_t> byGlyph;

    // The legacy table first; only pairs of characters in range are kept.
    for (const auto& [pair, amount] : legacyPairs(face)) {
        // Looked up with count, since operator[] would add glyphs without characters to the map.
        if (charsOf.count(pair.first) && charsOf.count(pair.second)) byGlyph[pair] = amount;
    }

    // GPOS through HarfBuzz, reading the tables FreeType decoded (so WOFF2 works).
    HbGuard hb;
    // The HarfBuzz face holds its own reference to the FreeType face.
    hb.face = hb_ft_face_create_referenced(face);
    hb.font = hb_font_create(hb.face);
    const int upem = static_cast<int>(hb_face_get_upem(hb.face));
    // A scale equal to the units per em makes positions come out in design units, like the legacy
    // amounts.
    hb_font_set_scale(hb.font, upem, upem);
    // The HarfBuzz font keeps variation coordinates of its own; without them GPOS amounts would be
    // those of the default weight. An axis surely exists here, as setWeight throws for a font
    // without one.
    if (weight) {
        const std::vector<AxisFacts> axes = font.axes();
        const hb_variation_t variation{hb_tag_from_string(axes.front().tag.c_str(), 4),
                                       static_cast<float>(*weight)};
        hb_font_set_variations(hb.font, &variation, 1);
    }

    const hb_tag_t kernTag[] = {hb_tag_from_string("kern", 4), HB_TAG_NONE};
    hb.lookups = hb_set_create();
    hb_set_t* const lookups = hb.lookups;
    // Null scripts and languages mean all of them. The set may thus hold lookups that Latin text
    // never reaches; shaping decides which apply.
    hb_ot_layout_collect_lookups(hb.face, HB_OT_TAG_GPOS, nullptr, nullptr, kernTag, lookups);
    if (!hb_set_is_empty(lookups)) {
        // Glyphs any kern lookup can look at; all others behave alike for it (per glyph class).
        hb.involved = hb_set_create();
        hb_set_t* const involved = hb.involved;
        hb_codepoint_t index = HB_SET_VALUE_INVALID;
        while (hb_set_next(lookups, &index)) {
            // One set takes the glyphs before, at and after the position a lookup works on; those
            // it would output are not asked for.
            hb_ot_layout_lookup_collect_glyphs(hb.face, HB_OT_TAG_GPOS, index, involved, involved, involved,
                                               nullptr);
        }
        std::vector<FT_UInt> firsts, seconds;
        // Shaping each pair would be slow, so uninvolved glyphs are tried by one of their class.
        // Of 1000 glyphs with 100 involved and the others in one class, 100 x 101 pairs are shaped
        // instead of 1000 x 1000. The class matters because lookups can skip glyphs by it.
        std::map<int, FT_UInt> representative;  // one uninvolved glyph per GDEF class
        std::map<FT_UInt, int> classOf;
        for (FT_UInt g : glyphs) {
            if (hb_set_has(involved, g)) {
                firsts.push_back(g);
                seconds.push_back(g);
            } else {
                const int cls = hb_ot_layout_get_glyph_class(hb.face, g);
                classOf[g] = cls;
                if (!representative.count(cls)) {
                    representative[cls] = g;
                    seconds.push_back(g);
                }
            }
        }
        hb_set_destroy(involved);
        hb.involved = nullptr;

        const std::vector<hb_feature_t> features = kernOnlyFeatures();
        hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
        props.direction = HB_DIRECTION_LTR;
        props.script = HB_SCRIPT_LATIN;
        props.language = hb_language_get_default();
        // The plan is made once and reused for each pair; buffers must carry the same segment
        // properties and features it was made with.
        hb.plan = hb_shape_plan_create_cached(hb.face, &props, features.data(),
                                              static_cast<unsigned>(features.size()), nullptr);
        hb.buffer = hb_buffer_create();
        // Shapes one character of each glyph and measures the change in distance. Returns false
        // when the result is not exactly the two glyphs asked for, since the difference would then
        // not be their kerning.
        auto amountOf = [&](FT_UInt left, FT_UInt right, int32_t& amount) {
            const hb_codepoint_t text[2] = {charsOf[left].front(), charsOf[right].front()};
            hb_buffer_clear_contents(hb.buffer);
            hb_buffer_add_codepoints(hb.buffer, text, 2, 0, 2);
            hb_buffer_set_segment_properties(hb.buffer, &props);
            hb_shape_plan_execute(hb.plan, hb.font, hb.buffer, features.data(),
                                  static_cast<unsigned>(features.size()));
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(hb.buffer, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(hb.buffer, &count);
            if (count != 2 || info[0].codepoint != left || info[1].codepoint != right) return false;
            // Kerning may shorten the left advance or shift the right glyph, so both count: an
            // advance of 600 shaped to 560 with no offset gives -40.
            amount = pos[0].x_advance - hb_font_get_glyph_h_advance(hb.font, left) + pos[1].x_offset;
            return true;
        };
        std::map<int, std::map<FT_UInt, int32_t>>
            classAmount;  // left glyph's amount against each class's others
        for (FT_UInt left : firsts) {
            for (FT_UInt right : seconds) {
                int32_t amount = 0;
                if (!amountOf(left, right, amount) || amount == 0) continue;
                // classOf holds uninvolved glyphs only, so a hit means `right` stands for its
                // class and the amount is kept for spreading below.
                const auto rep = classOf.find(right);
                if (rep != classOf.end()) {
                    classAmount[rep->second][left] = amount;
                } else {
                    byGlyph.emplace(std::make_pair(left, right),
                                    amount);  // the legacy table keeps precedence
                }
            }
        }
        // A left glyph kerned against an uninvolved glyph is kerned so against every uninvolved glyph of its
        // class.
        for (const auto& [right, cls] : classOf) {
            // The representative is in classOf as well, so its own pairs are written here too.
            // emplace leaves legacy amounts as they are.
            const auto amounts = classAmount.find(cls);
            if (amounts == classAmount.end()) continue;
            for (const auto& [left, amount] : amounts->second)
                byGlyph.emplace(std::make_pair(left, right), amount);
        }
    }

    for (const auto& [key, amount] : byGlyph) {
        // Characters that share a glyph share its kerning: two characters on the left and three on
        // the right give six pairs.
        for (uint32_t a : charsOf[key.first]) {
            for (uint32_t b : charsOf[key.second]) table.pairs.push_back({a, b, amount});
        }
    }
    // Glyph order need not follow code points, hence the sort. A character has one glyph, so no
    // two entries have the same first and second.
    std::sort(table.pairs.begin(), table.pairs.end(), [](const KerningPair& x, const KerningPair& y) {
        return std::tie(x.first, x.second, x.amount) < std::tie(y.first, y.second, y.amount);
    });
    return table;
}

std::string formatKernTable(const KernTable& table) {
    std::string out = "upm " + std::to_string(table.unitsPerEm) + "\n";
    // 16 bytes a line is an estimate: "65 86 -80" takes 10 with its newline. Longer lines only
    // make the string grow.
    out.reserve(out.size() + table.pairs.size() * 16);
    for (const KerningPair& p : table.pairs) {
        out +=
            std::to_string(p.first) + " " + std::to_string(p.second) + " " + std::to_string(p.amount) + "\n";
    }
    return out;
}

std::vector<std::string> addTypefaceKerning(const std::vector<OutputSpec>& specs, const std::string& filter,
                                            TypefacePack& typefaces) {
    std::vector<std::string> added;
    for (const OutputSpec& spec : specs) {
        if (!filter.empty() && spec.name != filter) continue;
        const SourceSpec& latin = spec.latin;
        if (!latin.kerning || latin.file == nullptr) continue;
        const std::string entry = kerningTableName(latin);
        const auto typeface = typefaces.find(latin.file);
        // An entry already there, given in the pack or added for an earlier font, is kept, so
        // fonts sharing a table have it extracted once. A source whose typeface is not in the pack
        // is passed over.
        if (typefaces.count(entry) != 0 || typeface == typefaces.end()) continue;
        // A weight of 0 or less means none was asked for, and the font is read as it stands.
        const std::optional<double> weight = latin.weight > 0 ? std::optional<double>(latin.weight) : std::nullopt;
        const KernTable table = extractKerning(typeface->second.bytes(), latin.file, weight, kKernFirst, kKernLast,
                                               latin.faceIndex);
        const std::string text = formatKernTable(table);
        // Stored only after extraction has succeeded, so a font that throws leaves no empty entry
        // behind.
        typefaces[entry] = std::vector<uint8_t>(text.begin(), text.end());
        added.push_back(entry);
    }
    return added;
}

}  // namespace glyphmint::cli
