// Fuzz target of the renderer and the composer: the input is one option byte
// followed by a font file, which serves as both sources of a small output font
// composed from a short character list, then described as descriptor text,
// proxy descriptor and .gmnt. The canvas bound keeps every allocation small,
// so libFuzzer's memory limit holds whatever the font's metrics say.
//
// Option byte: bits 0-1 size mode (0 supersampled, 1 mono, 2 bitmap strike,
// 3 supersampled x8), bit 2 emboldening, bit 3 a weight-700 variation, bit 4
// capital-only Latin with tabular digits, bit 5 scale 1.5 instead of 1.0,
// bit 6 a kerning table, bit 7 scale 3.0.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_log.h"
#include "compose/composed_font.h"
#include "output/fnt_text.h"
#include "output/gmnt.h"
#include "raster/render_geometry.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

const std::vector<uint32_t> kChars = {' ', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'H', 'V',
                                      'a', 'g', 'v', '{', '}', 0x3001, 0x4E2D, 0x56FD, 0x8230};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    static const bool quiet = (setLogFile(L"/dev/null"), true);
    (void)quiet;
    if (size < 1) return 0;
    const uint8_t options = data[0];

    OutputSpec spec;
    spec.name = "fuzz";
    spec.size = 14;
    spec.lineHeight = 18;
    spec.base = 14;
    spec.postAlign = 1;
    spec.smooth = 1;
    spec.aa = 1;
    SourceSpec source;
    source.file = "font";
    source.size = 14.0;
    source.render = static_cast<RenderMode>((options & 3) == 3 ? 0 : options & 3);
    source.supersample = (options & 3) == 3 ? 8 : 2;
    source.boldRadius = (options & 4) != 0 ? 0.5 : 0.0;
    source.weight = (options & 8) != 0 ? 700.0 : 0.0;
    spec.latin = source;
    spec.latin.range = kLatinDefaultRange;
    spec.latin.uppercaseOnly = (options & 16) != 0;
    spec.latin.tabularDigits = (options & 16) != 0;
    spec.latin.kerning = (options & 64) != 0;
    spec.cjk = source;
    spec.cjk.yShift = 1.0;

    TypefacePack pack;
    pack["font"] = std::vector<uint8_t>(data + 1, data + size);
    const std::string kern = "upm 16\n65 86 -2147483648\n86 65 2147483647\n72 72 -3\n";
    pack[kerningTableName(spec.latin)] = std::vector<uint8_t>(kern.begin(), kern.end());

    const double scale = (options & 128) != 0 ? 3.0 : (options & 32) != 0 ? 1.5 : 1.0;
    ComposedFont font;
    if (!composeOutput(spec, scale, pack, kChars, gamePagePlan(), font)) return 0;

    for (const auto& [cp, g] : font.glyphs) {
        check(g.image.width >= 0 && g.image.height >= 0, "image size");
        check(g.image.pixels.size() == static_cast<size_t>(g.image.width) * static_cast<size_t>(g.image.height),
              "image pixels");
        check(g.image.width <= kMaxCanvasSide && g.image.height <= kMaxCanvasSide, "canvas bound");
        if (font.pages.empty()) continue;
        check(g.page >= 0 && static_cast<size_t>(g.page) < font.pages.size(), "page index");
        const AtlasPage& page = font.pages[static_cast<size_t>(g.page)];
        // Boxes as published (braces take no room); the packer leaves a box wider
        // than the page unplaced and warns.
        const int32_t w = boxWidth(g), h = boxHeight(g);
        if (w > page.width) continue;
        check(g.x >= 0 && g.y >= 0 && g.x + w <= page.width && g.y + h <= page.height,
              "glyph inside its page");
    }
    FntInfo info;
    info.face = font.face;
    info.size = font.size;
    info.lineHeight = font.lineHeight;
    info.base = font.base;
    const std::string text = buildFntText(font.name, info, font.glyphs, font.pages, font.kernings);
    check(!text.empty(), "descriptor text");
    if (font.pages.size() == 1) {
        check(!buildProxyFntText(font.name, font, 64).empty(), "proxy text");
        check(!buildGmnt(scale, 14.0f, font).empty(), ".gmnt bytes");
    }
    return 0;
}
