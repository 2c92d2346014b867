/*
 * Tests how one composed font is written to disk as a text descriptor plus a PNG page, through
 * writeOneSet and a shared default writer. Tests start from a font that passes the writer's
 * checks, and the failing cases then break one thing in the font, the directory or the file
 * system. A log capture is opened just before the call, so the return value, the exact log lines
 * and the resulting directory listing can be compared. On failure the directory must hold just
 * what it held before; on success the files are read back and compared with the font.
 */
#include "output/set_writer.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "output/fnt_text.h"
#include "output/png_page.h"
#include "output_fonts.h"
#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::makeGlyph;
using test::makePage;
using test::TempDir;

// Built once on first use and kept until the program ends, so the returned reference stays valid
// across tests.
const SetWriter& gameWriter() {
    static const std::unique_ptr<SetWriter> writer = makeSetWriter(FontOutput{});
    return *writer;
}

// A font that passes every check: one 64 x 32 page, tabular digits 0-9 (pen advance 8,
// exact 8.0), "A", "H" and "舰", baselines aligned, kerning free of digits.
ComposedFont passingFont() {
    ComposedFont f;
    f.name = "f";
    f.face = "gmt:lat@15+cjk@15_s1";
    f.size = 15;
    f.lineHeight = 20;
    f.base = 16;
    f.smooth = 1;
    f.aa = 1;
    f.tabularDigits = true;
    f.baselineAligned = true;
    AtlasPage page = makePage(64, 32);
    // The product wraps at 256, so pixel 37 holds 259 - 256 = 3. Rows are 64 wide and 64 * 7
    // leaves 192, so neighbouring rows differ and a shifted or swapped row shows up in the
    // read-back test.
    for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<uint8_t>(i * 7);
    f.pages.push_back(page);
    for (uint32_t d = '0'; d <= '9'; ++d) {
        // Integer pen advance is xoffset plus xadvance, here 1 + 7 = 8, and it has to equal
        // exactAdvance for the digit cases to start from a font that passes. Boxes are 5 wide at a
        // step of 6, so '9' ends at x = 59 inside the 64 pixel page.
        Glyph g = makeGlyph(d, static_cast<int32_t>(d - '0') * 6, 1, 5, 9, 1, 3, 7);
        g.exactAdvance = 8.0;
        f.glyphs[d] = g;
    }
    f.glyphs['A'] = makeGlyph('A', 1, 12, 7, 9, 0, 3, 8);
    f.glyphs['H'] = makeGlyph('H', 9, 12, 7, 9, 1, 3, 8);
    f.glyphs[0x8230] = makeGlyph(0x8230, 17, 12, 14, 14, 0, 2, 15);
    // 'V' has no glyph here, and the pair still reaches the descriptor. The rounded and the exact
    // list carry different amounts, -1 and -0.75, which shows which of them was written.
    f.kernings = {{'A', 'V', -1}};
    f.exactKernings = {{'A', 'V', -0.75}};
    return f;
}

// Directory order is unspecified, so the names are sorted to compare against a fixed list.
// Subdirectories are listed too, without descending into them, and a leftover temporary file would
// appear as an extra name.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Lines = std::vector<std::string>;

