// Preview drawing on a hand-written descriptor and page: the pixels the game's reader rule gives,
// for an ordinary descriptor and for the x64 proxy of the same font; colour pages, hand-made and
// composed from real faces, in their colours.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "atlas/atlas_packer.h"
#include "atlas/atlas_page.h"
#include "bmfont.h"
#include "cli.h"
#include "compose/composed_font.h"
#include "input/typeface_pack.h"
#include "output/bmfont.h"
#include "output/bmfont_json.h"
#include "output/png_page.h"
#include "output/set_writer.h"
#include "output_fonts.h"
#include "png_io.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using cli::DrawOptions;
using cli::Image;
using test::TempDir;

// A 4x2 page: "A" is the 2x2 box at (0,0) with coverage 255 128 / 64 0, "B" the 1x1 box at (3,0).
void writePage(const TempDir& dir) {
    AtlasPage page;
    page.width = 4;
    page.height = 2;
    page.pixels = {255, 128, 0, 255, 64, 0, 0, 0};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePagePng(page, png));
    test::writeBytes(dir / "t_0.png", png);
}

std::string descriptor(int k, int aXoffset, int aXadvance, int bXoffset, int bXadvance, int kern) {
    auto n = [&](int v) { return std::to_string(v * k); };
    return "info face=\"t\" size=4 bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=0 aa=1 "
           "padding=0,0,0,0 "
           "spacing=1,1 outline=0\n"
           "common lineHeight=" +
           n(4) + " base=" + n(3) + " scaleW=" + n(4) + " scaleH=" + n(2) +
           " pages=1 packed=0 alphaChnl=1 redChnl=0 greenChnl=0 blueChnl=0\n"
           "page id=0 file=\"t_0.png\"\n"
           "chars count=2\n"
           "char id=65    x=0     y=0     width=" +
           n(2) + " height=" + n(2) + " xoffset=" + std::to_string(aXoffset) + " yoffset=" + n(1) +
           " xadvance=" + std::to_string(aXadvance) +
           " page=0  chnl=15\n"
           "char id=66    x=" +
           n(3) + " y=0     width=" + n(1) + " height=" + n(1) + " xoffset=" + std::to_string(bXoffset) +
           " yoffset=" + n(2) + " xadvance=" + std::to_string(bXadvance) +
           " page=0  chnl=15\n"
           "kernings count=1\n"
           "kerning first=65 second=66 amount=" +
           std::to_string(kern) + "\n";
}

// Ink of the image as coverage (255 - red), rows top first.
std::vector<std::vector<int>> inkOf(const Image& image) {
    std::vector<std::vector<int>> rows(image.height, std::vector<int>(image.width));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) rows[y][x] = 255 - image.at(x, y)[0];
    }
    return rows;
}

