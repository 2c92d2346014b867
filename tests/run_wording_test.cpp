#include "run_wording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_log.h"

namespace glyphmint::cli {
namespace {

// The tool's words and the game's line of the same diagnostics: counts decide
// the English nouns, the game's lines stay as they are.
TEST(RunWording, EnglishAndTheGamesLine) {
    struct Case {
        const char* name;
        Diagnostic diagnostic;
        const char* english;
        const char* game;
    };
    const Case cases[] = {
        {"one page, no glyph", {Code::SetEmpty, {std::string("ui"), uint64_t{1}, uint64_t{0}}},
         "ui: nothing to write (1 page, 0 glyphs)", "[error] ui: 产物为空（1 页 / 0 字形）"},
        {"two pages, one glyph", {Code::SetEmpty, {std::string("ui"), uint64_t{2}, uint64_t{1}}},
         "ui: nothing to write (2 pages, 1 glyph)", "[error] ui: 产物为空（2 页 / 1 字形）"},
        {"a CJK face without 舰",
         {Code::CjkReferenceReplaced, {std::string("victor10"), std::string("cjk.ttf"), std::string("国")}},
         "victor10: the CJK source cjk.ttf has no 舰, the baseline reference; the baselines are aligned on 国 instead",
         "[warning] victor10: 中文源 cjk.ttf 缺少标定字符“舰”，改按“国”对齐基线"},
        {"a set scale out of range", {Code::SetScaleOutOfRange, {8.5}},
         "scale 8.5 is outside the range of the standard formats, 0.25 to 8",
         "[error] 标准格式的缩放超出支持范围 [0.25, 8.0]: 8.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(englishWording(c.diagnostic), c.english);
        EXPECT_EQ(formatReport(gameWording(c.diagnostic.code), c.diagnostic.params), c.game);
    }
}

}  // namespace
}  // namespace glyphmint::cli
