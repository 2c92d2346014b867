// The ordinary descriptor, the proxy descriptor and the .gmnt of one font, each
// parsed back by the small readers of game_descriptions.h, must describe the same glyphs.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/fnt_text.h"
#include "output/gmnt.h"
#include "game_descriptions.h"
#include "output_fonts.h"

namespace glyphmint {
namespace {

constexpr int32_t kProxyScale = 64;

using test::ParsedFnt;

// pyRound-consistent integers from exact values, as the composer makes them.
int32_t nearestEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// Thirty glyphs with fractional exact metrics placed in rows on one 256 x 64 page.
ComposedFont handBuiltFont() {
    ComposedFont f = test::makeTwoGlyphFont();
    f.glyphs.clear();
    f.exactSize = 22.5;
    f.size = 22;
    f.exactLineHeight = 28.125;
    f.lineHeight = 28;
    f.exactBase = 22.6;
    f.base = 23;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> off(-2.0, 4.0);
    std::uniform_real_distribution<double> adv(4.0, 16.0);
    std::vector<uint32_t> cps;
    for (uint32_t c = 'A'; c <= 'T'; ++c) cps.push_back(c);
    for (uint32_t c : {0x3001u, 0x4E00u, 0x4E2Du, 0x56FDu, 0x5B57u, 0x6587u, 0x8230u, 0x9F8Du, 0xFF01u, 0x20000u})
        cps.push_back(c);
    int32_t x = 1, y = 1;
    for (uint32_t cp : cps) {
        const int32_t w = 3 + static_cast<int32_t>(rng() % 12), h = 4 + static_cast<int32_t>(rng() % 14);
        if (x + w + 1 > 256) {
            x = 1;
            y += 20;
        }
        Glyph g = test::makeGlyph(cp, x, y, w, h, 0, 0, 0);
        x += w + 1;
        g.exactXOffset = off(rng);
        g.exactYOffset = off(rng) + 4.0;
        g.exactAdvance = adv(rng);
        g.xoffset = nearestEven(g.exactXOffset);
        g.yoffset = nearestEven(g.exactYOffset);
        g.xadvance = nearestEven(g.exactAdvance) - g.xoffset;
        f.glyphs[cp] = g;
    }
    f.pages = {test::makePage(256, 64)};
    f.exactKernings = {{'A', 'V', -0.75}, {'T', 'A', -1.3}, {'L', 'T', 0.004}, {'F', 'A', 0.3}};
    for (const auto& k : f.exactKernings) {
        if (nearestEven(k.amount) != 0) f.kernings.push_back({k.first, k.second, nearestEven(k.amount)});
    }
    return f;
}

TEST(OutputAgreement, ThreeDescriptionsOfOneFontAgree) {
    const ComposedFont font = handBuiltFont();
    const ParsedFnt plain =
        test::parseGameFnt(buildFntText("hand", test::infoOf(font), font.glyphs, font.pages, font.kernings));
    const ParsedFnt proxy = test::parseGameFnt(buildProxyFntText("hand_exact", font, kProxyScale));
    const MappedBytes gmnt = buildGmnt(1.5, 15.0f, font);
    const Result<GmntFile> parsed = readGmnt(gmnt.data(), gmnt.size(), "m.gmnt");
    ASSERT_TRUE(parsed.ok()) << textParam(parsed.diagnostic(), 1);
    const GmntFile& bin = *parsed;

    // Header and pages.
    EXPECT_EQ(plain.info.at("face"), proxy.info.at("face"));
    EXPECT_EQ(plain.pageFiles, std::vector<std::string>{"hand_0.png"});
    EXPECT_EQ(proxy.pageFiles, std::vector<std::string>{"hand_exact_0.png"});
    EXPECT_NEAR(std::stol(proxy.info.at("size")) / double(kProxyScale), font.exactSize, 0.5 / kProxyScale + 1e-6);

    // Every glyph of the font in each, and every exact pair in the .gmnt.
    EXPECT_EQ(bin.glyphs.size(), font.glyphs.size());
    EXPECT_EQ(bin.kernings.size(), font.exactKernings.size());
    test::expectPlainAgreesWithGmnt(plain, bin);
    test::expectProxyAgreesWithGmnt(proxy, bin, kProxyScale);
}

}  // namespace
}  // namespace glyphmint
