/*
 * Tests the composition of output fonts: source faces and a spec go in, and one font with merged
 * glyphs, header metrics, kernings and atlas pages comes out. Small helpers build the spec and the
 * pack, compose the font with its log captured, and draw a single source directly; many tests
 * derive the expected glyphs from that direct render plus the shifts they set. Later tests compose
 * again on shared workers, in two stages, or with fill, outline and shadow, and compare with a
 * font composed alone or without effects. An ASSERT inside a helper leaves only that helper, so
 * the calling test carries on.
 */
#include <gtest/gtest.h>

#include <thread>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "compose/compose_run.h"
#include "compose/composed_font.h"
#include "compose/glyph_adjust.h"
#include "input/typeface_pack.h"
#include "raster/glyph_effects.h"
#include "raster/glyph_image.h"
#include "raster/glyph_renderer.h"
#include "test_support.h"

namespace glyphmint {
namespace {

// Composition aligns the solid bottom of this glyph with that of H, so a character list lacking
// either one gets no baseline alignment and logs a warning instead.
constexpr uint32_t kJian = 0x8230;  // 舰, the CJK reference glyph
// The directory macro has to expand to a string literal, because the path is formed by joining
// adjacent literals at compile time.
constexpr const char* kFixtureStatic = GLYPHMINT_FIXTURE_FONTS "/fixture-static.ttf";
constexpr const char* kFixtureVariable = GLYPHMINT_FIXTURE_FONTS "/fixture-variable.ttf";
constexpr const char* kFixtureAbsurd = GLYPHMINT_FIXTURE_FONTS "/fixture-absurd.ttf";
constexpr const char* kFixtureHugeGlyph = GLYPHMINT_FIXTURE_FONTS "/fixture-huge-glyph.ttf";
constexpr const char* kFixtureStrike = GLYPHMINT_FIXTURE_FONTS "/fixture-strike.ttf";

// 282 common hanzi (the first three rows of GB2312's first level), all in both free CJK fonts.
constexpr const char* kHanzi =
    "啊阿埃挨哎唉哀皑癌蔼矮艾碍爱隘鞍氨安俺按暗岸胺案肮昂盎凹敖熬翱袄傲奥懊澳芭捌扒叭吧笆八疤巴拔跋靶把耙坝霸"
    "罢爸白柏"
    "百摆佰败拜稗斑班搬扳般颁板版扮拌伴瓣半办绊邦帮梆榜膀绑棒磅蚌镑傍谤苞胞包褒剥薄雹保堡饱宝抱报暴豹鲍爆杯碑"
    "悲卑北辈"
    "背贝钡倍狈备惫焙被奔苯本笨崩绷甭泵蹦迸逼鼻比鄙笔彼碧蓖蔽毕毙毖币庇痹闭敝弊必辟壁臂避陛鞭边编贬扁便变卞辨"
    "辩辫遍标"
    "彪膘表鳖憋别瘪彬斌濒滨宾摈兵冰柄丙秉饼炳病并玻菠播拨钵波博勃搏铂箔伯帛舶脖膊渤泊驳捕卜哺补埠不布步簿部怖"
    "擦猜裁材"
    "才财睬踩采彩菜蔡餐参蚕残惭惨灿苍舱仓沧藏操糙槽曹草厕策侧册测层蹭插叉茬茶查碴搽察岔差诧拆柴豺搀掺蝉馋谗缠"
    "铲产阐颤"
    "昌猖";

// Copies the characters without a terminating zero, so a kerning table or a broken font entry
// holds exactly the text written in the test.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A file that cannot be read is recorded as a failure with its path but does not stop the test:
// ASSERT cannot be used in a function that returns a value. The caller then goes on with an empty
// entry, so look at this message first when later checks fail too.
std::vector<uint8_t> fontFile(const char* path) {
    std::vector<uint8_t> bytes = test::readBytes(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

// Sorting has to come first, since std::unique drops only neighbouring duplicates. The list is
// taken by value, so the caller's own vector keeps its order.
std::vector<uint32_t> sortedUnique(std::vector<uint32_t> cps) {
    std::sort(cps.begin(), cps.end());
    cps.erase(std::unique(cps.begin(), cps.end()), cps.end());
    return cps;
}

// What one composition left behind. The font is filled in even when ok is false, which lets a test
// check that a failure wrote nothing into it.
struct Composed {
    bool ok = false;
    ComposedFont font;
    std::vector<std::string> log;
};

// Composes on the calling thread, with no shared run, using the game's page plan. Tests needing
// another plan or a run call composeOutput directly and so do not see its log through this helper.
Composed compose(const OutputSpec& spec, double scale, const TypefacePack& pack,
                 const std::vector<uint32_t>& chars, int32_t atlasWidth = -1) {
    // The capture has to exist before composeOutput runs and stay alive until its lines have been
    // copied out, otherwise the warnings a test compares would be missing.
    test::LogCapture log;
    Composed c;
    c.ok = composeOutput(spec, scale, pack, chars, gamePagePlan(atlasWidth), c.font);
    c.log = log.lines();
    return c;
}

// Draws the given code points from one source with no merging, selection, shift, advance
// adjustment or alignment. Tests add those amounts by hand to get the expected glyph. Characters
// the face does not map are simply absent from the result, so at() on such a character throws.
GlyphMap renderReference(const std::vector<uint8_t>& font, const SourceSpec& source, double scale,
                         const std::vector<uint32_t>& cps) {
    GlyphMap glyphs;
    EXPECT_TRUE(renderGlyphs(font, deriveParams(source, scale), cps, glyphs));
    return glyphs;
}

// A small output font over the fixture faces: 10 px, no supersampling, so every
// fixture edge lands on a pixel boundary.
// What a run hands composition: a pool, its workers' FreeType objects and the
// renders its fonts share.
struct SharedRun {
    // Members are built in the order they are declared, not in the order of this list: the
    // workers' objects, then the pool, then the run that is handed both. Destruction goes the
    // other way, so the run and the pool are gone before the objects the workers draw with. Keep
    // the declaration order if members are added.
    explicit SharedRun(unsigned workers) : render(workers), pool(workers), run(pool, render) {}
    RenderWorkers render;
    TaskPool pool;
    ComposeRun run;
};

// The baseline that tests vary. The Latin source is limited to its default range while the CJK
// source has no selection and takes whatever is left. Kerning, tabular digits, padding and spacing
// stay at their defaults, so a test that depends on one of them sets it itself.
OutputSpec fixtureSpec() {
    OutputSpec s;
    s.name = "fixture";
    s.size = 10;
    s.lineHeight = 12;
    s.base = 9;
    // Asks for H to end one pixel above the CJK reference at scale 1, and two at scale 2. Being
    // nonzero, it separates a font that honours the value from one that merely lines up both
    // bottoms.
    s.postAlign = 1;
    s.smooth = 1;
    s.aa = 4;
    s.latin.file = "latin.ttf";
    s.latin.size = 10.0;
    s.latin.supersample = 1;
    s.latin.range = kLatinDefaultRange;
    s.cjk.file = "cjk.ttf";
    s.cjk.size = 10.0;
    s.cjk.supersample = 1;
    return s;
}

// Both entries hold the same face, so a glyph looks the same whichever source drew it. Tests tell
// the sources apart by giving them different shifts or advance adjustments.
TypefacePack fixturePack() {
    TypefacePack pack;
    pack["latin.ttf"] = fontFile(kFixtureStatic);
    pack["cjk.ttf"] = fontFile(kFixtureStatic);
    return pack;
}

// Kept in ascending order, because a test compares this list directly with the keys of an ordered
// map. U+3001 is listed although the static fixture does not map it, which covers a character that
// no source can draw.
std::vector<uint32_t> fixtureChars() {
    return {' ', '0', '1', '2', '3', '4', '5', '6', '7', '8',    '9',    'A',
            'B', 'H', 'L', 'V', 'a', 'b', 'j', 'v', '|', 0x25A0, 0x3001, kJian};
}

// Checks the alignment twice, once in whole pixels and once in exact coordinates. The two differ
// at fractional scales: a postAlign of 1 at scale 1.5 asks for 2 whole pixels (1.5 rounds to the
// even 2) but for 1.5 exact ones.
void expectAligned(const ComposedFont& f, int32_t postAlign, double scale) {
    ASSERT_TRUE(f.baselineAligned);
    const auto hB = solidBottom(f.glyphs, 'H');
    const auto jB = solidBottom(f.glyphs, kJian);
    ASSERT_TRUE(hB.has_value());
    ASSERT_TRUE(jB.has_value());
    EXPECT_EQ(*hB, *jB - pyRound(postAlign * scale));
    const Glyph& h = f.glyphs.at('H');
    const Glyph& j = f.glyphs.at(kJian);
    // The bottom is known only as a pixel row. Subtracting the whole-pixel offset gives its
    // distance from the image top, and adding the exact offset puts it back in exact coordinates.
    // With a bottom of 9, an offset of 2 and an exact offset of 2.3, the result is 9.3.
    const double hExact = (*hB - h.yoffset) + h.exactYOffset;
    const double jExact = (*jB - j.yoffset) + j.exactYOffset;
    EXPECT_NEAR(hExact, jExact - postAlign * scale, 1e-9);
}

// Every glyph's copied pixels sit at its place on its page.
void expectPlacedOnPages(const ComposedFont& f) {
    for (const auto& [cp, g] : f.glyphs) {
        // The page index and the box are asserted before any pixel is read, since the comparison
        // below indexes the page buffer without bounds checks.
        ASSERT_GE(g.page, 0);
        ASSERT_LT(g.page, static_cast<int32_t>(f.pages.size()));
        const AtlasPage& page = f.pages[g.page];
        // An override of zero or more crops what is copied to the page, and a negative one means
        // the whole image. A glyph with overrides of 0, such as a brace under the game's rule,
        // therefore has no pixels to compare and passes here on its position alone.
        const int32_t w = g.widthOverride >= 0 ? std::min(g.widthOverride, g.image.width) : g.image.width;
        const int32_t h = g.heightOverride >= 0 ? std::min(g.heightOverride, g.image.height) : g.image.height;
        ASSERT_LE(g.x + w, page.width);
        ASSERT_LE(g.y + h, page.height);
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                // The index counts one byte per pixel, so this helper fits grey pages only. Pages
                // with three or four channels need the column multiplied by the channel count, as
                // the effects tests do for their RGBA pages.
                ASSERT_EQ(page.pixels[static_cast<size_t>(g.y + r) * page.width + g.x + c],
                          g.image.pixels[static_cast<size_t>(r) * g.image.width + c])
                    << "U+" << std::hex << cp;
            }
        }
    }
}

// `got` is `ref` moved by the given integer and exact amounts.
void expectMoved(const Glyph& got, const Glyph& ref, int32_t dy, int32_t dAdvance, double exactDy,
                 double exactDAdvance) {
    // Alignment and source shifts act vertically and on the advance, so the horizontal offset and
    // the image have to come through untouched. A change to either means the glyph was redrawn or
    // placed differently, not just moved.
    EXPECT_EQ(got.codepoint, ref.codepoint);
    EXPECT_EQ(got.xoffset, ref.xoffset);
    EXPECT_EQ(got.yoffset, ref.yoffset + dy);
    EXPECT_EQ(got.xadvance, ref.xadvance + dAdvance);
    EXPECT_DOUBLE_EQ(got.exactXOffset, ref.exactXOffset);
    // Compared with a small tolerance because the composer and the test may add the same shifts in
    // a different order, which can change the last bits of a double.
    EXPECT_NEAR(got.exactYOffset, ref.exactYOffset + exactDy, 1e-9);
    EXPECT_NEAR(got.exactAdvance, ref.exactAdvance + exactDAdvance, 1e-9);
    EXPECT_EQ(got.image.width, ref.image.width);
    EXPECT_EQ(got.image.height, ref.image.height);
    EXPECT_EQ(got.image.pixels, ref.image.pixels);
}

// Checks the order of operations: each source first gets its own shift and adjustment, and
// alignment then works from the shifted references. The three adjustments fall on half pixels at
// scale 2, so the whole-pixel and the exact metrics have to be tracked separately to pass.
TEST(ComposeOutput, MergesShiftsAndAlignsTheFixtureFaces) {
    OutputSpec spec = fixtureSpec();
    spec.latin.advanceAdjust = 0.25;  // x2 = 0.5: pyRound gives 0, exact 0.5
    spec.cjk.yShift = 0.75;           // x2 = 1.5: 2
    spec.cjk.advanceAdjust = 1.25;    // x2 = 2.5: 2
    const double scale = 2.0;
    const TypefacePack pack = fixturePack();
    const std::vector<uint32_t> chars = fixtureChars();

    const Composed c = compose(spec, scale, pack, chars);
    ASSERT_TRUE(c.ok);
    // The streamed part is evaluated only when the check fails, and it fails only when the log has
    // a line, so front() is never called on an empty vector.
    EXPECT_TRUE(c.log.empty()) << c.log.front();
    const ComposedFont& f = c.font;

    // The Latin pass sees U+0020..U+2FFF; the rest goes to the CJK source.
    std::vector<uint32_t> latinChars;
    for (uint32_t cp : chars) {
        if (cp <= 0x2FFF) latinChars.push_back(cp);
    }
    const GlyphMap latinRef = renderReference(pack.at("latin.ttf").bytes(), spec.latin, scale, latinChars);
    const GlyphMap cjkRef = renderReference(pack.at("cjk.ttf").bytes(), spec.cjk, scale, {0x3001, kJian});
    // Confirms the premise that the CJK face lacks U+3001, which is why the expected keys below
    // add the reference glyph alone to the Latin characters.
    ASSERT_EQ(cjkRef.count(0x3001), 0u);

    std::vector<uint32_t> keys;
    for (const auto& [cp, g] : f.glyphs) keys.push_back(cp);
    std::vector<uint32_t> want = latinChars;
    want.push_back(kJian);
    EXPECT_EQ(keys, want);

    // Alignment moves what sits up to U+2FFF by the deltas of the shifted references.
    const int32_t hB = *solidBottom(latinRef, 'H');
    // The 2 is the CJK source's shift in whole pixels. It has to be included before the deltas are
    // computed, since the composer measures the reference where the shift has already put it.
    const int32_t jB = *solidBottom(cjkRef, kJian) + 2;
    const Glyph& h = latinRef.at('H');
    const Glyph& j = cjkRef.at(kJian);
    // The test repeats the composer's inputs. The shift of 2 cancels out in the whole-pixel
    // distance from image top to bottom, while the exact offset carries the unrounded 1.5. The
    // target distance is 1 * 2.0 = 2.
    const auto [di, de] =
        calculateBaselineDeltas(hB, jB, (hB - h.yoffset) + h.exactYOffset,
                                (jB - (j.yoffset + 2)) + (j.exactYOffset + 1.5), spec.postAlign * scale);
    // With a delta of zero the loop below would also pass for a font that was never aligned, so
    // the fixture has to produce a real move.
    EXPECT_NE(di, 0);
    for (uint32_t cp : latinChars) {
        SCOPED_TRACE(cp);
        ASSERT_EQ(f.glyphs.count(cp), 1u);
        // The Latin source has no vertical shift, so its glyphs move by the alignment deltas
        // alone. Their advance grows by 0 whole pixels but by 0.5 exact ones, the tie having gone
        // to the even 0.
        expectMoved(f.glyphs.at(cp), latinRef.at(cp), di, 0, de, 0.5);
    }
    // This glyph lies above U+2FFF, so alignment leaves it in place and only the source's own
    // amounts show: 2 pixels down and 2 wider, or 1.5 and 2.5 exactly.
    expectMoved(f.glyphs.at(kJian), cjkRef.at(kJian), 2, 2, 1.5, 2.5);
    expectAligned(f, spec.postAlign, scale);

    ASSERT_EQ(f.pages.size(), 1u);
    expectPlacedOnPages(f);
    EXPECT_TRUE(f.kernings.empty());
    EXPECT_TRUE(f.exactKernings.empty());
}

// Which source drew a glyph and whether alignment moves it are separate questions: the first
// decides the shift and the advance adjustment, the second depends on the code point alone.
TEST(ComposeOutput, CjkSourceFillsLatinGapsBelowU3000) {
    // The Latin face maps only space, H, I and o: A and U+25A0 come from the CJK
    // face with its shifts, and still follow the Latin baseline.
    OutputSpec spec = fixtureSpec();
    spec.cjk.yShift = 1.0;
    spec.cjk.advanceAdjust = 1.0;
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(kFixtureVariable);
    const std::vector<uint32_t> chars{'A', 'H', 'o', 0x25A0, kJian};

    const Composed c = compose(spec, 1.0, pack, chars);
    ASSERT_TRUE(c.ok);
    const GlyphMap latinRef = renderReference(pack.at("latin.ttf").bytes(), spec.latin, 1.0, {'H', 'o'});
    const GlyphMap cjkRef = renderReference(pack.at("cjk.ttf").bytes(), spec.cjk, 1.0, {'A', 0x25A0, kJian});
    ASSERT_EQ(latinRef.size(), 2u);

    const int32_t hB = *solidBottom(latinRef, 'H');
    const int32_t jB = *solidBottom(cjkRef, kJian) + 1;
    const Glyph& h = latinRef.at('H');
    const Glyph& j = cjkRef.at(kJian);
    const auto [di, de] =
        calculateBaselineDeltas(hB, jB, (hB - h.yoffset) + h.exactYOffset,
                                (jB - (j.yoffset + 1)) + (j.exactYOffset + 1.0), spec.postAlign * 1.0);
    // Both moves add up here: 1 pixel from the CJK source's shift plus the alignment delta,
    // because the character lies below U+3000. The two checks further down show each move alone,
    // the delta for the Latin o and the shift for the CJK reference.
    expectMoved(c.font.glyphs.at('A'), cjkRef.at('A'), 1 + di, 1, 1.0 + de, 1.0);
    expectMoved(c.font.glyphs.at(0x25A0), cjkRef.at(0x25A0), 1 + di, 1, 1.0 + de, 1.0);
    expectMoved(c.font.glyphs.at('o'), latinRef.at('o'), di, 0, de, 0.0);
    expectMoved(c.font.glyphs.at(kJian), cjkRef.at(kJian), 1, 1, 1.0, 1.0);
    expectAligned(c.font, spec.postAlign, 1.0);
}

TEST(ComposeOutput, WithoutTheRangeLimitTheLatinFaceKeepsWhatItMaps) {
    OutputSpec spec = fixtureSpec();
    // With neither a range nor characters set, the Latin source is offered the whole list and
    // keeps what it can draw. The advance adjustment of 3 on the other source works as a marker:
    // any glyph from there would come out 3 pixels wider.
    spec.latin.range = nullptr;
    spec.cjk.advanceAdjust = 3.0;
    const TypefacePack pack = fixturePack();
    const Composed c = compose(spec, 1.0, pack, {'H', kJian});
    ASSERT_TRUE(c.ok);
    const GlyphMap latinRef = renderReference(pack.at("latin.ttf").bytes(), spec.latin, 1.0, {'H', kJian});
    // 舰 came from the Latin pass (no CJK advance) and, at U+8230, does not move.
    expectMoved(c.font.glyphs.at(kJian), latinRef.at(kJian), 0, 0, 0.0, 0.0);
    expectAligned(c.font, spec.postAlign, 1.0);
}

// Each source is offered only what its selection holds; a character no
// selection holds has no glyph. The three sources draw one face and are told
// apart by their advance adjustments (0, 3 and 6 pixels).
TEST(ComposeOutput, EachSourceRendersOnlyItsSelection) {
    // A null range together with null characters selects everything, so the fields left null
    // matter as much as those filled in. The further source is fed last and sees only what the
    // first two did not take.
    struct Case {
        const char* name;
        const char* latinRange;
        const char* latinChars;
        const char* cjkRange;
        const char* cjkChars;
        const char* moreRange;
        const char* moreChars;
        std::map<uint32_t, int> from;  // code point -> 0 Latin, 1 CJK, 2 the further source
    };
    const uint32_t kBox = 0x25A0;
    // In the second case V is outside U+0041-U+0042 and is not the listed H, so it falls to the
    // CJK source, which has no selection and takes it. In the fourth case A, V and U+25A0 are in
    // nobody's selection and are missing from the expected map. The third case also shows that a
    // lowercase u+ prefix is accepted.
    const Case cases[] = {
        {"the Latin default range", kLatinDefaultRange, nullptr, nullptr, nullptr, nullptr, nullptr,
         {{'A', 0}, {'B', 0}, {'H', 0}, {'V', 0}, {kBox, 0}, {kJian, 1}}},
        {"a range and characters: either", "U+0041-U+0042", "H", nullptr, nullptr, nullptr, nullptr,
         {{'A', 0}, {'B', 0}, {'H', 0}, {'V', 1}, {kBox, 1}, {kJian, 1}}},
        {"a CJK selection leaves the rest to the further source", "U+0041-U+0048", nullptr, nullptr, "舰V",
         "u+25a0", nullptr, {{'A', 0}, {'B', 0}, {'H', 0}, {'V', 1}, {kBox, 2}, {kJian, 1}}},
        {"characters no selection holds are left out", "U+0048", nullptr, "U+8230", nullptr, nullptr, "B",
         {{'H', 0}, {'B', 2}, {kJian, 1}}},
        {"overlapping ranges", "U+0041-U+0043, U+0042-U+0048, U+0056", nullptr, nullptr, nullptr, nullptr, nullptr,
         {{'A', 0}, {'B', 0}, {'H', 0}, {'V', 0}, {kBox, 1}, {kJian, 1}}},
    };
    const std::vector<uint32_t> chars = {'A', 'B', 'H', 'V', kBox, kJian};
    TypefacePack pack = fixturePack();
    pack["more.ttf"] = fontFile(kFixtureStatic);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        spec.latin.range = c.latinRange;
        spec.latin.chars = c.latinChars;
        spec.cjk.range = c.cjkRange;
        spec.cjk.chars = c.cjkChars;
        spec.cjk.advanceAdjust = 3.0;
        SourceSpec more = spec.cjk;
        more.file = "more.ttf";
        more.range = c.moreRange;
        more.chars = c.moreChars;
        more.advanceAdjust = 6.0;
        // The spec keeps a pointer to this local source, not a copy, so the source has to live
        // until the composition below has finished.
        spec.fallbacks = &more;
        spec.fallbackCount = 1;
        const Composed composed = compose(spec, 1.0, pack, chars);
        ASSERT_TRUE(composed.ok);
        // The reference ignores the selections and draws every listed character, including those
        // the Latin range excludes. That is possible because the three pack entries hold the same
        // face.
        const GlyphMap ref = renderReference(pack.at("latin.ttf").bytes(), spec.latin, 1.0, chars);
        std::map<uint32_t, int> from;
        // The extra advance names the source: 0, 3 or 6 pixels divided by 3 gives 0, 1 or 2, the
        // numbering used in the expected map. The result also shows which characters got no glyph,
        // since those have no key.
        for (const auto& [cp, g] : composed.font.glyphs) from[cp] = (g.xadvance - ref.at(cp).xadvance) / 3;
        EXPECT_EQ(from, c.from);
    }
}

// A source that cannot be rendered ends the composition, unlike missing kerning or a missing
// reference glyph, which only cost a warning. Each case changes one pack entry, or asks for
// capitals the face lacks, and expects exactly one error line.
TEST(ComposeOutput, RenderingFailuresAreLoggedAndLeaveTheFontUntouched) {
    struct Case {
        const char* name;
        const char* entry;           // pack entry to change
        std::vector<uint8_t> bytes;  // its new content; empty = remove it
        bool uppercaseOnly;
        std::string line;
    };
    // The last case loads its Latin face without trouble but turns on the capital-only mapping.
    // That fixture has no capitals besides H and I, so the mapping fails with a different message
    // from the one for an unreadable entry.
    const Case cases[] = {
        {"Latin entry missing",
         "latin.ttf",
         {},
         false,
         "[error] fixture: 西文源渲染失败（数据包缺条目或字体损坏: latin.ttf）"},
        {"Latin entry corrupt", "latin.ttf", bytesOf("not a font file"), false,
         "[error] fixture: 西文源渲染失败（数据包缺条目或字体损坏: latin.ttf）"},
        {"CJK entry missing",
         "cjk.ttf",
         {},
         false,
         "[error] fixture: 中文源渲染失败（数据包缺条目或字体损坏: cjk.ttf）"},
        {"CJK entry corrupt", "cjk.ttf", bytesOf("OTTO"), false,
         "[error] fixture: 中文源渲染失败（数据包缺条目或字体损坏: cjk.ttf）"},
        {"capital missing", "latin.ttf", fontFile(kFixtureVariable), true,
         "[error] fixture: Victor 大写映射缺少对应 A-Z 字形"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        spec.latin.uppercaseOnly = c.uppercaseOnly;
        TypefacePack pack = fixturePack();
        // Empty bytes stand for a missing entry, which is a different situation from an entry
        // whose content is not a font, even though both lead to the same message.
        if (c.bytes.empty()) {
            pack.erase(c.entry);
        } else {
            pack[c.entry] = c.bytes;
        }
        const Composed r = compose(spec, 1.0, pack, {'H', 'o', kJian});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.log, std::vector<std::string>{c.line});
        // The font passed in was freshly built, so an empty name, no glyphs and no pages show that
        // nothing was written to it before the failure was found.
        EXPECT_TRUE(r.font.name.empty());
        EXPECT_TRUE(r.font.glyphs.empty());
        EXPECT_TRUE(r.font.pages.empty());
    }
}

// A glyph whose canvas exceeds the limit is skipped with a warning instead of failing the font,
// and the count is gathered per source. Because a skipped character counts as not drawn, the next
// source is offered it and may skip and count it again.
TEST(ComposeOutput, OversizeGlyphsAreCountedPerSourceInOneWarningEach) {
    {
        SCOPED_TRACE("a glyph too large in the Latin face is tried in the CJK face, and counted there too");
        TypefacePack pack;
        // The pack needs only this one entry, because both sources are pointed at it below. W is
        // then too large twice over, giving one warning for each source and no glyph in the font.
        pack["latin.ttf"] = fontFile(kFixtureHugeGlyph);
        OutputSpec spec = fixtureSpec();
        spec.cjk.file = "latin.ttf";  // both sources the same face
        const Composed r = compose(spec, 1.0, pack, {'A', 'H', 'W', kJian});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.log, (std::vector<std::string>{
                             "[warning] fixture: 西文源 latin.ttf 有 1 个字形的超采样画布超出上限（字体度量异常），已跳过",
                             "[warning] fixture: 中文源 latin.ttf 有 1 个字形的超采样画布超出上限（字体度量异常），已跳过"}));
        EXPECT_EQ(r.font.glyphs.count('W'), 0u);
        EXPECT_EQ(r.font.glyphs.count('A'), 1u);
    }
    {
        SCOPED_TRACE("a Latin face whose every glyph asked for is too large is named for that alone");
        TypefacePack pack = fixturePack();
        pack["latin.ttf"] = fontFile(kFixtureHugeGlyph);
        OutputSpec spec = fixtureSpec();
        spec.latin.range = "U+0057";  // W alone, the huge glyph
        const Composed r = compose(spec, 1.0, pack, {'H', 'W', kJian});
        EXPECT_TRUE(r.ok);
        // The exact comparison also shows what is absent: the warning about a Latin face that
        // rendered nothing is not added when the oversize count already explains the empty result.
        EXPECT_EQ(r.log, (std::vector<std::string>{
                             "[warning] fixture: 西文源 latin.ttf 有 1 个字形的超采样画布超出上限（字体度量异常），已跳过"}));
        // The CJK face drew the rest.
        EXPECT_EQ(r.font.glyphs.count('H'), 1u);
        EXPECT_EQ(r.font.glyphs.count(kJian), 1u);
    }
    {
        SCOPED_TRACE("the absurd face gives nothing, and the font fails its alignment");
        TypefacePack pack;
        pack["latin.ttf"] = fontFile(kFixtureAbsurd);
        pack["cjk.ttf"] = fontFile(kFixtureAbsurd);
        std::vector<uint32_t> chars;
        // U+0020 to U+007E makes 95 characters, the number in the first warning. The CJK source
        // gets those 95 again plus the reference glyph, which makes the 96 of the second.
        for (uint32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
        chars.push_back(kJian);
        const Composed r = compose(fixtureSpec(), 1.0, pack, chars);
        // At least two lines, not exactly two, since further warnings may follow the pair checked
        // here, such as the one about missing reference glyphs.
        ASSERT_GE(r.log.size(), 2u);
        // The Latin range is tried in the Latin face, then everything again in the CJK face.
        EXPECT_EQ(r.log[0], "[warning] fixture: 西文源 latin.ttf 有 95 个字形的超采样画布超出上限（字体度量异常），已跳过");
        EXPECT_EQ(r.log[1], "[warning] fixture: 中文源 cjk.ttf 有 96 个字形的超采样画布超出上限（字体度量异常），已跳过");
        EXPECT_TRUE(r.font.glyphs.empty());
        EXPECT_FALSE(r.font.baselineAligned);
    }
}

TEST(ComposeOutput, ALatinFaceWithNoneOfTheListsLatinCharactersIsNamedInOneWarning) {
    // The variable fixture maps only space, H, I and o; the list asks for none of them.
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(kFixtureVariable);
    const Composed r = compose(fixtureSpec(), 1.0, pack, {'A', 'B', kJian});
    EXPECT_TRUE(r.ok);
    ASSERT_FALSE(r.log.empty());
    // Only the first line is compared. The list has no H, so the warning about skipped baseline
    // alignment is logged as well.
    EXPECT_EQ(r.log[0], "[warning] fixture: 西文源 latin.ttf 没有渲染出任何字形，西文区间全部交给中文源");
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), r.log[0]), 1);
    // The CJK face drew the Latin range.
    EXPECT_EQ(r.font.glyphs.count('A'), 1u);
    EXPECT_EQ(r.font.glyphs.count('B'), 1u);
}

