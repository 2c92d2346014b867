#include "generate/font_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

TypefacePack freePack() {
    TypefacePack pack;
    pack["latin.ttf"] = test::readBytes(GLYPHMINT_FREE_LATIN);
    pack["cjk.ttf"] = test::readBytes(GLYPHMINT_FREE_CJK);
    const std::string kern = "upm 2048\n65 86 -150\n84 111 -200\n";
    pack["latin.kern.txt"] = std::vector<uint8_t>(kern.begin(), kern.end());
    return pack;
}

OutputSpec customSpec(const char* name) {
    OutputSpec s;
    s.name = name;
    s.size = 16;
    s.lineHeight = 20;
    s.base = 16;
    s.postAlign = 1;
    s.smooth = 1;
    s.aa = 1;
    s.latin.file = "latin.ttf";
    s.latin.size = 15;
    s.latin.supersample = 2;
    s.latin.latinRangeOnly = true;
    s.latin.kerning = true;
    s.cjk.file = "cjk.ttf";
    s.cjk.size = 16;
    s.cjk.supersample = 2;
    return s;
}

// ASCII, a few hundred hanzi and 舰.
std::vector<uint32_t> someChars() {
    std::vector<uint32_t> chars;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
    for (uint32_t c = 0x4E00; c < 0x4E00 + 300; ++c) chars.push_back(c);
    chars.push_back(0x8230);
    return chars;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FontRun, StandardSetsOnSeveralPages) {
    test::TempDir dir;
    GenerateConfig config;
    config.outputDir = test::widePath(dir.path());
    config.screenScale = 1.5;
    FontOutput output;
    output.format = FontFormat::Text;
    output.pageWidth = 128;
    output.pageHeight = 128;
    test::LogCapture log;
    ASSERT_TRUE(runStandardFontJob(customSpec("ui"), config, freePack(), someChars(), output));
    const std::vector<std::string> files = filesIn(dir.path());
    // No proxy, no .gmnt: two descriptors and their pages.
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".fnt"); }), 2);
    EXPECT_EQ(std::count(files.begin(), files.end(), "ui.gmnt"), 0);
    const std::string base = test::readText(dir / "ui.fnt");
    const std::string exact = test::readText(dir / "ui_exact.fnt");
    EXPECT_NE(base.find("info face=\"ui\" "), std::string::npos);
    EXPECT_NE(exact.find("info face=\"ui_exact\" "), std::string::npos);
    // Every page a descriptor names was written, and no other.
    for (const auto& [stem, text] : {std::pair<std::string, std::string>{"ui", base}, {"ui_exact", exact}}) {
        SCOPED_TRACE(stem);
        const size_t at = text.find(" pages=");
        ASSERT_NE(at, std::string::npos);
        const int pages = std::stoi(text.substr(at + 7));
        EXPECT_GT(pages, 1);
        for (int i = 0; i < pages; ++i) {
            const std::string png = bmfontPageFileName(stem, i, pages);
            EXPECT_NE(text.find("file=\"" + png + "\""), std::string::npos) << png;
            EXPECT_TRUE(fs::exists(dir / png)) << png;
        }
        EXPECT_FALSE(fs::exists(dir / bmfontPageFileName(stem, pages, pages + 1)));
    }
    EXPECT_NE(exact.find("kerning first=65 "), std::string::npos);
}

TEST(FontRun, WholeRunOverGivenFonts) {
    test::TempDir dir;
    const fs::path chars = dir / "chars.txt";
    test::writeText(chars, "Hello 中文 一丁七\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(chars);
    config.screenScale = 2.0;
    const std::vector<OutputSpec> specs = {customSpec("one"), customSpec("two")};
    struct Case {
        const char* name;
        FontFormat format;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"game", FontFormat::Game,
         {"one.fnt", "one.gmnt", "one_0.png", "one_exact.fnt", "one_exact_0.png", "two.fnt", "two.gmnt", "two_0.png",
          "two_exact.fnt", "two_exact_0.png"}},
        {"binary", FontFormat::Binary,
         {"one.fnt", "one_0.png", "one_exact.fnt", "one_exact_0.png", "two.fnt", "two_0.png", "two_exact.fnt",
          "two_exact_0.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        FontOutput output;
        output.format = c.format;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, freePack(), output), 0);
        std::vector<std::string> files = filesIn(dir / "out");
        files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& f) { return f[0] == '.'; }),
                    files.end());
        EXPECT_EQ(files, c.files);
    }
}

TEST(FontRun, PageSizeOutsideItsRangeFailsTheRun) {
    test::TempDir dir;
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(dir / "chars.txt");
    test::writeText(dir / "chars.txt", "A\n");
    struct Case {
        int32_t w, h;
    };
    for (const Case& c : {Case{15, 64}, Case{4097, 64}, Case{64, 8193}, Case{64, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        FontOutput output;
        output.format = FontFormat::Xml;
        output.pageWidth = c.w;
        output.pageHeight = c.h;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, {customSpec("one")}, freePack(), output), 1);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "[error] 页面尺寸 " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                      " 超出范围（16x16 到 4096x8192）");
    }
}

}  // namespace
}  // namespace glyphmint