TEST(WritePack, SelfChecksRefuseAndWriteNothing) {
    // The change is applied to a fresh passing font, and message is the whole expected log: one
    // line, even when the font breaks several rules.
    struct Case {
        const char* name;
        std::function<void(ComposedFont&)> change;
        std::string message;
    };
    // The digit messages show the failing digit's value, then the reference, for integer and exact
    // advances. Raising xadvance of '7' to 8 gives 1 + 8 = 9 against 8; raising xoffset of '3' to
    // 2 gives 2 + 7 = 9, so the sum is compared and not either field alone. A NaN exact advance
    // must be refused as well, although NaN compares false with any number. The empty-font case
    // counts 13 glyphs: ten digits, two letters and one ideograph.
    const Case cases[] = {
        {"two pages", [](ComposedFont& f) { f.pages.push_back(makePage(64, 32)); },
         "[error] f: 图集分了 2 页，而游戏 fnt 解析器只支持单页 —— 请缩减 chars.txt 或降低界面缩放"},
        {"one page, no glyph", [](ComposedFont& f) { f.glyphs.clear(); },
         "[error] f: 产物为空（1 页 / 0 字形）"},
        {"no page", [](ComposedFont& f) { f.pages.clear(); }, "[error] f: 产物为空（0 页 / 13 字形）"},
        {"baseline not aligned", [](ComposedFont& f) { f.baselineAligned = false; },
         "[error] f: 基线对齐未执行（基准字形 H/舰 渲染失败）"},
        {"digit 5 missing", [](ComposedFont& f) { f.glyphs.erase('5'); },
         "[error] f: 等宽数字自检缺少字符 5"},
        {"digit 0 missing", [](ComposedFont& f) { f.glyphs.erase('0'); },
         "[error] f: 等宽数字自检缺少字符 0"},
        {"integer advance of 7 differs", [](ComposedFont& f) { f.glyphs['7'].xadvance = 8; },
         "[error] f: 数字 7 非等宽（整数 9/8，精确 8.000000/8.000000）"},
        {"integer advance compared with the previous digit",
         [](ComposedFont& f) { f.glyphs['3'].xoffset = 2; },
         "[error] f: 数字 3 非等宽（整数 9/8，精确 8.000000/8.000000）"},
        {"exact advance of 7 off by 2e-6", [](ComposedFont& f) { f.glyphs['7'].exactAdvance = 8.000002; },
         "[error] f: 数字 7 非等宽（整数 8/8，精确 8.000002/8.000000）"},
        {"exact advance of 2 absent",
         [](ComposedFont& f) { f.glyphs['2'].exactAdvance = std::numeric_limits<double>::quiet_NaN(); },
         "[error] f: 数字 2 非等宽（整数 8/8，精确 nan/8.000000）"},
        {"integer digit kerning, checked before the exact list",
         [](ComposedFont& f) {
             // Three pairs are bad, but the report names the first one in the integer list, 65/49,
             // and stops there. The exact pair added last would be reported if that list were
             // checked first.
             f.kernings.push_back({'A', '1', -1});
             f.kernings.push_back({'2', 'A', -2});
             f.exactKernings.push_back({'1', 'A', -0.75});
         },
         "[error] f: 整数 kerning 仍包含数字字偶 65/49=-1"},
        {"exact digit kerning",
         [](ComposedFont& f) {
             // A pair without digits comes first, so the check has to pass over it and name the
             // second one.
             f.exactKernings.push_back({'A', 'B', 0.3});
             f.exactKernings.push_back({'1', 'A', -0.75});
         },
         "[error] f: 精确 kerning 仍包含数字字偶 49/65=-0.750000"},
        {"integer digit kerning, digit first",
         [](ComposedFont& f) {
             f.kernings.push_back({'9', 'A', -2});
         },
         "[error] f: 整数 kerning 仍包含数字字偶 57/65=-2"},
        {"exact digit kerning, digit second",
         [](ComposedFont& f) {
             f.exactKernings.push_back({'A', '9', -0.5});
         },
         "[error] f: 精确 kerning 仍包含数字字偶 65/57=-0.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ComposedFont font = passingFont();
        c.change(font);
        LogCapture log;
        EXPECT_FALSE(writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f", font));
        EXPECT_EQ(log.lines(), Lines{c.message});
        EXPECT_TRUE(filesIn(dir.path()).empty());
    }
}

TEST(WritePack, DigitChecksThatPass) {
    struct Case {
        const char* name;
        std::function<void(ComposedFont&)> change;
    };
    // An exact difference of 5e-7 passes here while 2e-6 is refused in the table above, so the
    // tolerance lies between the two.
    const Case cases[] = {
        {"exact advance of 7 off by 5e-7", [](ComposedFont& f) { f.glyphs['7'].exactAdvance = 8.0000005; }},
        {"same pen advance from other offsets",
         [](ComposedFont& f) {
             // The offset drops by one and the advance grows by one: 0 + 8 is still 8, the same
             // pen advance as the other digits.
             f.glyphs['4'].xoffset = 0;
             f.glyphs['4'].xadvance = 8;
         }},
        {"no tabular promise: unequal digits and digit kerning pass",
         [](ComposedFont& f) {
             // With the flag off, the missing digit, the unequal advances and the digit kerning
             // below are all accepted. With it on, each of these kinds of change is refused.
             f.tabularDigits = false;
             f.glyphs.erase('5');
             f.glyphs['7'].xadvance = 12;
             f.glyphs['8'].exactAdvance = 3.0;
             f.kernings.push_back({'1', '7', -1});
             f.exactKernings.push_back({'1', '7', -0.5});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ComposedFont font = passingFont();
        c.change(font);
        LogCapture log;
        EXPECT_TRUE(writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f", font));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"f.fnt", "f_0.png"}));
    }
}

TEST(WritePack, PageUsageWarning) {
    // used is the lowest box bottom in pixels that the font is given; want is the complete log,
    // empty below the threshold.
    struct Case {
        int32_t used;
        Lines want;
    };
    const std::string tail =
        "，接近单页上限；继续扩充 chars.txt 或调高界面缩放将导致分页，届时本套会整体降级为原版位图字体";
    // The warning starts at 80 percent of 8192, which is 6553.6, so 6553 is silent and 6554 warns.
    // The percentage is cut, not rounded: 8191 is 99.98 percent and prints as 99. Even a full 8192
    // warns and still writes the set.
    const Case cases[] = {
        {6553, {}},
        {6554, {"[warning] f: 图集纵向已用 6554/8192（80%）" + tail}},
        {8191, {"[warning] f: 图集纵向已用 8191/8192（99%）" + tail}},
        {8192, {"[warning] f: 图集纵向已用 8192/8192（100%）" + tail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        TempDir dir;
        ComposedFont font = passingFont();
        // The lowest box bottom counts, box overrides included.
        Glyph low = makeGlyph('Z', 0, c.used - 40, 3, 3, 0, 0, 4);
        // With the override the bottom is used - 40 + 40 = used. Without it Z would end at used -
        // 37 and Y, at used - 20, would set the figure instead. The page itself stays 64 x 32, so
        // the usage comes from glyph boxes and not from the page height.
        low.heightOverride = 40;
        font.glyphs['Z'] = low;
        font.glyphs['Y'] = makeGlyph('Y', 0, c.used - 50, 3, 30, 0, 0, 4);
        LogCapture log;
        EXPECT_TRUE(writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f", font));
        EXPECT_EQ(log.lines(), c.want);
    }
}

TEST(WritePack, MissingDirectoryFailsAtTheDescriptor) {
    TempDir dir;
    ComposedFont font = passingFont();
    font.pages[0].width = 0;  // an encode, if it ran, would fail and log as well
    LogCapture log;
    // Two lines are expected, a summary and then the system's reason with the bare file name. A
    // third line would mean the page was attempted after the descriptor had failed, and the
    // missing directory must not be created.
    EXPECT_FALSE(writeOneSet(gameWriter(), dir / "absent", SetRole::Base, "f", font));
    EXPECT_EQ(log.lines(), (Lines{"[error] f: .fnt 写入失败", "[error] f: f.fnt: No such file or directory"}));
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(WritePack, PageFailuresLeaveThePreviousSet) {
    // The descriptor is written first, but only under a temporary name: a failed
    // page leaves the directory exactly as it was, with no temporary behind.
    {
        SCOPED_TRACE("encode fails");
        TempDir dir;
        test::writeText(dir / "f.fnt", "old descriptor");
        ComposedFont font = passingFont();
        font.pages[0] = makePage(0, 0);
        LogCapture log;
        EXPECT_FALSE(writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f", font));
        EXPECT_EQ(log.lines(), Lines{"[error] f: PNG 编码失败 (page 0)"});
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"f.fnt"});
        EXPECT_EQ(test::readText(dir / "f.fnt"), "old descriptor");
    }
    {
        SCOPED_TRACE("write fails, message names the file only");
        TempDir dir;
        // A directory already holding the page's name makes the write fail after encoding has
        // succeeded. No f.fnt may remain, since the descriptor must not appear without its page.
        fs::create_directory(dir / "f_0.png");
        LogCapture log;
        EXPECT_FALSE(writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f", passingFont()));
        EXPECT_EQ(log.lines(), (Lines{"[error] f: PNG 写入失败 (f_0.png)", "[error] f: f_0.png: Is a directory"}));
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"f_0.png"});
    }
}

TEST(WritePack, WritesDescriptorAndPageThatReadBack) {
    TempDir dir;
    const ComposedFont font = passingFont();
    // The old file is long, so any bytes surviving from it would break the exact text comparison
    // below.
    test::writeText(dir / "f_exact.fnt", std::string(5000, 'o'));  // overwritten
    LogCapture log;
    // The set name differs from font.name, which is "f", so the file names and the page reference
    // must come from the argument.
    ASSERT_TRUE(writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f_exact", font));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"f_exact.fnt", "f_exact_0.png"}));

    FntInfo info;
    info.face = font.face;
    info.size = font.size;
    info.lineHeight = font.lineHeight;
    info.base = font.base;
    info.smooth = font.smooth;
    info.aa = font.aa;
    const std::string fnt = test::readText(dir / "f_exact.fnt");
    EXPECT_EQ(fnt, buildFntText("f_exact", info, font.glyphs, font.pages, font.kernings));
    EXPECT_NE(fnt.find("page id=0 file=\"f_exact_0.png\"\n"), std::string::npos);
    EXPECT_NE(fnt.find("kernings count=1\nkerning first=65 second=86 amount=-1\n"), std::string::npos);

    const std::vector<uint8_t> png = test::readBytes(dir / "f_exact_0.png");
    spng_ctx* ctx = spng_ctx_new(0);
    ASSERT_NE(ctx, nullptr);
    spng_ihdr ihdr{};
    size_t size = 0;
    std::vector<uint8_t> rgba;
    // The decoder reads from this buffer without copying it, so png has to outlive ctx. These
    // calls return 0 on success, and the buffer must be set before the header or size can be
    // queried.
    ASSERT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
    ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
    ASSERT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
    rgba.resize(size);
    ASSERT_EQ(spng_decode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS), 0);
    spng_ctx_free(ctx);
    EXPECT_EQ(ihdr.width, 64u);
    EXPECT_EQ(ihdr.height, 32u);
    // Four bytes per pixel: 64 * 32 * 4 = 8192.
    ASSERT_EQ(rgba.size(), font.pages[0].pixels.size() * 4);
    for (size_t i = 0; i < font.pages[0].pixels.size(); ++i) {
        // The single page value must come back in red, green, blue and alpha alike, so pixel 37
        // decodes to 3, 3, 3, 3. An opaque grey image would fail on the alpha comparison.
        const uint8_t v = font.pages[0].pixels[i];
        ASSERT_EQ(rgba[4 * i], v);
        ASSERT_EQ(rgba[4 * i + 1], v);
        ASSERT_EQ(rgba[4 * i + 2], v);
        ASSERT_EQ(rgba[4 * i + 3], v);
    }
}

TEST(WritePack, AFailedCloseLeavesThePreviousSet) {
    TempDir dir;
    test::writeText(dir / "f.fnt", "old descriptor");
    const ComposedFont font = passingFont();
    LogCapture log;
    // The outer optional is empty when the close failure could not be produced, which is a problem
    // of the test setup; the inner bool is the writer's own result. A close error has to count as
    // a failed write, because data can be reported lost as late as that, and the old descriptor
    // must not have been replaced by then.
    const auto ok = test::resultWhenCloseFails([&] { return writeOneSet(gameWriter(), dir.path(), SetRole::Base, "f", font); });
    ASSERT_TRUE(ok.has_value()) << "could not make close() fail";
    EXPECT_FALSE(*ok);
    EXPECT_EQ(log.lines(), (Lines{"[error] f: .fnt 写入失败", "[error] f: f.fnt: Input/output error"}));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"f.fnt"});
    EXPECT_EQ(test::readText(dir / "f.fnt"), "old descriptor");
}

}  // namespace
}  // namespace glyphmint