// Traces table lines through scaling, rounding, filtering and aliasing into two lists. The exact
// list keeps fractional amounts, while the whole-pixel list rounds them and drops pairs that come
// out as zero. Both keep the order of the table's lines, so the comparison goes index by index.
TEST(ComposeOutput, KerningFromTheLatinTable) {
    struct Case {
        const char* name;
        std::string table;  // empty = no table entry
        bool tabular;
        bool uppercaseOnly;
        std::vector<KerningPair> kernings;
        std::vector<ExactKerningPair> exact;
        std::vector<std::string> log;
    };
    // At 15 px and 1000 units per em: -50 -> -0.75 (-1), 20 -> 0.3 (0), -80 -> -1.2 (-1).
    const std::string table =
        "# test pairs\nupm 1000\n65 86 -50\n86 65 20\n65 90 -100\n49 55 -80\n65 49 -80\n97 118 -50\n";
    // With tabular digits a pair goes if either side is a digit, so (1, 7) and (A, 1) both
    // disappear. With capital-only mapping the pair (A, V) becomes four, and the table's own a-v
    // line adds no second entry. With upm 2000, -50 gives -50 * 15 / 2000 = -0.375, which rounds
    // to 0 and stays only in the exact list. A upm that is not a number is reported as 0.
    const Case cases[] = {
        {"plain",
         table,
         false,
         false,
         {{'A', 'V', -1}, {'1', '7', -1}, {'A', '1', -1}, {'a', 'v', -1}},
         {{'A', 'V', -0.75}, {'V', 'A', 0.3}, {'1', '7', -1.2}, {'A', '1', -1.2}, {'a', 'v', -0.75}},
         {}},
        {"tabular digits drop digit pairs",
         table,
         true,
         false,
         {{'A', 'V', -1}, {'a', 'v', -1}},
         {{'A', 'V', -0.75}, {'V', 'A', 0.3}, {'a', 'v', -0.75}},
         {}},
        {"capital-only aliases",
         table,
         false,
         true,
         {{'A', 'V', -1},
          {'A', 'v', -1},
          {'a', 'V', -1},
          {'a', 'v', -1},
          {'1', '7', -1},
          {'A', '1', -1},
          {'a', '1', -1}},
         {{'A', 'V', -0.75},
          {'A', 'v', -0.75},
          {'a', 'V', -0.75},
          {'a', 'v', -0.75},
          {'V', 'A', 0.3},
          {'V', 'a', 0.3},
          {'v', 'A', 0.3},
          {'v', 'a', 0.3},
          {'1', '7', -1.2},
          {'A', '1', -1.2},
          {'a', '1', -1.2}},
         {}},
        {"default units per em", "65 86 -50\n", false, false, {{'A', 'V', -1}}, {{'A', 'V', -0.75}}, {}},
        {"last upm line governs",
         "upm 500\n65 86 -50\nupm 2000\n",
         false,
         false,
         {},
         {{'A', 'V', -0.375}},
         {}},
        {"amounts beyond the int32 range are pinned, not wrapped",
         "upm 1\n65 86 2147483647\n86 65 -2147483648\n",
         false,
         false,
         {{'A', 'V', 2147483647}, {'V', 'A', -2147483647 - 1}},
         {{'A', 'V', 2147483647.0 * 15}, {'V', 'A', -2147483648.0 * 15}},
         {}},
        {"table missing",
         "",
         false,
         false,
         {},
         {},
         {"[warning] fixture: 数据包缺 kerning 表条目 (latin.kern.txt)，本套无字偶距"}},
        {"units per em zero",
         "upm 0\n65 86 -50\n",
         false,
         false,
         {},
         {},
         {"[warning] fixture: kerning 表 latin.kern.txt 的 upm 无效 (0)，本套无字偶距"}},
        {"units per em negative",
         "65 86 -50\nupm -5\n",
         false,
         false,
         {},
         {},
         {"[warning] fixture: kerning 表 latin.kern.txt 的 upm 无效 (-5)，本套无字偶距"}},
        {"units per em not a number",
         "upm many\n65 86 -50\n",
         false,
         false,
         {},
         {},
         {"[warning] fixture: kerning 表 latin.kern.txt 的 upm 无效 (0)，本套无字偶距"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        spec.latin.size = 15.0;
        spec.latin.kerning = true;
        spec.latin.tabularDigits = c.tabular;
        spec.latin.uppercaseOnly = c.uppercaseOnly;
        TypefacePack pack = fixturePack();
        // An empty string in the case means no entry at all, which brings the missing-table
        // warning. The entry name is the font's file name with its extension replaced by
        // .kern.txt.
        if (!c.table.empty()) pack["latin.kern.txt"] = bytesOf(c.table);
        // Z is mapped by neither face, so (A, Z) never survives.
        const Composed r = compose(spec, 1.0, pack, {'1', '7', 'A', 'H', 'V', 'Z', 'a', 'v', kJian});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.font.glyphs.count('Z'), 0u);
        EXPECT_EQ(r.log, c.log);
        // Sizes are asserted before the loop so that a list that is too short ends the test here
        // instead of being indexed past its end.
        ASSERT_EQ(r.font.kernings.size(), c.kernings.size());
        for (size_t i = 0; i < c.kernings.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.font.kernings[i].first, c.kernings[i].first);
            EXPECT_EQ(r.font.kernings[i].second, c.kernings[i].second);
            EXPECT_EQ(r.font.kernings[i].amount, c.kernings[i].amount);
        }
        ASSERT_EQ(r.font.exactKernings.size(), c.exact.size());
        for (size_t i = 0; i < c.exact.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.font.exactKernings[i].first, c.exact[i].first);
            EXPECT_EQ(r.font.exactKernings[i].second, c.exact[i].second);
            EXPECT_DOUBLE_EQ(r.font.exactKernings[i].amount, c.exact[i].amount);
        }
    }
}

