#include "generate/font_job.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

const OutputSpec& specNamed(const std::string& name) {
    for (const OutputSpec& s : builtinSpecs()) {
        if (name == s.name) return s;
    }
    throw std::runtime_error("no built-in font " + name);
}

// The free fonts under the entry names the built-in fonts look up.
TypefacePack freePack() {
    TypefacePack pack;
    pack["lte50549.ttf"] = test::readBytes(GLYPHMINT_FREE_LATIN);
    pack["Orbitron-VariableFont_wght.ttf"] = test::readBytes(GLYPHMINT_FREE_VARIABLE);
    pack["方正兰亭中粗黑.ttf"] = test::readBytes(GLYPHMINT_FREE_CJK);
    pack["锐字逼格青春粗黑体简2.0.TTF"] = test::readBytes(GLYPHMINT_FREE_CJK2);
    const std::string kern = "upm 2048\n65 86 -150\n84 111 -200\n";
    for (const char* table : {"lte50549.kern.txt", "Orbitron-VariableFont_wght_w800.kern.txt",
                              "Orbitron-VariableFont_wght_w900.kern.txt"}) {
        pack[table] = std::vector<uint8_t>(kern.begin(), kern.end());
    }
    return pack;
}

// ASCII, a row of GB2312 hanzi and 舰.
std::vector<uint32_t> someChars(uint32_t hanzi = 94) {
    std::vector<uint32_t> chars;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
    const uint32_t common[] = {0x4E00, 0x4E2D, 0x4EBA, 0x56FD, 0x5927};
    chars.insert(chars.end(), std::begin(common), std::end(common));
    for (uint32_t c = 0x5B57; c < 0x5B57 + hanzi; ++c) chars.push_back(c);
    chars.push_back(0x8230);
    return chars;
}

struct JobRun {
    bool ok = false;
    std::vector<std::string> log;
};

JobRun runJob(const std::string& name, const GenerateConfig& config, const TypefacePack& pack,
           const std::vector<uint32_t>& chars) {
    test::LogCapture log;
    JobRun run;
    RunWork workers(usableCpuCount());
    const std::unique_ptr<SetWriter> writer = makeSetWriter(FontOutput{}, config.atlasWidth);
    run.ok = runFontJob(FontTask{specNamed(name), config, pack, chars, workers, *writer});
    run.log = log.lines();
    return run;
}

GenerateConfig configFor(const fs::path& dir, double scale) {
    GenerateConfig config;
    config.outputDir = test::widePath(dir);
    config.screenScale = scale;
    return config;
}

double gmntScale(const fs::path& file) {
    const std::vector<uint8_t> bytes = test::readBytes(file);
    EXPECT_GE(bytes.size(), 48u);
    double v = 0;
    std::memcpy(&v, bytes.data() + 12, sizeof v);
    return v;
}

float gmntNominalSize(const fs::path& file) {
    const std::vector<uint8_t> bytes = test::readBytes(file);
    float v = 0;
    std::memcpy(&v, bytes.data() + 20, sizeof v);
    return v;
}

int countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

const char* const kSetSuffixes[] = {".fnt", "_0.png", "_exact.fnt", "_exact_0.png", ".gmnt"};

TEST(FontJob, WritesTheWholeSetAndOneDoneLine) {
    test::TempDir dir;
    const JobRun run = runJob("victor10", configFor(dir.path(), 1.0), freePack(), someChars(0));
    ASSERT_TRUE(run.ok);
    for (const char* suffix : kSetSuffixes) EXPECT_TRUE(fs::is_regular_file(dir / (std::string("victor10") + suffix))) << suffix;
    ASSERT_EQ(run.log.size(), 1u) << run.log.front();
    // Name padded to 20, glyph count right-aligned in 4.
    EXPECT_EQ(run.log[0].rfind("[done] victor10             ", 0), 0u) << run.log[0];
    EXPECT_NE(run.log[0].find(" chars, 1 page(s) "), std::string::npos) << run.log[0];
    // At scale 1 the exact page is the base page, and the proxy replaced the ordinary descriptor.
    EXPECT_EQ(test::readBytes(dir / "victor10_0.png"), test::readBytes(dir / "victor10_exact_0.png"));
    const std::string proxy = test::readText(dir / "victor10_exact.fnt");
    EXPECT_NE(proxy.find("file=\"victor10_exact_0.png\""), std::string::npos);
    EXPECT_NE(proxy.find(" size=-640 "), std::string::npos) << proxy.substr(0, 120);
}

