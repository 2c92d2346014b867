#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>

#include "compose/compose_run.h"
#include "compose/composed_font.h"
#include "compose/glyph_adjust.h"
#include "base/c_locale.h"
#include "base/run_log.h"
#include "base/utf.h"
#include "atlas/atlas_packer.h"
#include "input/kerning_table.h"
#include "raster/glyph_effects.h"
#include "raster/glyph_image.h"
#include "raster/glyph_renderer.h"
#include "raster/render_geometry.h"

namespace glyphmint {
namespace {

// The last code point of the glyphs that follow the Latin baseline.
constexpr uint32_t kLatinRangeLast = 0x2FFF;
// Reference glyphs of the baseline alignment.
constexpr uint32_t kLatinReference = 'H';
constexpr uint32_t kCjkReference = 0x8230;  // 舰
// Default alignment glyphs, in order of preference, of a source that names
// none: capitals with a flat foot for the Latin source; for the CJK source
// ideographs with a foot stroke, then kana, then hangul; a further source tries
// both lists. The first of each is the game's reference glyph.
constexpr char32_t kLatinCandidates[] = U"HEILTFNKMZ";
constexpr char32_t kCjkCandidates[] = U"舰国國日田工王エロコ고그";
constexpr uint32_t kOpenBrace = '{';
constexpr uint32_t kCloseBrace = '}';
// Padding around every image on the game's pages (images 2 x this apart).
constexpr int32_t kAtlasPadding = 1;
// Face names are cut to this many bytes.
constexpr size_t kFaceNameBuffer = 256;

bool isDigit(uint32_t cp) { return cp >= '0' && cp <= '9'; }

// The bytes of entry `name`; null when the pack has none, or one longer than
// an entry of its kind may be (a damaged entry, never read).
const std::vector<uint8_t>* findEntry(const TypefacePack& pack, const char* name) {
    auto it = pack.find(name);
    if (it == pack.end() || it->second.size() > maxEntryBytes(name)) return nullptr;
    return &it->second.bytes();
}

// Renders `codepoints` of the source's font entry; false when the entry is
// missing or the face cannot be set up.
// With a run, the glyphs are rendered on its workers; without, on this thread.
bool renderSource(ComposeRun* run, const TypefacePack& pack, const SourceSpec& source, const RenderParams& params,
                  const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats) {
    const std::vector<uint8_t>* bytes = findEntry(pack, source.file);
    if (bytes == nullptr) return false;
    if (run != nullptr) return run->renderShared(source.file, *bytes, params, codepoints, glyphs, stats);
    return renderGlyphs(*bytes, params, codepoints, glyphs, stats);
}

void addLatinAdvance(GlyphMap& glyphs, const SourceSpec& latin, double scale) {
    const double exact = scale * latin.advanceAdjust;
    const auto whole = static_cast<int32_t>(pyRound(exact));
    for (auto& [cp, g] : glyphs) {
        g.xadvance += whole;
        g.exactAdvance += exact;
    }
}

void shiftCjkGlyphs(GlyphMap& glyphs, const SourceSpec& cjk, double scale) {
    const double exactDy = scale * cjk.yShift;
    const double exactDx = scale * cjk.advanceAdjust;
    const auto dy = static_cast<int32_t>(pyRound(exactDy));
    const auto dx = static_cast<int32_t>(pyRound(exactDx));
    for (auto& [cp, g] : glyphs) {
        g.yoffset += dy;
        g.xadvance += dx;
        g.exactYOffset += exactDy;
        g.exactAdvance += exactDx;
    }
}

// The game's rule for braces: they keep their images but take no room and no advance.
void neutraliseBraces(GlyphMap& glyphs) {
    for (uint32_t cp : {kOpenBrace, kCloseBrace}) {
        auto it = glyphs.find(cp);
        if (it == glyphs.end()) continue;
        Glyph& g = it->second;
        g.xadvance = 0;
        g.exactAdvance = 0.0;
        g.widthOverride = 0;
        g.heightOverride = 0;
    }
}

// Appends the font's kerning pairs from the Latin source's table, in table order.
void addKerning(ComposeRun* run, const OutputSpec& spec, const TypefacePack& pack, const RenderParams& latinParams,
                ComposedFont& font) {
    const SourceSpec& latin = spec.latin;
    const std::string tableName = kerningTableName(latin);
    const std::vector<uint8_t>* bytes = findEntry(pack, tableName.c_str());
    if (bytes == nullptr) {
        report(Code::KerningTableMissing, spec.name, tableName.c_str());
        return;
    }

    KerningUnits parsed;
    const KerningUnits* table = run != nullptr ? &run->kerningTable(tableName, *bytes) : nullptr;
    if (table == nullptr) {
        parsed.unitsPerEm = 1000;
        parseKerningUnits(*bytes, parsed);
        table = &parsed;
    }
    const KerningUnits& units = *table;
    if (units.unitsPerEm <= 0) {
        // Amounts are per em; without a positive denominator none can be scaled.
        report(Code::KerningUpmInvalid, spec.name, tableName.c_str(),
                units.unitsPerEm);
        return;
    }

    for (const KerningPair& pair : units.pairs) {
        if (latin.tabularDigits && (isDigit(pair.first) || isDigit(pair.second))) continue;
        // An enlarged strike is drawn at pixelSize and shown strikeScale times larger.
        const double exact = pair.amount * latinParams.pixelSize * latinParams.strikeScale / units.unitsPerEm;
        // A table may ask for any amount: beyond the int32 range it is pinned, not wrapped.
        const int32_t rounded = pyRound32(exact);

        std::vector<std::pair<uint32_t, uint32_t>> targets;
        if (latin.uppercaseOnly) {
            targets = uppercaseLatinKerningAliases(pair.first, pair.second);
        } else {
            targets.emplace_back(pair.first, pair.second);
        }
        for (const auto& [a, b] : targets) {
            if (font.glyphs.count(a) == 0 || font.glyphs.count(b) == 0) continue;
            if (rounded != 0) font.kernings.push_back({a, b, rounded});
            if (exact != 0.0) font.exactKernings.push_back({a, b, exact});
        }
    }
}

// The foot of the CJK reference glyph of the game's placement, in the font's
// frame: "舰" where the font has it with a solid foot; else the first glyph of
// the CJK alignment list the CJK face draws so, rendered on its own (the font's
// job says so, see reportComposition).
struct CjkReference {
    std::optional<int32_t> bottom;
    double exact = 0.0;
    uint32_t glyph = 0;
};

CjkReference cjkReference(const OutputSpec& spec, double scale, const TypefacePack& pack,
                          const RenderParams& cjkParams, const ComposedFont& font) {
    CjkReference ref;
    ref.bottom = solidBottom(font.glyphs, kCjkReference);
    if (ref.bottom) {
        const Glyph& g = font.glyphs.at(kCjkReference);
        ref.exact = (*ref.bottom - g.yoffset) + g.exactYOffset;
        ref.glyph = kCjkReference;
        return ref;
    }
    const std::vector<uint8_t>* bytes = findEntry(pack, spec.cjk.file);
    if (bytes == nullptr) return ref;
    std::vector<uint32_t> candidates;
    for (const char32_t* c = kCjkCandidates; *c != 0; ++c) {
        if (static_cast<uint32_t>(*c) != kCjkReference) candidates.push_back(static_cast<uint32_t>(*c));
    }
    GlyphMap refs;
    RenderStats ignored;
    renderGlyphs(*bytes, cjkParams, candidates, refs, ignored);
    const double exactDy = scale * spec.cjk.yShift;
    const auto dy = static_cast<int32_t>(pyRound(exactDy));
    for (uint32_t cp : candidates) {
        const std::optional<int32_t> bottom = solidBottom(refs, cp);
        if (!bottom) continue;
        const Glyph& g = refs.at(cp);
        ref.bottom = *bottom + dy;
        ref.exact = (*bottom - g.yoffset) + g.exactYOffset + exactDy;
        ref.glyph = cp;
        return ref;
    }
    return ref;
}

// The feet the game's placement aligns: the solid bottom of "H" and the CJK
// reference, in the font's frame, measured on the coverage before the boxes
// are padded or drawn with effects (neither moves the ink in that frame).
struct ReferenceFeet {
    std::optional<int32_t> latinBottom;
    double latinExact = 0.0;
    CjkReference cjk;
};

ReferenceFeet measureReferenceFeet(const OutputSpec& spec, double scale, const TypefacePack& pack,
                                   const RenderParams& cjkParams, const ComposedFont& font) {
    ReferenceFeet feet;
    feet.latinBottom = solidBottom(font.glyphs, kLatinReference);
    if (!feet.latinBottom) return feet;
    const Glyph& latinRef = font.glyphs.at(kLatinReference);
    feet.latinExact = (*feet.latinBottom - latinRef.yoffset) + latinRef.exactYOffset;
    feet.cjk = cjkReference(spec, scale, pack, cjkParams, font);
    return feet;
}

// Moves every glyph up to U+2FFF so that the bottom of "H" ends postAlign x scale
// pixels above the bottom of the CJK reference glyph ("舰").
void alignBaselines(const OutputSpec& spec, double scale, const ReferenceFeet& feet, ComposedFont& font) {
    const std::optional<int32_t> latinBottom = feet.latinBottom;
    const CjkReference& cjk = feet.cjk;
    const std::optional<int32_t> cjkBottom = cjk.bottom;
    font.cjkReference = cjk.glyph;
    if (!latinBottom || !cjkBottom) {
        report(Code::BaselineReferenceMissing, spec.name);
        return;
    }

    const double latinExact = feet.latinExact;
    const double cjkExact = cjk.exact;
    const double offset = spec.postAlign * scale;
    const auto [delta, exactDelta] =
        calculateBaselineDeltas(*latinBottom, *cjkBottom, latinExact, cjkExact, offset);

    for (auto it = font.glyphs.begin(); it != font.glyphs.end() && it->first <= kLatinRangeLast; ++it) {
        if (delta != 0) it->second.yoffset += delta;
        if (exactDelta != 0.0) it->second.exactYOffset += exactDelta;
    }
    font.baselineAligned = true;
}

// Where one source's glyphs go: the shift that aligns them, and where its
// typographic lines then lie (exact pixels, y down, in the CJK source's frame).
struct SourcePlace {
    int32_t delta = 0;        // added to every yoffset
    double exactDelta = 0.0;  // added to every exactYOffset
    bool hasLines = false;
    double top = 0.0;         // ascender line
    double bottom = 0.0;      // descender line
    double lineGap = 0.0;
};

// The foot of a source's alignment glyph, or of its baseline when it has none,
// in its own frame with its own vertical shift.
struct SourceFoot {
    int32_t whole = 0;
    double exact = 0.0;
    bool byGlyph = false;
    SourceLineMetrics lines;
    bool hasLines = false;
};

std::vector<uint32_t> alignCandidates(const SourceSpec& source, int role) {
    std::vector<uint32_t> out;
    if (source.alignGlyphs != nullptr && source.alignGlyphs[0] != '\0') {
        decodeUtf8Lenient(source.alignGlyphs, [&out](uint32_t cp) { out.push_back(cp); });
        return out;
    }
    // role 0: Latin, 1: CJK, 2: a further source.
    if (role != 1)
        for (const char32_t* c = kLatinCandidates; *c != 0; ++c) out.push_back(static_cast<uint32_t>(*c));
    if (role != 0)
        for (const char32_t* c = kCjkCandidates; *c != 0; ++c) out.push_back(static_cast<uint32_t>(*c));
    return out;
}

// Renders the source's alignment glyphs on their own (they need not be among
// the font's characters) and takes the first with a solid foot; without one,
// the source's baseline, with a warning naming the source unless its face is colour bitmaps alone.
SourceFoot measureFoot(const OutputSpec& spec, const TypefacePack& pack, const SourceSpec& source,
                       const RenderParams& params, int role, double scale) {
    SourceFoot foot;
    const double exactDy = scale * source.yShift;
    const auto dy = static_cast<int32_t>(pyRound(exactDy));
    const std::vector<uint8_t>* bytes = findEntry(pack, source.file);
    if (bytes == nullptr) return foot;
    foot.hasLines = sourceLineMetrics(*bytes, params, foot.lines);
    const std::vector<uint32_t> candidates = alignCandidates(source, role);
    GlyphMap refs;
    RenderStats ignored;
    renderGlyphs(*bytes, params, candidates, refs, ignored);
    for (uint32_t cp : candidates) {
        const std::optional<int32_t> bottom = solidBottom(refs, cp);
        if (!bottom) continue;
        const Glyph& g = refs.at(cp);
        foot.whole = *bottom + dy;
        foot.exact = (*bottom - g.yoffset) + g.exactYOffset + exactDy;
        foot.byGlyph = true;
        return foot;
    }
    // A face of colour bitmaps alone (an emoji face) has no letters to align by: its baseline is
    // the right place, and nothing is said of it.
    if (!faceDrawsOnlyColourBitmaps(*bytes, params.faceIndex))
        report(Code::AlignGlyphsMissing, spec.name, source.file);
    foot.whole = static_cast<int32_t>(pyRound(foot.lines.baseline)) + dy;
    foot.exact = foot.lines.baseline + exactDy;
    return foot;
}

// The shift that puts `foot` `offset` pixels above `anchor`, and the source's
// lines after it.
SourcePlace placeOn(const SourceFoot& anchor, const SourceFoot& foot, double offset, double exactDy) {
    SourcePlace place;
    const auto [delta, exactDelta] = calculateBaselineDeltas(foot.whole, anchor.whole, foot.exact, anchor.exact, offset);
    place.delta = delta;
    place.exactDelta = exactDelta;
    if (foot.hasLines) {
        const double baseline = foot.lines.baseline + exactDy + exactDelta;
        place.hasLines = true;
        place.top = baseline - foot.lines.ascender;
        place.bottom = baseline + foot.lines.descender;
        place.lineGap = foot.lines.lineGap;
    }
    return place;
}

// A standard descriptor has only whole pixels: each advance and offset becomes
// the integer nearest its exact value (ties to even), the advance counted from
// the image's left edge as the composed font keeps it. A vertical offset half
// way between two integers keeps the one the placement chose, so that the
// alignment glyphs' ink stays on the whole baseline and the Latin foot the
// rounded post_align above it.
void roundToNearest(GlyphMap& glyphs) {
    for (auto& [cp, g] : glyphs) {
        if (std::isfinite(g.exactXOffset)) g.xoffset = static_cast<int32_t>(pyRound(g.exactXOffset));
        if (std::isfinite(g.exactYOffset) && std::abs(g.yoffset - g.exactYOffset) != 0.5)
            g.yoffset = static_cast<int32_t>(pyRound(g.exactYOffset));
        if (std::isfinite(g.exactAdvance)) g.xadvance = static_cast<int32_t>(pyRound(g.exactAdvance)) - g.xoffset;
    }
}

// BMFont's padding and spacing of the font: the game's sets (one page) keep
// theirs, none inside the box and images 2 apart; the standard formats take
// the font's, or the defaults of its placement.
void chooseBoxSpacing(const OutputSpec& spec, const PagePlan& plan, ComposedFont& font) {
    if (!plan.severalPages) {
        font.padding = {0, 0, 0, 0};
        font.spacing = {2 * kAtlasPadding, 2 * kAtlasPadding};
        return;
    }
    for (std::size_t i = 0; i < font.padding.size(); ++i)
        font.padding[i] = spec.padding[i] >= 0 ? spec.padding[i] : spec.gamePlacement ? 0 : kOwnPadding;
    for (std::size_t i = 0; i < font.spacing.size(); ++i)
        font.spacing[i] = spec.spacing[i] >= 0 ? spec.spacing[i] : spec.gamePlacement ? 2 * kAtlasPadding : kOwnSpacing;
}

// BMFont's padding: each image grows by empty pixels inside its box, its
// offsets move out by as many, and its pen advance stays. A box of the game's
// brace rule keeps its size.
void padImages(GlyphMap& glyphs, const std::array<int32_t, 4>& padding) {
    const auto [up, right, down, left] = padding;
    if (up == 0 && right == 0 && down == 0 && left == 0) return;
    for (auto& [cp, g] : glyphs) {
        if (g.widthOverride >= 0 || g.heightOverride >= 0) continue;
        GlyphImage padded;
        padded.width = g.image.width + left + right;
        padded.height = g.image.height + up + down;
        padded.channels = g.image.channels;
        const auto pixel = static_cast<std::size_t>(channelCount(g.image.channels));
        const std::size_t fromRow = static_cast<std::size_t>(g.image.width) * pixel;
        const std::size_t toRow = static_cast<std::size_t>(padded.width) * pixel;
        padded.pixels.assign(toRow * static_cast<std::size_t>(padded.height), 0);
        for (int32_t row = 0; row < g.image.height; ++row) {
            const uint8_t* from = g.image.pixels.data() + static_cast<std::size_t>(row) * fromRow;
            std::copy(from, from + fromRow,
                      padded.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row + up) * toRow +
                                                                          static_cast<std::size_t>(left) * pixel));
        }
        g.image = std::move(padded);
        g.xoffset -= left;
        g.yoffset -= up;
        g.xadvance += left;
        g.exactXOffset -= left;
        g.exactYOffset -= up;
    }
}

