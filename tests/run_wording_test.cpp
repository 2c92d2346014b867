// The tool's English words for what a run reports, from diagnostics a real
// composition reports: a canvas over the renderer's fixed bound is blamed on
// size x scale x supersampling, odd metrics only where they are the cause.
#include "run_wording.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/run_log.h"
#include "compose/compose_run.h"
#include "compose/composed_font.h"
#include "raster/render_geometry.h"
#include "test_support.h"

namespace glyphmint {
namespace {

// Collects the diagnostics reported while an ObserverScope on it is open. The mutex guards the
// list during that time; the test reads the list without it, once the scope has ended.
struct Kept final : RunObserver {
    std::mutex mutex;
    std::vector<Diagnostic> list;
    void diagnostic(const Diagnostic& d) override {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(d);
    }
};

// A small font that stays within the canvas bound from both sources. A case overrides the sizes
// and supersamplings, and the name "big" is the prefix expected in the messages.
OutputSpec spec() {
    OutputSpec s;
    s.name = "big";
    s.size = 10;
    s.lineHeight = 12;
    s.base = 9;
    s.postAlign = 1;
    s.smooth = 1;
    s.aa = 1;
    // The file names are keys into the TypefacePack, so they must match the entries the test puts
    // there.
    s.latin.file = "latin.ttf";
    s.latin.size = 10.0;
    s.latin.supersample = 1;
    s.latin.range = kLatinDefaultRange;
    s.cjk.file = "cjk.ttf";
    s.cjk.size = 10.0;
    s.cjk.supersample = 1;
    return s;
}

TEST(RunWording, CanvasOverTheBoundNamesSizeScaleAndSupersampling) {
    TypefacePack pack;
    pack["latin.ttf"] = test::readBytes(GLYPHMINT_FREE_LATIN);
    pack["cjk.ttf"] = test::readBytes(GLYPHMINT_FREE_CJK);
    struct Case {
        const char* name;
        double latinSize;
        int32_t latinSupersample;
        double cjkSize;
        int32_t cjkSupersample;
        double scale;
        // Not looked at in the row whose english is empty, as that case ends before the
        // comparison.
        Code code;
        std::string english;  ///< "" when the run reports no canvas over the limit
    };
    // The products against the limit of 8192: 700 x 16 = 11200, 300 x 2.0 x 16 = 9600 and 1000 x 9
    // = 9000 are over it, while 100 x 2.0 x 8 = 1600 stays well below. The message gives the size
    // after scaling, so 300 at scale 2.0 reads as 600 px, with the supersampling named separately.
    // In the rows over the limit the other source stays at 10 px, so it adds no report of its own.
    const Case cases[] = {
        {"Latin size x supersample", 700, 16, 10, 1, 1.0, Code::LatinCanvasOverLimit,
         "big: 2 glyphs of the Latin source latin.ttf need a canvas over the renderer's limit of 8192 pixels a "
         "side: 700 px supersampled 16 times is too large (size x scale x supersample); lower one of them; they "
         "were left out"},
        {"Latin size x scale x supersample", 300, 16, 10, 1, 2.0, Code::LatinCanvasOverLimit,
         "big: 2 glyphs of the Latin source latin.ttf need a canvas over the renderer's limit of 8192 pixels a "
         "side: 600 px supersampled 16 times is too large (size x scale x supersample); lower one of them; they "
         "were left out"},
        {"CJK", 10, 1, 1000, 9, 1.0, Code::CjkCanvasOverLimit,
         "big: 1 glyph of the CJK source cjk.ttf needs a canvas over the renderer's limit of 8192 pixels a side: "
         "1000 px supersampled 9 times is too large (size x scale x supersample); lower one of them; it was left "
         "out"},
        // A size too small to draw is not the bound: the words stay those of odd metrics.
        {"Latin size too small", 1e-300, 1, 10, 1, 1.0, Code::LatinCanvasOverLimit,
         "big: 2 glyphs of the Latin source latin.ttf need a supersampled canvas over the limit (odd font "
         "metrics) and were left out"},
        {"within the bound", 100, 8, 100, 8, 2.0, Code::LatinCanvasOverLimit, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spec for each case, so that one row's overrides do not carry over into the next.
        OutputSpec s = spec();
        s.latin.size = c.latinSize;
        s.latin.supersample = c.latinSupersample;
        s.cjk.size = c.cjkSize;
        s.cjk.supersample = c.cjkSupersample;
        Kept kept;
        ComposedFont font;
        {
            // The inner block ends the scope before kept.list is read, so nothing can be added
            // while over points into the list.
            const ObserverScope scope(kept);
            // H and o come from the Latin source and 0x8230 is 舰 from the CJK one. Hence the
            // counts in the expected words: 2 glyphs with "they were" for Latin, 1 glyph with "it
            // was" for CJK.
            composeOutput(s, c.scale, pack, {'H', 'o', 0x8230}, gamePagePlan(-1), font);
        }
        const Diagnostic* over = nullptr;
        for (const Diagnostic& d : kept.list) {
            if (d.code == Code::LatinCanvasOverLimit || d.code == Code::CjkCanvasOverLimit) over = &d;
        }
        // A row that expects no report must stop here, because the checks below dereference over.
        if (c.english.empty()) {
            EXPECT_EQ(over, nullptr);
            continue;
        }
        ASSERT_NE(over, nullptr);
        EXPECT_EQ(over->code, c.code);
        EXPECT_EQ(cli::englishWording(*over), c.english);
        // The game's line takes the first three parameters only: its words are as they were.
        const std::string role = c.code == Code::LatinCanvasOverLimit ? "西文源" : "中文源";
        const std::string file = c.code == Code::LatinCanvasOverLimit ? "latin.ttf" : "cjk.ttf";
        // rfind with position 0 tests for a prefix. It ends just before the glyph count, which is
        // not compared here.
        EXPECT_EQ(formatReport(gameWording(over->code), over->params).rfind("[warning] big: " + role + " " + file + " 有 ", 0),
                  0u);
        // The game's line blames odd metrics in all of the reported rows, also where the English
        // names size, scale and supersampling.
        EXPECT_NE(formatReport(gameWording(over->code), over->params).find("（字体度量异常），已跳过"), std::string::npos);
    }
}

// A count of one is worded in the singular, any other in the plural.
TEST(RunWording, CountsOfOneAreSingular) {
    struct Case {
        const char* name;
        // Parameters are positional and typed: text as std::string, counts as uint64_t. SetEmpty,
        // for example, takes the font, then the pages, then the glyphs.
        Diagnostic diagnostic;
        std::string english;
    };
    // Each noun follows its own count, and zero is plural: 1 and 0 give "1 page, 0 glyphs". For
    // dropped characters the verbs follow the dropped count, not the total, so 1 of 390 gives
    // "has" and "was" while "characters" stays plural. The canvas row carries just the font, file
    // and count, without a size or supersampling, and gets the words for odd metrics.
    const Case cases[] = {
        {"empty set, one page", {Code::SetEmpty, {std::string("f"), uint64_t{1}, uint64_t{0}}},
         "f: nothing to write (1 page, 0 glyphs)"},
        {"empty set, one glyph", {Code::SetEmpty, {std::string("f"), uint64_t{2}, uint64_t{1}}},
         "f: nothing to write (2 pages, 1 glyph)"},
        {"one dropped", {Code::FontDroppedChars, {std::string("f"), uint64_t{390}, uint64_t{1}}},
         "f: 1 of the 390 characters of the list has no glyph (neither source has one, it did not render, or its "
         "canvas was over the limit) and was left out"},
        {"two dropped", {Code::FontDroppedChars, {std::string("f"), uint64_t{390}, uint64_t{2}}},
         "f: 2 of the 390 characters of the list have no glyph (neither source has one, it did not render, or its "
         "canvas was over the limit) and were left out"},
        {"one invalid sequence", {Code::CharsInvalidSequences, {uint64_t{1}}}, "1 invalid UTF-8 sequence was skipped"},
        {"three invalid sequences", {Code::CharsInvalidSequences, {uint64_t{3}}},
         "3 invalid UTF-8 sequences were skipped"},
        {"one above U+FFFF", {Code::CharsBeyondBmp, {std::string("f"), uint64_t{1}, std::string("text")}},
         "f: 1 character is above U+FFFF; common readers of the text form (PixiJS, Phaser) read characters as 16 "
         "bits and take it for another character"},
        {"one glyph over odd metrics", {Code::CjkCanvasOverLimit, {std::string("f"), std::string("c.ttf"), uint64_t{1}}},
         "f: 1 glyph of the CJK source c.ttf needs a supersampled canvas over the limit (odd font metrics) and was "
         "left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::englishWording(c.diagnostic), c.english);
    }
}

// The tool's words and the game's line of the same diagnostics: counts decide
// the English nouns, the game's lines stay as they are.
TEST(RunWording, EnglishAndTheGamesLine) {
    struct Case {
        const char* name;
        Diagnostic diagnostic;
        const char* english;
        // Empty where the game's log has no line for the code.
        const char* game;
    };
    // The two wordings may place the same parameter differently: for the scale 8.5 the English
    // begins with the value and the game's line ends with it. In the rows built by diagnosticOf,
    // the English starts with the place, which may already hold a line or byte position
    // ("a.fnt:3"), and ends with the detail. The staged file and commit rows put what failed
    // between the two, and their last argument, the bare file name, adds no words of its own.
    const Case cases[] = {
        {"one page, no glyph",
         {Code::SetEmpty, {std::string("ui"), uint64_t{1}, uint64_t{0}}},
         "ui: nothing to write (1 page, 0 glyphs)",
         "[error] ui: 产物为空（1 页 / 0 字形）"},
        {"two pages, one glyph",
         {Code::SetEmpty, {std::string("ui"), uint64_t{2}, uint64_t{1}}},
         "ui: nothing to write (2 pages, 1 glyph)",
         "[error] ui: 产物为空（2 页 / 1 字形）"},
        {"a CJK face without 舰",
         {Code::CjkReferenceReplaced, {std::string("victor10"), std::string("cjk.ttf"), std::string("国")}},
         "victor10: the CJK source cjk.ttf has no 舰, the baseline reference; the baselines are aligned on 国 instead",
         "[warning] victor10: 中文源 cjk.ttf 缺少标定字符“舰”，改按“国”对齐基线"},
        {"a set scale out of range", {Code::SetScaleOutOfRange, {8.5}},
         "scale 8.5 is outside the range of the standard formats, 0.25 to 8",
         "[error] 标准格式的缩放超出支持范围 [0.25, 8.0]: 8.5"},
        // What the readers and the staged files hand back: the game's log has no line for it.
        {"a file refused", diagnosticOf(Code::FileUnreadable, "in/a.fnt", "is a FIFO, not a regular file"),
         "in/a.fnt: is a FIFO, not a regular file", ""},
        {"a descriptor line", diagnosticOf(Code::DescriptorMalformed, "a.fnt:3", "char without id="),
         "a.fnt:3: char without id=", ""},
        {"a binary descriptor",
         diagnosticOf(Code::DescriptorMalformed, "a.fnt: byte 4", "unknown block type 9"),
         "a.fnt: byte 4: unknown block type 9", ""},
        {"a .gmnt file", diagnosticOf(Code::GmntMalformed, "a.gmnt", "format 2 is not 1"),
         "a.gmnt: format 2 is not 1", ""},
        {"a selection", diagnosticOf(Code::CharSelectionInvalid, "range", "empty"), "range: empty", ""},
        {"a staged file",
         diagnosticOf(Code::SetFileWriteFailed, "out/a.fnt", "No space left on device", "a.fnt"),
         "out/a.fnt: cannot be written: No space left on device", ""},
        {"a commit",
         diagnosticOf(Code::SetFileCommitFailed, "out/a_0.png", "Operation not permitted", "a_0.png"),
         "out/a_0.png: cannot be put in place: Operation not permitted", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::englishWording(c.diagnostic), c.english);
        // The game's wording is looked up by code alone and then filled from the parameters, so a
        // count cannot change its nouns: one page and two pages share the same text around the
        // numbers.
        EXPECT_EQ(formatReport(gameWording(c.diagnostic.code), c.diagnostic.params), c.game);
    }
}

}  // namespace
}  // namespace glyphmint
