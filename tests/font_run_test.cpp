#include "generate/driver.h"
#include "generate/font_job.h"

#include <gtest/gtest.h>
#include <utf8.h>

#include <cstdio>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

// The keys are the entry names that customSpec's sources ask for, so renaming one here means
// renaming it there. Both typefaces are read from paths fixed at build time, while the kerning
// entry is made here as text: in "65 86 -150" the pair is A V, in code points.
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
    s.latin.range = kLatinDefaultRange;
    s.latin.kerning = true;
    s.cjk.file = "cjk.ttf";
    s.cjk.size = 16;
    s.cjk.supersample = 2;
    return s;
}

// ASCII, a few hundred hanzi and 舰.
std::vector<uint32_t> someChars() {
    // Gives 95 + 300 + 1 = 396 distinct code points: the hanzi block ends at 0x4F2B, so 0x8230 is
    // not a repeat. H and 舰 are both among them, the two glyphs on which baselines are aligned.
    std::vector<uint32_t> chars;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
    for (uint32_t c = 0x4E00; c < 0x4E00 + 300; ++c) chars.push_back(c);
    chars.push_back(0x8230);
    return chars;
}

// One font's job in `output`'s form, as a run gives it.
bool runOneFont(const OutputSpec& spec, const GenerateConfig& config, const TypefacePack& pack,
                const std::vector<uint32_t>& chars, const FontOutput& output) {
    RunWork workers(usableCpuCount());
    const std::unique_ptr<SetWriter> writer = makeSetWriter(output);
    return runFontJob(FontTask{spec, config, pack, chars, workers, *writer});
}

// A whole run over `specs` from `pack` in `output`'s form.
int32_t generateFonts(const GenerateConfig& config, const std::vector<OutputSpec>& specs, const TypefacePack& pack,
                      const FontOutput& output) {
    // The request holds the addresses of the caller's specs and pack. Temporaries such as
    // freePack() in the argument list are fine, because they live until the whole call expression
    // ends and the run is over by then.
    GenerationRequest request;
    request.config = config;
    request.fonts = &specs;
    request.typefaces = &pack;
    request.output = output;
    return runGeneration(request);
}

// Directory order is unspecified, so the names are sorted to be comparable with a literal list. A
// directory that does not exist makes the iterator throw, which fails the test.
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
    ASSERT_TRUE(runOneFont(customSpec("ui"), config, freePack(), someChars(), output));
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
            const std::string png = pageFileName(stem, i, pages, FontFormat::Text);
            EXPECT_NE(text.find("file=\"" + png + "\""), std::string::npos) << png;
            EXPECT_TRUE(fs::exists(dir / png)) << png;
        }
        EXPECT_FALSE(fs::exists(dir / pageFileName(stem, pages, pages + 1, FontFormat::Text)));
    }
    EXPECT_NE(exact.find("kerning first=65 "), std::string::npos);
}

// Two fonts go through one run, so the lists also show that each font gets both its base and its
// exact set. The output directory is not made beforehand; the run has to create it.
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
    // The lists are in the order filesIn sorts them: '.' comes before '_', and a digit before a
    // letter, hence one.gmnt, one_0.png, one_exact.fnt. The game's format adds one .gmnt for each
    // font, not one for each set.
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
        // Both cases write to the same directory. Without this, the .gmnt files of the first would
        // still be there and break the exact comparison of the second. On the first pass there is
        // nothing to remove, which is no error.
        fs::remove_all(dir / "out");
        FontOutput output;
        output.format = c.format;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, freePack(), output), 0);
        // Names that start with a dot are left out of the comparison, so only the visible results
        // of the run count.
        std::vector<std::string> files = filesIn(dir / "out");
        files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& f) { return f[0] == '.'; }),
                    files.end());
        EXPECT_EQ(files, c.files);
    }
}