void shiftGlyphs(GlyphMap& glyphs, int32_t delta, double exactDelta) {
    for (auto& [cp, g] : glyphs) {
        g.yoffset += delta;
        g.exactYOffset += exactDelta;
    }
}

void fillHeader(const OutputSpec& spec, double scale, ComposedFont& font) {
    font.name = spec.name;
    font.size = spec.size >= 0 ? static_cast<int32_t>(pyRound(spec.size * scale))
                               : static_cast<int32_t>(-pyRound(-static_cast<double>(spec.size) * scale));
    font.exactSize = spec.size * scale;
    font.lineHeight = static_cast<int32_t>(pyRound(spec.lineHeight * scale));
    font.base = static_cast<int32_t>(pyRound(spec.base * scale));
    font.exactLineHeight = spec.lineHeight * scale;
    font.exactBase = spec.base * scale;
    font.smooth = spec.smooth;
    font.aa = spec.aa;
    font.tabularDigits = spec.latin.tabularDigits;
}

std::string faceName(const OutputSpec& spec, const RenderParams& latinParams, const RenderParams& cjkParams,
                     double scale) {
    const std::string latinStem = fileStem(spec.latin.file);
    const std::string cjkStem = fileStem(spec.cjk.file);
    char buffer[kFaceNameBuffer];
    {
        CLocaleScope cLocale;
        std::snprintf(buffer, sizeof buffer, "gmt:%s@%g+%s@%g_s%g", latinStem.c_str(), latinParams.pixelSize,
                      cjkStem.c_str(), cjkParams.pixelSize, scale);
    }
    return buffer;
}