TEST(FontJob, CharactersWithoutAGlyphAreCountedInOneWarning) {
    // Three private-use and unassigned code points that neither free font maps.
    std::vector<uint32_t> chars = someChars(0);
    chars.insert(chars.end(), {0xE000, 0xE001, 0x10FFFD});
    test::TempDir dir;
    const JobRun run = runJob("victor10", configFor(dir.path(), 2.0), freePack(), chars);
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.log.size(), 2u);
    EXPECT_EQ(run.log[0], "[warning] victor10: 字符表 " + std::to_string(chars.size()) +
                              " 个字符中 3 个没有字形（两个源字体都缺字、无法渲染或画布超限），已跳过");
    EXPECT_EQ(run.log[1].rfind("[done] victor10 ", 0), 0u);
}

TEST(FontJob, BinaryFileGetsTheRequestedScaleAndTheUnsignedNominalSize) {
    struct Case {
        const char* name;
        double scale;
        float nominal;
    };
    const Case cases[] = {{"victor10", 1.0005, 10.0f}, {"orbitron12condensed", 1.002, 12.0f}, {"insignia15LTaa", 1.5, 15.0f}};
    const TypefacePack pack = freePack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_TRUE(runJob(c.name, configFor(dir.path(), c.scale), pack, someChars(20)).ok);
        const fs::path gmnt = dir / metricsFileName(c.name, FontFormat::Game);
        EXPECT_EQ(gmntScale(gmnt), c.scale);
        EXPECT_EQ(gmntNominalSize(gmnt), c.nominal);
        const bool copied = c.scale <= kExactCopyScaleLimit;
        EXPECT_EQ(test::readBytes(dir / pageFileName(c.name, 0, 1, FontFormat::Game)) ==
                      test::readBytes(dir / pageFileName(exactSetName(c.name), 0, 1, FontFormat::Game)),
                  copied);
    }
}

TEST(FontJob, BaseSelfCheckFailureWritesNothingExact) {
    // Without 舰 in either CJK face there is no baseline reference: the base set is refused.
    TypefacePack pack = freePack();
    pack["锐字逼格青春粗黑体简2.0.TTF"] = test::readBytes(GLYPHMINT_FREE_LATIN);
    test::TempDir dir;
    const JobRun run = runJob("victor10", configFor(dir.path(), 2.0), pack, someChars(5));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(countPrefix(run.log, "[done]"), 0);
    EXPECT_EQ(countPrefix(run.log, "[error] victor10: 基线对齐未执行（基准字形 H/舰 渲染失败）"), 1);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FontJob, ExactFontOnTwoPagesLeavesThePreviousSet) {
    // A narrow explicit atlas stacks one glyph a row: fine at scale 1, over 8192 rows at 3.
    // The base set was good, but the font as a whole failed: nothing of it replaces
    // the previous set, and no temporary stays behind.
    test::TempDir dir;
    for (const char* suffix : kSetSuffixes) test::writeText(dir / (std::string("victor10") + suffix), suffix);
    GenerateConfig config = configFor(dir.path(), 3.0);
    config.atlasWidth = 40;
    const JobRun run = runJob("victor10", config, freePack(), someChars(1500));
    EXPECT_FALSE(run.ok);
    ASSERT_EQ(countPrefix(run.log, "[error] victor10_exact: 图集分了 "), 1) << run.log.back();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
    for (const char* suffix : kSetSuffixes) EXPECT_EQ(test::readText(dir / (std::string("victor10") + suffix)), suffix);
}