TEST(Preview, DrawsBoxesAtPenPlusOffsetWithKerningForOrdinaryAndProxyDescriptors) {
    // A at pen 0: box at (1,1); pen advance xoffset + xadvance = 3; kerning -1 puts B's pen at 2,
    // its box at (2,2), over A's empty corner. Width: the pen after B, 3; height: the line, 4.
    const std::vector<std::vector<int>> expected = {{0, 0, 0}, {0, 255, 128}, {0, 64, 255}, {0, 0, 0}};
    struct Case {
        const char* name;
        std::string fnt;
        double metricScale;
    };
    const std::vector<Case> cases = {
        {"ordinary", descriptor(1, 1, 2, 0, 1, -1), 1.0},
        // Proxy: everything x64; fractional offsets round to the same whole pixels (0.90625 -> 1,
        // B's -0.3 px -> 0) while the pen keeps the exact sum (58 + 134 = 192 = 3 px).
        {"proxy", descriptor(64, 58, 134, -19, 83, -64), 64.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writePage(dir);
        test::writeText(dir / "t.fnt", c.fnt);
        const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
        EXPECT_EQ(font.metricScale, c.metricScale);
        DrawOptions options;
        options.guides = false;
        options.margin = 0;
        EXPECT_EQ(inkOf(cli::drawText(font, "AB", options)), expected);
    }
}

TEST(Preview, ProxyFractionsMoveBoxesByTheirRoundedPosition) {
    TempDir dir;
    writePage(dir);
    // B's xoffset 0.5 px (32/64) from pen 2 puts its box at 2.5, drawn at 3; A's left edge at 0.
    test::writeText(dir / "t.fnt", descriptor(64, 0, 192, 32, 32, -64));
    const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
    DrawOptions options;
    options.guides = false;
    options.margin = 0;
    const std::vector<std::vector<int>> expected = {
        {0, 0, 0, 0}, {255, 128, 0, 0}, {64, 0, 0, 255}, {0, 0, 0, 0}};
    EXPECT_EQ(inkOf(cli::drawText(font, "AB", options)), expected);
}

TEST(Preview, GuidesMarkLineTopBottomAndBaselineAndZoomReplicatesPixels) {
    TempDir dir;
    writePage(dir);
    test::writeText(dir / "t.fnt", descriptor(1, 1, 2, 0, 1, -1));
    const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
    DrawOptions options;
    options.margin = 0;
    options.zoom = 2;
    const Image image = cli::drawText(font, "A", options);
    ASSERT_EQ(image.width, 6);
    ASSERT_EQ(image.height, 8);
    // Row 0 (line top) light blue, row 3 (base=3) light red, row 3 is also the last line row... base wins.
    EXPECT_EQ(image.at(0, 0)[2], 255);
    EXPECT_EQ(image.at(0, 0)[0], 200);
    EXPECT_EQ(image.at(0, 6)[0], 255);
    EXPECT_EQ(image.at(0, 6)[1], 170);
    // A's full-coverage pixel (1,1) is black in all four zoomed pixels.
    for (int y : {2, 3}) {
        for (int x : {2, 3}) EXPECT_EQ(image.at(x, y)[0], 0) << x << "," << y;
    }
}

TEST(Preview, GuidesOfAProxyDescriptorLieOnTheRowsOfTheOrdinaryOne) {
    // Two lines of lineHeight 4 and base 2 (x64 in the proxy): line tops on rows
    // 0 and 4, bottoms on 3 and 7, baselines on 2 and 6, in both descriptors.
    enum Row { kNone, kLine, kBase };
    const std::vector<Row> expected = {kLine, kNone, kBase, kLine, kLine, kNone, kBase, kLine};
    for (const int k : {1, 64}) {
        SCOPED_TRACE(k);
        TempDir dir;
        writePage(dir);
        std::string fnt = descriptor(k, k, 2 * k, 0, k, -k);
        const std::string base = " base=" + std::to_string(3 * k) + " ";
        fnt.replace(fnt.find(base), base.size(), " base=" + std::to_string(2 * k) + " ");
        test::writeText(dir / "t.fnt", fnt);
        const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
        DrawOptions options;
        options.margin = 0;
        const Image image = cli::drawText(font, "A\nA", options);
        ASSERT_EQ(image.height, 8);
        std::vector<Row> rows;
        for (int y = 0; y < image.height; ++y) {
            const uint8_t* p = image.at(0, y);  // column 0 has no ink
            rows.push_back(p[0] == 255 && p[1] == 170 && p[2] == 170   ? kBase
                           : p[0] == 200 && p[1] == 220 && p[2] == 255 ? kLine
                                                                       : kNone);
        }
        EXPECT_EQ(rows, expected);
    }
}

TEST(Preview, AtlasOutlinesEveryBoxOnThePadding) {
    TempDir dir;
    writePage(dir);
    test::writeText(dir / "t.fnt", descriptor(1, 1, 2, 0, 1, -1));
    const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
    const Image atlas = cli::drawAtlas(font, 1);
    ASSERT_EQ(atlas.width, 4);
    ASSERT_EQ(atlas.height, 2);
    // A's box spans columns 0-1: its right outline is column 2; B's left outline too.
    EXPECT_EQ(atlas.at(2, 0)[0], 230);
    EXPECT_EQ(atlas.at(2, 0)[1], 40);
    // Inside A the page shows as ink: coverage 255 -> 0.
    EXPECT_EQ(atlas.at(0, 0)[0], 0);
    EXPECT_EQ(atlas.at(1, 0)[0], 127);
}

TEST(Preview, DescriptorWhoseScaleIsNotAMultipleOfThePageIsRefusedByName) {
    TempDir dir;
    writePage(dir);
    std::string fnt = descriptor(1, 1, 2, 0, 1, -1);
    fnt.replace(fnt.find("scaleW=4"), 8, "scaleW=6");
    test::writeText(dir / "t.fnt", fnt);
    try {
        cli::loadFont(dir / "t.fnt");
        FAIL() << "loaded";
    } catch (const cli::Failure& e) {
        EXPECT_EQ(
            std::string(e.what()),
            (dir / "t.fnt").string() + ": scaleW=6 scaleH=2 are not one whole multiple of the page's 4x2");
    }
}

// A standard set on two 4x2 pages: "A" on page 0 as in writePage, "B" the 1x1 box at (0,0)
// of page 1 with coverage 200, where page 0 has 255. In the game's terms A has xoffset 1 and
// xadvance 1, so the standard descriptor says xadvance=2; the pair A B kerns by +1.
ComposedFont twoPageFont() {
    ComposedFont f = test::makeTwoGlyphFont();
    f.glyphs.clear();
    f.lineHeight = 4;
    f.base = 3;
    AtlasPage first = test::makePage(4, 2);
    first.pixels = {255, 128, 0, 255, 64, 0, 0, 0};
    AtlasPage second = test::makePage(4, 2);
    second.pixels[0] = 200;
    f.pages = {first, second};
    f.glyphs[0x41] = test::makeGlyph(0x41, 0, 0, 2, 2, 1, 1, 1);
    Glyph b = test::makeGlyph(0x42, 0, 0, 1, 1, 0, 2, 1);
    b.page = 1;
    f.glyphs[0x42] = b;
    f.kernings = {{0x41, 0x42, 1}};
    return f;
}

// `font` as a standard set "t" in `format` with pages of `alpha`, in `dir`.
void writeSet(const TempDir& dir, const ComposedFont& font, FontFormat format, PageAlpha alpha) {
    BmfontOptions options;
    options.alpha = alpha;
    std::vector<uint8_t> fnt;
    if (format == FontFormat::Binary) {
        fnt = buildBmfontBinary("t", font, options);
    } else {
        const std::string text = format == FontFormat::Xml    ? buildBmfontXml("t", font, options)
                                 : format == FontFormat::Json ? buildBmfontJson("t", font, options)
                                                              : buildBmfontText("t", font, options);
        fnt.assign(text.begin(), text.end());
    }
    // Under one name in every form: the reader tells the form by its bytes.
    test::writeBytes(dir / "t.fnt", fnt);
    for (size_t i = 0; i < font.pages.size(); ++i) {
        MappedBytes png;
        ASSERT_TRUE(encodePagePng(font.pages[i], png, alpha));
        test::writeBytes(dir / pageFileName("t", i, font.pages.size(), format), {png.begin(), png.end()});
    }
}

void writeStandardSet(const TempDir& dir, FontFormat format) {
    writeSet(dir, twoPageFont(), format, PageAlpha::Straight);
}

TEST(Preview, StandardSetsInEveryFormDrawEachGlyphFromItsPageWithThePenAdvancingByXadvance) {
    // A at pen 0: box at (1,1). Pen 2 (xadvance alone), kerning +1: B's pen 3, its box at (3,2),
    // with page 1's coverage 200. Width: the pen after B, 4.
    const std::vector<std::vector<int>> expected = {
        {0, 0, 0, 0}, {0, 255, 128, 0}, {0, 64, 0, 200}, {0, 0, 0, 0}};
    for (const FontFormat format : {FontFormat::Text, FontFormat::Xml, FontFormat::Binary, FontFormat::Json}) {
        SCOPED_TRACE(static_cast<int>(format));
        TempDir dir;
        writeStandardSet(dir, format);
        const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
        EXPECT_EQ(font.fnt.conventions, BmfontConventions::Standard);
        EXPECT_EQ(font.metricScale, 1.0);
        ASSERT_EQ(font.coverage.size(), 2u);
        DrawOptions options;
        options.guides = false;
        options.margin = 0;
        EXPECT_EQ(inkOf(cli::drawText(font, "AB", options)), expected);
        EXPECT_EQ(cli::lineWidths(font, "AB\nBA"), (std::vector<double>{4, 3}));
        // Both pages, stacked, each with its own boxes outlined.
        const Image atlas = cli::drawAtlas(font, 1);
        EXPECT_EQ(atlas.width, 4);
        EXPECT_EQ(atlas.height, 4);
        EXPECT_EQ(atlas.at(1, 2)[0], 230);  // B's right outline, on page 1
        EXPECT_EQ(atlas.at(0, 2)[0], 55);   // B's coverage 200 as ink
    }
}

using Rgb = std::array<int, 3>;

Rgb rgbAt(const Image& image, int x, int y) {
    const uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

// The picture drawn as preview writes it, read back from its PNG.
Image drawnAndReadBack(const cli::LoadedFont& font, const std::string& text) {
    DrawOptions options;
    options.guides = false;
    options.margin = 0;
    const std::vector<uint8_t> png = cli::encodePng(cli::drawText(font, text, options));
    return cli::decodePng(png, "preview.png");
}

// A colour set on one 4x2 RGBA page: "A" the 2x2 box at (0,0), opaque red, blue at half alpha,
// clear and opaque white (a colour glyph may hold white); "B" the 1x1 box at (3,0), white at
// alpha 200, a glyph of coverage. The boxes sit as in twoPageFont, B on page 0.
ComposedFont colourFont() {
    ComposedFont f = twoPageFont();
    AtlasPage page = test::makePage(4, 2);
    page.channels = Channels::Rgba;
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0,   0,   255, 128, 0, 0, 0, 0, 255, 255, 255, 200,
                                         0,   0, 0, 0,   255, 255, 255, 255, 0, 0, 0, 0, 0,   0,   0,   0};
    page.pixels.assign(pixels.begin(), pixels.end());
    f.pages = {page};
    f.glyphs[0x42].page = 0;
    f.glyphs[0x42].x = 3;
    return f;
}

TEST(Preview, ColourPagesDrawTheirGlyphsInTheirColoursAndTheirCoverageGlyphsAsInk) {
    // A's box at (1,1): red, blue at half alpha over white, then white where it is clear and
    // where it is white. B's box at (3,2): coverage 200 as black ink on white, 55.
    const std::vector<std::vector<Rgb>> expected = {
        {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {{255, 255, 255}, {255, 0, 0}, {127, 127, 255}, {255, 255, 255}},
        {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {55, 55, 55}},
        {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}};
    // The atlas shows the page as it is, B as ink, the boxes outlined in red.
    const std::vector<std::vector<Rgb>> page = {
        {{255, 0, 0}, {127, 127, 255}, {230, 40, 40}, {55, 55, 55}},
        {{255, 255, 255}, {255, 255, 255}, {230, 40, 40}, {230, 40, 40}}};
    // Written straight or premultiplied (blue then 0,0,128,128; B 200,200,200,200), drawn alike.
    for (const PageAlpha alpha : {PageAlpha::Straight, PageAlpha::Premultiplied}) {
        SCOPED_TRACE(alpha == PageAlpha::Straight ? "straight" : "premultiplied");
        TempDir dir;
        writeSet(dir, colourFont(), FontFormat::Text, alpha);
        const cli::LoadedFont font = cli::loadFont(dir / "t.fnt");
        ASSERT_EQ(font.colour.size(), 1u);
        const Image drawn = drawnAndReadBack(font, "AB");
        ASSERT_EQ(drawn.width, 4);
        ASSERT_EQ(drawn.height, 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) EXPECT_EQ(rgbAt(drawn, x, y), expected[y][x]) << x << ", " << y;
        }
        const Image atlas = cli::drawAtlas(font, 1);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(rgbAt(atlas, x, y), page[y][x]) << "atlas " << x << ", " << y;
        }
    }
    // A set of coverage alone, written premultiplied (v,v,v,v), is coverage: no colour page.
    TempDir dir;
    writeSet(dir, twoPageFont(), FontFormat::Text, PageAlpha::Premultiplied);
    const cli::LoadedFont plain = cli::loadFont(dir / "t.fnt");
    for (const Image& colour : plain.colour) EXPECT_TRUE(colour.pixels.empty());
    EXPECT_EQ(rgbAt(drawnAndReadBack(plain, "AB"), 3, 2), (Rgb{55, 55, 55}));
}