// The table holds one pair, -100 at 1000 units per em, which at 12 px is -1.2, rounded to -1. At
// scale 2 the enlarged strike gives -2.4, rounded to -2, just as an outline drawn at 24 px would.
TEST(ComposeOutput, KerningOfAnEnlargedStrikeGrowsWithIt) {
    // A pixel font at 12 px: drawn from the strike at scale 1, and from the same
    // strike enlarged twice at scale 2, where its pairs grow twice too.
    OutputSpec spec = fixtureSpec();
    spec.latin.size = 12.0;
    spec.latin.render = RenderMode::Pixel;
    spec.latin.kerning = true;
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(kFixtureStrike);
    pack["latin.kern.txt"] = bytesOf("upm 1000\n65 72 -100\n");
    for (const auto& [scale, rounded, exact] : {std::tuple{1.0, -1, -1.2}, std::tuple{2.0, -2, -2.4}}) {
        SCOPED_TRACE(scale);
        // Confirms that the fixture is really drawn from an enlarged strike at this scale. Were it
        // drawn in some other way, the kerning figures would no longer test what the name
        // promises.
        ASSERT_EQ(deriveParams(spec.latin, scale).strikeScale, static_cast<int32_t>(scale));
        const Composed r = compose(spec, scale, pack, {'A', 'H', kJian});
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.font.kernings.size(), 1u);
        EXPECT_EQ(r.font.kernings[0].amount, rounded);
        ASSERT_EQ(r.font.exactKernings.size(), 1u);
        EXPECT_DOUBLE_EQ(r.font.exactKernings[0].amount, exact);
    }
}