TEST(FontJob, LinesOfTheExactFontFollowTheBasePageAndVanishWhenItFails) {
    // The base page is written while the exact font is composed. At width 24
    // the base glyphs fit and many exact ones (scale 3) are too wide: their
    // packer warnings must come after everything of the base set, and must not
    // appear at all when the base page cannot be written, since the exact font
    // then goes unwritten.
    TypefacePack pack = freePack();
    pack.erase("Orbitron-VariableFont_wght_w900.kern.txt");
    const std::string kerningWarning = "[warning] victor10: 数据包缺 kerning 表条目 (Orbitron-VariableFont_wght_w900.kern.txt)，本套无字偶距";
    for (bool pageBlocked : {false, true}) {
        SCOPED_TRACE(pageBlocked);
        test::TempDir dir;
        if (pageBlocked) fs::create_directory(dir / "victor10_0.png");
        GenerateConfig config = configFor(dir.path(), 3.0);
        config.atlasWidth = 24;
        const JobRun run = runJob("victor10", config, pack, someChars(30));
        ASSERT_GE(run.log.size(), 2u) << run.log.front();
        EXPECT_EQ(run.log[0], kerningWarning);
        if (pageBlocked) {
            EXPECT_FALSE(run.ok);
            ASSERT_EQ(run.log.size(), 3u) << run.log.back();
            EXPECT_EQ(run.log[1], "[error] victor10: PNG 写入失败 (victor10_0.png)");
            EXPECT_EQ(run.log[2], "[error] victor10: victor10_0.png: Is a directory");
            EXPECT_FALSE(fs::exists(dir / "victor10_exact.fnt"));
            continue;
        }
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.log[1], kerningWarning);
        EXPECT_GT(countPrefix(run.log, "[warning] glyph U+"), 10);
        // Then the packer's warnings, the count of characters without a glyph, and the end.
        ASSERT_GE(run.log.size(), 4u);
        for (size_t i = 2; i + 2 < run.log.size(); ++i) EXPECT_EQ(run.log[i].rfind("[warning] glyph U+", 0), 0u);
        EXPECT_EQ(run.log[run.log.size() - 2].rfind("[warning] victor10: 字符表 ", 0), 0u);
        EXPECT_EQ(run.log.back().rfind("[done] victor10 ", 0), 0u);
    }
}

TEST(FontJob, StartsNoThreadOfItsOwn) {
    // The exact font is composed as a task on the run's font lanes: with no
    // thread able to start once the run's pools are up, the job writes the
    // same files.
    const TypefacePack pack = freePack();
    const std::vector<uint32_t> chars = someChars(40);
    test::TempDir usual, alone;
    ASSERT_TRUE(runJob("victor10", configFor(usual.path(), 2.0), pack, chars).ok);
    std::optional<RunWork> workers;
    const GenerateConfig config = configFor(alone.path(), 2.0);
    const std::optional<bool> written = test::resultWhenCallsFail(
        test::threadStartCalls(), EAGAIN,
        [&] {
            const std::unique_ptr<SetWriter> writer = makeSetWriter(FontOutput{}, config.atlasWidth);
            return runFontJob(FontTask{specNamed("victor10"), config, pack, chars, *workers, *writer});
        },
        [&] { workers.emplace(4); });
    if (!written.has_value()) GTEST_SKIP() << "no seccomp filter in this environment";
    EXPECT_TRUE(*written);
    for (const char* suffix : kSetSuffixes) {
        SCOPED_TRACE(suffix);
        const std::string file = std::string("victor10") + suffix;
        EXPECT_EQ(test::readBytes(alone / file), test::readBytes(usual / file));
    }
}

