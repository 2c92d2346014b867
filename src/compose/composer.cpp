#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "compose/compose_run.h"
#include "compose/composed_font.h"
#include "compose/glyph_adjust.h"
#include "base/c_locale.h"
#include "base/run_log.h"
#include "atlas/atlas_packer.h"
#include "raster/glyph_renderer.h"

namespace glyphmint {
namespace {

// Code points offered to a Latin-range-only source, and the glyphs that
// follow the Latin baseline.
constexpr uint32_t kLatinRangeFirst = 0x0020;
constexpr uint32_t kLatinRangeLast = 0x2FFF;
// Reference glyphs of the baseline alignment.
constexpr uint32_t kLatinReference = 'H';
constexpr uint32_t kCjkReference = 0x8230;  // 舰
constexpr uint32_t kOpenBrace = '{';
constexpr uint32_t kCloseBrace = '}';
// Padding around every image on the atlas.
constexpr int32_t kAtlasPadding = 1;
// Face names are cut to this many bytes.
constexpr size_t kFaceNameBuffer = 256;

bool isDigit(uint32_t cp) { return cp >= '0' && cp <= '9'; }

const std::vector<uint8_t>* findEntry(const TypefacePack& pack, const char* name) {
    auto it = pack.find(name);
    return it == pack.end() ? nullptr : &it->second.bytes();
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

// Braces keep their images but take no room and no advance.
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

// Moves every glyph up to U+2FFF so that the bottom of "H" ends postAlign x scale
// pixels above the bottom of "舰".
void alignBaselines(const OutputSpec& spec, double scale, ComposedFont& font) {
    const std::optional<int32_t> latinBottom = solidBottom(font.glyphs, kLatinReference);
    const std::optional<int32_t> cjkBottom = solidBottom(font.glyphs, kCjkReference);
    if (!latinBottom || !cjkBottom) {
        report(Code::BaselineReferenceMissing, spec.name);
        return;
    }

    const Glyph& latinRef = font.glyphs.at(kLatinReference);
    const Glyph& cjkRef = font.glyphs.at(kCjkReference);
    const double latinExact = (*latinBottom - latinRef.yoffset) + latinRef.exactYOffset;
    const double cjkExact = (*cjkBottom - cjkRef.yoffset) + cjkRef.exactYOffset;
    const double offset = spec.postAlign * scale;
    const auto [delta, exactDelta] =
        calculateBaselineDeltas(*latinBottom, *cjkBottom, latinExact, cjkExact, offset);

    for (auto it = font.glyphs.begin(); it != font.glyphs.end() && it->first <= kLatinRangeLast; ++it) {
        if (delta != 0) it->second.yoffset += delta;
        if (exactDelta != 0.0) it->second.exactYOffset += exactDelta;
    }
    font.baselineAligned = true;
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
bool packGlyphs(const OutputSpec& spec, const PagePlan& plan, ComposedFont& font) {
    std::vector<PackMisfit> misfits;
    font.pages = pack(font.glyphs, plan, kAtlasPadding, &misfits);
    if (!plan.severalPages) {
        for (const PackMisfit& m : misfits)
            report(Code::GlyphTooWideSkipped, m.codepoint, m.boxWidth);
        return true;
    }
    if (!misfits.empty()) {
        const PackMisfit& first = *std::min_element(
            misfits.begin(), misfits.end(), [](const PackMisfit& a, const PackMisfit& b) { return a.codepoint < b.codepoint; });
        const int32_t needWidth = std::max(plan.maxWidth, first.boxWidth + 2 * kAtlasPadding);
        const int32_t needHeight = std::max(plan.maxHeight, first.boxHeight + 2 * kAtlasPadding);
        report(Code::GlyphLargerThanPage, spec.name,
                first.codepoint, first.boxWidth, first.boxHeight, plan.maxWidth, plan.maxHeight, needWidth, needHeight);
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

// The composer's steps: render, merge, kern, pack by `plan`, align.
bool composeWith(ComposeRun* run, const OutputSpec& spec, double scale, const TypefacePack& pack,
                 const std::vector<uint32_t>& chars, const PagePlan& plan, ComposedFont& font) {
    const SourceSpec& latin = spec.latin;
    const SourceSpec& cjk = spec.cjk;

    // Latin pass.
    const RenderParams latinParams = deriveParams(latin, scale);
    std::vector<uint32_t> latinChars;
    latinChars.reserve(chars.size());
    for (uint32_t cp : chars) {
        if (!latin.latinRangeOnly || (cp >= kLatinRangeFirst && cp <= kLatinRangeLast))
            latinChars.push_back(cp);
    }
    GlyphMap latinGlyphs;
    RenderStats latinStats;
    if (!renderSource(run, pack, latin, latinParams, latinChars, latinGlyphs, latinStats)) {
        report(Code::LatinRenderFailed, spec.name, latin.file);
        return false;
    }
    if (latin.uppercaseOnly && !remapLowercaseLatinGlyphs(latinGlyphs)) {
        report(Code::UppercaseMapMissing, spec.name);
        return false;
    }
    addLatinAdvance(latinGlyphs, latin, scale);
    if (latin.tabularDigits) makeDigitsTabular(latinGlyphs);

    // CJK pass over everything the Latin pass did not produce.
    const RenderParams cjkParams = deriveParams(cjk, scale);
    std::vector<uint32_t> cjkChars;
    for (uint32_t cp : chars) {
        if (latinGlyphs.count(cp) == 0) cjkChars.push_back(cp);
    }
    GlyphMap cjkGlyphs;
    RenderStats cjkStats;
    if (!renderSource(run, pack, cjk, cjkParams, cjkChars, cjkGlyphs, cjkStats)) {
        report(Code::CjkRenderFailed, spec.name, cjk.file);
        return false;
    }
    // A glyph the Latin face could not size sanely is tried in the CJK face
    // like any other missing one; it counts once, under its source.
    if (latinStats.oversize > 0) {
        report(Code::LatinCanvasOverLimit, spec.name,
                latin.file, latinStats.oversize);
    }
    if (cjkStats.oversize > 0) {
        report(Code::CjkCanvasOverLimit, spec.name, cjk.file,
                cjkStats.oversize);
    }
    // A Latin face that yields nothing for another reason (no glyphs, or a
    // size too small to draw) leaves the whole Latin range to the CJK face: say so.
    if (!latinChars.empty() && latinGlyphs.empty() && latinStats.oversize == 0) {
        report(Code::LatinRendersNothing, spec.name, latin.file);
    }
    shiftCjkGlyphs(cjkGlyphs, cjk, scale);

    // Merge; the Latin glyph wins wherever both exist.
    font.glyphs = std::move(latinGlyphs);
    for (auto& [cp, g] : cjkGlyphs) font.glyphs.emplace(cp, std::move(g));
    neutraliseBraces(font.glyphs);

    if (latin.kerning) addKerning(run, spec, pack, latinParams, font);

    if (!packGlyphs(spec, plan, font)) return false;

    alignBaselines(spec, scale, font);
    fillHeader(spec, scale, font);
    // A field covers twice its spread: from the spread outside the outline to the spread inside.
    font.distanceRange = 2 * std::max(latinParams.sdfSpread, cjkParams.sdfSpread);
    font.face = faceName(spec, latinParams, cjkParams, scale);
    return true;
}

}  // namespace

bool composeOutput(const OutputSpec& spec, double scale, const TypefacePack& pack,
                   const std::vector<uint32_t>& chars, const PagePlan& plan, ComposedFont& font, ComposeRun* run) {
    return composeWith(run, spec, scale, pack, chars, plan, font);
}

int32_t composerAtlasPadding() { return kAtlasPadding; }

ComposeRun::SetKey ComposeRun::setKey(const char* file, const RenderParams& p) {
    return {file != nullptr ? file : "", p.faceIndex, p.pixelSize, p.supersample, p.mono, p.weight, p.boldRadius,
            p.advanceFromLeftEdge, p.bitmapStrike, p.strikeScale};
}

void ComposeRun::planSharing(const std::vector<OutputSpec>& specs, double scale) {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    planned_.clear();
    std::vector<double> scales = {1.0};
    if (scale > kExactCopyScaleLimit) scales.push_back(scale);
    for (const OutputSpec& spec : specs) {
        for (double s : scales) {
            ++planned_[setKey(spec.latin.file, deriveParams(spec.latin, s))];
            ++planned_[setKey(spec.cjk.file, deriveParams(spec.cjk, s))];
        }
    }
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
    if (!set) return renderGlyphsOn(pool_, render_, fontData, params, codepoints, glyphs, stats);

    if (render) {
        try {
            set->ok = renderGlyphsOn(pool_, render_, fontData, params, codepoints, set->glyphs, set->stats);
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

    // Copied, then this font's claim on the set ends; the last claim frees it.
    bool ok = false;
    std::exception_ptr error = set->error;
    if (!error && set->codepoints == codepoints && set->ok) {
        stats.oversize += set->stats.oversize;
        for (const auto& [cp, g] : set->glyphs) glyphs.insert_or_assign(cp, g);
        ok = true;
    }
    {
        std::lock_guard<std::mutex> lock(sharedMutex_);
        if (--set->remaining == 0) shared_.erase(key);
    }
    if (error) std::rethrow_exception(error);
    if (set->codepoints != codepoints) return renderGlyphsOn(pool_, render_, fontData, params, codepoints, glyphs, stats);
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