// The pack holds no kerning table here, and with the flag on that would log a warning. The empty
// log therefore shows that the table is not even looked for.
TEST(ComposeOutput, KerningFlagOffLooksUpNoTable) {
    const Composed r = compose(fixtureSpec(), 1.0, fixturePack(), {'A', 'H', 'V', kJian});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.log.empty());
    EXPECT_TRUE(r.font.kernings.empty());
    EXPECT_TRUE(r.font.exactKernings.empty());
}

// Every digit has to advance the pen by the same amount, and that amount has to include the
// advance adjustment. If the cell were measured first and the adjustment added later, or the
// bearing left out, the cells computed here would not match.
TEST(ComposeOutput, TabularDigitsAfterTheAdvanceAdjustment) {
    struct Case {
        const char* name;
        double scale;
        int32_t bearing;  // the left bearing, in whole pixels, that the fixture digits get
    };
    // The fixture digits start 50 units right of the pen: half a pixel at 10 px per em, which
    // bitmap_left floors to 0, and one whole pixel at 20 px per em. Only with that pixel does
    // the widest pen advance differ from the widest advance counted from the left edge.
    const Case cases[] = {
        {"bearing below a pixel", 1.0, 0},
        {"one-pixel bearing at scale 2", 2.0, 1},
    };
    const std::vector<uint32_t> digits{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    std::vector<uint32_t> chars = digits;
    chars.push_back('H');
    chars.push_back(kJian);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        spec.latin.tabularDigits = true;
        spec.latin.advanceAdjust = 1.0;
        const TypefacePack pack = fixturePack();
        const Composed r = compose(spec, c.scale, pack, chars);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.font.tabularDigits);

        // The widest digit's pen advance, adjustment included, is every digit's cell.
        GlyphMap ref = renderReference(pack.at("latin.ttf").bytes(), spec.latin, c.scale, digits);
        ASSERT_EQ(ref.size(), digits.size());
        // Rounded once for the source and then added to each whole-pixel advance, the way the
        // composed glyphs get it. It comes to 1 pixel at scale 1 and 2 at scale 2.
        const auto adjust = static_cast<int32_t>(pyRound(c.scale * spec.latin.advanceAdjust));
        int32_t cell = 0;
        double exactCell = 0.0;
        for (const auto& [cp, g] : ref) {
            EXPECT_EQ(g.xoffset, c.bearing) << cp;
            // The whole-pixel advance is counted from the image's left edge, so the bearing has to
            // be added to get the pen's movement. The exact advance below is already counted from
            // the pen and takes no bearing.
            cell = std::max(cell, g.xoffset + g.xadvance + adjust);
            exactCell = std::max(exactCell, g.exactAdvance + c.scale * spec.latin.advanceAdjust);
        }
        for (uint32_t cp : digits) {
            SCOPED_TRACE(cp);
            const Glyph& g = r.font.glyphs.at(cp);
            // Only the sum is fixed. A digit with a larger bearing needs a smaller xadvance to end
            // at the same cell.
            EXPECT_EQ(g.xoffset + g.xadvance, cell);
            EXPECT_DOUBLE_EQ(g.exactAdvance, exactCell);
        }
    }
}

// Under the game's conventions a brace occupies no space in the text or on the page: its advance
// and both box overrides are 0. The drawn image and its offsets still stay in the glyph, equal to
// a direct render, so the rule changes metrics and never pixels.
TEST(ComposeOutput, BracesTakeNoRoomButKeepTheirImages) {
    OutputSpec spec = fixtureSpec();
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(GLYPHMINT_FREE_LATIN);
    const Composed r = compose(spec, 1.0, pack, {'H', '{', '}', kJian});
    ASSERT_TRUE(r.ok);
    const GlyphMap ref = renderReference(pack.at("latin.ttf").bytes(), spec.latin, 1.0, {'{', '}'});
    for (uint32_t cp : {'{', '}'}) {
        SCOPED_TRACE(cp);
        const Glyph& g = r.font.glyphs.at(cp);
        const Glyph& want = ref.at(cp);
        EXPECT_EQ(g.xadvance, 0);
        EXPECT_EQ(g.exactAdvance, 0.0);
        EXPECT_EQ(g.widthOverride, 0);
        EXPECT_EQ(g.heightOverride, 0);
        EXPECT_EQ(g.xoffset, want.xoffset);
        EXPECT_DOUBLE_EQ(g.exactXOffset, want.exactXOffset);
        // A blank placeholder could be as small as one pixel, so a larger area shows that the
        // brace really was drawn before its box was closed.
        EXPECT_GT(g.image.width * g.image.height, 1);
        EXPECT_EQ(g.image.pixels, want.image.pixels);
    }
    expectPlacedOnPages(r.font);
}

// The brace rule and the whole-pixel metrics are the game's where its
// conventions hold (its placement, or its one page); a standard font of its
// own placement draws braces and takes the nearest pixel of every metric.
TEST(ComposeOutput, StandardFontsKeepBracesAndRoundToTheNearestPixel) {
    // The last flag is the expected outcome: the game's conventions hold if either its placement
    // or its single page is used. Only the fourth case, with neither, behaves as a standard font.
    struct Case {
        const char* name;
        bool gamePlacement;
        bool severalPages;
        bool gameConventions;
    };
    const Case cases[] = {
        {"game placement, game page", true, false, true},
        {"game placement, standard pages", true, true, true},
        {"own placement, game page", false, false, true},
        {"own placement, standard pages", false, true, false},
    };
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(GLYPHMINT_FREE_LATIN);
    const std::vector<uint32_t> chars = {'A', 'H', 'V', 'a', 'e', 'o', '{', '}', kJian};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        // 22 px with fractional advances: a floor and the nearest integer differ for most letters.
        spec.latin.size = 22.0;
        spec.latin.supersample = 4;
        spec.gamePlacement = c.gamePlacement;
        const PagePlan plan = c.severalPages ? severalPagesPlan(256, 256, 8) : gamePagePlan(-1);
        ComposedFont font;
        ASSERT_TRUE(composeOutput(spec, 1.0, pack, chars, plan, font));
        // Drawn with the same size and supersampling as the spec, so the reference carries both
        // the whole-pixel advance of the game's rule and the exact advance that a standard font
        // rounds itself.
        const GlyphMap ref = renderReference(pack.at("latin.ttf").bytes(), spec.latin, 1.0, chars);
        int nearestDiffersFromFloor = 0;
        for (uint32_t cp : {'A', 'H', 'V', 'a', 'e', 'o', '{', '}'}) {
            SCOPED_TRACE(cp);
            const Glyph& g = font.glyphs.at(cp);
            const Glyph& want = ref.at(cp);
            const bool brace = cp == '{' || cp == '}';
            if (c.gameConventions && brace) {
                EXPECT_EQ(g.xadvance, 0);
                EXPECT_EQ(g.widthOverride, 0);
                // A brace under the game's rule has an empty box and no advance, so the size and
                // pen checks below would not hold for it.
                continue;
            }
            EXPECT_EQ(g.widthOverride, -1);
            // A standard font of its own placement holds an empty pixel around each image by default.
            const int32_t pad = c.gameConventions ? 0 : kOwnPadding;
            // The box is the image plus the padding on both sides. A standard font of its own
            // placement gets its default padding here because the spec asks for none.
            EXPECT_EQ(boxWidth(g), want.image.width + 2 * pad);
            EXPECT_GT(boxWidth(g) * boxHeight(g), 1);
            // Offset and advance are summed because padding moves the offset left and lengthens
            // the advance by the same amount. The sum is where the pen ends up, whatever the
            // padding.
            const int32_t pen = g.xoffset + g.xadvance;
            if (c.gameConventions) {
                EXPECT_EQ(pen, want.xoffset + want.xadvance);
            } else {
                EXPECT_EQ(pen, pyRound(want.exactAdvance));
                // The nearest integer (at a tie, either: the placement's).
                EXPECT_LE(std::abs(g.yoffset - g.exactYOffset), 0.5);
                // Counts letters for which the two rules give different pens, as with an exact
                // advance of 12.7, which is 13 by the nearest pixel and 12 by the floor. Requiring
                // at least two keeps the test from passing when the rules happen to agree.
                nearestDiffersFromFloor += pen != static_cast<int32_t>(std::floor(want.exactAdvance));
            }
        }
        if (!c.gameConventions) {
            EXPECT_GE(nearestDiffersFromFloor, 2);
        }
    }
}