TEST(FontJob, UnwritableBinaryFileFailsWithoutAMessageOfItsOwn) {
    test::TempDir dir;
    fs::create_directory(dir / "victor10.gmnt");
    const JobRun run = runJob("victor10", configFor(dir.path(), 1.0), freePack(), someChars(5));
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.log.empty()) << run.log.front();
    // Nothing of the set was put in place: the directory holds the blocker only.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FontJob, AFileWhoseFlushOrCloseFailsFailsTheFontAndKeepsThePreviousSet) {
    // Each file of the set meets a delayed write error of its own: the streamed
    // descriptors, the page streamed from its encoder, the exact page copied whole
    // from the base page at scale 1, the metrics file, the commit record.
    const std::vector<long> flush = test::flushCalls();
    const std::vector<long> close = {test::closeCall()};
    struct Case {
        const char* name;
        std::vector<long> calls;
        std::string pathPart;
    };
    const std::vector<Case> cases = {
        {"descriptor close", close, "/.victor10.fnt."},
        {"descriptor flush", flush, "/.victor10.fnt."},
        {"page close", close, "/.victor10_0.png."},
        {"exact page copy close", close, "/.victor10_exact_0.png."},
        {"exact page copy flush", flush, "/.victor10_exact_0.png."},
        {"proxy descriptor close", close, "/.victor10_exact.fnt."},
        {"metrics close", close, "/.victor10.gmnt."},
        {"commit record flush", flush, ".commit"},
    };
    const TypefacePack pack = freePack();
    test::TempDir dir;
    ASSERT_TRUE(runJob("victor10", configFor(dir.path(), 2.0), pack, someChars(0)).ok);
    std::map<std::string, std::vector<uint8_t>> previous;
    for (const auto& e : fs::directory_iterator(dir.path()))
        previous[e.path().filename().string()] = test::readBytes(e.path());
    ASSERT_EQ(previous.size(), std::size(kSetSuffixes));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<bool> written = test::resultWhenCallsFailOn(
            c.calls, c.pathPart, EIO, [&] { return runJob("victor10", configFor(dir.path(), 1.0), pack, someChars(0)).ok; });
        if (!written.has_value()) GTEST_SKIP() << "no seccomp filter in this environment";
        EXPECT_FALSE(*written);
        std::map<std::string, std::vector<uint8_t>> now;
        for (const auto& e : fs::directory_iterator(dir.path()))
            now[e.path().filename().string()] = test::readBytes(e.path());
        EXPECT_TRUE(now == previous) << now.size() << " files";
    }
}

TEST(FontJob, ExceptionsBecomeOneErrorLine) {
    // An output directory holding a lone surrogate cannot become a file-system path.
    GenerateConfig config;
    config.outputDir = std::wstring(L"out") + static_cast<wchar_t>(0xD800);
    const JobRun run = runJob("victor14", config, freePack(), someChars(5));
    EXPECT_FALSE(run.ok);
    ASSERT_EQ(run.log.size(), 1u);
    EXPECT_EQ(run.log[0].rfind("[error] victor14: 生成异常: ", 0), 0u) << run.log[0];
}

TEST(FontJob, MissingFontFailsWithTheComposersLineOnly) {
    TypefacePack pack = freePack();
    pack.erase("lte50549.ttf");
    test::TempDir dir;
    const JobRun run = runJob("insignia21LTaa", configFor(dir.path(), 1.0), pack, someChars(5));
    EXPECT_FALSE(run.ok);
    ASSERT_EQ(run.log.size(), 1u);
    EXPECT_EQ(run.log[0], "[error] insignia21LTaa: 西文源渲染失败（数据包缺条目或字体损坏: lte50549.ttf）");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FieldCost, EstimateFollowsTheMeasuredPasses) {
    // CPU seconds per glyph of whole runs over 1,500 GB2312 hanzi of AR PL
    // SungtiL GB (size 48 to 1000 at scales 1 and 3), measured with this
    // renderer on a busy machine: the estimate is within a third of each.
    struct Case {
        double pixelSize;
        int32_t spread;
        double measured;
    };
    const Case cases[] = {
        {.pixelSize = 48, .spread = 10, .measured = 7.3e-5},   {.pixelSize = 100, .spread = 5, .measured = 1.27e-4},
        {.pixelSize = 100, .spread = 10, .measured = 1.67e-4}, {.pixelSize = 144, .spread = 30, .measured = 5.6e-4},
        {.pixelSize = 200, .spread = 5, .measured = 2.73e-4},  {.pixelSize = 200, .spread = 10, .measured = 3.2e-4},
        {.pixelSize = 300, .spread = 6, .measured = 4.6e-4},   {.pixelSize = 300, .spread = 15, .measured = 6.4e-4},
        {.pixelSize = 600, .spread = 10, .measured = 1.51e-3}, {.pixelSize = 600, .spread = 30, .measured = 2.5e-3},
        {.pixelSize = 1000, .spread = 10, .measured = 3.16e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixelSize) + " px, spread " + std::to_string(c.spread));
        EXPECT_NEAR(fieldSecondsPerGlyph(c.pixelSize, c.spread) / c.measured, 1.0, 0.35);
    }
    EXPECT_EQ(fieldSecondsPerGlyph(200, 0), 0.0);
    // Multi-channel fields against the single one, as measured at 200 px, spread 10 and
    // 600 px, spread 30 (AR PL SungtiL GB, Noto Sans CJK): msdf 4.7 to 7.4 times, mtsdf 5.7 to 8.7.
    struct Times {
        RenderMode mode;
        double least, most;
    };
    for (const Times& t : {Times{RenderMode::Msdf, 4.7, 7.4}, Times{RenderMode::Mtsdf, 5.7, 8.7}}) {
        SCOPED_TRACE(renderModeName(t.mode));
        const double times = fieldSecondsPerGlyph(200, 10, t.mode) / fieldSecondsPerGlyph(200, 10);
        EXPECT_GE(times, t.least);
        EXPECT_LE(times, t.most);
    }
}

