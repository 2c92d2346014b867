// The render modes end to end through the command-line tool, on real Debian
// fonts, checked against FreeType's own rendering of the same glyphs: pixel
// fonts are their strikes' pixels enlarged by whole pixels, monochrome fonts
// FreeType's 1-bit outlines, distance fields FreeType's own fields.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bmfont.h"
#include "png_io.h"
#include "test_support.h"

namespace glyphmint {
namespace {

const std::string kText = "Hello, AVTo 1047 中文字体测试 你好世界";

struct ToolRun {
    int status = 0;
    std::string err;
};

// Runs `glyphmint generate` with one font of two sources from `fontFile` /
// `cjkFile` and the given source lines, into `out`.
ToolRun generate(const test::TempDir& dir, const std::string& out, const std::string& latinFile, const std::string& cjkFile,
             const std::string& latinLines, const std::string& cjkLines, const std::string& format, double scale) {
    std::ofstream(dir / "chars.txt") << kText << "\n";
    std::ofstream(dir / "f.toml") << "[[font]]\nname = \"m\"\nsize = 16\nline_height = 20\nbase = 16\n\n[font.latin]\n"
                                     "file = \"Latin\"\n"
                                  << latinLines << "\n\n[font.cjk]\nfile = \"Cjk\"\n" << cjkLines << "\n";
    std::ostringstream cmd;
    cmd << "'" << GLYPHMINT_TOOL << "' generate -q --fonts '" << (dir / "f.toml").string() << "' --typeface 'Latin="
        << latinFile << "' --typeface 'Cjk=" << cjkFile << "' --chars '" << (dir / "chars.txt").string()
        << "' --format " << format << " --scale " << scale << " --out '" << (dir / out).string() << "' 2> '"
        << (dir / "err.txt").string() << "'";
    ToolRun r;
    const int raw = std::system(cmd.str().c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(dir / "err.txt");
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// The set at `scale`: N.fnt at 1, N_exact.fnt otherwise, with its page's alpha.
cli::LoadedFont readSet(const test::TempDir& dir, const std::string& out, double scale) {
    return cli::loadFont(dir / out / (scale == 1.0 ? "m.fnt" : "m_exact.fnt"));
}

using Bitmap = std::vector<std::vector<uint8_t>>;  // rows top-down

Bitmap box(const cli::LoadedFont& font, const cli::FntChar& c) {
    Bitmap b(static_cast<size_t>(c.height), std::vector<uint8_t>(static_cast<size_t>(c.width)));
    for (int64_t y = 0; y < c.height; ++y)
        for (int64_t x = 0; x < c.width; ++x)
            b[y][x] = *font.coverage.at(static_cast<size_t>(c.page)).at(static_cast<int>(c.x + x), static_cast<int>(c.y + y));
    return b;
}

Bitmap fromFreeType(const FT_Bitmap& bm) {
    Bitmap b(bm.rows, std::vector<uint8_t>(bm.width));
    for (unsigned y = 0; y < bm.rows; ++y) {
        const uint8_t* row = bm.buffer + static_cast<size_t>(y) * std::abs(bm.pitch);
        for (unsigned x = 0; x < bm.width; ++x)
            b[y][x] = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0) : row[x];
    }
    return b;
}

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
    int top = -1, bottom = -1, left = 1 << 30, right = -1;
    for (int y = 0; y < static_cast<int>(b.size()); ++y)
        for (int x = 0; x < static_cast<int>(b[y].size()); ++x)
            if (b[y][x] != 0) {
                if (top < 0) top = y;
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    Bitmap out;
    for (int y = top; top >= 0 && y <= bottom; ++y) out.emplace_back(b[y].begin() + left, b[y].begin() + right + 1);
    return out;
}

// One FreeType face of a font file.
struct Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Face(const std::string& path) {
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0) << path;
    }
    ~Face() {
        if (face != nullptr) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

bool onlyZeroAnd255(const std::vector<cli::Image>& pages) {
    for (const cli::Image& coverage : pages)
        for (uint8_t v : coverage.pixels)
            if (v != 0 && v != 255) return false;
    return true;
}

// --- Pixel fonts: a strike at 1x, 2x and 3x is the strike's pixels enlarged.

TEST(PixelFonts, StrikesEnlargedByWholePixels) {
    struct Case {
        const char* name;
        const char* file;
        int strike;
    };
    const Case cases[] = {
        {"AR PL UMing, embedded strike", GLYPHMINT_UMING, 12},
        {"WenQuanYi PCF", GLYPHMINT_WQY_PCF, 16},
    };
    for (const Case& c : cases) {
        for (int s : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(s));
            test::TempDir dir("render-modes");
            const std::string lines = "size = " + std::to_string(c.strike) + "\nrender = \"pixel\"";
            const ToolRun r = generate(dir, "out", c.file, c.file, lines, lines, "text", s);
            ASSERT_EQ(r.status, 0) << r.err;
            const cli::LoadedFont font = readSet(dir, "out", s);
            EXPECT_TRUE(onlyZeroAnd255(font.coverage));
            EXPECT_EQ(cli::renderModeLabel(font), "one-bit coverage (mono or pixel)");
            Face ft(c.file);
            ASSERT_EQ(FT_Set_Pixel_Sizes(ft.face, 0, c.strike), 0);
            size_t inked = 0;
            for (const cli::FntChar& ch : font.fnt.chars) {
                SCOPED_TRACE(ch.id);
                if (ch.id == '{' || ch.id == '}') continue;  // drawn with no box and no advance
                const FT_UInt idx = FT_Get_Char_Index(ft.face, ch.id);
                ASSERT_NE(idx, 0u);
                ASSERT_EQ(FT_Load_Glyph(ft.face, idx, FT_LOAD_DEFAULT), 0);
                const FT_GlyphSlot slot = ft.face->glyph;
                ASSERT_EQ(slot->format, FT_GLYPH_FORMAT_BITMAP);
                const int left = slot->bitmap_left;
                const int pen = static_cast<int>(slot->advance.x >> 6) - (left == -1 ? 1 : 0);
                EXPECT_EQ(ch.xadvance, s * pen);
                if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) continue;
                EXPECT_EQ(box(font, ch), enlarge(fromFreeType(slot->bitmap), s));
                EXPECT_EQ(ch.xoffset, s * left);
                EXPECT_EQ(ch.yoffset % s, 0);
                ++inked;
            }
            EXPECT_GE(inked, 20u);
        }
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
    EXPECT_GT(std::count(font.coverage.at(0).pixels.begin(), font.coverage.at(0).pixels.end(), 255), 300);
}

// --- Monochrome outlines at the size rounded up.

TEST(MonoFonts, FreeTypesOneBitOutlinesAtTheSizeRoundedUp) {
    test::TempDir dir("render-modes");
    const ToolRun r = generate(dir, "out", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 13\nrender = \"mono\"",
                           "size = 14\nrender = \"mono\"", "text", 1.5);
    ASSERT_EQ(r.status, 0) << r.err;
    const cli::LoadedFont font = cli::loadFont(dir / "out" / "m_exact.fnt");
    EXPECT_TRUE(onlyZeroAnd255(font.coverage));
    Face latin(GLYPHMINT_FREE_LATIN);
    ASSERT_EQ(FT_Set_Char_Size(latin.face, 0, 20 * 64, 72, 72), 0);  // ceil(13 x 1.5)
    size_t compared = 0;
    for (const cli::FntChar& ch : font.fnt.chars) {
        if (ch.id >= 0x3000 || ch.id == ' ' || ch.id == '{' || ch.id == '}') continue;
        SCOPED_TRACE(ch.id);
        ASSERT_EQ(FT_Load_Glyph(latin.face, FT_Get_Char_Index(latin.face, ch.id), FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO), 0);
        ASSERT_EQ(FT_Render_Glyph(latin.face->glyph, FT_RENDER_MODE_MONO), 0);
        EXPECT_EQ(box(font, ch), cropped(fromFreeType(latin.face->glyph->bitmap)));
        ++compared;
    }
    EXPECT_GE(compared, 10u);
}

// --- Distance fields: FreeType's own field, boxes grown by the spread, the pen unchanged.

TEST(DistanceFields, FreeTypesFieldsWithTheOutlinesMetrics) {
    test::TempDir dir("render-modes");
    const double scale = 2.0;
    const int spread = 8;  // 4 at scale 1
    const ToolRun r = generate(dir, "sdf", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15\nrender = \"sdf\"\nspread = 4",
                           "size = 16\nrender = \"sdf\"\nspread = 4", "text", scale);
    ASSERT_EQ(r.status, 0) << r.err;
    const ToolRun smoothRun = generate(dir, "smooth", GLYPHMINT_FREE_LATIN, GLYPHMINT_UMING, "size = 15", "size = 16",
                                   "text", scale);
    ASSERT_EQ(smoothRun.status, 0) << smoothRun.err;
    std::ifstream in(dir / "sdf" / "m_exact.fnt");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\ndistanceField fieldType=sdf distanceRange=16\n"), std::string::npos);
    std::ifstream plainIn(dir / "smooth" / "m_exact.fnt");
    const std::string plain((std::istreambuf_iterator<char>(plainIn)), {});
    EXPECT_EQ(plain.find("distanceField"), std::string::npos);

    cli::LoadedFont field = readSet(dir, "sdf", scale);
    EXPECT_EQ(cli::renderModeLabel(field), "distance field (sdf, range 16 px)");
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
    size_t fields = 0;
    for (const cli::FntChar& ch : field.fnt.chars) {
        SCOPED_TRACE(ch.id);
        const cli::FntChar& c = smoothChars.at(ch.id);
        if (ch.id == '{' || ch.id == '}') continue;  // drawn with no box and no advance
        EXPECT_EQ(ch.xadvance, c.xadvance);  // the pen advance of a standard reader
        if (ch.id == ' ') continue;
        FT_Face face = ch.id < 0x3000 ? latin.face : cjk.face;
        ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, ch.id), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF), 0);
        EXPECT_EQ(box(field, ch), fromFreeType(face->glyph->bitmap));
        EXPECT_EQ(ch.xoffset, face->glyph->bitmap_left);
        ++fields;
    }
    EXPECT_GE(fields, 25u);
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