// Packs the font's glyphs by `plan`. On the game's one page a glyph too wide
// for it is skipped with a warning; on a plan of several pages a glyph that
// does not fit, or a page beyond what the format can name, fails the font.
bool packGlyphs(const OutputSpec& spec, const PagePlan& given, ComposedFont& font) {
    PagePlan plan = given;
    // Several glyph sets a page: the sets of a plan of several pages only, and one-channel images only.
    font.channels = plan.severalPages ? spec.channels : ChannelLayout::Rgba;
    plan.layers = layersPerPage(font.channels);
    if (plan.layers > 1) {
        for (const auto& [cp, g] : font.glyphs) {
            if (g.image.width <= 0 || g.image.height <= 0 || g.image.channels == Channels::Grey) continue;
            char glyph[16];
            std::snprintf(glyph, sizeof glyph, "U+%04X", cp);
            report(Code::PackedNeedsOneChannel, spec.name, glyph, static_cast<int64_t>(channelCount(g.image.channels)));
            return false;
        }
    }
    std::vector<PackMisfit> misfits;
    const CellGap gap{font.spacing[0], font.spacing[1]};
    font.pages = pack(font.glyphs, plan, gap, &misfits);
    if (!plan.severalPages) {
        for (const PackMisfit& m : misfits)
            report(Code::GlyphTooWideSkipped, m.codepoint, m.boxWidth);
        return true;
    }
    if (!misfits.empty()) {
        const PackMisfit& first = *std::min_element(
            misfits.begin(), misfits.end(), [](const PackMisfit& a, const PackMisfit& b) { return a.codepoint < b.codepoint; });
        const int32_t needWidth = std::max(plan.maxWidth, first.boxWidth + gap.horizontal);
        const int32_t needHeight = std::max(plan.maxHeight, first.boxHeight + gap.vertical);
        report(Code::GlyphLargerThanPage, spec.name,
                first.codepoint, first.boxWidth, first.boxHeight, plan.maxWidth, plan.maxHeight, needWidth, needHeight);
        return false;
    }
    if (plan.maxPages == 1 && plan.width == -1 && font.pages.size() > 1) {
        // One page asked for: the page that would hold them all, widest first.
        const int64_t rows = packedRows(font.glyphs, plan.maxWidth, gap);
        int64_t need = 1;
        while (need < rows) need <<= 1;
        report(Code::OnePageTooSmall, spec.name, plan.maxWidth, plan.maxHeight, plan.maxWidth, need);
        return false;
    }
    if (font.pages.size() > static_cast<std::size_t>(plan.maxPages)) {
        uint32_t first = 0;
        for (const auto& [cp, g] : font.glyphs) {
            if (g.page >= plan.maxPages) {
                first = cp;
                break;
            }
        }
        report(Code::TooManyPages,
                spec.name, font.pages.size(), font.pages.front().width, font.pages.front().height, plan.maxPages, first);
        return false;
    }
    return true;
}