// One set per scale in the standard formats: each font at each scale is a set
// of its own, named for it, with no exact duplicate; the game's format keeps its pair.
TEST(FontRun, OneStandardSetPerScale) {
    test::TempDir dir;
    const fs::path chars = dir / "chars.txt";
    test::writeText(chars, "Hello 中文\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(chars);
    config.charRule = CharListRule::AnyText;
    config.screenScale = 2.0;
    OutputSpec own = customSpec("one");
    own.gamePlacement = false;
    const std::vector<OutputSpec> specs = {own};
    struct Case {
        const char* name;
        FontFormat format;
        std::vector<double> scales;
        std::vector<std::string> files;  // descriptors and their info sizes
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {"one scale", FontFormat::Text, {1.0}, {"one.fnt", "one_0.png"}, {16}},
        {"one scale, not 1", FontFormat::Xml, {0.5}, {"one.fnt", "one_0.png"}, {8}},
        {"two scales", FontFormat::Text, {1.0, 2.0}, {"one.fnt", "one_0.png", "one_2x.fnt", "one_2x_0.png"}, {16, 32}},
        {"no scale 1", FontFormat::Binary, {1.5, 3.0},
         {"one_1.5x.fnt", "one_1.5x_0.png", "one_3x.fnt", "one_3x_0.png"}, {24, 48}},
        {"the game's pair", FontFormat::Game, {1.0, 2.0},
         {"one.fnt", "one.gmnt", "one_0.png", "one_exact.fnt", "one_exact_0.png"}, {16, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        config.setScales = c.scales;
        FontOutput output;
        output.format = c.format;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, freePack(), output), 0) << log.text();
        std::vector<std::string> files = filesIn(dir / "out");
        files.erase(std::remove_if(files.begin(), files.end(), [](const std::string& f) { return f[0] == '.'; }),
                    files.end());
        EXPECT_EQ(files, c.files);
        if (c.format == FontFormat::Text) {
            std::size_t i = 0;
            for (const std::string& f : files) {
                if (!f.ends_with(".fnt")) continue;
                const std::string text = test::readText(dir / "out" / f);
                EXPECT_NE(text.find(" size=" + std::to_string(c.sizes.at(i++)) + " "), std::string::npos) << f;
            }
        }
    }
    for (const double bad : {0.2, 8.5}) {
        SCOPED_TRACE(bad);
        fs::remove_all(dir / "out");
        config.setScales = {1.0, bad};
        FontOutput output;
        output.format = FontFormat::Text;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, freePack(), output), 1);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front().rfind("[error] 标准格式的缩放超出支持范围 [0.25, 8.0]: ", 0), 0u) << log.lines().front();
        EXPECT_FALSE(fs::exists(dir / "out" / "one.fnt"));
    }
}

// Glyph work a run reports: totals, the number of events, and whether any came before the run started.
struct GlyphCount final : RunObserver {
    std::mutex mutex;
    uint64_t queued = 0;
    uint64_t rendered = 0;
    uint64_t events = 0;
    bool started = false;
    bool beforeStart = false;
    void runStarted(const RunStart&) override { started = true; }
    void glyphWork(const GlyphWork& w) override {
        std::lock_guard<std::mutex> lock(mutex);
        queued += w.queued;
        rendered += w.rendered;
        ++events;
        beforeStart = beforeStart || !started;
    }
};