// BMFont's padding and spacing: the game's sets keep none inside the box and
// images two apart; a standard font takes what it asks for, else the defaults
// of its placement. The padding is empty pixels inside each box (the offsets
// move out by as many, the pen stays), and boxes lie the spacing apart.
TEST(ComposeOutput, PaddingInsideTheBoxesAndSpacingBetweenThem) {
    using Four = std::array<int32_t, 4>;
    using Two = std::array<int32_t, 2>;
    // A value of -1 means that nothing was asked for and the placement's default applies. Padding
    // is listed in the order up, right, down, left, and spacing as across, then down.
    struct Case {
        const char* name;
        bool gamePlacement;
        bool severalPages;
        Four padding;  // asked for
        Two spacing;
        Four wantPadding;
        Two wantSpacing;
    };
    const Case cases[] = {
        {"own placement, defaults", false, true, {-1, -1, -1, -1}, {-1, -1}, {1, 1, 1, 1}, {1, 1}},
        {"game placement, defaults", true, true, {-1, -1, -1, -1}, {-1, -1}, {0, 0, 0, 0}, {2, 2}},
        {"asked for", false, true, {2, 0, 3, 1}, {4, 0}, {2, 0, 3, 1}, {4, 0}},
        {"game placement, asked for", true, true, {1, 1, 1, 1}, {3, 3}, {1, 1, 1, 1}, {3, 3}},
        {"the game's sets ignore them", false, false, {5, 5, 5, 5}, {7, 7}, {0, 0, 0, 0}, {2, 2}},
    };
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(GLYPHMINT_FREE_LATIN);
    const std::vector<uint32_t> chars = {'A', 'H', 'V', 'g', 'j', 'o', '.', kJian};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        spec.latin.size = 18.0;
        spec.gamePlacement = c.gamePlacement;
        spec.padding = c.padding;
        spec.spacing = c.spacing;
        // The same font with no padding serves as the yardstick. Glyphs may land elsewhere on its
        // pages, so only its metrics and images are compared, never its page positions.
        OutputSpec plain = spec;
        plain.padding = {0, 0, 0, 0};
        plain.spacing = {2, 2};
        const PagePlan plan = c.severalPages ? severalPagesPlan(64, 64, 16) : gamePagePlan(-1);
        ComposedFont font;
        ComposedFont unpadded;
        ASSERT_TRUE(composeOutput(spec, 1.0, pack, chars, plan, font));
        ASSERT_TRUE(composeOutput(plain, 1.0, pack, chars, plan, unpadded));
        EXPECT_EQ(font.padding, c.wantPadding);
        EXPECT_EQ(font.spacing, c.wantSpacing);
        // For the padding {2, 0, 3, 1} the box grows by 1 in width and 5 in height, xoffset drops
        // by 1 and yoffset by 2, and the advance grows by 1 so that the pen ends where it did.
        const auto [up, right, down, left] = c.wantPadding;
        for (const auto& [cp, g] : font.glyphs) {
            SCOPED_TRACE(cp);
            const Glyph& bare = unpadded.glyphs.at(cp);
            EXPECT_EQ(boxWidth(g), boxWidth(bare) + left + right);
            EXPECT_EQ(boxHeight(g), boxHeight(bare) + up + down);
            EXPECT_EQ(g.xoffset, bare.xoffset - left);
            EXPECT_EQ(g.yoffset, bare.yoffset - up);
            EXPECT_EQ(g.xoffset + g.xadvance, bare.xoffset + bare.xadvance);
            // The box on its page: the image inside, nothing in the padding.
            const AtlasPage& page = font.pages.at(static_cast<std::size_t>(g.page));
            // The whole padded box has to lie on the page, not just the image, because the loop
            // below reads its padding pixels too.
            ASSERT_LE(g.x + boxWidth(g), page.width);
            ASSERT_LE(g.y + boxHeight(g), page.height);
            for (int32_t y = 0; y < boxHeight(g); ++y) {
                for (int32_t x = 0; x < boxWidth(g); ++x) {
                    const uint8_t got = page.pixels[static_cast<std::size_t>(g.y + y) * page.width + g.x + x];
                    // Box coordinates become image coordinates by taking off the left and upper
                    // padding. Anything outside the image has to read as 0, so ink from a
                    // neighbour that ran into the padding would be caught here as well.
                    const bool inside = x >= left && x < boxWidth(g) - right && y >= up && y < boxHeight(g) - down;
                    const uint8_t want =
                        inside ? bare.image.pixels[static_cast<std::size_t>(y - up) * bare.image.width + (x - left)] : 0;
                    ASSERT_EQ(got, want) << "at " << x << "," << y;
                }
            }
        }
        // Two boxes of a page lie the spacing apart, across or down.
        for (const auto& [a, ga] : font.glyphs) {
            for (const auto& [b, gb] : font.glyphs) {
                // Takes each pair once, skips a glyph paired with itself, and ignores glyphs on
                // different pages, which cannot touch.
                if (a >= b || ga.page != gb.page) continue;
                // Being apart in one direction is enough: the second box may start the required
                // distance to the right, left, below or above the first. Across uses the first
                // spacing value and down the second, so a spacing of {4, 0} lets boxes touch
                // vertically.
                const bool apart = ga.x + boxWidth(ga) + c.wantSpacing[0] <= gb.x ||
                                   gb.x + boxWidth(gb) + c.wantSpacing[0] <= ga.x ||
                                   ga.y + boxHeight(ga) + c.wantSpacing[1] <= gb.y ||
                                   gb.y + boxHeight(gb) + c.wantSpacing[1] <= ga.y;
                EXPECT_TRUE(apart) << a << " and " << b;
            }
        }
    }
}

TEST(ComposeOutput, HeaderMetrics) {
    struct Case {
        const char* name;
        int32_t size;
        int32_t lineHeight;
        int32_t base;
        double scale;
        int32_t wantSize;
        int32_t wantLineHeight;
        int32_t wantBase;
    };
    // Half pixels go to the even neighbour: -14 * 1.25 = -17.5 becomes -18, 15 * 1.5 = 22.5
    // becomes 22, and 17 * 1.5 = 25.5 becomes 26. A negative size keeps its sign through the
    // scaling.
    const Case cases[] = {
        {"negative size -12 at 1.5", -12, 16, 16, 1.5, -18, 24, 24},
        {"negative size -14 at 1.25 ties to even", -14, 13, 11, 1.25, -18, 16, 14},
        {"negative size -10 at 1.5", -10, 10, 9, 1.5, -15, 15, 14},
        {"positive size 15 at 1.5", 15, 17, 15, 1.5, 22, 26, 22},
        {"scale 1", 24, 25, 22, 1.0, 24, 25, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = fixtureSpec();
        spec.size = c.size;
        spec.lineHeight = c.lineHeight;
        spec.base = c.base;
        // Set to values other than the fixture's 1 and 4, so the checks below show that both flags
        // are copied from the spec and are not affected by the scale.
        spec.smooth = 0;
        spec.aa = 1;
        spec.latin.tabularDigits = true;
        const Composed r = compose(spec, c.scale, fixturePack(), {'H', kJian});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.font.name, "fixture");
        EXPECT_EQ(r.font.size, c.wantSize);
        // The exact metrics are the plain product with no rounding, so they can be compared for
        // strict equality; multiplying the same two numbers gives the same double.
        EXPECT_EQ(r.font.exactSize, c.size * c.scale);
        EXPECT_EQ(r.font.lineHeight, c.wantLineHeight);
        EXPECT_EQ(r.font.base, c.wantBase);
        EXPECT_EQ(r.font.exactLineHeight, c.lineHeight * c.scale);
        EXPECT_EQ(r.font.exactBase, c.base * c.scale);
        EXPECT_EQ(r.font.smooth, 0);
        EXPECT_EQ(r.font.aa, 1);
        EXPECT_TRUE(r.font.tabularDigits);
    }
}

// A pack that serves the built-in entry names with the fixture faces.
TypefacePack builtinFixturePack() {
    TypefacePack pack;
    pack["lte50549.ttf"] = fontFile(kFixtureStatic);
    pack["Orbitron-VariableFont_wght.ttf"] = fontFile(kFixtureVariable);
    pack["方正兰亭中粗黑.ttf"] = fontFile(kFixtureStatic);
    pack["锐字逼格青春粗黑体简2.0.TTF"] = fontFile(kFixtureStatic);
    // These tables hold a units line and no pairs. Their presence alone keeps the missing-table
    // warning out of the log, and the fonts simply end up without kerning. The variable face has
    // one table per weight it is used at.
    pack["lte50549.kern.txt"] = bytesOf("upm 1000\n");
    pack["Orbitron-VariableFont_wght_w800.kern.txt"] = bytesOf("upm 1000\n");
    pack["Orbitron-VariableFont_wght_w900.kern.txt"] = bytesOf("upm 1000\n");
    return pack;
}

// An unknown name is recorded as a failure and the first spec is returned, because a reference has
// to refer to something. The test then goes on with the wrong font, so later failures in it can be
// ignored.
const OutputSpec& builtin(const std::string& name) {
    for (const OutputSpec& s : builtinSpecs()) {
        if (name == s.name) return s;
    }
    ADD_FAILURE() << "no built-in " << name;
    return builtinSpecs().front();
}

TEST(ComposeOutput, FaceNames) {
    struct Case {
        const char* spec;
        double scale;
        std::string want;
    };
    // The sizes in the name are the scaled ones, printed without trailing zeros: orbitron20aa's
    // Latin size of 15.5 at scale 1.5 gives 23.25. Only the last extension is removed, so a file
    // name ending in 2.0.TTF keeps its 2.0.
    const Case cases[] = {
        {"insignia15LTaa", 1.0, "gmt:lte50549@15+方正兰亭中粗黑@15_s1"},
        {"orbitron20aa", 1.5, "gmt:Orbitron-VariableFont_wght@23.25+锐字逼格青春粗黑体简2.0@27_s1.5"},
        {"victor14", 1.25, "gmt:Orbitron-VariableFont_wght@14.375+锐字逼格青春粗黑体简2.0@17.5_s1.25"},
        {"insignia15LTaa", 2.2, "gmt:lte50549@33+方正兰亭中粗黑@33_s2.2"},
        {"victor16", 3.0, "gmt:Orbitron-VariableFont_wght@40.5+锐字逼格青春粗黑体简2.0@51_s3"},
    };
    const TypefacePack pack = builtinFixturePack();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // The name depends on the spec and the scale alone, so an empty character list is enough
        // and spares the rendering.
        const Composed r = compose(builtin(c.spec), c.scale, pack, {});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.font.face, c.want);
    }
}

TEST(ComposeOutput, LongFaceNameIsCutTo255Bytes) {
    const std::string file = std::string(300, 'x') + ".ttf";
    OutputSpec spec = fixtureSpec();
    // The spec stores only a pointer, so the string declared above has to outlive the composition.
    // The same string serves as the pack key, since entries are looked up by the full file name
    // and not by the shortened face name.
    spec.latin.file = file.c_str();
    TypefacePack pack = fixturePack();
    pack[file] = fontFile(kFixtureStatic);
    const Composed r = compose(spec, 1.0, pack, {});
    ASSERT_TRUE(r.ok);
    // The prefix takes 4 bytes and leaves 251 of the 255 for the file name, so the sizes, the
    // second face and the scale are cut off completely.
    EXPECT_EQ(r.font.face, "gmt:" + std::string(251, 'x'));
}

// An empty list is valid input: the font has its name and one page 256 wide and 1 high, but no
// glyphs. The kerning table is present, yet its pair is dropped because neither letter has a
// glyph. The missing references for alignment are the only thing logged.
TEST(ComposeOutput, EmptyCharacterListStillComposes) {
    OutputSpec spec = fixtureSpec();
    spec.latin.kerning = true;
    TypefacePack pack = fixturePack();
    pack["latin.kern.txt"] = bytesOf("65 86 -50\n");
    const Composed r = compose(spec, 1.0, pack, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.log,
              std::vector<std::string>{"[warning] fixture: post_align 标定字符缺失（H/舰），跳过基线对齐"});
    EXPECT_FALSE(r.font.baselineAligned);
    EXPECT_TRUE(r.font.glyphs.empty());
    EXPECT_TRUE(r.font.kernings.empty());
    ASSERT_EQ(r.font.pages.size(), 1u);
    EXPECT_EQ(r.font.pages[0].width, 256);
    EXPECT_EQ(r.font.pages[0].height, 1);
    EXPECT_EQ(r.font.face, "gmt:latin@10+cjk@10_s1");
}

// Alignment needs both H and the CJK reference, each with some solid ink. If either is unusable
// the font still composes, with one warning and with its Latin glyphs left at the height the face
// gave them.
TEST(ComposeOutput, MissingReferenceSkipsAlignment) {
    struct Case {
        const char* name;
        std::vector<uint32_t> chars;
    };
    const Case cases[] = {
        {"no H", {'A', kJian}}, {"no 舰", {'A', 'H'}}, {"H without solid ink", {' ', 'H', kJian}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypefacePack pack = fixturePack();
        OutputSpec spec = fixtureSpec();
        std::vector<uint32_t> chars = c.chars;
        // The third case reuses the ordinary spec but swaps the face and the size. H is then in
        // the font, and it is its lack of solid pixels that makes the reference unusable.
        if (std::string(c.name) == "H without solid ink") {
            // The variable fixture at a tiny size leaves H's stems far below half coverage.
            pack["latin.ttf"] = fontFile(kFixtureVariable);
            spec.latin.size = 1.0;
        }
        const Composed r = compose(spec, 1.0, pack, chars);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.log, std::vector<std::string>{
                             "[warning] fixture: post_align 标定字符缺失（H/舰），跳过基线对齐"});
        EXPECT_FALSE(r.font.baselineAligned);
        std::vector<uint32_t> latinChars;
        for (uint32_t cp : chars) {
            if (cp <= 0x2FFF) latinChars.push_back(cp);
        }
        const GlyphMap ref = renderReference(pack.at("latin.ttf").bytes(), spec.latin, 1.0, latinChars);
        // Comparing with the direct render shows that nothing was moved, which an unset
        // baselineAligned flag alone would not prove.
        for (const auto& [cp, g] : ref) EXPECT_EQ(r.font.glyphs.at(cp).yoffset, g.yoffset) << cp;
    }
}

