// The render modes end to end through the command-line tool, on real Debian
// fonts, checked against FreeType's own rendering of the same glyphs: pixel
// fonts are their strikes' pixels enlarged by whole pixels, monochrome fonts
// FreeType's 1-bit outlines, distance fields within two levels of FreeType's
// own fields nearly everywhere.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bmfont.h"
#include "game_descriptions.h"
#include "png_io.h"
#include "test_support.h"

namespace glyphmint {
namespace {

// The text gives twelve inked characters below 0x3000 (H e l o , A V T 1 0 4 7) and ten Chinese
// ones, which the minimum counts in the tests lean on. A generated set holds more than these: the
// tests also meet braces and look up S, C and G in it.
const std::string kText = "Hello, AVTo 1047 中文字体测试 你好世界";

std::string asciiLine() {
    std::string line;
    for (char c = 0x20; c < 0x7F; ++c) line += c;
    return line;
}

// Holds the tool's exit code, or -1 when it did not exit by itself, and what it wrote to stderr.
// Tests print err beside a failed status, and the refusal test searches it.
struct ToolRun {
    int status = 0;
    std::string err;
};

// Runs `glyphmint generate` with one font of two sources from `fontFile` /
// `cjkFile` and the given source lines, into `out`.
ToolRun generate(const test::TempDir& dir, const std::string& out, const std::string& latinFile, const std::string& cjkFile,
             const std::string& latinLines, const std::string& cjkLines, const std::string& format, double scale) {
    // An own font takes its list as given: the text and ASCII.
    std::ofstream(dir / "chars.txt") << kText << "\n" << asciiLine() << "\n";
    std::ofstream(dir / "f.toml") << "[[font]]\nname = \"m\"\nsize = 16\nline_height = 20\nbase = 16\n\n[font.latin]\n"
                                     "file = \"Latin\"\n"
                                  << latinLines << "\n\n[font.cjk]\nfile = \"Cjk\"\n" << cjkLines << "\n";
    std::ostringstream cmd;
    cmd << "'" << GLYPHMINT_TOOL << "' generate -q --fonts '" << (dir / "f.toml").string() << "' --typeface 'Latin="
        << latinFile << "' --typeface 'Cjk=" << cjkFile << "' --chars '" << (dir / "chars.txt").string()
        << "' --format " << format << " --scale " << (format != "game" && scale != 1.0 ? "1," : "") << scale
        << " --out '" << (dir / out).string() << "' 2> '"
        << (dir / "err.txt").string() << "'";
    ToolRun r;
    const int raw = std::system(cmd.str().c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(dir / "err.txt");
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// The standard set at `scale` of a run at 1 and `scale` (see generate): m.fnt at 1, m_<scale>x.fnt otherwise.
std::string scaledSet(double scale, const std::string& ending = ".fnt") {
    std::ostringstream name;
    name << "m";
    if (scale != 1.0) name << "_" << scale << "x";
    name << ending;
    return name.str();
}

// The standard set at `scale`, with its page's alpha.
cli::LoadedFont readSet(const test::TempDir& dir, const std::string& out, double scale) {
    return cli::loadFont(dir / out / scaledSet(scale));
}

using Bitmap = std::vector<std::vector<uint8_t>>;  // rows top-down

// The padding (up, right, down, left) the info line of the descriptor `fnt` gives.
using Padding = std::array<int, 4>;
Padding paddingOf(const std::filesystem::path& fnt) {
    const std::string text = test::readText(fnt);
    Padding p{-1, -1, -1, -1};
    const std::size_t at = text.find(" padding=");
    if (at != std::string::npos) std::sscanf(text.c_str() + at, " padding=%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3]);
    return p;
}

// The image inside a char's box: its page pixels less the padding, which must be empty.
Bitmap box(const cli::LoadedFont& font, const cli::FntChar& c, const Padding& pad = {0, 0, 0, 0}) {
    const auto [up, right, down, left] = pad;
    Bitmap b(static_cast<size_t>(std::max<int64_t>(0, c.height - up - down)),
             std::vector<uint8_t>(static_cast<size_t>(std::max<int64_t>(0, c.width - left - right))));
    for (int64_t y = 0; y < c.height; ++y) {
        for (int64_t x = 0; x < c.width; ++x) {
            const uint8_t v =
                *font.coverage.at(static_cast<size_t>(c.page)).at(static_cast<int>(c.x + x), static_cast<int>(c.y + y));
            if (y < up || y >= c.height - down || x < left || x >= c.width - right) {
                EXPECT_EQ(v, 0) << "ink in the padding of " << c.id;
                continue;
            }
            b[y - up][x - left] = v;
        }
    }
    return b;
}

// Brings a FreeType bitmap into the form box() returns, one byte a pixel. One-bit bitmaps become 0
// and 255, as in the pages; bitmaps of other modes, grey and distance field here, are copied byte
// for byte.
Bitmap fromFreeType(const FT_Bitmap& bm) {
    Bitmap b(bm.rows, std::vector<uint8_t>(bm.width));
    for (unsigned y = 0; y < bm.rows; ++y) {
        // Rows are pitch bytes apart, which can be more than the pixels need because of padding.
        // In a one-bit row the leftmost pixel is the high bit: x = 10 is read from byte 1 with
        // mask 0x80 >> 2 = 0x20.
        const uint8_t* row = bm.buffer + static_cast<size_t>(y) * std::abs(bm.pitch);
        for (unsigned x = 0; x < bm.width; ++x)
            b[y][x] = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0) : row[x];
    }
    return b;
}

// Repeats each pixel s times along its row, then each widened row s times: a row 0 255 at s = 2
// becomes two rows of 0 0 255 255. With s = 1 the result equals the input.
Bitmap enlarge(const Bitmap& b, int s) {
    Bitmap out;
    for (const auto& row : b) {
        std::vector<uint8_t> wide;
        for (uint8_t v : row) wide.insert(wide.end(), s, v);
        out.insert(out.end(), s, wide);
    }
    return out;
}

// Ink rows and columns only.
Bitmap cropped(const Bitmap& b) {
    // The start values stand for "no ink yet": left begins above any real column so that the first
    // min() replaces it, and top stays -1 for a blank bitmap.
    int top = -1, bottom = -1, left = 1 << 30, right = -1;
    for (int y = 0; y < static_cast<int>(b.size()); ++y)
        for (int x = 0; x < static_cast<int>(b[y].size()); ++x)
            if (b[y][x] != 0) {
                // Rows are scanned downwards, so the first inked row is the top and the last one
                // seen is the bottom. Columns come in no such order across rows and need min and
                // max.
                if (top < 0) top = y;
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    Bitmap out;
    // Both ends are inclusive, hence the + 1 on the right edge. The top >= 0 test makes a blank
    // bitmap give an empty result; without it the loop would run once with row -1.
    for (int y = top; top >= 0 && y <= bottom; ++y) out.emplace_back(b[y].begin() + left, b[y].begin() + right + 1);
    return out;
}

// One FreeType face of a font file.
struct Face {
    // Each Face owns its own library, so a property such as the field spread set on one does not
    // reach another. Tests refer to a Face by name or pointer, since a copy would release the same
    // handles twice.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Face(const std::string& path) {
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow. A failure is recorded and the test goes on to its own checks
        // of the face.
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0) << path;
    }
    ~Face() {
        // The face goes before its library, because FT_Done_FreeType also destroys the faces still
        // open in it and would leave this handle dangling.
        if (face != nullptr) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

// Also true for blank pages or for no pages at all, so tests pair it with a count of glyphs or of
// inked pixels.
bool onlyZeroAnd255(const std::vector<cli::Image>& pages) {
    for (const cli::Image& coverage : pages)
        for (uint8_t v : coverage.pixels)
            if (v != 0 && v != 255) return false;
    return true;
}

// --- Pixel fonts: a strike at 1x, 2x and 3x is the strike's pixels enlarged.

// Real bitmap faces, each at a strike size it has.
struct StrikeFont {
    const char* name;
    const char* file;
    // Pixel size of the strike, used both as the font's size in the description and for
    // FT_Set_Pixel_Sizes, so that tool and reference pick the same strike.
    int strike;
};
const StrikeFont kStrikeFonts[] = {
    {"AR PL UMing, embedded strike", GLYPHMINT_UMING, 12},
    {"WenQuanYi PCF", GLYPHMINT_WQY_PCF, 16},
    {"Terminus PCF, a strike above 16 px", GLYPHMINT_TERMINUS_PCF, 24},
};

TEST(PixelFonts, StrikesEnlargedByWholePixels) {
    for (const StrikeFont& c : kStrikeFonts) {
        for (int s : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(s));
            test::TempDir dir("render-modes");
            const std::string lines = "size = " + std::to_string(c.strike) + "\nrender = \"pixel\"";
            const ToolRun r = generate(dir, "out", c.file, c.file, lines, lines, "text", s);
            ASSERT_EQ(r.status, 0) << r.err;
            const cli::LoadedFont font = readSet(dir, "out", s);
            // An own font's default padding: an empty pixel on every side.
            const Padding pad = paddingOf(dir / "out" / scaledSet(s));
            EXPECT_EQ(pad, (Padding{1, 1, 1, 1}));
            EXPECT_TRUE(onlyZeroAnd255(font.coverage));
            EXPECT_EQ(cli::renderModeLabel(font), "one-bit coverage (mono or pixel)");
            Face ft(c.file);
            ASSERT_EQ(FT_Set_Pixel_Sizes(ft.face, 0, c.strike), 0);
            size_t inked = 0;
            for (const cli::FntChar& ch : font.fnt.chars) {
                SCOPED_TRACE(ch.id);
                const FT_UInt idx = FT_Get_Char_Index(ft.face, ch.id);
                ASSERT_NE(idx, 0u);
                ASSERT_EQ(FT_Load_Glyph(ft.face, idx, FT_LOAD_DEFAULT), 0);
                const FT_GlyphSlot slot = ft.face->glyph;
                ASSERT_EQ(slot->format, FT_GLYPH_FORMAT_BITMAP);
                const int left = slot->bitmap_left;
                // A strike's pen advance is whole pixels: the standard xadvance is it, enlarged.
                const int pen = static_cast<int>(slot->advance.x >> 6);
                EXPECT_EQ(ch.xadvance, s * pen);
                if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) continue;
                EXPECT_EQ(box(font, ch, pad), enlarge(fromFreeType(slot->bitmap), s));
                EXPECT_EQ(ch.xoffset + pad[3], s * left);
                EXPECT_EQ((ch.yoffset + pad[0]) % s, 0);
                ++inked;
            }
            EXPECT_GE(inked, 20u);
        }
    }
}

// The game's set of a pixel font: N.fnt and N_0.png hold the strike as it is,
// N_exact.fnt, N_exact_0.png and N.gmnt the strike enlarged s times, exactly:
// every box, offset and advance of the exact set is s times the base set's.
TEST(PixelFonts, GameSetsHoldTheStrikesEnlargedAndTheirDescriptionsAgree) {
    for (const StrikeFont& c : kStrikeFonts) {
        for (int s : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(s));
            test::TempDir dir("render-modes");
            const std::string lines = "size = " + std::to_string(c.strike) + "\nrender = \"pixel\"";
            const ToolRun r = generate(dir, "out", c.file, c.file, lines, lines, "game", s);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::filesystem::path out = dir / "out";
            const test::ParsedFnt plain = test::parseGameFnt(test::readText(out / "m.fnt"));
            const test::ParsedFnt proxy = test::parseGameFnt(test::readText(out / "m_exact.fnt"));
            const std::vector<uint8_t> gmntBytes = test::readBytes(out / "m.gmnt");
            const Result<GmntFile> gmnt = readGmnt(gmntBytes.data(), gmntBytes.size(), "m.gmnt");
            ASSERT_TRUE(gmnt.ok()) << textParam(gmnt.diagnostic(), 1);
            test::expectProxyAgreesWithGmnt(proxy, *gmnt, 64);
            if (s == 1) test::expectPlainAgreesWithGmnt(plain, *gmnt);
            EXPECT_EQ(gmnt->lineHeight, 20.0f * s);

            const cli::LoadedFont base = cli::loadFont(out / "m.fnt");
            const cli::LoadedFont exact = cli::loadFont(out / "m_exact.fnt");
            EXPECT_TRUE(onlyZeroAnd255(base.coverage));
            EXPECT_TRUE(onlyZeroAnd255(exact.coverage));
            ASSERT_EQ(exact.metricScale, 64.0);
            Face ft(c.file);
            ASSERT_EQ(FT_Set_Pixel_Sizes(ft.face, 0, c.strike), 0);
            ASSERT_EQ(plain.chars.size(), gmnt->glyphs.size());
            size_t inked = 0;
            for (size_t i = 0; i < gmnt->glyphs.size(); ++i) {
                const GmntGlyph& g = gmnt->glyphs[i];
                const test::ParsedChar& o = plain.chars[i].second;
                SCOPED_TRACE(g.codepoint);
                ASSERT_EQ(plain.chars[i].first, g.codepoint);
                EXPECT_EQ(g.width, s * o.width);
                EXPECT_EQ(g.height, s * o.height);
                EXPECT_EQ(g.xoffset, static_cast<float>(s * o.xoffset));
                EXPECT_EQ(g.yoffset, static_cast<float>(s * o.yoffset));
                // The pen advance: xoffset + xadvance, or xadvance alone for a left edge at -1.
                const long pen = g.codepoint == '{' || g.codepoint == '}' ? 0
                                 : o.xoffset == -1                      ? o.xadvance
                                                                        : o.xoffset + o.xadvance;
                EXPECT_EQ(g.advance, static_cast<float>(s * pen));
                if (o.width == 0 || g.codepoint == ' ') continue;  // the braces' boxes are empty
                const FT_UInt idx = FT_Get_Char_Index(ft.face, g.codepoint);
                ASSERT_NE(idx, 0u);
                ASSERT_EQ(FT_Load_Glyph(ft.face, idx, FT_LOAD_DEFAULT), 0);
                ASSERT_EQ(ft.face->glyph->format, FT_GLYPH_FORMAT_BITMAP);
                const Bitmap strike = fromFreeType(ft.face->glyph->bitmap);
                Bitmap drawnBase(o.height, std::vector<uint8_t>(o.width)), drawnExact(g.height, std::vector<uint8_t>(g.width));
                for (int y = 0; y < o.height; ++y)
                    for (int x = 0; x < o.width; ++x) drawnBase[y][x] = *base.coverage[0].at(o.x + x, o.y + y);
                for (int y = 0; y < g.height; ++y)
                    for (int x = 0; x < g.width; ++x) drawnExact[y][x] = *exact.coverage[0].at(g.x + x, g.y + y);
                EXPECT_EQ(drawnBase, strike);
                EXPECT_EQ(drawnExact, enlarge(strike, s));
                ++inked;
            }
            EXPECT_GE(inked, 20u);
        }
    }
}

// A monochrome font in the game's format: one-bit pages, three descriptions that agree.
TEST(MonoFonts, GameSetsAreOneBitAndTheirDescriptionsAgree) {
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        test::TempDir dir("render-modes");
        const ToolRun r = generate(dir, "out", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 13\nrender = \"mono\"",
                                   "size = 14\nrender = \"mono\"", "game", scale);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> gmntBytes = test::readBytes(dir / "out" / "m.gmnt");
        const Result<GmntFile> gmnt = readGmnt(gmntBytes.data(), gmntBytes.size(), "m.gmnt");
        ASSERT_TRUE(gmnt.ok()) << textParam(gmnt.diagnostic(), 1);
        test::expectProxyAgreesWithGmnt(test::parseGameFnt(test::readText(dir / "out" / "m_exact.fnt")), *gmnt, 64);
        // The integer advance of an outline is the floor of its exact advance.
        if (scale == 1.0)
            test::expectPlainAgreesWithGmnt(test::parseGameFnt(test::readText(dir / "out" / "m.fnt")), *gmnt, 1.0);
        EXPECT_TRUE(onlyZeroAnd255(cli::loadFont(dir / "out" / "m.fnt").coverage));
        EXPECT_TRUE(onlyZeroAnd255(cli::loadFont(dir / "out" / "m_exact.fnt").coverage));
        EXPECT_GT(gmnt->glyphs.size(), 25u);
    }
}

// A size the face has no strike for: AR PL UMing's outlines, in one bit.
TEST(PixelFonts, SizeWithoutAStrikeStaysOneBit) {
    test::TempDir dir("render-modes");
    const std::string lines = "size = 10\nrender = \"pixel\"";
    const ToolRun r = generate(dir, "out", GLYPHMINT_UMING, GLYPHMINT_UMING, lines, lines, "text", 1.0);
    ASSERT_EQ(r.status, 0) << r.err;
    const cli::LoadedFont font = readSet(dir, "out", 1.0);
    EXPECT_TRUE(onlyZeroAnd255(font.coverage));
    // A blank page would pass the one-bit check above, so a minimum of full pixels shows that
    // glyphs were really drawn.
    EXPECT_GT(std::count(font.coverage.at(0).pixels.begin(), font.coverage.at(0).pixels.end(), 255), 300);
}

// --- Monochrome outlines at the size rounded up.

TEST(MonoFonts, FreeTypesOneBitOutlinesAtTheSizeRoundedUp) {
    test::TempDir dir("render-modes");
    const ToolRun r = generate(dir, "out", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 13\nrender = \"mono\"",
                           "size = 14\nrender = \"mono\"", "text", 1.5);
    ASSERT_EQ(r.status, 0) << r.err;
    const cli::LoadedFont font = cli::loadFont(dir / "out" / scaledSet(1.5));
    EXPECT_TRUE(onlyZeroAnd255(font.coverage));
    Face latin(GLYPHMINT_FREE_LATIN);
    ASSERT_EQ(FT_Set_Char_Size(latin.face, 0, 20 * 64, 72, 72), 0);  // ceil(13 x 1.5)
    size_t compared = 0;
    for (const cli::FntChar& ch : font.fnt.chars) {
        if (ch.id >= 0x3000 || ch.id == ' ' || ch.id == '{' || ch.id == '}') continue;
        SCOPED_TRACE(ch.id);
        ASSERT_EQ(FT_Load_Glyph(latin.face, FT_Get_Char_Index(latin.face, ch.id), FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO), 0);
        ASSERT_EQ(FT_Render_Glyph(latin.face->glyph, FT_RENDER_MODE_MONO), 0);
        EXPECT_EQ(box(font, ch, paddingOf(dir / "out" / scaledSet(1.5))), cropped(fromFreeType(latin.face->glyph->bitmap)));
        ++compared;
    }
    EXPECT_GE(compared, 10u);
}

// --- Distance fields: the outline's distances in FreeType's boxes (grown by the
// spread), the values FreeType's own field renderer gives but where it errs,
// the pen unchanged.

TEST(DistanceFields, TheOutlinesFieldsInFreeTypesBoxesWithTheOutlinesMetrics) {
    test::TempDir dir("render-modes");
    const double scale = 2.0;
    const int spread = 8;  // 4 at scale 1
    const ToolRun r = generate(dir, "sdf", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"sdf\"\nspread = 4",
                           "size = 16\nrender = \"sdf\"\nspread = 4", "text", scale);
    ASSERT_EQ(r.status, 0) << r.err;
    const ToolRun smoothRun = generate(dir, "smooth", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15", "size = 16",
                                   "text", scale);
    ASSERT_EQ(smoothRun.status, 0) << smoothRun.err;
    std::ifstream in(dir / "sdf" / scaledSet(scale));
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\ndistanceField fieldType=sdf distanceRange=16\n"), std::string::npos);
    std::ifstream plainIn(dir / "smooth" / scaledSet(scale));
    const std::string plain((std::istreambuf_iterator<char>(plainIn)), {});
    EXPECT_EQ(plain.find("distanceField"), std::string::npos);

    cli::LoadedFont field = readSet(dir, "sdf", scale);
    EXPECT_EQ(cli::renderModeLabel(field), "distance field (sdf, distanceRange 16)");
    EXPECT_EQ(cli::renderModeLabel(readSet(dir, "smooth", scale)), "coverage (smooth)");
    // The loader gives the coverage the field draws at 1x; compare the field itself.
    ASSERT_EQ(field.coverage.size(), 1u);
    const cli::Image rgba = cli::decodePng(test::readBytes(field.pagePaths.at(0)), field.pagePaths.at(0).string());
    cli::Image& page = field.coverage[0];
    ASSERT_EQ(rgba.width, page.width);
    for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = rgba.pixels[i * 4 + 3];
    const cli::LoadedFont smooth = readSet(dir, "smooth", scale);
    std::map<uint32_t, cli::FntChar> smoothChars;
    for (const cli::FntChar& ch : smooth.fnt.chars) smoothChars[ch.id] = ch;
    ASSERT_EQ(field.fnt.chars.size(), smoothChars.size());
    EXPECT_EQ(field.fnt.kernings.size(), smooth.fnt.kernings.size());

    Face latin(GLYPHMINT_FREE_LATIN), cjk(GLYPHMINT_UMING);
    for (Face* f : {&latin, &cjk}) {
        FT_Int value = spread;
        ASSERT_EQ(FT_Property_Set(f->library, "sdf", "spread", &value), 0);
    }
    ASSERT_EQ(FT_Set_Char_Size(latin.face, 0, 30 * 64, 72, 72), 0);
    ASSERT_EQ(FT_Set_Char_Size(cjk.face, 0, 32 * 64, 72, 72), 0);
    size_t fields = 0, pixels = 0, near = 0;
    std::map<bool, int64_t> baseline;  // per source: yoffset + the field's top above the baseline
    for (const cli::FntChar& ch : field.fnt.chars) {
        SCOPED_TRACE(ch.id);
        const cli::FntChar& c = smoothChars.at(ch.id);
        EXPECT_EQ(ch.xadvance, c.xadvance);  // the pen advance of a standard reader
        if (ch.id == ' ') continue;
        FT_Face face = ch.id < 0x3000 ? latin.face : cjk.face;
        ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, ch.id), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF), 0);
        const Padding pad = paddingOf(dir / "sdf" / scaledSet(scale));
        const Bitmap ours = box(field, ch, pad), theirs = fromFreeType(face->glyph->bitmap);
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_EQ(ours[0].size(), theirs[0].size());
        EXPECT_EQ(ch.xoffset + pad[3], face->glyph->bitmap_left);
        // Every field of a source stands on one baseline.
        const int64_t base = ch.yoffset + pad[0] + face->glyph->bitmap_top;
        EXPECT_EQ(baseline.emplace(ch.id < 0x3000, base).first->second, base);
        for (size_t y = 0; y < ours.size(); ++y) {
            for (size_t x = 0; x < ours[y].size(); ++x) {
                ++pixels;
                near += std::abs(int(ours[y][x]) - int(theirs[y][x])) <= 2;
            }
        }
        ++fields;
    }
    EXPECT_GE(fields, 25u);
    // FreeType's field errs in places (a pixel between the stems of a "u" a
    // third of the spread off; levels shared out near the edge): nearly all
    // pixels are within two levels of it.
    RecordProperty("within_two_levels", std::to_string(double(near) / double(pixels)));
    EXPECT_GE(static_cast<double>(near), 0.995 * static_cast<double>(pixels));
}

