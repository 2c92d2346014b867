#pragma once

// The game's three descriptions of one font (the ordinary descriptor N.fnt, the
// proxy descriptor N_exact.fnt in 1/k pixel, the .gmnt), each read back by a
// small reader of its own, and the checks that they describe the same glyphs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compose/composed_font.h"
#include "output/gmnt.h"

namespace glyphmint::test {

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

inline std::map<std::string, std::string> descriptorFields(std::istringstream& in) {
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

/// A descriptor of the game's text form; wellFormed false on a line of another kind,
/// a chnl other than 15 or a last line without its line end.
inline ParsedFnt parseGameFnt(const std::string& text) {
    ParsedFnt p;
    if (text.empty() || text.back() != '\n') p.wellFormed = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        auto f = descriptorFields(in);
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

/// The proxy descriptor (metrics x k) and the .gmnt describe the same glyphs: the same
/// code points in ascending order, boxes x k, offsets, advances, line and kerning within
/// one rounding of the proxy (and float32 in the .gmnt).
inline void expectProxyAgreesWithGmnt(const ParsedFnt& proxy, const GmntFile& bin, int32_t k) {
    const double half = 0.5 / k + 1e-6;
    EXPECT_TRUE(proxy.wellFormed);
    EXPECT_EQ(std::stol(proxy.common.at("scaleW")), static_cast<long>(bin.pageWidth) * k);
    EXPECT_EQ(std::stol(proxy.common.at("scaleH")), static_cast<long>(bin.pageHeight) * k);
    EXPECT_NEAR(std::stol(proxy.common.at("lineHeight")) / double(k), bin.lineHeight, half);
    EXPECT_NEAR(std::stol(proxy.common.at("base")) / double(k), bin.base, half);
    EXPECT_EQ(proxy.charsCount, bin.glyphs.size());
    ASSERT_EQ(proxy.chars.size(), bin.glyphs.size());
    for (size_t i = 0; i < bin.glyphs.size(); ++i) {
        const GmntGlyph& b = bin.glyphs[i];
        const ParsedChar& p = proxy.chars[i].second;
        SCOPED_TRACE(b.codepoint);
        EXPECT_EQ(proxy.chars[i].first, b.codepoint);
        if (i > 0) {
            EXPECT_LT(bin.glyphs[i - 1].codepoint, b.codepoint);
        }
        EXPECT_EQ(p.x, static_cast<long>(b.x) * k);
        EXPECT_EQ(p.y, static_cast<long>(b.y) * k);
        EXPECT_EQ(p.width, static_cast<long>(b.width) * k);
        EXPECT_EQ(p.height, static_cast<long>(b.height) * k);
        EXPECT_EQ(p.page, 0);
        EXPECT_NEAR(p.xoffset / double(k), b.xoffset, half);
        EXPECT_NEAR(p.yoffset / double(k), b.yoffset, half);
        EXPECT_NEAR((p.xoffset + p.xadvance) / double(k), b.advance, half);
    }
    // The proxy keeps the exact pairs that survive rounding at k.
    std::vector<KerningPair> want;
    for (const GmntKerning& e : bin.kernings) {
        const long scaled = std::lround(e.amount * k);
        if (scaled != 0) want.push_back({e.first, e.second, static_cast<int32_t>(scaled)});
    }
    // A font without pairs has no kernings line.
    EXPECT_EQ(proxy.hasKerningsCount, !want.empty());
    EXPECT_EQ(proxy.kerningsCount, want.size());
    ASSERT_EQ(proxy.kernings.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(proxy.kernings[i].first, want[i].first);
        EXPECT_EQ(proxy.kernings[i].second, want[i].second);
        EXPECT_EQ(proxy.kernings[i].amount, want[i].amount);
    }
}

/// The ordinary descriptor and the .gmnt describe the same glyphs: the same boxes,
/// offsets within half a pixel, pen advances within `penSlack` (half a pixel for
/// rounded advances; a rendered font's integer advance is the floor of the exact one,
/// within a pixel), the braces with none; every kerning pair one of the .gmnt's within
/// half a pixel.
inline void expectPlainAgreesWithGmnt(const ParsedFnt& plain, const GmntFile& bin, double penSlack = 0.5) {
    const double half = 0.5 + 1e-6;
    const double pen = penSlack + 1e-6;
    EXPECT_TRUE(plain.wellFormed);
    EXPECT_EQ(std::stol(plain.common.at("scaleW")), static_cast<long>(bin.pageWidth));
    EXPECT_EQ(std::stol(plain.common.at("scaleH")), static_cast<long>(bin.pageHeight));
    EXPECT_NEAR(std::stol(plain.common.at("lineHeight")), bin.lineHeight, half);
    EXPECT_EQ(plain.charsCount, bin.glyphs.size());
    ASSERT_EQ(plain.chars.size(), bin.glyphs.size());
    for (size_t i = 0; i < bin.glyphs.size(); ++i) {
        const GmntGlyph& b = bin.glyphs[i];
        const ParsedChar& o = plain.chars[i].second;
        SCOPED_TRACE(b.codepoint);
        EXPECT_EQ(plain.chars[i].first, b.codepoint);
        EXPECT_EQ(o.x, static_cast<long>(b.x));
        EXPECT_EQ(o.y, static_cast<long>(b.y));
        EXPECT_EQ(o.width, static_cast<long>(b.width));
        EXPECT_EQ(o.height, static_cast<long>(b.height));
        EXPECT_EQ(o.page, 0);
        EXPECT_NEAR(o.xoffset, b.xoffset, half);
        EXPECT_NEAR(o.yoffset, b.yoffset, half);
        if (b.codepoint == '{' || b.codepoint == '}') {
            // The braces take no room in either; the box keeps its offset.
            EXPECT_EQ(o.xadvance, 0);
            EXPECT_EQ(b.advance, 0.0f);
        } else if (o.xoffset == -1) {
            // The integer advance rule counts from the pen for a left edge at -1
            // (and from the edge for any other); a writer may take either reading.
            EXPECT_TRUE(std::fabs(o.xoffset + o.xadvance - b.advance) <= pen ||
                        std::fabs(o.xadvance - b.advance) <= pen)
                << o.xoffset << " + " << o.xadvance << " vs " << b.advance;
        } else {
            EXPECT_NEAR(o.xoffset + o.xadvance, b.advance, pen);
        }
    }
    EXPECT_EQ(plain.kerningsCount, plain.kernings.size());
    for (const KerningPair& kp : plain.kernings) {
        bool found = false;
        for (const GmntKerning& e : bin.kernings) {
            if (e.first == kp.first && e.second == kp.second) {
                found = true;
                EXPECT_NEAR(kp.amount, e.amount, half);
            }
        }
        EXPECT_TRUE(found) << kp.first << "/" << kp.second;
    }
}

}  // namespace glyphmint::test