// ---------------------------------------------------------------------------
// The eleven built-in fonts on the free fonts.

const TypefacePack& freePack() {
    // Loaded on the first call and shared by the tests that follow, since the free fonts need
    // reading only once. It is handed out as const, so a test that wants to change an entry has to
    // work on a copy.
    static const TypefacePack pack = [] {
        TypefacePack p;
        p["lte50549.ttf"] = fontFile(GLYPHMINT_FREE_LATIN);
        p["Orbitron-VariableFont_wght.ttf"] = fontFile(GLYPHMINT_FREE_VARIABLE);
        p["方正兰亭中粗黑.ttf"] = fontFile(GLYPHMINT_FREE_CJK);
        p["锐字逼格青春粗黑体简2.0.TTF"] = fontFile(GLYPHMINT_FREE_CJK2);
        // The tables are written so that each filter has something to act on: a digit pair for
        // tabular digits, a pair of lowercase letters for the capital-only mapping, and for the
        // variable face different (A, V) amounts per weight, which show which table was read.
        p["lte50549.kern.txt"] =
            bytesOf("# stand-in pairs\nupm 1000\n65 86 -50\n86 65 20\n49 55 -80\n84 111 -60\n");
        p["Orbitron-VariableFont_wght_w800.kern.txt"] =
            bytesOf("upm 2000\n65 86 -100\n97 118 -40\n49 55 -90\n");
        p["Orbitron-VariableFont_wght_w900.kern.txt"] =
            bytesOf("upm 2000\n65 86 -120\n97 118 -40\n49 55 -90\n");
        return p;
    }();
    return pack;
}

// The hanzi, printable ASCII and two single characters are merged and then sorted without
// duplicates, so a character that is added twice does no harm. Built once, like the pack.
const std::vector<uint32_t>& freeChars() {
    static const std::vector<uint32_t> chars = [] {
        std::vector<uint32_t> cps = test::codePoints(kHanzi);
        for (uint32_t cp = 0x20; cp <= 0x7E; ++cp) cps.push_back(cp);
        cps.push_back(kJian);
        cps.push_back(0x3001);  // 、
        return sortedUnique(cps);
    }();
    return chars;
}

bool isDigit(uint32_t cp) { return cp >= '0' && cp <= '9'; }

// The glyph's shape and metrics; the code point and the place on the page may differ.
void expectSameShape(const Glyph& got, const Glyph& want) {
    test::expectSameGlyph(got, want, test::kIgnoreCodepoint | test::kIgnorePlacement);
}

// Runs the built-in specs at two scales and checks the rules they share: full coverage, one page,
// aligned baselines, equal digit cells, lowercase drawn as capitals where asked, and kerning taken
// from the right table. The expectations follow from each spec's own flags, so a changed spec is
// checked against its new settings.
TEST(ComposeOutputBuiltin, EveryBuiltinFontOnTheFreeFonts) {
    const TypefacePack& pack = freePack();
    const std::vector<uint32_t>& chars = freeChars();
    for (const OutputSpec& spec : builtinSpecs()) {
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(spec.name) + " at " + std::to_string(scale));
            const Composed r = compose(spec, scale, pack, chars);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(r.log.empty()) << r.log.front();
            const ComposedFont& f = r.font;
            EXPECT_EQ(f.name, spec.name);

            // Every listed character is in one of the sources; 、 is left to the CJK face's coverage.
            for (uint32_t cp : chars) {
                if (cp == 0x3001) continue;
                EXPECT_EQ(f.glyphs.count(cp), 1u) << "U+" << std::hex << cp;
            }
            for (const auto& [cp, g] : f.glyphs) EXPECT_EQ(g.codepoint, cp);

            ASSERT_EQ(f.pages.size(), 1u);
            expectPlacedOnPages(f);
            expectAligned(f, spec.postAlign, scale);

            EXPECT_EQ(f.tabularDigits, spec.latin.tabularDigits);
            if (spec.latin.tabularDigits) {
                const Glyph& zero = f.glyphs.at('0');
                // Comparing each digit with 0 is enough to show that the ten cells are equal. As
                // elsewhere, the pen is offset plus advance, since digits may have different
                // bearings.
                for (uint32_t cp = '1'; cp <= '9'; ++cp) {
                    const Glyph& g = f.glyphs.at(cp);
                    EXPECT_EQ(g.xoffset + g.xadvance, zero.xoffset + zero.xadvance) << cp;
                    EXPECT_EQ(g.exactAdvance, zero.exactAdvance) << cp;
                }
            }
            if (spec.latin.uppercaseOnly) {
                // A lowercase letter is 32 code points above its capital. With the capital-only
                // mapping the two share image and metrics, and only the code point and the place
                // on the page may differ.
                for (uint32_t cp = 'a'; cp <= 'z'; ++cp) {
                    SCOPED_TRACE(std::string(1, static_cast<char>(cp)));
                    expectSameShape(f.glyphs.at(cp), f.glyphs.at(cp - 32));
                }
            }
            for (uint32_t cp : {'{', '}'}) {
                EXPECT_EQ(f.glyphs.at(cp).xadvance, 0);
                EXPECT_EQ(f.glyphs.at(cp).widthOverride, 0);
            }

            // Kerning: the (A, V) pair leads, scaled by the Latin pixel size.
            const bool lte = std::string(spec.latin.file) == "lte50549.ttf";
            // These figures repeat the units and the (A, V) amounts written in the free pack's
            // tables, so the two places have to be changed together. For a Latin size of 15 at
            // scale 1 the first table gives -50 * 15 / 1000 = -0.75.
            const double upm = lte ? 1000.0 : 2000.0;
            const double av = (lte                          ? -50.0
                               : spec.latin.weight == 900.0 ? -120.0
                                                            : -100.0) *
                              spec.latin.size * scale / upm;
            ASSERT_FALSE(f.exactKernings.empty());
            EXPECT_EQ(f.exactKernings[0].first, 'A');
            EXPECT_EQ(f.exactKernings[0].second, 'V');
            EXPECT_DOUBLE_EQ(f.exactKernings[0].amount, av);
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            for (const auto& k : f.exactKernings) pairs.emplace_back(k.first, k.second);
            using P = std::vector<std::pair<uint32_t, uint32_t>>;
            if (lte) {
                EXPECT_EQ(pairs, (P{{'A', 'V'}, {'V', 'A'}, {'T', 'o'}}));  // the digit pair is dropped
            } else if (spec.latin.uppercaseOnly) {
                EXPECT_EQ(pairs, (P{{'A', 'V'}, {'A', 'v'}, {'a', 'V'}, {'a', 'v'}}));
            } else {
                EXPECT_EQ(pairs, (P{{'A', 'V'}, {'a', 'v'}, {'1', '7'}}));
            }
            // The whole-pixel list is the exact list rounded, without zeros.
            std::vector<KerningPair> rounded;
            // Rebuilds the whole-pixel list from the exact one: each amount is rounded with ties
            // to even, and zeros are left out. The order is kept, which allows the comparison by
            // index below.
            for (const auto& k : f.exactKernings) {
                const auto amount = static_cast<int32_t>(pyRound(k.amount));
                if (amount != 0) rounded.push_back({k.first, k.second, amount});
            }
            ASSERT_EQ(f.kernings.size(), rounded.size());
            for (size_t i = 0; i < rounded.size(); ++i) {
                EXPECT_EQ(f.kernings[i].first, rounded[i].first);
                EXPECT_EQ(f.kernings[i].second, rounded[i].second);
                EXPECT_EQ(f.kernings[i].amount, rounded[i].amount);
            }
            for (const auto& k : f.exactKernings) {
                EXPECT_NE(k.amount, 0.0);
                if (spec.latin.tabularDigits) {
                    EXPECT_FALSE(isDigit(k.first) || isDigit(k.second));
                }
            }
            // Searching backwards from position 0 can match only at the very start, so a result of
            // 0 means that the face name begins with this prefix.
            EXPECT_EQ(
                f.face.rfind(std::string("gmt:") + (lte ? "lte50549@" : "Orbitron-VariableFont_wght@"), 0),
                0u)
                << f.face;
        }
    }
}

// A missing font file fails the composition with an error, while a missing kerning table costs
// only the kerning and a warning. The exact log comparison also shows that the other entries
// raised no complaint.
TEST(ComposeOutputBuiltin, MissingEntriesOfTheBuiltinNames) {
    struct Case {
        const char* name;
        const char* spec;
        const char* remove;
        bool ok;
        std::string line;
    };
    const Case cases[] = {
        {"Latin font", "insignia15LTaa", "lte50549.ttf", false,
         "[error] insignia15LTaa: 西文源渲染失败（数据包缺条目或字体损坏: lte50549.ttf）"},
        {"CJK font", "orbitron20aa", "锐字逼格青春粗黑体简2.0.TTF", false,
         "[error] orbitron20aa: 中文源渲染失败（数据包缺条目或字体损坏: 锐字逼格青春粗黑体简2.0.TTF）"},
        {"kerning table w900", "victor10", "Orbitron-VariableFont_wght_w900.kern.txt", true,
         "[warning] victor10: 数据包缺 kerning 表条目 "
         "(Orbitron-VariableFont_wght_w900.kern.txt)，本套无字偶距"},
        {"kerning table lte", "insignia21LTaa", "lte50549.kern.txt", true,
         "[warning] insignia21LTaa: 数据包缺 kerning 表条目 (lte50549.kern.txt)，本套无字偶距"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pack for each case, because the entry is removed from it. Reusing one pack would
        // carry the previous removal over into the next case.
        TypefacePack pack = builtinFixturePack();
        pack.erase(c.remove);
        const Composed r = compose(builtin(c.spec), 1.0, pack, {'A', 'H', 'V', kJian});
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.log, std::vector<std::string>{c.line});
        if (c.ok) {
            EXPECT_TRUE(r.font.kernings.empty());
            EXPECT_TRUE(r.font.exactKernings.empty());
        }
    }
}

// Fonts whose sources differ only in how they draw (the mode, a field's
// spread) share no glyph sets: each comes out as when composed alone.
TEST(ComposeOutputOn, SourcesDrawnOtherwiseShareNothing) {
    std::vector<OutputSpec> specs;
    // The two sdf entries differ in nothing but their spread, so they would give identical fonts
    // if sharing looked at the mode and left the spread out. The names below follow the same
    // order.
    const std::vector<std::pair<RenderMode, int32_t>> modes = {
        {RenderMode::Smooth, 0}, {RenderMode::Mono, 0}, {RenderMode::Sdf, 2}, {RenderMode::Sdf, 3},
        {RenderMode::Msdf, 3}, {RenderMode::Mtsdf, 3}};
    const char* names[] = {"smooth", "mono", "sdf2", "sdf3", "msdf3", "mtsdf3"};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        OutputSpec spec = fixtureSpec();
        spec.name = names[i];
        for (SourceSpec* s : {&spec.latin, &spec.cjk}) {
            s->render = modes[i].first;
            s->sdfSpread = modes[i].second;
        }
        specs.push_back(spec);
    }
    const TypefacePack pack = fixturePack();
    const std::vector<uint32_t> chars = fixtureChars();
    SharedRun work(2);
    ComposeRun& run = work.run;
    // Planned for the whole list and one scale before the first font is composed, so the run can
    // know which glyph sets several fonts have in common. The staged test below composes on a run
    // without this call, so it is not required.
    run.planSharing(specs, 1.0);
    for (const OutputSpec& spec : specs) {
        SCOPED_TRACE(spec.name);
        ComposedFont shared;
        ComposedFont alone;
        ASSERT_TRUE(composeOutput(spec, 1.0, pack, chars, gamePagePlan(), shared, &run));
        ASSERT_TRUE(composeOutput(spec, 1.0, pack, chars, gamePagePlan(), alone));
        ASSERT_EQ(shared.glyphs.size(), alone.glyphs.size());
        // Compares every property, the place on the page included. A glyph set wrongly taken from
        // another mode would show up in the images even if the metrics agreed.
        for (const auto& [cp, g] : alone.glyphs) test::expectSameGlyph(shared.glyphs.at(cp), g);
    }
}