// What `source` is offered; a selection that does not parse (the font table
// refuses one) offers nothing.
CharSelection selectionOf(const SourceSpec& source) {
    CharSelection selection;
    (void)selection.parse(source.range, source.chars);
    return selection;
}

// Renders a further source over the characters no earlier source gave, with
// its own parameters; false (logged) when it cannot be rendered.
bool renderFallback(ComposeRun* run, const OutputSpec& spec, const TypefacePack& pack, const SourceSpec& source,
                    double scale, const std::vector<uint32_t>& chars, const std::set<uint32_t>& earlier,
                    GlyphMap& glyphs) {
    const CharSelection selection = selectionOf(source);
    std::vector<uint32_t> missing;
    for (uint32_t cp : chars) {
        if (earlier.count(cp) == 0 && selection.holds(cp)) missing.push_back(cp);
    }
    RenderStats stats;
    if (!renderSource(run, pack, source, deriveParams(source, scale), missing, glyphs, stats)) {
        report(Code::FallbackRenderFailed, spec.name, source.file);
        return false;
    }
    if (!missing.empty() && glyphs.empty() && stats.oversize == 0) {
        report(Code::SourceDrawsNothing, spec.name, source.file, missing.size(), 1);
    }
    if (stats.oversize > 0) {
        report(Code::FallbackCanvasOverLimit, spec.name, source.file, stats.oversize, stats.oversizeAtBound,
               stats.pixelSize, stats.supersample, kMaxCanvasSide);
    }
    shiftCjkGlyphs(glyphs, source, scale);
    return true;
}