TEST(FieldCost, CostlyFieldFontSaysSoBeforeItComposes) {
    // An empty pack: each font fails at its first source right after the
    // warning, so nothing is rendered.
    struct Case {
        const char* name;
        double size;
        int32_t spread;  // 0: coverage
        double scale;
        std::size_t chars;
        const char* warning;  // the line before the failure, or null
    };
    const Case cases[] = {
        {.name = "GB2312 at 1000 px, spread 10, scale 3", .size = 1000, .spread = 10, .scale = 3.0, .chars = 7540,
         .warning = "[warning] field: 距离场（sdf）预计耗时约 CPU 秒（7540 个字符，像素 3000，spread 30）"},
        {.name = "the same at scale 1: one set", .size = 1000, .spread = 10, .scale = 1.0, .chars = 7540,
         .warning = nullptr},
        {.name = "GB2312 at 200 px, spread 10, scale 3", .size = 200, .spread = 10, .scale = 3.0, .chars = 7540,
         .warning = nullptr},
        {.name = "GB2312 at 32 px, spread 4, scale 2", .size = 32, .spread = 4, .scale = 2.0, .chars = 7540,
         .warning = nullptr},
        {.name = "coverage at 200 px, scale 3", .size = 200, .spread = 0, .scale = 3.0, .chars = 7540,
         .warning = nullptr},
        {.name = "a short list at 1000 px, spread 10, scale 3", .size = 1000, .spread = 10, .scale = 3.0, .chars = 300,
         .warning = nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec = specNamed("victor14");
        spec.name = "field";
        for (SourceSpec* source : {&spec.latin, &spec.cjk}) {
            source->size = c.size;
            source->render = RenderMode::Sdf;
            source->supersample = 1;
            source->sdfSpread = c.spread;
        }
        std::vector<uint32_t> chars;
        for (uint32_t cp = 0x4E00; chars.size() < c.chars; ++cp) chars.push_back(cp);
        test::TempDir dir;
        const GenerateConfig config = configFor(dir.path(), c.scale);
        const TypefacePack pack;
        test::LogCapture log;
        RunWork workers(2);
        const std::unique_ptr<SetWriter> writer = makeSetWriter(FontOutput{.format = FontFormat::Text}, -1);
        EXPECT_FALSE(runFontJob(FontTask{spec, config, pack, chars, workers, *writer}));
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), c.warning != nullptr ? 2u : 1u);
        EXPECT_EQ(lines.back().rfind("[error] field: ", 0), 0u) << lines.back();
        if (c.warning == nullptr) continue;
        // The estimate itself between the two numbers of the line.
        std::string line = lines.front();
        const std::size_t at = line.find("约 ");
        ASSERT_NE(at, std::string::npos) << line;
        const std::size_t end = line.find(' ', at + std::strlen("约 "));
        const double seconds = std::stod(line.substr(at + std::strlen("约 "), end - at - std::strlen("约 ")));
        line.erase(at + std::strlen("约 "), end - at - std::strlen("约 ") + 1);
        EXPECT_EQ(line, c.warning);
        // 7540 glyphs at 1000 px, spread 10 and at 3000 px, spread 30, as the estimate gives them.
        EXPECT_NEAR(seconds / (7540 * (fieldSecondsPerGlyph(1000, 10) + fieldSecondsPerGlyph(3000, 30))), 1.0, 0.01)
            << seconds;
    }
}

}  // namespace
}  // namespace glyphmint
