#include "fonts/builtin_fonts.h"

namespace glyphmint {
namespace {

/// A Latin source: scaled and supersampled, offered U+0020..U+2FFF, with kerning.
SourceSpec latinSource(const char* file, double size, int32_t supersample, double weight,
                       double advanceAdjust, bool uppercaseOnly, bool tabularDigits) {
    SourceSpec s;
    s.file = file;
    s.size = size;
    s.sizeMode = 0;
    s.supersample = supersample;
    s.weight = weight;
    s.yShift = 0.0;
    s.advanceAdjust = advanceAdjust;
    s.boldRadius = 0.0;
    s.latinRangeOnly = true;
    s.kerning = true;
    s.uppercaseOnly = uppercaseOnly;
    s.tabularDigits = tabularDigits;
    return s;
}

/// A CJK source: scaled and supersampled, default instance, no flags.
SourceSpec cjkSource(const char* file, double size, int32_t supersample, double yShift, double advanceAdjust,
                     double boldRadius) {
    SourceSpec s;
    s.file = file;
    s.size = size;
    s.sizeMode = 0;
    s.supersample = supersample;
    s.weight = 0.0;
    s.yShift = yShift;
    s.advanceAdjust = advanceAdjust;
    s.boldRadius = boldRadius;
    return s;
}

OutputSpec outputSpec(const char* name, int32_t size, int32_t lineHeight, int32_t base, int32_t postAlign,
                      int32_t smooth, int32_t aa, const SourceSpec& latin, const SourceSpec& cjk) {
    OutputSpec o;
    o.name = name;
    o.size = size;
    o.lineHeight = lineHeight;
    o.base = base;
    o.postAlign = postAlign;
    o.smooth = smooth;
    o.aa = aa;
    o.latin = latin;
    o.cjk = cjk;
    return o;
}

constexpr const char* kLte = "lte50549.ttf";
constexpr const char* kOrbitron = "Orbitron-VariableFont_wght.ttf";
constexpr const char* kFangZheng = "方正兰亭中粗黑.ttf";
constexpr const char* kRuiZi = "锐字逼格青春粗黑体简2.0.TTF";

std::vector<OutputSpec> makeSpecs() {
    std::vector<OutputSpec> specs;
    specs.reserve(11);
    specs.push_back(outputSpec("insignia15LTaa", 15, 17, 15, 2, 1, 4,
                               latinSource(kLte, 15.0, 8, 0.0, 0.0, false, true),
                               cjkSource(kFangZheng, 15.0, 8, 0.0, 0.0, 0.1)));
    specs.push_back(outputSpec("insignia21LTaa", 18, 18, 16, 2, 1, 4,
                               latinSource(kLte, 17.0, 4, 0.0, 1.0, false, true),
                               cjkSource(kFangZheng, 16.0, 4, 0.0, 1.0, 0.0)));
    specs.push_back(outputSpec("insignia25LTaa", 24, 25, 22, 2, 1, 4,
                               latinSource(kLte, 24.0, 4, 0.0, 0.0, false, true),
                               cjkSource(kFangZheng, 22.0, 4, 0.0, 1.0, 0.0)));
    specs.push_back(outputSpec("orbitron12condensed", -12, 16, 16, 2, 1, 1,
                               latinSource(kOrbitron, 12.0, 4, 800.0, 0.5, false, false),
                               cjkSource(kRuiZi, 16.0, 4, 0.0, 0.0, 0.15)));
    specs.push_back(outputSpec("orbitron20aa", 20, 20, 19, 2, 0, 4,
                               latinSource(kOrbitron, 15.5, 4, 800.0, 0.5, false, false),
                               cjkSource(kRuiZi, 18.0, 4, 1.0, 0.0, 0.15)));
    specs.push_back(outputSpec("orbitron20aabold", -20, 20, 19, 2, 0, 4,
                               latinSource(kOrbitron, 16.0, 4, 800.0, 0.5, false, false),
                               cjkSource(kRuiZi, 18.0, 4, 1.0, 0.0, 0.15)));
    specs.push_back(outputSpec("orbitron24aa", -24, 24, 21, 0, 0, 4,
                               latinSource(kOrbitron, 18.0, 4, 800.0, 0.5, false, false),
                               cjkSource(kRuiZi, 20.0, 4, 1.0, 0.0, 0.15)));
    specs.push_back(outputSpec("orbitron24aabold", 24, 24, 21, 0, 0, 4,
                               latinSource(kOrbitron, 20.0, 4, 800.0, 0.5, false, false),
                               cjkSource(kRuiZi, 20.0, 4, 1.0, 0.0, 0.15)));
    specs.push_back(outputSpec("victor10", -10, 10, 9, 1, 0, 1,
                               latinSource(kOrbitron, 10.0, 4, 900.0, 1.0, true, true),
                               cjkSource(kRuiZi, 11.0, 4, 0.0, 0.0, 0.17)));
    specs.push_back(outputSpec("victor14", -14, 13, 11, 1, 0, 1,
                               latinSource(kOrbitron, 11.5, 4, 800.0, 1.0, true, true),
                               cjkSource(kRuiZi, 14.0, 4, 0.0, 0.0, 0.13)));
    specs.push_back(outputSpec("victor16", -20, 18, 16, 2, 0, 1,
                               latinSource(kOrbitron, 13.5, 4, 800.0, 1.0, true, true),
                               cjkSource(kRuiZi, 17.0, 4, 0.0, 0.0, 0.15)));
    return specs;
}

}  // namespace

const std::vector<OutputSpec>& builtinSpecs() {
    static const std::vector<OutputSpec> specs = makeSpecs();
    return specs;
}

}  // namespace glyphmint