// One source's pass: the characters it was given, what it drew, and how.
struct SourcePass {
    std::vector<uint32_t> chars;
    GlyphMap glyphs;
    RenderStats stats;
};

// The Latin pass over every character of the list its selection holds, with
// the Latin face's own adjustments (capitals for lowercase, advance, tabular
// digits); false (logged) when it cannot be rendered.
bool renderLatin(ComposeRun* run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                 const RenderParams& params, const std::vector<uint32_t>& chars, SourcePass& latin) {
    const SourceSpec& source = spec.latin;
    const CharSelection selection = selectionOf(source);
    latin.chars.reserve(chars.size());
    for (uint32_t cp : chars) {
        if (selection.holds(cp)) latin.chars.push_back(cp);
    }
    if (!renderSource(run, pack, source, params, latin.chars, latin.glyphs, latin.stats)) {
        report(Code::LatinRenderFailed, spec.name, source.file);
        return false;
    }
    if (source.uppercaseOnly && !remapLowercaseLatinGlyphs(latin.glyphs)) {
        report(Code::UppercaseMapMissing, spec.name);
        return false;
    }
    addLatinAdvance(latin.glyphs, source, scale);
    if (source.tabularDigits) makeDigitsTabular(latin.glyphs);
    return true;
}

// The CJK pass over everything the Latin pass did not produce; false
// (logged) when it cannot be rendered.
bool renderCjk(ComposeRun* run, const OutputSpec& spec, const TypefacePack& pack, const RenderParams& params,
               const std::vector<uint32_t>& chars, const GlyphMap& latinGlyphs, SourcePass& cjk) {
    const CharSelection selection = selectionOf(spec.cjk);
    for (uint32_t cp : chars) {
        if (latinGlyphs.count(cp) == 0 && selection.holds(cp)) cjk.chars.push_back(cp);
    }
    if (!renderSource(run, pack, spec.cjk, params, cjk.chars, cjk.glyphs, cjk.stats)) {
        report(Code::CjkRenderFailed, spec.name, spec.cjk.file);
        return false;
    }
    return true;
}

// What the Latin and CJK passes left out and why: glyphs over the canvas
// limit, and a face that draws nothing of what it was given.
void reportMainPasses(const OutputSpec& spec, const SourcePass& latin, const SourcePass& cjk) {
    // A glyph the Latin face could not size sanely is tried in the CJK face
    // like any other missing one; it counts once, under its source.
    if (latin.stats.oversize > 0) {
        report(Code::LatinCanvasOverLimit, spec.name, spec.latin.file, latin.stats.oversize,
               latin.stats.oversizeAtBound, latin.stats.pixelSize, latin.stats.supersample, kMaxCanvasSide);
    }
    if (cjk.stats.oversize > 0) {
        report(Code::CjkCanvasOverLimit, spec.name, spec.cjk.file, cjk.stats.oversize, cjk.stats.oversizeAtBound,
               cjk.stats.pixelSize, cjk.stats.supersample, kMaxCanvasSide);
    }
    // A Latin face that yields nothing for another reason (no glyphs, or a
    // size too small to draw) leaves the whole Latin range to the CJK face: say so.
    if (!latin.chars.empty() && latin.glyphs.empty() && latin.stats.oversize == 0) {
        report(Code::LatinRendersNothing, spec.name, spec.latin.file);
    }
    // A CJK face that draws none of what is left to it is the wrong face for the list.
    if (!cjk.chars.empty() && cjk.glyphs.empty() && cjk.stats.oversize == 0) {
        report(Code::SourceDrawsNothing, spec.name, spec.cjk.file, cjk.chars.size(), 0);
    }
}

// Further sources, each over what every earlier one lacked; false (logged)
// when one cannot be rendered.
bool renderFallbacks(ComposeRun* run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                     const std::vector<uint32_t>& chars, const SourcePass& latin, const SourcePass& cjk,
                     std::vector<GlyphMap>& fallbackGlyphs) {
    std::set<uint32_t> earlier;
    if (spec.fallbackCount > 0) {
        for (const auto& [cp, g] : latin.glyphs) earlier.insert(cp);
        for (const auto& [cp, g] : cjk.glyphs) earlier.insert(cp);
    }
    for (std::size_t i = 0; i < fallbackGlyphs.size(); ++i) {
        if (!renderFallback(run, spec, pack, spec.fallbacks[i], scale, chars, earlier, fallbackGlyphs[i]))
            return false;
        for (const auto& [cp, g] : fallbackGlyphs[i]) earlier.insert(cp);
    }
    return true;
}

// The baseline and line height the alignment puts the font on, when it fixes them.
struct AlignedLine {
    std::optional<double> exactBase;
    std::optional<double> exactLineHeight;
};