// The glyphs of a run are reported as they are rendered, by chunks (never per
// glyph), every queued glyph once rendered; a rerun that keeps every set renders
// nothing; a run at scale 1, whose exact set is the base set, renders once.
TEST(FontRun, GlyphProgressCountsEveryRenderedGlyphOnce) {
    test::TempDir dir;
    const fs::path chars = dir / "chars.txt";
    const std::vector<uint32_t> list = someChars();
    std::string text;
    for (const uint32_t c : list) utf8::append(static_cast<char32_t>(c), std::back_inserter(text));
    test::writeText(chars, text + "\n");
    const std::vector<OutputSpec> specs = {customSpec("one")};
    const TypefacePack pack = freePack();
    struct Case {
        const char* name;
        double scale;
        bool fresh;        ///< output directory emptied first
        uint64_t atLeast;  ///< glyphs rendered at least
        bool none;         ///< nothing rendered at all
    };
    const Case cases[] = {
        {"scale 2", 2.0, true, 2 * list.size(), false},
        {"scale 2 again, kept", 2.0, false, 0, true},
        {"scale 1", 1.0, true, list.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fresh) fs::remove_all(dir / "out");
        GenerationRequest request;
        request.config.outputDir = test::widePath(dir / "out");
        request.config.charsPath = test::widePath(chars);
        request.config.screenScale = c.scale;
        request.config.charRule = CharListRule::AnyText;
        request.fonts = &specs;
        request.typefaces = &pack;
        request.output.format = FontFormat::Text;
        GlyphCount count;
        request.observer = &count;
        test::LogCapture log;
        ASSERT_EQ(runGeneration(request), 0);
        EXPECT_EQ(count.rendered, count.queued);
        EXPECT_FALSE(count.beforeStart);
        if (c.none) {
            EXPECT_EQ(count.events, 0u);
            continue;
        }
        EXPECT_GE(count.rendered, c.atLeast);
        // Scale 1 renders each glyph once: at most the list and the alignment glyphs.
        if (c.scale == 1.0) EXPECT_LT(count.rendered, 2 * list.size());
        // One event per queued source and per chunk of 64 glyphs, or a few more: never one per glyph.
        EXPECT_LT(count.events, count.rendered / 8);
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
    // One side at a time leaves the range while the other stays at 64: 15 is one below the least
    // side, 4097 and 8193 are one above the greatest width and height, and 0 is the empty page.
    for (const Case& c : {Case{15, 64}, Case{4097, 64}, Case{64, 8193}, Case{64, 0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        FontOutput output;
        output.format = FontFormat::Xml;
        output.pageWidth = c.w;
        output.pageHeight = c.h;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, {customSpec("one")}, freePack(), output), 1);
        // An assertion rather than an expectation, because the next line indexes the first entry.
        // It also shows that the size is reported once for the run.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "[error] 页面尺寸 " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                      " 超出范围（16x16 到 4096x8192）");
    }
}

TEST(FontRun, GlyphsThatDoNotFitThePagesFailTheFontAndWriteNothing) {
    // Two fonts: "big" whose glyphs cannot fit, "small" beside it that can, so
    // that the run fails for the one font alone.
    test::TempDir dir;
    test::writeText(dir / "chars.txt", "Hello 中文\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(dir / "chars.txt");
    config.screenScale = 1.5;
    OutputSpec big = customSpec("big");
    big.latin.size = 100;
    big.cjk.size = 100;
    const std::vector<OutputSpec> specs = {big, customSpec("small")};
    FontOutput output;
    output.format = FontFormat::Text;
    output.pageWidth = 64;
    output.pageHeight = 64;
    test::LogCapture log;
    EXPECT_EQ(generateFonts(config, specs, freePack(), output), 1);
    std::vector<std::string> errors;
    // The run may log other lines for the font that succeeds, so just the errors are collected and
    // counted.
    for (const std::string& line : log.lines()) {
        if (line.rfind("[error] ", 0) == 0) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(log.lines());
    EXPECT_TRUE(errors[0].rfind("[error] big: 字符 U+", 0) == 0) << errors[0];
    // The width needed is pinned at 64, but the height is left open because it depends on the
    // typeface's shapes.
    EXPECT_NE(errors[0].find("放不进 64x64 的页面，至少需要 64x"), std::string::npos) << errors[0];
    // The prefix covers both sets of the font, big and big_exact, descriptors and pages alike.
    for (const std::string& file : filesIn(dir / "out")) EXPECT_FALSE(file.starts_with("big")) << file;
    EXPECT_TRUE(fs::exists(dir / "out" / "small.fnt"));
}

TEST(FontRun, PageLimitsOfAPlanAreChecked) {
    // The first character that does not fit is named with the page size it needs;
    // more pages than the plan may have fail the font too.
    const TypefacePack pack = freePack();
    // H stands first on purpose: on the page 8 px high it is the first glyph that cannot be
    // placed, and so the one named as U+0048.
    std::vector<uint32_t> chars = {'H', 0x8230};
    for (uint32_t c = 0x4E00; c < 0x4E00 + 40; ++c) chars.push_back(c);
    struct Case {
        const char* name;
        PagePlan plan;
        bool ok;
        std::string message;  // start of the error line
    };
    // The plan's arguments are width, height and the most pages allowed. Three 32x32 pages take
    // about 3 x 4 = 12 boxes of 16 px, far fewer than the 42 characters need.
    const Case cases[] = {
        {"room enough", severalPagesPlan(256, 256, 256), true, ""},
        {"three pages allowed, more needed", severalPagesPlan(32, 32, 3), false, "[error] ui: 字形需要 "},
        {"a page lower than the glyphs", severalPagesPlan(256, 8, 256), false, "[error] ui: 字符 U+0048 的字形 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        ComposedFont font;
        EXPECT_EQ(composeOutput(customSpec("ui"), 1.0, pack, chars, c.plan, font), c.ok);
        const auto lines = log.lines();
        if (c.ok) {
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        // Only the start is compared, since the numbers that follow depend on the typefaces.
        EXPECT_TRUE(lines[0].rfind(c.message, 0) == 0) << lines[0];
    }
}

TEST(FontRun, ThePageAGlyphIsSaidToNeedHoldsItAndNoSmallerOneDoes) {
    // The page size the message names, fed back, lets the glyph in; one pixel
    // less on a side the page was too small on does not.
    const TypefacePack pack = freePack();
    struct Case {
        const char* name;
        std::vector<uint32_t> chars;
        int32_t width, height;
    };
    const std::vector<Case> cases = {
        {"too narrow", {'H'}, 8, 256},
        {"too low", {'H'}, 256, 8},
        {"both", {'H'}, 8, 8},
        {"an ideograph too narrow", {0x4E2D}, 8, 256},
    };
    auto composeOn = [&](const Case& c, int32_t width, int32_t height, std::vector<std::string>& lines) {
        test::LogCapture log;
        ComposedFont font;
        const bool ok = composeOutput(customSpec("ui"), 1.0, pack, c.chars, severalPagesPlan(width, height, 256), font);
        lines = log.lines();
        return ok;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        ASSERT_FALSE(composeOn(c, c.width, c.height, lines));
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        const std::string marker = "至少需要 ";
        const std::size_t at = lines[0].find(marker);
        ASSERT_NE(at, std::string::npos) << lines[0];
        int needWidth = 0, needHeight = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str() + at + marker.size(), "%dx%d", &needWidth, &needHeight), 2) << lines[0];
        EXPECT_GE(needWidth, c.width);
        EXPECT_GE(needHeight, c.height);
        EXPECT_TRUE(composeOn(c, needWidth, needHeight, lines)) << testing::PrintToString(lines);
        if (needWidth > c.width) EXPECT_FALSE(composeOn(c, needWidth - 1, needHeight, lines));
        if (needHeight > c.height) EXPECT_FALSE(composeOn(c, needWidth, needHeight - 1, lines));
    }
}


TEST(FontRun, DistanceFieldsAreRefusedInTheGamesFormatBeforeAnythingIsWritten) {
    // The game's reader draws its pages as coverage: a run of the game's format
    // with a distance-field font fails whole, the other fonts with it; the same
    // fonts in a standard format are written.
    test::TempDir dir;
    test::writeText(dir / "chars.txt", "Hello 中文 舰\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(dir / "chars.txt");
    config.screenScale = 2.0;
    // Every kind of field is refused in the game's format with the game's one line, and written in text.
    for (const RenderMode mode : {RenderMode::Sdf, RenderMode::Msdf, RenderMode::Mtsdf}) {
        SCOPED_TRACE(renderModeName(mode));
        fs::remove_all(dir / "out");
        OutputSpec field = customSpec("field");
        field.latin.render = mode;
        field.cjk.render = mode;
        field.latin.sdfSpread = 4;
        field.cjk.sdfSpread = 4;
        const std::vector<OutputSpec> specs = {customSpec("plain"), field};
        {
            FontOutput output;
            output.format = FontFormat::Game;
            test::LogCapture log;
            EXPECT_EQ(generateFonts(config, specs, freePack(), output), 1);
            EXPECT_EQ(log.lines(), std::vector<std::string>{
                                       "[error] field: 距离场（sdf）字体不能写成游戏格式：游戏的字体集只存覆盖率，"
                                       "请用标准 BMFont 格式（text、xml、binary）"});
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
        FontOutput output;
        output.format = FontFormat::Text;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, freePack(), output), 0) << testing::PrintToString(log.lines());
        EXPECT_NE(test::readText(dir / "out" / "field_exact.fnt")
                      .find(std::string("\ndistanceField fieldType=") + renderModeName(mode) + " distanceRange=16\n"),
                  std::string::npos);
    }
}

TEST(FontRun, ChannelLayoutsBeyondTheGamesPagesAreRefusedInItsFormatBeforeAnythingIsWritten) {
    // The game's reader draws its own RGBA pages only: a run of the game's
    // format with an alpha or packed font fails whole, naming each such font;
    // in a standard format the packed font is written with packed=1.
    test::TempDir dir;
    test::writeText(dir / "chars.txt", "Hello 中文 舰\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(dir / "chars.txt");
    config.screenScale = 2.0;
    OutputSpec alpha = customSpec("grey");
    alpha.channels = ChannelLayout::Alpha;
    OutputSpec packed = customSpec("packed");
    packed.channels = ChannelLayout::Packed;
    const std::vector<OutputSpec> specs = {customSpec("plain"), alpha, packed};
    {
        FontOutput output;
        output.format = FontFormat::Game;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, freePack(), output), 1);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[error] grey: 通道布局 alpha 不能写成 game 格式",
                                                         "[error] packed: 通道布局 packed 不能写成 game 格式"}));
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    FontOutput output;
    output.format = FontFormat::Text;
    test::LogCapture log;
    EXPECT_EQ(generateFonts(config, specs, freePack(), output), 0) << testing::PrintToString(log.lines());
    EXPECT_NE(test::readText(dir / "out" / "packed_exact.fnt").find(" packed=1 "), std::string::npos);
    EXPECT_NE(test::readText(dir / "out" / "grey_exact.fnt").find(" packed=0 "), std::string::npos);
}

