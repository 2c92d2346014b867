// The ordinary descriptor, the proxy descriptor and the .gmnt of one font, each
// parsed back by a small reader here, must describe the same glyphs.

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
#include "output_fonts.h"

namespace glyphmint {
namespace {

constexpr int32_t kProxyScale = 64;

struct ParsedChar {
    long x = 0, y = 0, width = 0, height = 0, xoffset = 0, yoffset = 0, xadvance = 0, page = 0;
};

struct ParsedFnt {
    std::map<std::string, std::string> info, common;
    std::vector<std::string> pageFiles;
    size_t charsCount = 0;
    std::vector<std::pair<uint32_t, ParsedChar>> chars;  // in file order
    bool hasKerningsCount = false;
    size_t kerningsCount = 0;
    std::vector<KerningPair> kernings;
    bool wellFormed = true;
};

std::map<std::string, std::string> fields(std::istringstream& in) {
    std::map<std::string, std::string> out;
    for (std::string word; in >> word;) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        std::string v = word.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        out[word.substr(0, eq)] = v;
    }
    return out;
}

ParsedFnt parseFnt(const std::string& text) {
    ParsedFnt p;
    if (text.empty() || text.back() != '\n') p.wellFormed = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        auto f = fields(in);
        if (tag == "info") {
            p.info = f;
        } else if (tag == "common") {
            p.common = f;
        } else if (tag == "page") {
            p.pageFiles.push_back(f["file"]);
        } else if (tag == "chars") {
            p.charsCount = std::stoul(f["count"]);
        } else if (tag == "char") {
            ParsedChar c;
            c.x = std::stol(f["x"]);
            c.y = std::stol(f["y"]);
            c.width = std::stol(f["width"]);
            c.height = std::stol(f["height"]);
            c.xoffset = std::stol(f["xoffset"]);
            c.yoffset = std::stol(f["yoffset"]);
            c.xadvance = std::stol(f["xadvance"]);
            c.page = std::stol(f["page"]);
            if (f["chnl"] != "15") p.wellFormed = false;
            p.chars.emplace_back(static_cast<uint32_t>(std::stoul(f["id"])), c);
        } else if (tag == "kernings") {
            p.hasKerningsCount = true;
            p.kerningsCount = std::stoul(f["count"]);
        } else if (tag == "kerning") {
            p.kernings.push_back({static_cast<uint32_t>(std::stoul(f["first"])),
                                  static_cast<uint32_t>(std::stoul(f["second"])),
                                  static_cast<int32_t>(std::stol(f["amount"]))});
        } else {
            p.wellFormed = false;
        }
    }
    return p;
}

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
    ParsedFnt plain = parseFnt(buildFntText("hand", test::infoOf(font), font.glyphs, font.pages, font.kernings));
    ParsedFnt proxy = parseFnt(buildProxyFntText("hand_exact", font, kProxyScale));
    const std::vector<uint8_t> gmnt = buildGmnt(1.5, 15.0f, font);
    std::string gmntError;
    const std::optional<GmntFile> parsed = readGmnt(gmnt.data(), gmnt.size(), gmntError);
    ASSERT_TRUE(plain.wellFormed);
    ASSERT_TRUE(proxy.wellFormed);
    ASSERT_TRUE(parsed) << gmntError;
    const GmntFile& bin = *parsed;

    const double k = kProxyScale;
    const double half = 0.5 / k + 1e-6;  // one rounding in the proxy, float32 in the .gmnt

    // Header and page.
    EXPECT_EQ(plain.info["face"], proxy.info["face"]);
    EXPECT_EQ(plain.pageFiles, std::vector<std::string>{"hand_0.png"});
    EXPECT_EQ(proxy.pageFiles, std::vector<std::string>{"hand_exact_0.png"});
    EXPECT_EQ(std::stol(plain.common["scaleW"]), static_cast<long>(bin.pageWidth));
    EXPECT_EQ(std::stol(plain.common["scaleH"]), static_cast<long>(bin.pageHeight));
    EXPECT_EQ(std::stol(proxy.common["scaleW"]), static_cast<long>(bin.pageWidth) * kProxyScale);
    EXPECT_EQ(std::stol(proxy.common["scaleH"]), static_cast<long>(bin.pageHeight) * kProxyScale);
    EXPECT_NEAR(std::stol(proxy.common["lineHeight"]) / k, bin.lineHeight, half);
    EXPECT_NEAR(std::stol(proxy.common["base"]) / k, bin.base, half);
    EXPECT_NEAR(std::stol(plain.common["lineHeight"]), bin.lineHeight, 0.5 + 1e-6);
    EXPECT_NEAR(std::stol(proxy.info["size"]) / k, font.exactSize, half);

    // Glyphs: the same code points in the same ascending order, the same boxes.
    ASSERT_EQ(plain.charsCount, font.glyphs.size());
    ASSERT_EQ(proxy.charsCount, font.glyphs.size());
    ASSERT_EQ(plain.chars.size(), font.glyphs.size());
    ASSERT_EQ(proxy.chars.size(), font.glyphs.size());
    ASSERT_EQ(bin.glyphs.size(), font.glyphs.size());
    for (size_t i = 0; i < bin.glyphs.size(); ++i) {
        const GmntGlyph& b = bin.glyphs[i];
        const ParsedChar& o = plain.chars[i].second;
        const ParsedChar& p = proxy.chars[i].second;
        SCOPED_TRACE(b.codepoint);
        EXPECT_EQ(plain.chars[i].first, b.codepoint);
        EXPECT_EQ(proxy.chars[i].first, b.codepoint);
        if (i > 0) {
            EXPECT_LT(bin.glyphs[i - 1].codepoint, b.codepoint);
        }

        EXPECT_EQ(o.x, static_cast<long>(b.x));
        EXPECT_EQ(o.y, static_cast<long>(b.y));
        EXPECT_EQ(o.width, static_cast<long>(b.width));
        EXPECT_EQ(o.height, static_cast<long>(b.height));
        EXPECT_EQ(p.x, o.x * kProxyScale);
        EXPECT_EQ(p.y, o.y * kProxyScale);
        EXPECT_EQ(p.width, o.width * kProxyScale);
        EXPECT_EQ(p.height, o.height * kProxyScale);
        EXPECT_EQ(o.page, 0);
        EXPECT_EQ(p.page, 0);

        // Offsets and pen advance: exact in the .gmnt, within one rounding in the proxy,
        // within half a pixel in the ordinary descriptor.
        EXPECT_NEAR(p.xoffset / k, b.xoffset, half);
        EXPECT_NEAR(p.yoffset / k, b.yoffset, half);
        EXPECT_NEAR((p.xoffset + p.xadvance) / k, b.advance, half);
        EXPECT_NEAR(o.xoffset, b.xoffset, 0.5 + 1e-6);
        EXPECT_NEAR(o.yoffset, b.yoffset, 0.5 + 1e-6);
        EXPECT_NEAR(o.xoffset + o.xadvance, b.advance, 0.5 + 1e-6);
    }

    // Kerning: the proxy keeps the exact pairs that survive rounding at k, the
    // ordinary descriptor those that survive whole-pixel rounding.
    ASSERT_EQ(bin.kernings.size(), font.exactKernings.size());
    std::vector<KerningPair> wantProxy;
    for (const GmntKerning& e : bin.kernings) {
        const long scaled = std::lround(e.amount * k);
        if (scaled != 0) wantProxy.push_back({e.first, e.second, static_cast<int32_t>(scaled)});
    }
    ASSERT_TRUE(proxy.hasKerningsCount);
    EXPECT_EQ(proxy.kerningsCount, wantProxy.size());
    ASSERT_EQ(proxy.kernings.size(), wantProxy.size());
    for (size_t i = 0; i < wantProxy.size(); ++i) {
        EXPECT_EQ(proxy.kernings[i].first, wantProxy[i].first);
        EXPECT_EQ(proxy.kernings[i].second, wantProxy[i].second);
        EXPECT_EQ(proxy.kernings[i].amount, wantProxy[i].amount);
    }
    EXPECT_EQ(plain.kerningsCount, plain.kernings.size());
    for (const KerningPair& kp : plain.kernings) {
        bool found = false;
        for (const GmntKerning& e : bin.kernings) {
            if (e.first == kp.first && e.second == kp.second) {
                found = true;
                EXPECT_NEAR(kp.amount, e.amount, 0.5 + 1e-6);
            }
        }
        EXPECT_TRUE(found) << kp.first << "/" << kp.second;
    }
}

}  // namespace
}  // namespace glyphmint
