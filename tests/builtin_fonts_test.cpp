/*
 * Checks the table returned by builtinSpecs() and the pure helpers that turn its rows into render
 * settings and file names: rounding, pass parameters, kerning table names, file stems and
 * character selections. Most tests walk a local array of cases with the expected results written
 * out, and SCOPED_TRACE names the failing row. The built-in rows are matched purely by position,
 * so kBuiltinNames, the arrays of expected values and the tests that index a row directly all
 * depend on the same order. Reordering or inserting a built-in font therefore means changing them
 * together. The tests keep no shared mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fonts/builtin_fonts.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using test::kBuiltinNames;

TEST(BuiltinSpecs, ElevenNamesInTableOrder) {
    const auto& specs = builtinSpecs();
    // ASSERT rather than EXPECT: a length mismatch has to end the test here, since the loop
    // indexes both tables with the same i.
    ASSERT_EQ(specs.size(), kBuiltinNames.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(i);
        // Building a std::string from a null pointer is undefined, so a null name must stop the
        // test before the next line.
        ASSERT_NE(specs[i].name, nullptr);
        EXPECT_EQ(std::string(specs[i].name), kBuiltinNames[i]);
    }
}

// Callers may hold on to the address or a reference, because repeated calls, from this thread or
// another, do not build a new vector.
TEST(BuiltinSpecs, EveryCallReturnsTheSameObject) {
    const std::vector<OutputSpec>* first = &builtinSpecs();
    EXPECT_EQ(first, &builtinSpecs());
    std::vector<std::future<const std::vector<OutputSpec>*>> others;
    for (int t = 0; t < 8; ++t) {
        // std::launch::async forces a separate thread. Under the default policy the lambda could
        // run lazily inside get(), on the calling thread, and the check across threads would prove
        // nothing.
        others.push_back(std::async(std::launch::async, [] { return &builtinSpecs(); }));
    }
    for (auto& f : others) EXPECT_EQ(f.get(), first);
}

TEST(BuiltinSpecs, NameMatchingIsExact) {
    // The driver keeps the entries whose name equals the filter.
    auto count = [](const std::string& filter) {
        size_t n = 0;
        // The filter is a std::string, so == compares text and not addresses; each match adds 1. A
        // prefix such as "victor" or a change of case such as "Victor14" adds 0.
        for (const auto& s : builtinSpecs()) n += (filter == s.name);
        return n;
    };
    EXPECT_EQ(count("victor14"), 1u);
    EXPECT_EQ(count(std::string("victor14").substr(0, 6)), 0u);
    EXPECT_EQ(count("Victor14"), 0u);
    // A set drops duplicates, so equal sizes mean that no name occurs twice and an exact filter
    // selects at most one row.
    std::set<std::string> unique;
    for (const auto& s : builtinSpecs()) unique.insert(s.name);
    EXPECT_EQ(unique.size(), builtinSpecs().size());
}

TEST(BuiltinSpecs, DescriptorMetricsOfEveryRow) {
    struct Row {
        int32_t size, lineHeight, base, postAlign, smooth, aa;
    };
    // One entry per built-in row, in table order. The sign of size is part of the expected value:
    // 20 and -20 both occur, and some rows differ in little else.
    const Row rows[] = {
        {15, 17, 15, 2, 1, 4}, {18, 18, 16, 2, 1, 4},  {24, 25, 22, 2, 1, 4},  {-12, 16, 16, 2, 1, 1},
        {20, 20, 19, 2, 0, 4}, {-20, 20, 19, 2, 0, 4}, {-24, 24, 21, 0, 0, 4}, {24, 24, 21, 0, 0, 4},
        {-10, 10, 9, 1, 0, 1}, {-14, 13, 11, 1, 0, 1}, {-20, 18, 16, 2, 0, 1},
    };
    const auto& specs = builtinSpecs();
    ASSERT_EQ(specs.size(), std::size(rows));
    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(kBuiltinNames[i]);
        EXPECT_EQ(specs[i].size, rows[i].size);
        EXPECT_EQ(specs[i].lineHeight, rows[i].lineHeight);
        EXPECT_EQ(specs[i].base, rows[i].base);
        EXPECT_EQ(specs[i].postAlign, rows[i].postAlign);
        EXPECT_EQ(specs[i].smooth, rows[i].smooth);
        EXPECT_EQ(specs[i].aa, rows[i].aa);
    }
}

TEST(BuiltinSpecs, SourcesOfEveryRow) {
    // Holds just the fields that vary between rows. Those with the same value in every row, such
    // as render, yShift and kerning, are checked against constants in the loop; if one row ever
    // needs a different value, the field has to move into this struct.
    struct Latin {
        const char* file;
        double size;
        int32_t supersample;
        double weight, advanceAdjust;
        bool uppercaseOnly, tabularDigits;
    };
    // The CJK side varies in yShift and boldRadius, where the Latin side varies in weight and the
    // two digit and case flags.
    struct Cjk {
        const char* file;
        double size;
        int32_t supersample;
        double yShift, advanceAdjust, boldRadius;
    };
    const char* lte = "lte50549.ttf";
    const char* orb = "Orbitron-VariableFont_wght.ttf";
    const char* fz = "方正兰亭中粗黑.ttf";
    const char* rz = "锐字逼格青春粗黑体简2.0.TTF";
    const Latin latin[] = {
        {lte, 15.0, 8, 0.0, 0.0, false, true},    {lte, 17.0, 4, 0.0, 1.0, false, true},
        {lte, 24.0, 4, 0.0, 0.0, false, true},    {orb, 12.0, 4, 800.0, 0.5, false, false},
        {orb, 15.5, 4, 800.0, 0.5, false, false}, {orb, 16.0, 4, 800.0, 0.5, false, false},
        {orb, 18.0, 4, 800.0, 0.5, false, false}, {orb, 20.0, 4, 800.0, 0.5, false, false},
        {orb, 10.0, 4, 900.0, 1.0, true, true},   {orb, 11.5, 4, 800.0, 1.0, true, true},
        {orb, 13.5, 4, 800.0, 1.0, true, true},
    };
    const Cjk cjk[] = {
        {fz, 15.0, 8, 0.0, 0.0, 0.1},  {fz, 16.0, 4, 0.0, 1.0, 0.0},  {fz, 22.0, 4, 0.0, 1.0, 0.0},
        {rz, 16.0, 4, 0.0, 0.0, 0.15}, {rz, 18.0, 4, 1.0, 0.0, 0.15}, {rz, 18.0, 4, 1.0, 0.0, 0.15},
        {rz, 20.0, 4, 1.0, 0.0, 0.15}, {rz, 20.0, 4, 1.0, 0.0, 0.15}, {rz, 11.0, 4, 0.0, 0.0, 0.17},
        {rz, 14.0, 4, 0.0, 0.0, 0.13}, {rz, 17.0, 4, 0.0, 0.0, 0.15},
    };
    const auto& specs = builtinSpecs();
    ASSERT_EQ(specs.size(), std::size(latin));
    for (size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(kBuiltinNames[i]);
        const SourceSpec& l = specs[i].latin;
        ASSERT_NE(l.file, nullptr);
        EXPECT_EQ(std::string(l.file), latin[i].file);
        // Exact comparison of doubles works here because both sides come from the same decimal
        // literals with no arithmetic between them.
        EXPECT_EQ(l.size, latin[i].size);
        EXPECT_EQ(l.render, RenderMode::Smooth);
        EXPECT_EQ(l.supersample, latin[i].supersample);
        EXPECT_EQ(l.weight, latin[i].weight);
        EXPECT_EQ(l.yShift, 0.0);
        EXPECT_EQ(l.advanceAdjust, latin[i].advanceAdjust);
        EXPECT_EQ(l.boldRadius, 0.0);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(l.range, "U+0020-U+2FFF");
        EXPECT_EQ(l.chars, nullptr);
        EXPECT_TRUE(l.kerning);
        EXPECT_EQ(l.uppercaseOnly, latin[i].uppercaseOnly);
        EXPECT_EQ(l.tabularDigits, latin[i].tabularDigits);

        const SourceSpec& c = specs[i].cjk;
        ASSERT_NE(c.file, nullptr);
        EXPECT_EQ(std::string(c.file), cjk[i].file);
        EXPECT_EQ(c.size, cjk[i].size);
        EXPECT_EQ(c.render, RenderMode::Smooth);
        EXPECT_EQ(c.supersample, cjk[i].supersample);
        EXPECT_EQ(c.weight, 0.0);
        EXPECT_EQ(c.yShift, cjk[i].yShift);
        EXPECT_EQ(c.advanceAdjust, cjk[i].advanceAdjust);
        EXPECT_EQ(c.boldRadius, cjk[i].boldRadius);
        // With range and chars both null there is no restriction: CharSelection, tested below,
        // holds every code point it is asked about in that case.
        EXPECT_EQ(c.range, nullptr);
        EXPECT_EQ(c.chars, nullptr);
        EXPECT_FALSE(c.kerning);
        EXPECT_FALSE(c.uppercaseOnly);
        EXPECT_FALSE(c.tabularDigits);
    }
}

TEST(BuiltinSpecs, CopiesShareTheStaticText) {
    const OutputSpec copy = builtinSpecs()[9];
    // Both sides are pointers, so this compares addresses: copying a spec copies the pointer and
    // not the text. The text must therefore outlive every copy, which string literals do.
    EXPECT_EQ(copy.name, builtinSpecs()[9].name);
    EXPECT_EQ(copy.latin.file, builtinSpecs()[9].latin.file);
    EXPECT_EQ(copy.cjk.boldRadius, 0.13);
}

// Ties go to the even neighbour, as in Python's round(): 2.5 gives 2 and 3.5 gives 4, where
// std::round would give 3 and 4. Negative values mirror this, so -2.5 gives -2.
TEST(PyRound, TiesGoToEven) {
    struct Case {
        double x;
        int64_t expected;
    };
    // The last three rows rule out the shortcut floor(x + 0.5). For the double just below 0.5 that
    // sum rounds up to 1.0 and would give 1, and for 2^52 + 1 the sum lands on 2^52 + 2.
    const Case cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-2.5, -2},
        {3.5, 4},
        {-0.5, 0},
        {17.5, 18},
        {0.6, 1},
        {-1.5, -2},
        {-0.6, -1},
        {15.0, 15},
        {-18.0, -18},
        {std::nextafter(0.5, 0.0), 0},
        {std::nextafter(0.5, 1.0), 1},
        {4503599627370497.0, 4503599627370497},  // 2^52 + 1: already integral
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(pyRound(c.x), c.expected);
    }
}

// Casting a double outside the int64 range is undefined in C++, so pyRound has to settle these
// inputs before it converts: NaN becomes 0 and the rest are pinned to the nearer limit.
TEST(PyRound, ValuesBeyondInt64AreDefined) {
    EXPECT_EQ(pyRound(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(pyRound(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(pyRound(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
    // 2^63 is one more than the largest int64 and must be pinned, while -2^63 is exactly the
    // smallest int64 and needs no change. Doubles just below 2^63 are 1024 apart, hence the 2^63 -
    // 1024 in the last check.
    EXPECT_EQ(pyRound(9223372036854775808.0), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(pyRound(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(pyRound(-1e300), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(pyRound(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
}

// Builds a source for the deriveParams tests. The defaults for supersample, weight and boldRadius
// are deliberately distinct from 1 and 0, so a value that is dropped, reset or left unscaled shows
// up in the result.
SourceSpec source(RenderMode mode, double size, int32_t supersample = 4, double weight = 800.0,
                  double boldRadius = 0.15) {
    SourceSpec s;
    s.file = "x.ttf";
    s.size = size;
    s.render = mode;
    s.supersample = supersample;
    s.weight = weight;
    s.boldRadius = boldRadius;
    return s;
}

TEST(DeriveParams, RenderModes) {
    constexpr RenderMode kSmooth = RenderMode::Smooth;
    constexpr RenderMode kMono = RenderMode::Mono;
    constexpr RenderMode kPixel = RenderMode::Pixel;
    struct Case {
        const char* name;
        RenderMode mode;
        double size, scale;
        double pixelSize;
        int32_t supersample;
        // The mode the pass really uses. It differs from the requested mode when a pixel source
        // falls back to mono.
        RenderMode pass;
        int32_t strikeScale;
    };
    // Smooth keeps size times scale: 15.5 x 1.5 = 23.25. Mono rounds that product up, to 24. Pixel
    // at an integral scale rounds the unscaled size and enlarges the strike: 12 at 2.0 gives
    // strike 12, strikeScale 2. At other scales the rounded product is a strike up to 16 (12 x
    // 1.25 = 15) and mono above it (12 x 1.5 = 18). That fallback rounds to nearest, not up: 10 x
    // 2.00001 gives 20, where a mono source would give 21.
    const Case cases[] = {
        {"smooth keeps the unrounded size and the supersampling", kSmooth, 15.5, 1.5, 23.25, 4, kSmooth, 1},
        {"smooth at scale 1", kSmooth, 12.0, 1.0, 12.0, 4, kSmooth, 1},
        {"mono rounds up", kMono, 15.5, 1.5, 24.0, 1, kMono, 1},
        {"mono integral size", kMono, 16.0, 1.0, 16.0, 1, kMono, 1},
        {"mono just above an integer", kMono, 10.0, 1.01, 11.0, 1, kMono, 1},
        {"pixel small size is a strike", kPixel, 12.0, 1.25, 15.0, 1, kPixel, 1},
        {"pixel integral scale enlarges the strike", kPixel, 12.0, 2.0, 12.0, 1, kPixel, 2},
        {"pixel fractional scale renders mono", kPixel, 12.0, 1.5, 18.0, 1, kMono, 1},
        {"pixel ties to even", kPixel, 8.5, 1.0, 8.0, 1, kPixel, 1},
        {"pixel 16 is inclusive", kPixel, 16.0, 1.0, 16.0, 1, kPixel, 1},
        {"pixel above 16 at scale 1 is the strike itself", kPixel, 17.0, 1.0, 17.0, 1, kPixel, 1},
        {"pixel above 16 at an integral scale enlarges its strike", kPixel, 24.0, 2.0, 24.0, 1, kPixel, 2},
        {"pixel above 16 at a fractional scale renders mono", kPixel, 24.0, 1.5, 36.0, 1, kMono, 1},
        {"pixel unscaled size 16.5 rounds to 16", kPixel, 16.5, 2.0, 16.0, 1, kPixel, 2},
        {"pixel scale within 1e-6 of an integer", kPixel, 10.0, 2.0000005, 10.0, 1, kPixel, 2},
        {"pixel scale beyond 1e-6 of an integer", kPixel, 10.0, 2.00001, 20.0, 1, kMono, 1},
        {"pixel triple scale", kPixel, 9.0, 3.0, 9.0, 1, kPixel, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source asks for supersample 4 in each case, so an expected 1 shows that mono and
        // pixel passes discard the request.
        const RenderParams p = deriveParams(source(c.mode, c.size), c.scale);
        EXPECT_EQ(p.pixelSize, c.pixelSize);
        EXPECT_EQ(p.supersample, c.supersample);
        EXPECT_EQ(p.mode, c.pass);
        EXPECT_EQ(p.strikeScale, c.strikeScale);
        EXPECT_EQ(p.sdfSpread, 0);
        EXPECT_EQ(p.weight, 800.0);
        // The radius follows the scale as given, even where the strike uses a whole factor: at
        // 2.0000005 it is 0.15 x 2.0000005 and not 0.15 x 2. Exact equality holds because both
        // sides do the same multiplication.
        EXPECT_EQ(p.boldRadius, 0.15 * c.scale);
        EXPECT_TRUE(p.advanceFromLeftEdge);
    }
}

TEST(DeriveParams, DistanceFieldSpread) {
    struct Case {
        const char* name;
        RenderMode mode;
        int32_t spread;
        double scale;
        int32_t supersample, passSpread;
    };
    // The spread is multiplied by the scale, rounded and then clamped: 4 x 1.5 = 6, 5 x 1.5 = 7.5
    // becomes 8, and 12 x 3.0 = 36 is cut to kMaxSdfSpread. Outside Sdf mode the spread is ignored
    // and comes out as 0.
    const Case cases[] = {
        {"spread scales with the pass, no supersampling", RenderMode::Sdf, 4, 1.5, 1, 6},
        {"spread rounds ties to even", RenderMode::Sdf, 5, 1.5, 1, 8},
        {"spread below FreeType's least is raised to it", RenderMode::Sdf, 1, 1.0, 1, kMinSdfSpread},
        {"spread above FreeType's most is pinned to it", RenderMode::Sdf, 12, 3.0, 1, kMaxSdfSpread},
        {"a smooth source with a spread draws coverage, supersampled", RenderMode::Smooth, 4, 2.0, 4, 0},
        {"a mono source with a spread draws no field", RenderMode::Mono, 4, 2.0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceSpec s = source(c.mode, 12.0);
        s.sdfSpread = c.spread;
        const RenderParams p = deriveParams(s, c.scale);
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.sdfSpread, c.passSpread);
        EXPECT_EQ(p.supersample, c.supersample);
        EXPECT_EQ(p.pixelSize, c.mode == RenderMode::Mono ? 24.0 : 12.0 * c.scale);
    }
}

// Ties the table to deriveParams at a fractional scale. The built-in sources are all Smooth, so no
// size is rounded: the Latin size 11.5 becomes 17.25, and a boldRadius of 0.1 becomes 0.1 x 1.5.
TEST(DeriveParams, BuiltinSourcesAreScaledAndSupersampled) {
    for (const auto& spec : builtinSpecs()) {
        for (const SourceSpec* s : {&spec.latin, &spec.cjk}) {
            SCOPED_TRACE(std::string(spec.name) + " " + s->file);
            const RenderParams p = deriveParams(*s, 1.5);
            EXPECT_EQ(p.pixelSize, s->size * 1.5);
            EXPECT_EQ(p.supersample, s->supersample);
            EXPECT_EQ(p.mode, RenderMode::Smooth);
            EXPECT_EQ(p.sdfSpread, 0);
            EXPECT_EQ(p.weight, s->weight);
            EXPECT_EQ(p.boldRadius, s->boldRadius * 1.5);
        }
    }
}

// The name is the file stem, then "_w" and the whole-number weight if the weight is above zero,
// then ".kern.txt". Weight 0 adds no suffix, and the stem of "…2.0.TTF" keeps its inner dot.
TEST(KerningTableName, BuiltinSources) {
    const auto& specs = builtinSpecs();
    EXPECT_EQ(kerningTableName(specs[0].latin), "lte50549.kern.txt");
    EXPECT_EQ(kerningTableName(specs[4].latin), "Orbitron-VariableFont_wght_w800.kern.txt");
    EXPECT_EQ(kerningTableName(specs[8].latin), "Orbitron-VariableFont_wght_w900.kern.txt");
    EXPECT_EQ(kerningTableName(specs[0].cjk), "方正兰亭中粗黑.kern.txt");
    EXPECT_EQ(kerningTableName(specs[10].cjk), "锐字逼格青春粗黑体简2.0.kern.txt");
    // Size is not part of the name, so the eleven Latin sources share three tables. A new row with
    // another font file or weight adds a name here and needs a matching table; a new size alone
    // does not.
    std::set<std::string> latinNames;
    for (const auto& s : specs) latinNames.insert(kerningTableName(s.latin));
    EXPECT_EQ(latinNames,
              (std::set<std::string>{"lte50549.kern.txt", "Orbitron-VariableFont_wght_w800.kern.txt",
                                     "Orbitron-VariableFont_wght_w900.kern.txt"}));
}

TEST(KerningTableName, WeightAndStem) {
    struct Case {
        const char* name;
        const char* file;
        double weight;
        const char* expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The weight is compared with zero before it is truncated, which is why 0.5 still earns a
    // suffix, "_w0". NaN fails that comparison and adds none. Values past the int32 range are
    // pinned to 2147483647, since converting them directly would be undefined.
    const Case cases[] = {
        {"weight 0.5 truncates to 0", "font.ttf", 0.5, "font_w0.kern.txt"},
        {"weight truncates toward zero", "font.ttf", 799.9, "font_w799.kern.txt"},
        {"no dot keeps the whole name", "font", 0.0, "font.kern.txt"},
        {"no dot with a weight", "font", 400.0, "font_w400.kern.txt"},
        {"two dots keep all before the last", "a.b.ttf", 0.0, "a.b.kern.txt"},
        {"negative weight adds nothing", "font.ttf", -300.0, "font.kern.txt"},
        {"NaN weight adds nothing", "font.ttf", nan, "font.kern.txt"},
        {"weight past int32 keeps its largest value", "font.ttf", 1e12, "font_w2147483647.kern.txt"},
        {"infinite weight keeps the int32 limit", "font.ttf", inf, "font_w2147483647.kern.txt"},
        {"largest int32 weight", "font.ttf", 2147483647.5, "font_w2147483647.kern.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceSpec s;
        s.file = c.file;
        s.weight = c.weight;
        EXPECT_EQ(kerningTableName(s), c.expected);
    }
}

TEST(FileStem, CutsAtTheLastDot) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The function looks just for the last dot and knows nothing of directories: "dir.d/file" is
    // cut inside the directory name and gives "dir". Pass a bare file name. A name that starts
    // with its only dot gives an empty stem.
    const Case cases[] = {
        {"lte50549.ttf", "lte50549"},
        {"锐字逼格青春粗黑体简2.0.TTF", "锐字逼格青春粗黑体简2.0"},
        {"plain", "plain"},
        {".hidden", ""},
        {"", ""},
        {"trailing.", "trailing"},
        {"a.b.c", "a.b"},
        {"dir.d/file", "dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileStem(c.name), c.expected);
    }
}

}  // namespace
}  // namespace glyphmint

namespace glyphmint {
namespace {

// What a selection offers at the ends of its ranges, and that one which does
// not parse offers nothing.
TEST(CharSelection, RangesAndCharactersAtTheirEnds) {
    struct Case {
        const char* name;
        const char* range;
        const char* chars;
        bool parses;
        // Code points that must be inside and outside the selection. The interesting ones sit
        // right at or next to a range end, where an off-by-one error would show.
        std::vector<uint32_t> held, notHeld;
        const char* refusedKey = nullptr;  // the key a selection that does not parse is refused for
    };
    // Ranges include both ends and may come in any order, touch or nest. When range and chars are
    // both given, the selection is their union: "U+0041" with "Z" holds A and Z. A range without
    // an end, a reversed range or a truncated UTF-8 sequence refuses the whole selection.
    const Case cases[] = {
        {"no selection: everything", nullptr, nullptr, true, {0, 'A', 0x10FFFF}, {}},
        {"one range, both ends", "U+0041-U+0043", nullptr, true, {'A', 'B', 'C'}, {'@', 'D', 0}},
        {"one code point, lower-case hex and blanks", " u+3000 ", nullptr, true, {0x3000}, {0x2FFF, 0x3001}},
        {"adjacent and nested ranges", "U+0050-U+0060, U+0041-U+004F, U+0045-U+0046", nullptr, true,
         {'A', 'O', 'P', 0x60}, {'@', 0x61}},
        {"the last code point", "U+10FFFF", nullptr, true, {0x10FFFF}, {0x10FFFE}},
        {"characters above the BMP", nullptr, "A\xF0\x9F\x98\x80", true, {'A', 0x1F600}, {'B', 0x1F601}},
        {"a range or a character", "U+0041", "Z", true, {'A', 'Z'}, {'B', 'Y'}},
        {"a bad range offers nothing", "U+0041-", "Z", false, {}, {'A', 'Z', 0}, "range"},
        {"ill-formed UTF-8 offers nothing", nullptr, "\xC3", false, {}, {0xC3, 0}, "chars"},
        {"a bad item after a good one", "U+0041, U+0043-U+0042", nullptr, false, {}, {'A', 'C'}, "range"},
        {"a good range beside bad characters", "U+0041", "\xC3", false, {}, {'A', 0xC3}, "chars"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharSelection selection;
        const Status parsed = selection.parse(c.range, c.chars);
        // ASSERT, because the checks below depend on the outcome: the diagnostic is read only for
        // a refused selection, and c.refusedKey is null in the rows that parse.
        ASSERT_EQ(parsed.ok(), c.parses);
        if (!parsed) {
            EXPECT_EQ(parsed.diagnostic().code, Code::CharSelectionInvalid);
            // The first parameter of the diagnostic names the argument at fault, "range" or
            // "chars", so a user can tell which setting to correct.
            EXPECT_EQ(textParam(parsed.diagnostic(), 0), c.refusedKey);
        }
        for (uint32_t cp : c.held) EXPECT_TRUE(selection.holds(cp)) << cp;
        // This also runs for refused selections, whose lists include characters that were valid by
        // themselves. In "U+0041, U+0043-U+0042" the first item is good, yet A must not be held: a
        // failed parse leaves no partial result behind.
        for (uint32_t cp : c.notHeld) EXPECT_FALSE(selection.holds(cp)) << cp;
    }
}

}  // namespace
}  // namespace glyphmint