// Outside the game's placement every source is aligned on the CJK one by
// its foot, and the aligned baseline is put on `base`; in the game's, the
// further sources alone are aligned here, the rest after packing.
AlignedLine alignSources(const OutputSpec& spec, double scale, const TypefacePack& pack,
                         const RenderParams& latinParams, const RenderParams& cjkParams, GlyphMap& latinGlyphs,
                         GlyphMap& cjkGlyphs, std::vector<GlyphMap>& fallbackGlyphs) {
    AlignedLine line;
    if (spec.gamePlacement && fallbackGlyphs.empty()) return line;
    const SourceFoot anchor = measureFoot(spec, pack, spec.cjk, cjkParams, 1, scale);
    std::vector<SourcePlace> places;
    for (std::size_t i = 0; i < fallbackGlyphs.size(); ++i) {
        const SourceSpec& source = spec.fallbacks[i];
        const RenderParams params = deriveParams(source, scale);
        const SourceFoot foot = measureFoot(spec, pack, source, params, 2, scale);
        places.push_back(placeOn(anchor, foot, 0.0, scale * source.yShift));
    }
    if (spec.gamePlacement) {
        for (std::size_t i = 0; i < fallbackGlyphs.size(); ++i)
            shiftGlyphs(fallbackGlyphs[i], places[i].delta, places[i].exactDelta);
        return line;
    }
    const SourceFoot latinFoot = measureFoot(spec, pack, spec.latin, latinParams, 0, scale);
    const SourcePlace latinPlace = placeOn(anchor, latinFoot, spec.postAlign * scale, 0.0);
    const SourcePlace cjkPlace = placeOn(anchor, anchor, 0.0, scale * spec.cjk.yShift);
    // The line: from the highest ascender to the lowest descender of
    // the Latin and CJK faces as aligned, and the larger line gap.
    double top = anchor.exact, bottom = anchor.exact, gap = 0.0;
    for (const SourcePlace* p : {&latinPlace, &cjkPlace}) {
        if (!p->hasLines) continue;
        top = std::min(top, p->top);
        bottom = std::max(bottom, p->bottom);
        gap = std::max(gap, p->lineGap);
    }
    const double wantBase = spec.base >= 0 ? spec.base * scale : anchor.exact - top;
    line.exactBase = wantBase;
    line.exactLineHeight = spec.lineHeight > 0 ? spec.lineHeight * scale : (wantBase - anchor.exact + bottom) + gap;
    const auto lift = static_cast<int32_t>(pyRound(wantBase)) - anchor.whole;
    const double exactLift = wantBase - anchor.exact;
    shiftGlyphs(latinGlyphs, latinPlace.delta + lift, latinPlace.exactDelta + exactLift);
    shiftGlyphs(cjkGlyphs, lift, exactLift);
    for (std::size_t i = 0; i < fallbackGlyphs.size(); ++i)
        shiftGlyphs(fallbackGlyphs[i], places[i].delta + lift, places[i].exactDelta + exactLift);
    return line;
}

// The offsets of further sources' glyphs in the Latin range, kept through the
// game's Latin-range shift.
using KeptOffsets = std::map<uint32_t, std::pair<int32_t, double>>;

// Merges the sources into the font; the earlier source wins wherever two
// exist. In the game's placement its Latin-range shift leaves the further
// sources' glyphs where they were aligned: their offsets are returned.
KeptOffsets mergeSources(const OutputSpec& spec, GlyphMap& latinGlyphs, GlyphMap& cjkGlyphs,
                         std::vector<GlyphMap>& fallbackGlyphs, ComposedFont& font) {
    font.glyphs = std::move(latinGlyphs);
    for (auto& [cp, g] : cjkGlyphs) font.glyphs.emplace(cp, std::move(g));
    KeptOffsets keptOffsets;
    for (GlyphMap& more : fallbackGlyphs) {
        for (auto& [cp, g] : more) {
            if (spec.gamePlacement && cp <= kLatinRangeLast) keptOffsets.emplace(cp, std::make_pair(g.yoffset, g.exactYOffset));
            font.glyphs.emplace(cp, std::move(g));
        }
    }
    return keptOffsets;
}

// One page holds one kind of pixel: where a source drew a colour glyph, every
// coverage image becomes white with its coverage as alpha.
void unifyChannels(GlyphMap& glyphs) {
    const bool colour = std::any_of(glyphs.begin(), glyphs.end(),
                                    [](const auto& entry) { return entry.second.image.channels == Channels::Rgba; });
    if (!colour) return;
    for (auto& [cp, g] : glyphs) {
        if (g.image.channels == Channels::Grey) g.image = rgbaFromCoverage(g.image, {255, 255, 255, 255});
    }
}

// The bitmap modes' effects: each glyph's coverage becomes an RGBA image of
// its fill over its outline and shadow. The box grows to hold all the ink, its
// offsets move out by as much, and its pen advance stays. A box of the game's
// brace rule keeps its size and takes the fill alone.
void drawGlyphEffects(const GlyphEffects& effects, Glyph& g) {
    if (g.image.channels != Channels::Grey) return;  // a colour glyph keeps its own colours
    if (!effectsGrowBoxes(effects) || g.widthOverride >= 0 || g.heightOverride >= 0) {
        g.image = rgbaFromCoverage(g.image, effects.fill);
        return;
    }
    int32_t left = 0;
    int32_t top = 0;
    g.image = drawEffects(g.image, effects, left, top);
    g.xoffset -= left;
    g.yoffset -= top;
    g.xadvance += left;
    g.exactXOffset -= left;
    g.exactYOffset -= top;
}

// Glyphs drawn with effects per task of the run's pool.
constexpr std::size_t kEffectGlyphsPerTask = 64;

// drawGlyphEffects on every glyph, on the run's workers when there is a run.
void drawGlyphEffects(ComposeRun* run, const GlyphEffects& effects, GlyphMap& glyphs) {
    std::vector<Glyph*> all;
    all.reserve(glyphs.size());
    for (auto& [cp, g] : glyphs) all.push_back(&g);
    if (run == nullptr || all.size() <= kEffectGlyphsPerTask) {
        for (Glyph* g : all) drawGlyphEffects(effects, *g);
        return;
    }
    TaskGroup group(run->pool());
    for (std::size_t first = 0; first < all.size(); first += kEffectGlyphsPerTask) {
        const std::size_t last = std::min(all.size(), first + kEffectGlyphsPerTask);
        group.run([&effects, &all, first, last] {
            for (std::size_t i = first; i < last; ++i) drawGlyphEffects(effects, *all[i]);
        });
    }
    group.wait();
}

