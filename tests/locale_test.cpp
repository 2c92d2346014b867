/*
 * Checks that a composed font's face name and a log line keep the full stop as decimal mark while
 * the process locale uses a comma. The fixture switches the locale before each test and restores
 * the saved one afterwards; the tests then make ordinary composing and logging calls and compare
 * the text exactly.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "compose/composed_font.h"
#include "base/run_log.h"
#include "test_support.h"

namespace glyphmint {
namespace {

// Runs the body under a decimal-comma process locale, as a host may set one.
class DecimalCommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const char* current = std::setlocale(LC_ALL, nullptr);
        // Copied at once, because the string that setlocale returns may be overwritten by the next
        // call.
        saved_ = current ? current : "C";
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test locale was not built (LOCPATH)";
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        // Proves that the switch reached printf formatting; otherwise the tests could pass without
        // a decimal comma in force.
        ASSERT_STREQ(buffer, "1,5");
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(DecimalCommaLocale, FaceNameUsesFullStops) {
    const std::vector<uint8_t> font = test::readBytes(GLYPHMINT_FIXTURE_FONTS "/fixture-static.ttf");
    ASSERT_FALSE(font.empty());
    TypefacePack pack;
    for (const char* entry : {"lte50549.ttf", "方正兰亭中粗黑.ttf", "锐字逼格青春粗黑体简2.0.TTF"}) pack[entry] = font;
    pack["Orbitron-VariableFont_wght.ttf"] = test::readBytes(GLYPHMINT_FIXTURE_FONTS "/fixture-variable.ttf");
    const OutputSpec* spec = nullptr;
    for (const OutputSpec& s : builtinSpecs()) {
        if (std::string(s.name) == "orbitron20aa") spec = &s;
    }
    ASSERT_NE(spec, nullptr);
    test::LogCapture log;
    ComposedFont composed;
    ASSERT_TRUE(composeOutput(*spec, 1.5, pack, {'H', 'x', 0x8230}, gamePagePlan(), composed));
    EXPECT_EQ(composed.face, "gmt:Orbitron-VariableFont_wght@23.25+锐字逼格青春粗黑体简2.0@27_s1.5");
}

TEST_F(DecimalCommaLocale, LogLinesUseFullStops) {
    test::LogCapture log;
    logLine("[info] 生成 %zu 套字体, scale=%.2f, chars=%zu", size_t{11}, 1.5, size_t{96});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[info] 生成 11 套字体, scale=1.50, chars=96");
}

}  // namespace
}  // namespace glyphmint
