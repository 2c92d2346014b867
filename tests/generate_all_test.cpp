#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "generate/driver.h"
#include "test_support.h"

namespace glyphmint {
namespace {

// All eleven fonts built at once on the demo inputs: the concurrent path that
// the sanitizer builds exercise natively.
TEST(GenerateAll, ElevenFontsAtOnce) {
    test::TempDir dir;
    GenerateConfig config;
    config.packPath = test::widePath(GLYPHMINT_DEMO_INPUTS "/typefaces.pack");
    config.charsPath = test::widePath(GLYPHMINT_DEMO_INPUTS "/chars.txt");
    config.outputDir = test::widePath(dir / "fonts");
    config.screenScale = 1.5;

    test::LogCapture log;
    ASSERT_EQ(generateAll(config), 0) << log.text();
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 13u) << log.text();
    EXPECT_EQ(lines.front().rfind("[info] 生成 11 套字体, scale=1.50, chars=", 0), 0u);
    EXPECT_EQ(lines.back().rfind("[info] 全部完成: 成功, 总耗时 ", 0), 0u);
    // Between them one [done] line per font, and at most one warning per font
    // for characters that neither free font has.
    size_t done = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        done += lines[i].rfind("[done] ", 0) == 0;
        EXPECT_TRUE(lines[i].rfind("[done] ", 0) == 0 || lines[i].find(" 个没有字形（") != std::string::npos) << lines[i];
    }
    EXPECT_EQ(done, 11u);
    EXPECT_LE(lines.size(), 24u);

    // The whole log against the stored copy of the same run: timings masked, and
    // the fonts' lines (which come in the order the fonts end) sorted.
    std::vector<std::string> masked;
    const std::regex timing(" [0-9]+ ms$");
    for (const std::string& line : lines) masked.push_back(std::regex_replace(line, timing, " <ms> ms"));
    std::sort(masked.begin() + 1, masked.end() - 1);
    std::string stored = test::readText(GLYPHMINT_TEST_FIXTURES "/demo_run_log.txt");
    std::vector<std::string> want;
    for (size_t start = 0; start < stored.size();) {
        const size_t end = stored.find('\n', start);
        want.push_back(stored.substr(start, end - start));
        start = end == std::string::npos ? stored.size() : end + 1;
    }
    ASSERT_EQ(masked.size(), want.size()) << log.text();
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(masked[i], want[i]) << "line " << i + 1;

    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "fonts")) files += entry.is_regular_file();
    EXPECT_EQ(files, 55u);
}

}  // namespace
}  // namespace glyphmint