// The three kinds of field place their glyphs alike: boxes, offsets and
// advances as sdf's, with images of three (msdf) or four (mtsdf) channels, the
// Latin baseline aligned to the CJK one by each field's ink.
TEST(ComposeOutputOn, MultiChannelFieldsPlaceGlyphsAsSdf) {
    const TypefacePack pack = fixturePack();
    const std::vector<uint32_t> chars = fixtureChars();
    ComposedFont fonts[3];
    const RenderMode modes[3] = {RenderMode::Sdf, RenderMode::Msdf, RenderMode::Mtsdf};
    for (int i = 0; i < 3; ++i) {
        OutputSpec spec = fixtureSpec();
        for (SourceSpec* s : {&spec.latin, &spec.cjk}) {
            s->render = modes[i];
            s->sdfSpread = 3;
        }
        ASSERT_TRUE(composeOutput(spec, 1.0, pack, chars, gamePagePlan(), fonts[i]));
        EXPECT_EQ(fonts[i].fieldMode, modes[i]);
        // The range covers the spread on both sides of the outline, so a spread of 3 gives 6.
        EXPECT_EQ(fonts[i].distanceRange, 6);
    }
    const Channels channels[3] = {Channels::Grey, Channels::Rgb, Channels::Rgba};
    // Starts at 1 because the plain sdf font at index 0 is the one the others are measured
    // against.
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(renderModeName(modes[i]));
        ASSERT_EQ(fonts[i].glyphs.size(), fonts[0].glyphs.size());
        ASSERT_FALSE(fonts[i].pages.empty());
        EXPECT_EQ(fonts[i].pages.front().channels, channels[i]);
        for (const auto& [cp, g] : fonts[0].glyphs) {
            SCOPED_TRACE(cp);
            const Glyph& m = fonts[i].glyphs.at(cp);
            EXPECT_EQ(std::tie(m.xoffset, m.yoffset, m.xadvance, m.image.width, m.image.height),
                      std::tie(g.xoffset, g.yoffset, g.xadvance, g.image.width, g.image.height));
            // Images no wider than one pixel are left out of the channel check; their size and
            // metrics have already been compared above.
            if (g.image.width > 1) {
                EXPECT_EQ(m.image.channels, channels[i]);
            }
        }
    }
}

TEST(StagedComposition, TheTwoStepsComposeTheFontComposeOutputDoes) {
    // Work queued between the steps (here a whole other font's composition on
    // the same workers) changes nothing; the second step without the first
    // composes nothing.
    const TypefacePack pack = fixturePack();
    const std::vector<uint32_t> chars = fixtureChars();
    const OutputSpec spec = fixtureSpec();
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        SharedRun work(2);
        ComposedFont alone;
        ASSERT_TRUE(composeOutput(spec, scale, pack, chars, gamePagePlan(), alone));
        // The object is bound to its run, spec, scale and characters when it is built. After that
        // renderLatin has to succeed before compose is called, and compose then fills the font.
        StagedComposition staged(work.run, spec, scale, pack, chars, gamePagePlan());
        ASSERT_TRUE(staged.renderLatin());
        ComposedFont between;
        // Uses a scale different from both scales under test, so its glyphs differ from those of
        // the staged font, and anything left over in the run from this composition would show in
        // the comparison.
        ASSERT_TRUE(composeOutput(spec, 1.5, pack, chars, gamePagePlan(), between, &work.run));
        ComposedFont font;
        ASSERT_TRUE(staged.compose(font));
        ASSERT_EQ(font.glyphs.size(), alone.glyphs.size());
        for (const auto& [cp, g] : alone.glyphs) test::expectSameGlyph(font.glyphs.at(cp), g);
        EXPECT_EQ(font.sourceGlyphs, alone.sourceGlyphs);
        EXPECT_EQ(font.face, alone.face);

        // Skipping the first step is reported by a false result and leaves the font empty, so a
        // caller can detect the mistake from the return value.
        StagedComposition unstarted(work.run, spec, scale, pack, chars, gamePagePlan());
        ComposedFont none;
        EXPECT_FALSE(unstarted.compose(none));
        EXPECT_TRUE(none.glyphs.empty());
    }
}

TEST(ComposeOutputOn, SharedWorkersAndSharedGlyphSetsComposeTheSameFonts) {
    // All eleven fonts of a run at once on one small pool, the orbitron pairs
    // sharing their CJK glyph sets: every font as the serial composer makes it.
    const TypefacePack& pack = freePack();
    const std::vector<uint32_t>& chars = freeChars();
    const std::vector<OutputSpec>& specs = builtinSpecs();
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        // Three workers serve eleven composing threads at once, so the fonts have to compete for
        // the pool and wait for one another's shared glyph sets.
        SharedRun work(3);
        ComposeRun& run = work.run;
        run.planSharing(specs, scale);
        // Sized before the threads start, because each thread writes only to its own element.
        // Growing the vector while they run would move the elements under them.
        std::vector<ComposedFont> pooled(specs.size());
        // Uses char and not bool on purpose: std::vector<bool> packs several flags into one word,
        // so threads writing neighbouring flags would race. With char each flag has its own memory
        // location.
        std::vector<char> ok(specs.size(), 0);
        std::vector<std::thread> jobs;
        for (size_t i = 0; i < specs.size(); ++i) {
            // The index is captured by value, since the loop changes it while the threads run.
            // Everything else is captured by reference and stays alive until the joins below.
            jobs.emplace_back([&, i] { ok[i] = composeOutput(specs[i], scale, pack, chars, gamePagePlan(), pooled[i], &run); });
        }
        // The joins have to come before any result is read, and before the run and its pool go out
        // of scope at the end of the loop body.
        for (auto& j : jobs) j.join();
        for (size_t i = 0; i < specs.size(); ++i) {
            SCOPED_TRACE(specs[i].name);
            ComposedFont serial;
            // Composed without the run, on this thread alone, so it depends neither on sharing nor
            // on timing.
            ASSERT_TRUE(composeOutput(specs[i], scale, pack, chars, gamePagePlan(), serial));
            ASSERT_TRUE(ok[i]);
            ASSERT_EQ(pooled[i].glyphs.size(), serial.glyphs.size());
            for (const auto& [cp, g] : serial.glyphs) {
                ASSERT_EQ(pooled[i].glyphs.count(cp), 1u) << cp;
                test::expectSameGlyph(pooled[i].glyphs.at(cp), g);
            }
            ASSERT_EQ(pooled[i].pages.size(), serial.pages.size());
            for (size_t p = 0; p < serial.pages.size(); ++p) EXPECT_EQ(pooled[i].pages[p].pixels, serial.pages[p].pixels);
            EXPECT_EQ(pooled[i].face, serial.face);
            EXPECT_EQ(pooled[i].kernings.size(), serial.kernings.size());
        }
    }
}

// Effects: an outlined, shadowed font against the same font without them.
struct EffectsPair {
    ComposedFont plain;
    ComposedFont drawn;
};

// The padding is set to zero explicitly, because the default of a font of its own placement would
// add a pixel around each box and blur the comparison between ink and box. Kerning is on so that
// tests can show effects leave it alone.
OutputSpec effectsSpec(bool gamePlacement) {
    OutputSpec spec = fixtureSpec();
    spec.gamePlacement = gamePlacement;
    spec.latin.size = 22.0;
    spec.latin.supersample = 4;
    spec.latin.kerning = true;
    spec.padding = {0, 0, 0, 0};
    return spec;
}

// Takes the spec by value and returns the changed copy, so the plain spec stays usable for the
// font to compare with. Offsets grow to the right and downwards, so this shadow falls 2 pixels
// right and 1.5 pixels up.
OutputSpec withEffects(OutputSpec spec) {
    spec.fill = {250, 210, 30, 255};
    spec.outlineWidth = 1.5;
    spec.outlineColour = {20, 30, 120, 255};
    spec.shadowX = 2.0;
    spec.shadowY = -1.5;
    spec.shadowBlur = 1.0;
    spec.shadowColour = {0, 0, 0, 200};
    spec.shadowOpacity = 0.75;
    return spec;
}

// The pairs are large enough to survive rounding at 22 px: -150 * 22 / 2048 is about -1.6, or -2
// whole pixels. Amounts that rounded to zero would leave no kernings to compare.
TypefacePack effectsPack() {
    TypefacePack pack = fixturePack();
    pack["latin.ttf"] = fontFile(GLYPHMINT_FREE_LATIN);
    pack["latin.kern.txt"] = bytesOf("upm 2048\n65 86 -150\n86 65 -140\n84 111 -250\n");
    return pack;
}

const std::vector<uint32_t> kEffectsChars = {' ', 'A', 'H', 'I', 'T', 'V', 'g', 'l', 'o', '{', kJian};

// `img` (one channel) inside an empty margin of `margin` pixels on every side.
GlyphImage withMargin(const GlyphImage& img, int32_t margin) {
    // The image keeps its size and sits in the middle of a larger empty one: with a margin of 64,
    // a 5 by 7 image becomes 133 by 135. Effects drawn on it then have room on each side and
    // cannot be cut off.
    GlyphImage wide;
    wide.width = img.width + 2 * margin;
    wide.height = img.height + 2 * margin;
    wide.pixels.assign(static_cast<size_t>(wide.width) * static_cast<size_t>(wide.height), 0);
    pasteClipped(wide, img, margin, margin);
    return wide;
}