std::vector<uint8_t> fontBytes(const std::string& path) {
    std::vector<uint8_t> bytes = test::readBytes(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return bytes;
}

// `spec` composed from `pack` at scale 1 on pages of 512 x 512 and written as a text set in `dir`.
cli::LoadedFont composedSet(const TempDir& dir, const OutputSpec& spec, const TypefacePack& pack,
                            const std::vector<uint32_t>& chars, ComposedFont& font) {
    test::LogCapture log;
    EXPECT_TRUE(composeOutput(spec, 1.0, pack, chars, severalPagesPlan(512, 512, 4), font));
    writeSet(dir, font, FontFormat::Text, PageAlpha::Straight);
    return cli::loadFont(dir / "t.fnt");
}

OutputSpec dejaVuSpec() {
    OutputSpec spec;
    spec.name = "t";
    spec.size = 32;
    spec.base = -1;  // from the faces
    spec.smooth = spec.aa = 1;
    spec.gamePlacement = false;
    spec.latin.file = "latin.ttf";
    spec.latin.size = 32;
    spec.latin.range = kLatinDefaultRange;
    spec.cjk.file = "latin.ttf";
    spec.cjk.size = 32;
    return spec;
}

// Where a glyph's box lands in a picture of `text` drawn with margin 0: the pen before it,
// plus its xoffset, from the line's leftmost ink.
std::pair<int, int> boxPlace(const cli::LoadedFont& font, const std::string& before, uint32_t cp) {
    const double pen = before.empty() ? 0.0 : cli::lineWidths(font, before).front();
    for (const BmfontChar& c : font.fnt.chars) {
        if (c.id == cp) return {static_cast<int>(pen + c.xoffset), static_cast<int>(c.yoffset)};
    }
    ADD_FAILURE() << "no char " << cp;
    return {0, 0};
}

TEST(Preview, AnEmojiBesideLettersIsDrawnInItsOwnColoursTheLettersInInk) {
    constexpr uint32_t kGrin = 0x1F600;
    TypefacePack pack;
    pack["latin.ttf"] = fontBytes(GLYPHMINT_FREE_LATIN);
    pack["emoji.ttf"] = fontBytes(GLYPHMINT_FREE_EMOJI);
    OutputSpec spec = dejaVuSpec();
    spec.cjk.file = "emoji.ttf";
    TempDir dir;
    ComposedFont composed;
    const cli::LoadedFont font = composedSet(dir, spec, pack, {'H', kGrin}, composed);
    const Image drawn = drawnAndReadBack(font, "H\xF0\x9F\x98\x80");
    // Every xoffset of the two is at least 0, so the picture starts at the pen's origin.
    ASSERT_GE(boxPlace(font, "", 'H').first, 0);
    // The emoji's box: its image as the composer drew it (straight RGBA) over white, each pixel.
    const Glyph& grin = composed.glyphs.at(kGrin);
    const auto [gx, gy] = boxPlace(font, "H", kGrin);
    int wrong = 0, yellow = 0;
    for (int32_t y = 0; y < grin.image.height; ++y) {
        for (int32_t x = 0; x < grin.image.width; ++x) {
            const uint8_t* p = &grin.image.pixels[(static_cast<std::size_t>(y) * grin.image.width + x) * 4];
            const Rgb got = rgbAt(drawn, gx + x, gy + y);
            for (int c = 0; c < 3; ++c)
                wrong += std::abs(got[c] - (p[c] * p[3] + 255 * (255 - p[3])) / 255) > 1;
            yellow += got[0] > 200 && got[1] > 150 && got[2] < 100;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(yellow, grin.image.width * grin.image.height / 4);
    // H, white on the colour page, is ink: grey only, and black at its stems.
    const auto [hx, hy] = boxPlace(font, "", 'H');
    const Glyph& h = composed.glyphs.at('H');
    int darkest = 255, coloured = 0;
    for (int32_t y = 0; y < h.image.height; ++y) {
        for (int32_t x = 0; x < h.image.width; ++x) {
            const Rgb got = rgbAt(drawn, hx + x, hy + y);
            darkest = std::min(darkest, got[0]);
            coloured += got[0] != got[1] || got[1] != got[2];
        }
    }
    EXPECT_EQ(darkest, 0);
    EXPECT_EQ(coloured, 0);
}

TEST(Preview, AnOutlinedGlyphShowsItsOutlineColourAroundItsFill) {
    TypefacePack pack;
    pack["latin.ttf"] = fontBytes(GLYPHMINT_FREE_LATIN);
    OutputSpec spec = dejaVuSpec();
    spec.fill = {220, 20, 20, 255};
    spec.outlineWidth = 2;
    spec.outlineColour = {20, 40, 230, 255};
    TempDir dir;
    ComposedFont composed;
    const cli::LoadedFont font = composedSet(dir, spec, pack, {'I'}, composed);
    const Image drawn = drawnAndReadBack(font, "I");
    const auto [ix, iy] = boxPlace(font, "", 'I');
    const Glyph& glyph = composed.glyphs.at('I');
    // Each pixel named by the colour it is within 8 of: white, the outline's or the fill's; the
    // runs of named pixels across the middle row and down the middle column of the box.
    auto runs = [&](int x0, int y0, int dx, int dy, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            const Rgb got = rgbAt(drawn, x0 + i * dx, y0 + i * dy);
            auto near = [&](Rgb want) {
                for (int c = 0; c < 3; ++c)
                    if (std::abs(got[c] - want[c]) > 8) return false;
                return true;
            };
            const char name = near({255, 255, 255}) ? 'w'
                              : near({20, 40, 230}) ? 'o'
                              : near({220, 20, 20}) ? 'f'
                                                    : 0;
            if (name != 0 && (out.empty() || out.back() != name)) out += name;
        }
        return out;
    };
    EXPECT_EQ(runs(0, iy + glyph.image.height / 2, 1, 0, drawn.width), "wofow");
    EXPECT_EQ(runs(ix + glyph.image.width / 2, 0, 0, 1, drawn.height), "wofow");
}

std::string loadFailure(const std::filesystem::path& fnt, const std::string& text = "AB") {
    try {
        const cli::LoadedFont font = cli::loadFont(fnt);
        DrawOptions options;
        options.zoom = 4;
        cli::drawText(font, text, options);
        return "drawn";
    } catch (const cli::Failure& e) {
        return e.what();
    }
}

TEST(Preview, PagesThatAreNotRegularFilesAndMetricsBeyondTheBoundsAreRefusedAtOnce) {
    TempDir dir;
    writePage(dir);
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    const std::string fnt = descriptor(1, 1, 2, 0, 1, -1);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = fnt;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string name = (dir / "t.fnt").string();
    struct Case {
        const char* name;
        std::string fnt;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"sound", fnt, "drawn"},
        {"a FIFO", with("file=\"t_0.png\"", "file=\"fifo.png\""),
         name + ": page 0 " + (dir / "fifo.png").string() + ": is a FIFO, not a regular file"},
        {"a device", with("file=\"t_0.png\"", "file=\"/dev/zero\""),
         name + ": page 0 /dev/zero: is a character device, not a regular file"},
        {"a directory", with("file=\"t_0.png\"", "file=\".\""),
         name + ": page 0 " + (dir / ".").string() + ": is a directory, not a regular file"},
        {"advance near the 64-bit limit", with("xadvance=2 ", "xadvance=9223372036854775807 "),
         name + ":5: xadvance=9223372036854775807 is outside the 32-bit range"},
        {"drawing too wide", with("xadvance=2 ", "xadvance=2147483647 "),
         name + ": the drawing would be 8589934608 x 32 pixels, more than 32768 a side or 134217728 in all"},
        {"drawing too tall", with("lineHeight=4", "lineHeight=40000"),
         name + ": the drawing would be 160012 x 320000 pixels, more than 32768 a side or 134217728 in all"},
        {"negative line height", with("lineHeight=4", "lineHeight=-4"), name + ": lineHeight=-4 is negative"},
        {"char on a page not named", with("xadvance=1 page=0", "xadvance=1 page=3"),
         name + ":6: char id=66 on page 3, which the descriptor names no file for"},
        {"char on the page one past the last", with("xadvance=1 page=0", "xadvance=1 page=1"),
         name + ":6: char id=66 on page 1, which the descriptor names no file for"},
        {"char on page -1", with("xadvance=1 page=0", "xadvance=1 page=-1"),
         name + ":6: char id=66 on page -1, which the descriptor names no file for"},
        {"char without page=", with("xadvance=1 page=0", "xadvance=1"), "drawn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeText(dir / "t.fnt", c.fnt);
        EXPECT_EQ(loadFailure(dir / "t.fnt"), c.message);
    }
}

TEST(Preview, StandardPagesOfAnotherSizeThanScaleWAndScaleHAreRefused) {
    for (const auto& [width, height] : {std::pair{8, 2}, std::pair{4, 4}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TempDir dir;
        writeStandardSet(dir, FontFormat::Text);
        AtlasPage other = test::makePage(width, height);
        MappedBytes png;
        ASSERT_TRUE(encodePagePng(other, png, PageAlpha::Straight));
        test::writeBytes(dir / "t_1.png", {png.begin(), png.end()});
        EXPECT_EQ(loadFailure(dir / "t.fnt"), (dir / "t.fnt").string() + ": page 1 t_1.png is " +
                                                  std::to_string(width) + "x" + std::to_string(height) +
                                                  ", not scaleW x scaleH 4x2");
    }
}

}  // namespace
}  // namespace glyphmint