// The glyphs' boxes before packing. The game's conventions hold for its
// placement and its own sets (one page); a font of the standard formats
// (several pages) keeps its braces and the nearest whole pixel of each metric.
void prepareBoxes(ComposeRun* run, const OutputSpec& spec, double scale, const PagePlan& plan, ComposedFont& font) {
    const bool gameConventions = spec.gamePlacement || !plan.severalPages;
    if (gameConventions) {
        neutraliseBraces(font.glyphs);
    } else {
        roundToNearest(font.glyphs);
    }
    if (hasEffects(spec)) {
        const GlyphEffects effects = deriveEffects(spec, scale);
        drawGlyphEffects(run, effects, font.glyphs);
        font.outline = static_cast<int32_t>(pyRound(effects.outlineWidth));
    }
    unifyChannels(font.glyphs);
    chooseBoxSpacing(spec, plan, font);
    padImages(font.glyphs, font.padding);
}

// After packing: the game's placement aligns its baselines now (the further
// sources' Latin-range glyphs keeping their offsets); then the header, the
// line the alignment fixed, and the face's name.
void completeFont(const OutputSpec& spec, double scale, const RenderParams& latinParams,
                  const RenderParams& cjkParams, const KeptOffsets& keptOffsets, const AlignedLine& line,
                  const ReferenceFeet& feet, ComposedFont& font) {
    if (spec.gamePlacement) {
        alignBaselines(spec, scale, feet, font);
        for (const auto& [cp, offsets] : keptOffsets) {
            Glyph& g = font.glyphs.at(cp);
            g.yoffset = offsets.first;
            g.exactYOffset = offsets.second;
        }
    } else {
        font.baselineAligned = true;
    }
    fillHeader(spec, scale, font);
    if (line.exactBase) {
        font.exactBase = *line.exactBase;
        font.base = static_cast<int32_t>(pyRound(*line.exactBase));
    }
    if (line.exactLineHeight) {
        font.exactLineHeight = *line.exactLineHeight;
        font.lineHeight = std::max<int32_t>(1, static_cast<int32_t>(pyRound(*line.exactLineHeight)));
    }
    // A field covers twice its spread: from the spread outside the outline to the spread inside.
    font.distanceRange = 2 * std::max(latinParams.sdfSpread, cjkParams.sdfSpread);
    font.fieldMode = isDistanceField(cjkParams.mode) ? cjkParams.mode : latinParams.mode;
    font.face = faceName(spec, latinParams, cjkParams, scale);
}

// The composer's steps after the Latin pass: the CJK and further passes,
// merge, kern, pack by `plan`, align.
bool composeAfterLatin(ComposeRun* run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                       const std::vector<uint32_t>& chars, const PagePlan& plan, const RenderParams& latinParams,
                       SourcePass& latin, ComposedFont& font) {
    const RenderParams cjkParams = deriveParams(spec.cjk, scale);
    SourcePass cjk;
    if (!renderCjk(run, spec, pack, cjkParams, chars, latin.glyphs, cjk)) return false;
    reportMainPasses(spec, latin, cjk);
    shiftCjkGlyphs(cjk.glyphs, spec.cjk, scale);

    std::vector<GlyphMap> fallbackGlyphs(static_cast<std::size_t>(std::max(0, spec.fallbackCount)));
    if (!renderFallbacks(run, spec, scale, pack, chars, latin, cjk, fallbackGlyphs)) return false;

    font.sourceGlyphs.emplace_back(spec.latin.file, latin.glyphs.size());
    font.sourceGlyphs.emplace_back(spec.cjk.file, cjk.glyphs.size());
    for (std::size_t i = 0; i < fallbackGlyphs.size(); ++i)
        font.sourceGlyphs.emplace_back(spec.fallbacks[i].file, fallbackGlyphs[i].size());

    const AlignedLine line =
        alignSources(spec, scale, pack, latinParams, cjkParams, latin.glyphs, cjk.glyphs, fallbackGlyphs);
    const KeptOffsets keptOffsets = mergeSources(spec, latin.glyphs, cjk.glyphs, fallbackGlyphs, font);
    const ReferenceFeet feet =
        spec.gamePlacement ? measureReferenceFeet(spec, scale, pack, cjkParams, font) : ReferenceFeet{};
    prepareBoxes(run, spec, scale, plan, font);
    if (spec.latin.kerning) addKerning(run, spec, pack, latinParams, font);
    if (!packGlyphs(spec, plan, font)) return false;
    completeFont(spec, scale, latinParams, cjkParams, keptOffsets, line, feet, font);
    return true;
}

}  // namespace

bool composeOutput(const OutputSpec& spec, double scale, const TypefacePack& pack,
                   const std::vector<uint32_t>& chars, const PagePlan& plan, ComposedFont& font, ComposeRun* run) {
    const RenderParams latinParams = deriveParams(spec.latin, scale);
    SourcePass latin;
    if (!renderLatin(run, spec, scale, pack, latinParams, chars, latin)) return false;
    return composeAfterLatin(run, spec, scale, pack, chars, plan, latinParams, latin, font);
}

struct StagedComposition::Latin {
    RenderParams params;
    SourcePass pass;
    bool rendered = false;
};

StagedComposition::StagedComposition(ComposeRun& run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                                     const std::vector<uint32_t>& chars, const PagePlan& plan)
    : run_(run), spec_(spec), scale_(scale), pack_(pack), chars_(chars), plan_(plan),
      latin_(std::make_unique<Latin>()) {}

StagedComposition::~StagedComposition() = default;

bool StagedComposition::renderLatin() {
    latin_->params = deriveParams(spec_.latin, scale_);
    latin_->rendered = glyphmint::renderLatin(&run_, spec_, scale_, pack_, latin_->params, chars_, latin_->pass);
    return latin_->rendered;
}

bool StagedComposition::compose(ComposedFont& font) {
    if (!latin_->rendered) return false;
    return composeAfterLatin(&run_, spec_, scale_, pack_, chars_, plan_, latin_->params, latin_->pass, font);
}


std::u32string_view cjkAlignmentGlyphs() { return kCjkCandidates; }