TEST(FontRun, ColourGlyphsAreRefusedInTheGamesFormatBeforeAnythingIsWritten) {
    // The game's sets hold coverage: a font with a source drawn in colour whose
    // face has colour glyphs fails the run before any work, naming the font and
    // the entry. Its grey form (color = false) is written; so are its colours
    // in a standard format, on RGBA pages.
    test::TempDir dir;
    test::writeText(dir / "chars.txt", "Hello 中文 舰 \u25A3\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(dir / "chars.txt");
    config.screenScale = 2.0;
    TypefacePack pack = freePack();
    pack["colr.ttf"] = test::readBytes(GLYPHMINT_FIXTURE_FONTS "/fixture-colr.ttf");
    SourceSpec layers;
    layers.file = "colr.ttf";
    layers.size = 16;
    OutputSpec colour = customSpec("colour");
    colour.latin.range = "U+0020-U+007E";  // DejaVu Sans has a grey U+25A3 too
    colour.fallbacks = &layers;
    colour.fallbackCount = 1;
    const std::vector<OutputSpec> specs = {customSpec("plain"), colour};
    const auto pngColourType = [&](const char* file) {
        const std::vector<uint8_t> png = test::readBytes(dir / "out" / file);
        return png.size() > 25 ? png[25] : -1;
    };
    {
        FontOutput output;
        output.format = FontFormat::Game;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, pack, output), 1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "[error] colour: 源字体 colr.ttf 有彩色字形，游戏格式只存覆盖率，不能写彩色字形；"
                                   "请用标准 BMFont 格式（text、xml、binary、json），或给该源设 color = false"});
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    {
        layers.color = false;
        FontOutput output;
        output.format = FontFormat::Game;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, specs, pack, output), 0) << testing::PrintToString(log.lines());
        layers.color = true;
    }
    FontOutput output;
    output.format = FontFormat::Text;
    test::LogCapture log;
    EXPECT_EQ(generateFonts(config, specs, pack, output), 0) << testing::PrintToString(log.lines());
    EXPECT_EQ(pngColourType("colour_0.png"), 6);  // truecolour with alpha
    EXPECT_EQ(pngColourType("plain_0.png"), 3);   // indexed coverage, as before
}