// Every glyph of an outlined, shadowed font holds all its ink: its image is
// the one drawn on its coverage with room to spare on every side, its offsets
// moved out by as much as the ink reaches beyond the coverage, and its pen
// advance and the font's kerning those of the font without effects. At three
// scales, in both placements, in the three bitmap modes.
TEST(ComposeOutputEffects, BoxesHoldAllTheInkAndThePenStays) {
    struct Case {
        const char* name;
        double scale;
        bool gamePlacement;
        RenderMode render;
    };
    const Case cases[] = {
        {"scale 1", 1.0, false, RenderMode::Smooth},
        {"scale 1.5", 1.5, false, RenderMode::Smooth},
        {"scale 3", 3.0, false, RenderMode::Smooth},
        {"game placement, scale 1.5", 1.5, true, RenderMode::Smooth},
        {"mono, scale 1.5", 1.5, false, RenderMode::Mono},
        // DejaVu Sans has no strikes: its pixel glyphs are 1-bit outlines.
        {"pixel, scale 3", 3.0, false, RenderMode::Pixel},
    };
    const TypefacePack pack = effectsPack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec plainSpec = effectsSpec(c.gamePlacement);
        plainSpec.latin.render = c.render;
        // Both fonts start from the same spec and differ only in their effects, so any difference
        // in pen, line height, base or kerning comes from the effects.
        const OutputSpec spec = withEffects(plainSpec);
        const PagePlan plan = severalPagesPlan(512, 512, 4);
        ComposedFont plain, drawn;
        ASSERT_TRUE(composeOutput(plainSpec, c.scale, pack, kEffectsChars, plan, plain));
        ASSERT_TRUE(composeOutput(spec, c.scale, pack, kEffectsChars, plan, drawn));
        ASSERT_EQ(drawn.pages.front().channels, Channels::Rgba);
        EXPECT_EQ(plain.pages.front().channels, Channels::Grey);
        // The header holds the width as a whole number, ties going to even: 1.5 gives 2 at scale
        // 1, 2.25 gives 2 at scale 1.5, and 4.5 gives 4 at scale 3.
        EXPECT_EQ(drawn.outline, static_cast<int32_t>(pyRound(1.5 * c.scale)));
        ASSERT_FALSE(drawn.kernings.empty());
        ASSERT_EQ(drawn.kernings.size(), plain.kernings.size());
        for (size_t i = 0; i < plain.kernings.size(); ++i) {
            EXPECT_EQ(drawn.kernings[i].first, plain.kernings[i].first);
            EXPECT_EQ(drawn.kernings[i].second, plain.kernings[i].second);
            EXPECT_EQ(drawn.kernings[i].amount, plain.kernings[i].amount);
        }
        EXPECT_EQ(drawn.lineHeight, plain.lineHeight);
        EXPECT_EQ(drawn.base, plain.base);
        const GlyphEffects effects = deriveEffects(spec, c.scale);
        for (const auto& [cp, p] : plain.glyphs) {
            SCOPED_TRACE(cp);
            const Glyph& g = drawn.glyphs.at(cp);
            // The ink may start further left than before, but the advance makes up for it, so text
            // set with this font keeps its letter positions.
            EXPECT_EQ(g.xoffset + g.xadvance, p.xoffset + p.xadvance);
            if (p.widthOverride >= 0) continue;  // the game's braces keep their empty box
            // Much wider than the outline and shadow reach at scale 3, so the reference drawing is
            // never limited by its canvas.
            constexpr int32_t kRoom = 64;
            int32_t left = 0, top = 0;
            // Left and top are set by the call and say how far the result extends beyond the image
            // passed in, negative when it is smaller. If the ink reaches 5 pixels left of the
            // coverage, it starts 59 columns into the margin; left is then -59, and adding the
            // margin of 64 gives the 5 by which xoffset has to move out.
            const GlyphImage want = drawEffects(withMargin(p.image, kRoom), effects, left, top);
            ASSERT_EQ(g.image.width, want.width);
            ASSERT_EQ(g.image.height, want.height);
            EXPECT_TRUE(std::equal(g.image.pixels.begin(), g.image.pixels.end(), want.pixels.begin()));
            // A glyph without any ink, like the blank, gets an empty image. It has no edge to
            // measure offsets from, so only its pen and size are checked.
            if (want.width == 0) continue;
            EXPECT_EQ(g.xoffset, p.xoffset - (left + kRoom));
            EXPECT_EQ(g.yoffset, p.yoffset - (top + kRoom));
            // On its page as in its image.
            const AtlasPage& page = drawn.pages.at(static_cast<size_t>(g.page));
            for (int32_t y = 0; y < g.image.height; ++y) {
                // Pages with effects hold four bytes per pixel, so the pixel index is multiplied
                // by 4 after row and column are added. Whole rows are then compared at once.
                const uint8_t* row = page.pixels.data() + (static_cast<size_t>(g.y + y) * page.width + g.x) * 4;
                ASSERT_TRUE(std::equal(row, row + g.image.width * 4,
                                       g.image.pixels.data() + static_cast<size_t>(y) * g.image.width * 4));
            }
        }
    }
}

// Alpha / 255 summed over row `y` of an image (its last channel).
double inkOfRow(const GlyphImage& img, int32_t y) {
    // Picking the last channel makes the same code work for both kinds of image: it is the
    // coverage itself in a grey image and the alpha in an RGBA one. A fully covered pixel counts
    // as 1, so the sum is a width in pixels that includes partly covered edges.
    const int32_t n = channelCount(img.channels);
    double sum = 0.0;
    for (int32_t x = 0; x < img.width; ++x)
        sum += img.pixels[(static_cast<size_t>(y) * img.width + x) * n + (n - 1)] / 255.0;
    return sum;
}

// Alpha-weighted centre of an image's ink in the font's frame (pen origin, line top).
std::pair<double, double> inkCentre(const Glyph& g) {
    const int32_t n = channelCount(g.image.channels);
    double sx = 0.0, sy = 0.0, sum = 0.0;
    for (int32_t y = 0; y < g.image.height; ++y) {
        for (int32_t x = 0; x < g.image.width; ++x) {
            const double a = g.image.pixels[(static_cast<size_t>(y) * g.image.width + x) * n + (n - 1)];
            // The half pixel moves the measuring point to the middle of each pixel, and the
            // glyph's offsets bring both images into one frame, so that centres of images of
            // different sizes can be subtracted.
            sx += (g.xoffset + x + 0.5) * a;
            sy += (g.yoffset + y + 0.5) * a;
            sum += a;
        }
    }
    // Dividing by the total makes the result independent of how strong the ink is, so a faint
    // shadow can be compared with full coverage. The image has to contain some ink; with none this
    // would divide zero by zero.
    return {sx / sum, sy / sum};
}

// The outline's width measured across the stems of "l" and "I", and the
// shadow's offset measured from the drawn image, scale with the set.
TEST(ComposeOutputEffects, OutlineWidthAndShadowOffsetAsAskedAtTheSetsScale) {
    const TypefacePack pack = effectsPack();
    const OutputSpec plainSpec = effectsSpec(false);
    for (const double scale : {1.0, 1.5, 3.0}) {
        SCOPED_TRACE(scale);
        const PagePlan plan = severalPagesPlan(512, 512, 4);
        ComposedFont plain;
        ASSERT_TRUE(composeOutput(plainSpec, scale, pack, kEffectsChars, plan, plain));

        OutputSpec outlined = plainSpec;
        outlined.outlineWidth = 2.0;
        ComposedFont o;
        ASSERT_TRUE(composeOutput(outlined, scale, pack, kEffectsChars, plan, o));
        for (const uint32_t cp : {uint32_t{'l'}, uint32_t{'I'}}) {
            SCOPED_TRACE(cp);
            const Glyph& p = plain.glyphs.at(cp);
            const Glyph& g = o.glyphs.at(cp);
            // A row half way down the stem, in both images.
            const int32_t y = p.yoffset + p.image.height / 2;
            const double width = (inkOfRow(g.image, y - g.yoffset) - inkOfRow(p.image, y - p.yoffset)) / 2.0;
            EXPECT_NEAR(width, 2.0 * scale, 0.5);
        }

        // The shadow alone (a transparent fill, no outline): its ink's centre
        // is the coverage's moved by the offset.
        OutputSpec shadowed = plainSpec;
        // With the fill transparent, the shadow is the only ink in the image, so its centre can be
        // measured without the letter pulling it back.
        shadowed.fill = {255, 255, 255, 0};
        shadowed.shadowX = 3.0;
        shadowed.shadowY = 2.0;
        shadowed.shadowBlur = 1.0;
        ComposedFont s;
        ASSERT_TRUE(composeOutput(shadowed, scale, pack, kEffectsChars, plan, s));
        for (const uint32_t cp : {uint32_t{'H'}, uint32_t{'o'}}) {
            SCOPED_TRACE(cp);
            const auto [px, py] = inkCentre(plain.glyphs.at(cp));
            const auto [sx, sy] = inkCentre(s.glyphs.at(cp));
            // At scale 3 the centre has to move by 9 pixels across and 6 down. The blur spreads
            // the ink around the centre without shifting it, so a tenth of a pixel is enough
            // tolerance.
            EXPECT_NEAR(sx - px, 3.0 * scale, 0.1);
            EXPECT_NEAR(sy - py, 2.0 * scale, 0.1);
        }
    }
}

// A font whose colours are set but which draws nothing more than white
// coverage (no outline, a shadow that is neither offset nor blurred) is the
// font without effects, coverage pages and all; a fill colour alone colours
// the coverage in the boxes it had.
TEST(ComposeOutputEffects, NoEffectsNoChangeAndAFillAloneKeepsTheBoxes) {
    const TypefacePack pack = effectsPack();
    const OutputSpec plainSpec = effectsSpec(false);
    const PagePlan plan = severalPagesPlan(512, 512, 4);
    ComposedFont plain;
    ASSERT_TRUE(composeOutput(plainSpec, 1.5, pack, kEffectsChars, plan, plain));

    OutputSpec quiet = plainSpec;
    quiet.outlineColour = {255, 0, 0, 255};
    quiet.shadowColour = {0, 255, 0, 255};
    quiet.shadowOpacity = 0.5;
    // Checks the premise: colours and an opacity by themselves do not count as effects, so the
    // font should take the same path as the plain one and keep its grey pages.
    ASSERT_FALSE(hasEffects(quiet));
    ComposedFont same;
    ASSERT_TRUE(composeOutput(quiet, 1.5, pack, kEffectsChars, plan, same));
    ASSERT_EQ(same.pages.size(), plain.pages.size());
    for (size_t i = 0; i < plain.pages.size(); ++i) {
        EXPECT_EQ(same.pages[i].channels, Channels::Grey);
        // The form with four iterators also compares lengths, so a page with more or fewer bytes
        // fails instead of being read past its end.
        EXPECT_TRUE(std::equal(same.pages[i].pixels.begin(), same.pages[i].pixels.end(), plain.pages[i].pixels.begin(),
                               plain.pages[i].pixels.end()));
    }
    EXPECT_EQ(same.outline, 0);

    OutputSpec filled = plainSpec;
    filled.fill = {255, 0, 0, 255};
    ComposedFont red;
    ASSERT_TRUE(composeOutput(filled, 1.5, pack, kEffectsChars, plan, red));
    for (const auto& [cp, p] : plain.glyphs) {
        SCOPED_TRACE(cp);
        const Glyph& g = red.glyphs.at(cp);
        EXPECT_EQ(g.xoffset, p.xoffset);
        EXPECT_EQ(g.yoffset, p.yoffset);
        EXPECT_EQ(g.xadvance, p.xadvance);
        // A fill adds no ink outside the coverage, so the expected image is the plain one
        // recoloured pixel by pixel, with unchanged size and offsets.
        const GlyphImage want = rgbaFromCoverage(p.image, {255, 0, 0, 255});
        EXPECT_TRUE(std::equal(g.image.pixels.begin(), g.image.pixels.end(), want.pixels.begin(), want.pixels.end()));
    }
}

// Effects drawn on the run's workers are the effects drawn on this thread.
TEST(ComposeOutputEffects, OnTheRunsWorkersAsOnOneThread) {
    // Uses the whole printable ASCII range, 95 characters, so that the glyphs are spread over
    // several tasks and a mix-up between tasks could show.
    const TypefacePack pack = effectsPack();
    const OutputSpec spec = withEffects(effectsSpec(false));
    std::vector<uint32_t> chars;
    for (uint32_t cp = 0x20; cp < 0x7F; ++cp) chars.push_back(cp);
    const PagePlan plan = severalPagesPlan(512, 512, 8);
    ComposedFont serial, pooled;
    ASSERT_TRUE(composeOutput(spec, 1.5, pack, chars, plan, serial));
    {
        // The workers are gone at the end of this block, before the fonts are compared, so the
        // composed font has to own its pixels and not refer to anything kept in the run.
        SharedRun work(4);
        ASSERT_TRUE(composeOutput(spec, 1.5, pack, chars, plan, pooled, &work.run));
    }
    ASSERT_EQ(pooled.glyphs.size(), serial.glyphs.size());
    ASSERT_GT(serial.glyphs.size(), 64u);  // more than one task's worth
    for (const auto& [cp, g] : serial.glyphs) {
        SCOPED_TRACE(cp);
        const Glyph& p = pooled.glyphs.at(cp);
        EXPECT_EQ(p.xoffset, g.xoffset);
        EXPECT_EQ(p.yoffset, g.yoffset);
        EXPECT_EQ(p.xadvance, g.xadvance);
        EXPECT_TRUE(std::equal(p.image.pixels.begin(), p.image.pixels.end(), g.image.pixels.begin(),
                               g.image.pixels.end()));
    }
}

}  // namespace
}  // namespace glyphmint
