/*
 * Checks parseKerningUnits, which reads a text table of "upm" lines and "first second amount"
 * lines into a KerningUnits. Hand-written cases fix the rules: a units line sets unitsPerEm and
 * the last one wins, a complete pair line appends a pair, other lines add nothing, and the record
 * passed in is extended, not cleared. The same parser is then compared with parseWithStreams, a
 * plain reading through standard streams, on chosen lines and on random ones. One test changes the
 * process-wide locale while it runs and restores it afterwards.
 */
#include "input/kerning_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace glyphmint {

// Declared in glyphmint and not in the unnamed namespace below: comparing vectors of pairs finds
// it by argument-dependent lookup, which does not look into unnamed namespaces.
bool operator==(const KerningPair& a, const KerningPair& b) {
    return a.first == b.first && a.second == b.second && a.amount == b.amount;
}

// GoogleTest calls this when a comparison fails. It is found by the same lookup, and without it
// the pairs would be printed as raw bytes.
void PrintTo(const KerningPair& p, std::ostream* os) {
    *os << "(" << p.first << ", " << p.second << ", " << p.amount << ")";
}

namespace {

KerningUnits parse(const std::string& text) {
    KerningUnits units;  // a fresh record: 1000 units per em, no pairs
    parseKerningUnits(std::vector<uint8_t>(text.begin(), text.end()), units);
    return units;
}

TEST(KerningTable, Lines) {
    struct Case {
        const char* name;
        std::string text;
        // 1000 is the default of a fresh record, so in this table it mostly means that no units
        // line took effect.
        int32_t unitsPerEm;
        std::vector<KerningPair> pairs;
    };
    // Units lines and pair lines treat bad numbers differently. After "upm", text that is no
    // number stores 0 and an overflow stores the nearest int32 limit, while a missing value leaves
    // the record alone. In a pair line one bad or overflowing number drops the whole line. A '#'
    // starts a comment only in the first column. Cases with a NUL byte pass their length, because
    // a string built from a bare literal would end at it.
    const Case cases[] = {
        {"empty table", "", 1000, {}},
        {"units line only", "upm 2048", 2048, {}},
        {"no units line keeps 1000", "65 86 -80\n", 1000, {{65, 86, -80}}},
        {"trailing word ignored", "65 86 -80 AV\n", 1000, {{65, 86, -80}}},
        {"trailing text glued to the number", "65 86 -80px", 1000, {{65, 86, -80}}},
        {"two numbers give nothing", "65 86\n", 1000, {}},
        {"tabs and extra blanks separate", "  65\t86   -80  ", 1000, {{65, 86, -80}}},
        {"plus sign", "65 86 +12", 1000, {{65, 86, 12}}},
        {"comma after a number ends it and fails the next", "65, 86, -80", 1000, {}},
        {"CR LF reads like LF",
         "upm 1024\r\n65 86 -80\r\n# note\r\n84 111 -40\r\n",
         1024,
         {{65, 86, -80}, {84, 111, -40}}},
        {"last line without a line feed", "65 86 -80\n84 111 -40", 1000, {{65, 86, -80}, {84, 111, -40}}},
        {"comment", "# 65 86 -80\n", 1000, {}},
        {"hash after blanks is no comment and no pair", "  # word\n", 1000, {}},
        {"hash after blanks before numbers still fails", "  # 65 86 -80\n", 1000, {}},
        {"capital UPM is no units line", "UPM 1000\n", 1000, {}},
        {"units token glued to its value is no units line", "upm2048\n", 1000, {}},
        {"blank lines skipped", "\n\r\n65 86 -80\n\n", 1000, {{65, 86, -80}}},
        {"lone CR line is empty", "\r\n", 1000, {}},
        {"duplicates are kept", "65 86 -80\n65 86 -80\n", 1000, {{65, 86, -80}, {65, 86, -80}}},
        {"order is file order", "86 65 -10\n65 86 -80\n", 1000, {{86, 65, -10}, {65, 86, -80}}},
        {"later units line governs earlier pairs", "65 86 -80\nupm 2048\n", 2048, {{65, 86, -80}}},
        {"last units line wins", "upm 2048\nupm 512\n", 512, {}},
        {"units line after blanks", "  upm 750\n", 750, {}},
        {"units line with trailing text", "upm 2000 units\n", 2000, {}},
        {"units line without a value", "upm\n", 1000, {}},
        {"units line with only blanks after it", "upm   \r\n", 1000, {}},
        {"units value not a number stores 0", "upm many\n", 0, {}},
        {"units value above int32 saturates", "upm 99999999999\n", 2147483647, {}},
        {"units value below int32 saturates", "upm -99999999999\n", -2147483647 - 1, {}},
        {"negative units passed through", "upm -5\n", -5, {}},
        {"zero units passed through", "upm 0\n", 0, {}},
        {"units value glued to text", "upm 12ab\n", 12, {}},
        {"largest code points",
         "4294967295 4294967295 2147483647\n",
         1000,
         {{4294967295u, 4294967295u, 2147483647}}},
        {"amount past int32 fails the line", "65 86 2147483648\n", 1000, {}},
        {"code point past uint32 fails the line", "4294967296 86 -80\n", 1000, {}},
        {"smallest amount", "65 86 -2147483648\n", 1000, {{65, 86, -2147483647 - 1}}},
        {"hex is read as 0 then fails", "0x41 86 -80\n", 1000, {}},
        {"NUL byte ends a number", std::string("65 86 -80\0 1", 12), 1000, {{65, 86, -80}}},
        {"NUL byte inside a line", std::string("65\0 86 -80", 10), 1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KerningUnits u = parse(c.text);
        EXPECT_EQ(u.unitsPerEm, c.unitsPerEm);
        EXPECT_EQ(u.pairs, c.pairs);
    }
}

TEST(KerningTable, NegativeCodePointsWrapAsUnsignedStreamsDo) {
    // Extracting "-n" into an unsigned stores 2^32 - n; such pairs name no
    // character of any font and are dropped later by the composer.
    struct Case {
        const char* name;
        std::string text;
        std::vector<KerningPair> pairs;
    };
    // Worked through: -65 becomes 4294967296 - 65 = 4294967231, and -4294967295 becomes 1. The
    // range check applies to the magnitude, so -4294967296 fails instead of wrapping to 0.
    const Case cases[] = {
        {"minus one", "-1 86 -80", {{4294967295u, 86, -80}}},
        {"negative second", "65 -65 -80", {{65, 4294967231u, -80}}},
        {"largest negative magnitude", "-4294967295 86 1", {{1, 86, 1}}},
        {"magnitude past uint32 fails", "-4294967296 86 1", {}},
        {"minus zero", "-0 86 1", {{0, 86, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text).pairs, c.pairs);
    }
}

TEST(KerningTable, AppendsWithoutResetting) {
    KerningUnits units;
    // Neither the default 1000 nor a value in the text, so a reset inside the parser would show.
    units.unitsPerEm = 777;
    units.pairs.push_back({1, 2, 3});
    const std::string text = "65 86 -80\n";
    parseKerningUnits(std::vector<uint8_t>(text.begin(), text.end()), units);
    EXPECT_EQ(units.unitsPerEm, 777);
    EXPECT_EQ(units.pairs, (std::vector<KerningPair>{{1, 2, 3}, {65, 86, -80}}));

    const std::string more = "upm 2048\n84 111 -40";
    // The second call replaces the units value but adds its pair behind those already there.
    parseKerningUnits(std::vector<uint8_t>(more.begin(), more.end()), units);
    EXPECT_EQ(units.unitsPerEm, 2048);
    EXPECT_EQ(units.pairs, (std::vector<KerningPair>{{1, 2, 3}, {65, 86, -80}, {84, 111, -40}}));
}

// Digit grouping with a comma, as the numeric punctuation of many locales has.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // "\3" means groups of three digits, counted from the right.
    std::string do_grouping() const override { return "\3"; }
};

// Makes `locale` the process-wide C++ locale for its lifetime.
class ScopedGlobalLocale {
public:
    // std::locale::global returns the locale it replaces, which is kept for the destructor.
    explicit ScopedGlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    // Also runs when the test leaves early, so later tests do not inherit the grouping.
    ~ScopedGlobalLocale() { std::locale::global(previous_); }

private:
    std::locale previous_;
};

TEST(KerningTable, ReadingIgnoresTheProcessWideLocale) {
    // A host may install a global locale that groups digits; "2,048" must still
    // end at the comma and "1,000 86 -80" must still fail as a pair line.
    ScopedGlobalLocale grouping(std::locale(std::locale::classic(), new GroupingPunct));
    // A stream that picked up the global locale would read 2048 here and accept 1000, 86, -80 as a
    // pair.
    const KerningUnits u = parse("upm 2,048\n1,000 86 -80\n65 86 -80\n");
    EXPECT_EQ(u.unitsPerEm, 2);
    EXPECT_EQ(u.pairs, (std::vector<KerningPair>{{65, 86, -80}}));
}

TEST(KerningTable, LargeTableKeepsEveryLine) {
    std::string text = "# generated\nupm 2048\n";
    std::vector<KerningPair> expected;
    for (uint32_t a = 32; a < 127; ++a) {
        for (uint32_t b = 32; b < 127; b += 7) {
            // Both operands are cast before subtracting, because the unsigned difference would
            // wrap for a below b, as with 32 - 39 = -7.
            const int32_t amount = static_cast<int32_t>(a) - static_cast<int32_t>(b);
            text += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(amount) + "\r\n";
            expected.push_back({a, b, amount});
        }
    }
    const KerningUnits u = parse(text);
    EXPECT_EQ(u.unitsPerEm, 2048);
    EXPECT_EQ(u.pairs, expected);
}

// The reading rule as the standard streams state it under the classic locale:
// the slow, obvious reference for the byte-by-byte reader.
void parseWithStreams(const std::string& bytes, KerningUnits& units) {
    std::istringstream text(bytes);
    // A new stream starts with the global locale, so each one here is set to the classic locale
    // explicitly.
    text.imbue(std::locale::classic());
    for (std::string line; std::getline(text, line);) {
        // Removes one carriage return only. A second one stays in the line and counts as white
        // space.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::string token;
        // On a line of blanks this fails and leaves the token empty; the pair reading below then
        // fails as well, and nothing is added.
        fields >> token;
        if (token == "upm") {
            // The stream result is ignored on purpose: whatever the failed extraction stored, 0 or
            // a limit, is the value the parser must also produce.
            fields >> units.unitsPerEm;
            continue;
        }
        // The first stream has already used up the first token, so the numbers are read from the
        // start of the line again.
        std::istringstream numbers(line);
        numbers.imbue(std::locale::classic());
        KerningPair pair;
        // The pair is added only if all three extractions succeed, so a half-read pair never gets
        // into the record.
        if (numbers >> pair.first >> pair.second >> pair.amount) units.pairs.push_back(pair);
    }
}

void expectSameAsStreams(const std::string& table) {
    SCOPED_TRACE(testing::Message() << "table: \"" << table << "\"");
    KerningUnits want;
    // Both records start from 777, so a units line that should change nothing is told apart from
    // one that stores a value.
    want.unitsPerEm = 777;
    parseWithStreams(table, want);
    KerningUnits got;
    got.unitsPerEm = 777;
    parseKerningUnits(std::vector<uint8_t>(table.begin(), table.end()), got);
    EXPECT_EQ(got.unitsPerEm, want.unitsPerEm);
    EXPECT_EQ(got.pairs, want.pairs);
}

TEST(KerningTable, ReadsEveryLineAsStreamExtractionDoes) {
    // Where the reader's own number and token rules start and stop.
    const char* const lines[] = {
        "65 86 -80", "  65\t86\v-80 trailing", "+65 +86 +80", "-1 -4294967295 -2147483648", "-0 -0 -0",
        "4294967295 4294967296 1", "4294967295 1 2147483647", "1 2 2147483648", "1 2 -2147483649",
        "1 2 99999999999999999999999", "99999999999999999999999 1 2", "1 -99999999999999999999 2",
        "65abc 86 -80", "65 86abc -80", "65 86 -80abc", "65 86 - 80", "65 86 +", "65 86", "65", "",
        "   ", "\t\f\v", "+ 65 86 1", "0x41 86 1", "0041 0086 -0080", "1\0 2 3", "65 86 -80\r",
        "upm 2048", "upm\t2048", "   upm 2048", "upm", "upm   ", "upm x", "upm -", "upm +12", "upm 12abc",
        "upm 99999999999", "upm -99999999999", "upm5", "UPM 1000", "upmx 5", "#upm 5", " #65 86 1",
        "upm 0x10", "upm\v-7", "upm 1 2 3",
    };
    for (const char* line : lines) expectSameAsStreams(line);
    std::string all;
    for (const char* line : lines) all += std::string(line) + "\n";
    // Run together, the lines also show that a failed line does not disturb the next one and that
    // later units lines override earlier ones.
    expectSameAsStreams(all);
    // The NUL is written with three octal digits so that the 2 behind it stays a character of its
    // own.
    expectSameAsStreams(std::string("65 86 1\0002 3 4\n7 8 9", 17));
    expectSameAsStreams("1 2 3\r\r\n4 5 6\r\n\n\r\n7 8 9");

    // And on lines made of the bytes those rules look at.
    std::mt19937 rng(20261221);
    const std::string alphabet = std::string(" \t\v\f\r\n+-0123456789#upmx", 24) + std::string(1, '\0');
    // Both bounds of the distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    // The generator has a fixed seed, so with the same standard library a failing round comes back
    // on the next run.
    for (int round = 0; round < 3000; ++round) {
        std::string table;
        const int n = length(rng);
        for (int i = 0; i < n; ++i) table += alphabet[pick(rng)];
        // Random bytes seldom spell "upm", so every third table gets it in front to exercise the
        // units value.
        if (round % 3 == 0) table = "upm " + table;
        expectSameAsStreams(table);
    }
}

}  // namespace
}  // namespace glyphmint