void reportComposition(const OutputSpec& spec, const ComposedFont& font) {
    // The game's own fonts keep their lines.
    if (!spec.gamePlacement || spec.fallbackCount > 0) {
        std::string counts;
        for (const auto& [file, count] : font.sourceGlyphs)
            counts += (counts.empty() ? "" : " / ") + file + " " + std::to_string(count);
        report(Code::SourceCharCounts, spec.name, counts);
    }
    if (spec.gamePlacement && font.cjkReference != kCjkReference && font.cjkReference != 0) {
        std::string glyph;
        wideToUtf8Checked(std::wstring(1, static_cast<wchar_t>(font.cjkReference)), glyph);
        report(Code::CjkReferenceReplaced, spec.name, spec.cjk.file, glyph);
    }
}

ComposeRun::SetKey ComposeRun::setKey(const char* file, const RenderParams& p) {
    return {file != nullptr ? file : "", p.faceIndex, p.pixelSize, p.mode, p.supersample, p.weight, p.boldRadius,
            p.advanceFromLeftEdge, p.strikeScale, p.sdfSpread, p.color};
}

void ComposeRun::planSharing(const std::vector<OutputSpec>& specs, double scale) {
    std::vector<OutputSpec> sets;
    std::vector<double> scales;
    for (const OutputSpec& spec : specs) {
        sets.push_back(spec);
        scales.push_back(1.0);
        if (scale > kExactCopyScaleLimit) {
            sets.push_back(spec);
            scales.push_back(scale);
        }
    }
    planSharing(sets, scales);
}

void ComposeRun::planSharing(const std::vector<OutputSpec>& specs, const std::vector<double>& scales) {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    planned_.clear();
    for (std::size_t i = 0; i < specs.size() && i < scales.size(); ++i) {
        const OutputSpec& spec = specs[i];
        const double s = scales[i];
        ++planned_[setKey(spec.latin.file, deriveParams(spec.latin, s))];
        ++planned_[setKey(spec.cjk.file, deriveParams(spec.cjk, s))];
        for (int32_t f = 0; f < spec.fallbackCount; ++f)
            ++planned_[setKey(spec.fallbacks[f].file, deriveParams(spec.fallbacks[f], s))];
    }
}

void ComposeRun::withdraw(const OutputSpec& spec, double scale) {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    auto takeBack = [&](const SourceSpec& source) {
        const SetKey key = setKey(source.file, deriveParams(source, scale));
        const auto plan = planned_.find(key);
        if (plan == planned_.end() || plan->second == 0) return;
        --plan->second;
        const auto it = shared_.find(key);
        if (it != shared_.end() && --it->second->remaining == 0) shared_.erase(it);
    };
    takeBack(spec.latin);
    takeBack(spec.cjk);
    for (int32_t i = 0; i < spec.fallbackCount; ++i) takeBack(spec.fallbacks[i]);
}

bool ComposeRun::renderShared(const char* file, const std::vector<uint8_t>& fontData, const RenderParams& params,
                              const std::vector<uint32_t>& codepoints, GlyphMap& glyphs, RenderStats& stats) {
    const SetKey key = setKey(file, params);
    std::shared_ptr<SharedSet> set;
    bool render = false;
    {
        std::lock_guard<std::mutex> lock(sharedMutex_);
        const auto plan = planned_.find(key);
        if (plan == planned_.end() || plan->second < 2) {
            // Nobody else renders this set.
        } else if (const auto it = shared_.find(key); it != shared_.end()) {
            set = it->second;
        } else {
            set = std::make_shared<SharedSet>();
            set->codepoints = codepoints;
            set->remaining = plan->second;
            shared_.emplace(key, set);
            render = true;
        }
    }
    if (!set) return renderGlyphsOn(pool_, render_, fontData, params, codepoints, glyphs, stats, progress_);

    if (render) {
        try {
            set->ok = renderGlyphsOn(pool_, render_, fontData, params, codepoints, set->glyphs, set->stats, progress_);
        } catch (...) {
            set->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(sharedMutex_);
            set->ready = true;
        }
        sharedReady_.notify_all();
    } else {
        std::unique_lock<std::mutex> lock(sharedMutex_);
        sharedReady_.wait(lock, [&set] { return set->ready; });
    }

    // Copied, then this font's claim on the set ends; the last claim takes
    // the glyphs themselves and frees the set. Once only this font's claim is
    // left, nobody else reads the set.
    bool ok = false;
    std::exception_ptr error = set->error;
    if (!error && set->codepoints == codepoints && set->ok) {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(sharedMutex_);
            last = set->remaining == 1;
        }
        addStats(stats, set->stats);
        // Into an empty map the glyphs go in ascending order, each at its end.
        const bool append = glyphs.empty();
        if (last) {
            for (auto& [cp, g] : set->glyphs) {
                if (append) glyphs.emplace_hint(glyphs.end(), cp, std::move(g));
                else glyphs.insert_or_assign(cp, std::move(g));
            }
        } else {
            for (const auto& [cp, g] : set->glyphs) {
                if (append) glyphs.emplace_hint(glyphs.end(), cp, g);
                else glyphs.insert_or_assign(cp, g);
            }
        }
        ok = true;
    }
    {
        std::lock_guard<std::mutex> lock(sharedMutex_);
        if (--set->remaining == 0) shared_.erase(key);
    }
    if (error) std::rethrow_exception(error);
    if (set->codepoints != codepoints) return renderGlyphsOn(pool_, render_, fontData, params, codepoints, glyphs, stats, progress_);
    return ok;
}

const KerningUnits& ComposeRun::kerningTable(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::shared_ptr<ParsedTable> table;
    {
        std::lock_guard<std::mutex> lock(sharedMutex_);
        std::shared_ptr<ParsedTable>& slot = kerningTables_[name];
        if (!slot) slot = std::make_shared<ParsedTable>();
        table = slot;
    }
    std::call_once(table->once, [&] {
        table->units.unitsPerEm = 1000;
        parseKerningUnits(bytes, table->units);
    });
    return table->units;
}

}  // namespace glyphmint