// --- Previews of each mode.

// Ink of a drawing (black on white, no guides), rows top-down.
Bitmap inkOf(const cli::Image& image) {
    // The drawing is grey, so its first channel is enough: black 0 becomes ink 255 and white 255
    // becomes 0.
    Bitmap b(static_cast<size_t>(image.height), std::vector<uint8_t>(static_cast<size_t>(image.width)));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) b[y][x] = static_cast<uint8_t>(255 - image.at(x, y)[0]);
    return b;
}

// Guides would count as ink in inkOf(), and a margin would move the glyphs off the pixel grid that
// the tests compute from the pen at 0.
cli::Image drawn(const cli::LoadedFont& font, const std::string& text, int zoom) {
    cli::DrawOptions options;
    options.zoom = zoom;
    options.guides = false;
    options.margin = 0;
    return cli::drawText(font, text, options);
}

// A zoom 4 preview of a field is drawn from the field at 4x: round glyphs match
// FreeType's own outlines at four times the size far better than the 1x drawing
// enlarged by whole pixels does.
TEST(Previews, ZoomedDistanceFieldsKeepSmoothEdges) {
    test::TempDir dir("render-modes");
    const ToolRun r = generate(dir, "sdf", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"sdf\"",
                               "size = 16\nrender = \"sdf\"", "text", 1.0);
    ASSERT_EQ(r.status, 0) << r.err;
    const cli::LoadedFont font = readSet(dir, "sdf", 1.0);
    ASSERT_EQ(font.field.size(), 1u);
    const int zoom = 4;
    Face field(GLYPHMINT_FREE_LATIN), outline(GLYPHMINT_FREE_LATIN);
    FT_Int spread = 4;
    ASSERT_EQ(FT_Property_Set(field.library, "sdf", "spread", &spread), 0);
    ASSERT_EQ(FT_Set_Char_Size(field.face, 0, 15 * 64, 72, 72), 0);
    ASSERT_EQ(FT_Set_Char_Size(outline.face, 0, 15 * zoom * 64, 72, 72), 0);
    // Round glyphs, whose edges whole-pixel enlargement turns into stairs (measured:
    // IoU 0.90 to 0.95 drawn from the field, 0.68 to 0.74 enlarged).
    for (const char c : std::string("OoSCG")) {
        SCOPED_TRACE(c);
        const std::string text(1, c);
        const cli::FntChar* ch = nullptr;
        for (const cli::FntChar& g : font.fnt.chars) ch = g.id == static_cast<uint32_t>(c) ? &g : ch;
        ASSERT_NE(ch, nullptr);
        const Bitmap zoomed = inkOf(drawn(font, text, zoom));
        const Bitmap nearest = enlarge(inkOf(drawn(font, text, 1)), zoom);
        ASSERT_EQ(zoomed.size(), nearest.size());
        ASSERT_EQ(zoomed[0].size(), nearest[0].size());

        // FreeType's 1x field (the box drawn) and its outline at 4x, on one pixel grid.
        const FT_UInt idx = FT_Get_Char_Index(field.face, c);
        ASSERT_EQ(FT_Load_Glyph(field.face, idx, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        ASSERT_EQ(FT_Render_Glyph(field.face->glyph, FT_RENDER_MODE_SDF), 0);
        ASSERT_EQ(FT_Load_Glyph(outline.face, idx, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        ASSERT_EQ(FT_Render_Glyph(outline.face->glyph, FT_RENDER_MODE_NORMAL), 0);
        const Bitmap reference = fromFreeType(outline.face->glyph->bitmap);
        // The field's top left in the drawing (margin 0, one glyph from pen 0): the box's, inside its padding.
        const Padding pad = paddingOf(dir / "sdf" / scaledSet(1.0));
        const int boxX = zoom * (std::max<int>(0, static_cast<int>(ch->xoffset)) + pad[3]);
        const int boxY = zoom * (static_cast<int>(ch->yoffset) + pad[0]);
        const int shiftX = zoom * field.face->glyph->bitmap_left - outline.face->glyph->bitmap_left - boxX;
        const int shiftY = outline.face->glyph->bitmap_top - zoom * field.face->glyph->bitmap_top - boxY;
        auto inked = [&](int x, int y) {
            const int col = x + shiftX, row = y + shiftY;
            return row >= 0 && row < static_cast<int>(reference.size()) && col >= 0 &&
                   col < static_cast<int>(reference[0].size()) && reference[row][col] >= 128;
        };
        size_t both[2] = {0, 0}, either[2] = {0, 0}, referenceInk = 0, grey[2] = {0, 0};
        for (int y = 0; y < static_cast<int>(zoomed.size()); ++y) {
            for (int x = 0; x < static_cast<int>(zoomed[0].size()); ++x) {
                const bool want = inked(x, y);
                referenceInk += want;
                for (int k = 0; k < 2; ++k) {
                    const uint8_t v = (k == 0 ? zoomed : nearest)[y][x];
                    grey[k] += v != 0 && v != 255;
                    const bool got = v >= 128;
                    both[k] += got && want;
                    either[k] += got || want;
                }
            }
        }
        size_t referenceTotal = 0;
        for (const auto& row : reference) referenceTotal += std::count_if(row.begin(), row.end(), [](uint8_t v) { return v >= 128; });
        ASSERT_GT(referenceTotal, 200u);
        ASSERT_EQ(referenceInk, referenceTotal);  // the whole reference glyph lies in the drawing
        const double iouZoomed = double(both[0]) / double(either[0]);
        const double iouNearest = double(both[1]) / double(either[1]);
        const size_t wrongZoomed = either[0] - both[0], wrongNearest = either[1] - both[1];
        RecordProperty(std::string("iou_") + c, std::to_string(iouZoomed) + " (nearest " + std::to_string(iouNearest) + ")");
        EXPECT_GE(iouZoomed, 0.88);
        EXPECT_GT(iouZoomed, iouNearest);
        EXPECT_LT(2 * wrongZoomed, wrongNearest);
        // Coverage rises over one drawn pixel across the edge, not over one 1x pixel.
        EXPECT_GT(grey[0], 0u);
        EXPECT_LT(2 * grey[0], grey[1]);
    }
}

// Each mode's zoom 4 preview: smooth coverage and one-bit pixels enlarged whole (every
// 4 x 4 block one value), grey only in smooth, and a field drawn at 4x with edges
// finer than the blocks.
// One font of each render mode, at sizes each mode serves.
struct ModeCase {
    const char* name;
    const char* latin;
    const char* cjk;
    std::string latinLines, cjkLines;
    bool grey, blocks;  // preview at zoom 4: grey ink; only whole-pixel blocks
    std::string label;  // the report's render line
};
const ModeCase kModeCases[] = {
    {"smooth", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15", "size = 16", true, true, "coverage (smooth)"},
    {"mono", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"mono\"", "size = 16\nrender = \"mono\"",
     false, true, "one-bit coverage (mono or pixel)"},
    {"pixel", GLYPHMINT_UMING, GLYPHMINT_UMING, "size = 12\nrender = \"pixel\"", "size = 12\nrender = \"pixel\"",
     false, true, "one-bit coverage (mono or pixel)"},
    {"sdf", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"sdf\"", "size = 16\nrender = \"sdf\"", true,
     false, "distance field (sdf), distanceRange 8 in m.fnt"},
    {"msdf", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"msdf\"", "size = 16\nrender = \"msdf\"",
     true, false, "distance field (msdf), distanceRange 8 in m.fnt"},
    {"mtsdf", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"mtsdf\"", "size = 16\nrender = \"mtsdf\"",
     true, false, "distance field (mtsdf), distanceRange 8 in m.fnt"},
};

TEST(Previews, EachModeDrawnAsItsReaderDrawsIt) {
    const auto& cases = kModeCases;
    const int zoom = 4;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("render-modes");
        const ToolRun r = generate(dir, "out", c.latin, c.cjk, c.latinLines, c.cjkLines, "text", 1.0);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bitmap ink = inkOf(drawn(readSet(dir, "out", 1.0), "Oo 中文", zoom));
        size_t grey = 0, inkedBlocks = 0, mixedBlocks = 0;
        for (size_t y = 0; y < ink.size(); ++y)
            for (uint8_t v : ink[y]) grey += v != 0 && v != 255;
        // With no margin the blocks start at the drawing's corner, so each one covers a single 1x
        // pixel. Blocks cut off at the right or bottom are not counted.
        for (size_t y = 0; y + zoom <= ink.size(); y += zoom) {
            for (size_t x = 0; x + zoom <= ink[0].size(); x += zoom) {
                bool inked = false, mixed = false;
                for (int dy = 0; dy < zoom; ++dy)
                    for (int dx = 0; dx < zoom; ++dx) {
                        inked |= ink[y + dy][x + dx] != 0;
                        // Comparing each pixel with the block's top left one is enough to tell
                        // whether the whole block has one value.
                        mixed |= ink[y + dy][x + dx] != ink[y][x];
                    }
                inkedBlocks += inked;
                mixedBlocks += mixed;
            }
        }
        ASSERT_GT(inkedBlocks, 100u);
        EXPECT_EQ(grey > 0, c.grey) << grey;
        if (c.blocks) {
            EXPECT_EQ(mixedBlocks, 0u);
        } else {
            // More than a quarter of the inked blocks must hold several values: with 120 inked
            // blocks, 30 mixed ones fail and 31 pass.
            EXPECT_GT(mixedBlocks * 4, inkedBlocks) << mixedBlocks << " of " << inkedBlocks;
        }
    }
}

// The report names each set's render mode; a field's range as each set's descriptor gives it
// (twice the range in the set at scale 2), with and without that set beside the one at 1.
TEST(Report, NamesTheRenderModeOfEachFont) {
    const auto rowsOf = [](const std::string& html, const std::string& label) {
        const std::string row = "<tr><th>render</th><td colspan=\"7\">" + label + "</td></tr>";
        std::size_t n = 0;
        for (std::size_t at = html.find(row); at != std::string::npos; at = html.find(row, at + 1)) ++n;
        return n;
    };
    for (const ModeCase& c : kModeCases) {
        for (const bool scaled : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (scaled ? "" : ", no set at scale 2"));
            test::TempDir dir("render-modes");
            const ToolRun r = generate(dir, "out", c.latin, c.cjk, c.latinLines, c.cjkLines, "text", 2.0);
            ASSERT_EQ(r.status, 0) << r.err;
            if (!scaled) {
                std::filesystem::remove(dir / "out" / scaledSet(2.0));
                std::filesystem::remove(dir / "out" / scaledSet(2.0, "_0.png"));
            }
            const std::string cmd = std::string("'") + GLYPHMINT_TOOL + "' report '" + (dir / "out").string() + "' -o '" +
                                    (dir / "r.html").string() + "' > /dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            const std::string html = test::readText(dir / "r.html");
            std::string label2x = c.label;
            const std::string field = "distanceRange 8 in m.fnt";
            if (const std::size_t at = label2x.find(field); at != std::string::npos)
                label2x.replace(at, field.size(), "distanceRange 16 in " + scaledSet(2.0));
            if (label2x == c.label) {
                EXPECT_EQ(rowsOf(html, c.label), scaled ? 2u : 1u);
            } else {
                EXPECT_EQ(rowsOf(html, c.label), 1u);
                EXPECT_EQ(rowsOf(html, label2x), scaled ? 1u : 0u);
            }
        }
    }
}

// --- What a run refuses before it starts.

TEST(RenderModes, RefusedBeforeTheRun) {
    struct Case {
        const char* name;
        const char* file;
        const char* lines;
        const char* format;
        double scale;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"a PCF at a size it has no strike for", GLYPHMINT_WQY_PCF, "size = 12\nrender = \"pixel\"", "text", 1.0, 1,
         "font m, latin source at scale 1 needs a strike at 12 px (Latin has no outlines, only strikes at 16 px)"},
        {"a PCF at a fractional scale", GLYPHMINT_WQY_PCF, "size = 16\nrender = \"pixel\"", "text", 1.5, 1,
         "font m, latin source at scale 1.5 needs outlines at 24 px (Latin has no outlines, only strikes at 16 px); "
         "use render = \"pixel\" with a strike size and a whole-number scale"},
        {"a PCF as smooth outlines", GLYPHMINT_WQY_PCF, "size = 16", "text", 1.0, 1,
         "needs outlines at 16 px"},
        {"distance fields in the game's format", GLYPHMINT_FREE_LATIN, "size = 16\nrender = \"sdf\"", "game", 1.0, 2,
         "--format game: font m, latin source renders \"sdf\": the game's sets hold coverage"},
        {"msdf in the game's format", GLYPHMINT_FREE_LATIN, "size = 16\nrender = \"msdf\"", "game", 1.0, 2,
         "--format game: font m, latin source renders \"msdf\": the game's sets hold coverage"},
        {"mtsdf in the game's format", GLYPHMINT_FREE_LATIN, "size = 16\nrender = \"mtsdf\"", "game", 1.0, 2,
         "--format game: font m, latin source renders \"mtsdf\": the game's sets hold coverage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("render-modes");
        const ToolRun r = generate(dir, "out", c.file, c.file, c.lines, c.lines, c.format, c.scale);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

}  // namespace
}  // namespace glyphmint