TEST(FontRun, EffectsAreRefusedInTheGamesFormatAndOnFieldsBeforeAnythingIsWritten) {
    // The game's sets carry coverage without colour, and a distance field has
    // no coverage to draw effects on: either fails the run whole, naming the
    // font; the outlined font in a standard format is written as RGBA pages.
    test::TempDir dir;
    test::writeText(dir / "chars.txt", "Hello 中文 舰\n");
    GenerateConfig config;
    config.outputDir = test::widePath(dir / "out");
    config.charsPath = test::widePath(dir / "chars.txt");
    config.screenScale = 2.0;
    OutputSpec outlined = customSpec("outlined");
    outlined.outlineWidth = 1;
    OutputSpec fieldShadow = customSpec("glow");
    fieldShadow.shadowBlur = 2;
    for (SourceSpec* source : {&fieldShadow.latin, &fieldShadow.cjk}) {
        source->render = RenderMode::Sdf;
        source->sdfSpread = 4;
    }
    struct Case {
        const char* name;
        FontFormat format;
        std::vector<OutputSpec> specs;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"an outline in the game's format", FontFormat::Game, {customSpec("plain"), outlined},
         {"[error] outlined: 带填充色、描边或投影的字体不能写成游戏格式：游戏的字体集只存覆盖率，没有颜色，"
          "请用标准 BMFont 格式（text、xml、binary、json）"}},
        {"a shadow on a distance field", FontFormat::Text, {customSpec("plain"), fieldShadow},
         {"[error] glow: 填充色、描边和投影只用于位图渲染（smooth、mono、pixel），距离场（sdf）字体不能带它们"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontOutput output;
        output.format = c.format;
        test::LogCapture log;
        EXPECT_EQ(generateFonts(config, c.specs, freePack(), output), 1);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    FontOutput output;
    output.format = FontFormat::Text;
    test::LogCapture log;
    EXPECT_EQ(generateFonts(config, {customSpec("plain"), outlined}, freePack(), output), 0)
        << testing::PrintToString(log.lines());
    EXPECT_NE(test::readText(dir / "out" / "outlined_exact.fnt").find(" outline=2\n"), std::string::npos);
    EXPECT_NE(test::readText(dir / "out" / "plain.fnt").find(" outline=0\n"), std::string::npos);
}

}  // namespace
}  // namespace glyphmint
