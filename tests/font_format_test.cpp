/*
 * Checks the table of font formats and the code that relies on it: lookup by format and by name,
 * the files a set consists of, and the writers and readers the rows point to. Loops over the rows
 * hold each one to the same rules, so a new row is covered by them at once, while literal lists
 * pin the present names, endings and their order and must change along with the table. The tests
 * that write sets use a fresh temporary directory for each round and compare its whole listing, so
 * a stray file fails as surely as a lacking one.
 */
#include "output/font_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "output/bmfont_reader.h"
#include "output/set_writer.h"
#include "output_fonts.h"
#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;

// A directory is walked in no particular order, so the names are sorted to make them comparable.
// Only the top level is listed.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Works on a copy and brings an expected list, which stands in the order of the table, into the
// order of filesIn.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FontFormats, EachRowIsFoundByItsFormatAndByItsName) {
    std::set<std::string> names;
    for (const FormatEntry& entry : fontFormats()) {
        SCOPED_TRACE(entry.name);
        // Compares addresses: the lookup must return the row of the table itself, not a copy of
        // it. Other tests here tell rows apart by address too.
        EXPECT_EQ(&formatEntry(entry.format), &entry);
        EXPECT_EQ(formatNamed(entry.name), entry.format);
        EXPECT_EQ(parseFontFormat(entry.name), entry.format);
        EXPECT_TRUE(names.insert(entry.name).second) << "two formats share a name";
        EXPECT_GE(entry.maxPages, 1);
        EXPECT_GE(entry.exactMetricScale, 1);
        EXPECT_NE(entry.makeWriter, nullptr);
        EXPECT_NE(entry.read, nullptr);
        // Guards against a row that points to another format's writer.
        EXPECT_EQ(makeSetWriter(FontOutput{.format = entry.format})->format(), entry.format);
    }
    // The order counts as well as the names, since the message for an unknown format lists them in
    // this order.
    EXPECT_EQ(formatNames(), (std::vector<std::string>{"game", "text", "xml", "binary", "json"}));
}

TEST(FontFormats, AnUnknownNameIsAnErrorThatNamesItAndListsTheFormats) {
    // Names match exactly: a capital letter or a trailing space makes a known name unknown, and
    // the message quotes the text as given, even when it is empty.
    for (const char* name : {"yaml", "", "Text", "JSON", "text "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(formatNamed(name), std::nullopt);
        try {
            parseFontFormat(name);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "unknown format \"" + std::string(name) +
                                                 "\": the formats are game, text, xml, binary, json");
        }
    }
    // 200 is the format of no row, and here the lookup throws instead of returning some default
    // row.
    EXPECT_THROW(formatEntry(static_cast<FontFormat>(200)), std::invalid_argument);
}

TEST(FontFormats, NamesPhrases) {
    struct Case {
        std::vector<std::string> names;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a or b"},
        {{"a", "b", "c"}, "a, b or c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(namesPhrase(c.names), c.expected);
    }
    // The second argument goes between names and the third before the last one. Both are given
    // here, since the default for the last is " or ".
    EXPECT_EQ(namesPhrase({"a", "b", "c"}, "|", "|"), "a|b|c");
    // The filter drops rows but keeps the table's order. Only the game's row has no page options.
    EXPECT_EQ(formatNames([](const FormatEntry& e) { return e.pageOptions; }),
              (std::vector<std::string>{"text", "xml", "binary", "json"}));
}

// Every ending a row names is one the staged commit takes, and nothing else is.
TEST(FontFormats, TheSetFileEndingsAreEveryRowsEndingsOnce) {
    // Gathered in order of first appearance, with empty endings left out. The game's row gives
    // .fnt, .png and .gmnt, the next three add nothing new, and the json row adds .json at the
    // end.
    std::vector<std::string> expected;
    for (const FormatEntry& entry : fontFormats()) {
        for (const char* ending : {entry.descriptorEnding, entry.pageEnding, entry.metricsEnding}) {
            if (*ending != '\0' && std::find(expected.begin(), expected.end(), ending) == expected.end())
                expected.emplace_back(ending);
        }
    }
    EXPECT_EQ(setFileEndings(), expected);
    // The list above follows the table, so it would accept a changed ending without a word. The
    // literal ones make such a change show.
    EXPECT_EQ(setFileEndings(), (std::vector<std::string>{".fnt", ".png", ".gmnt", ".json"}));
    EXPECT_EQ(descriptorEndings(), (std::vector<std::string>{".fnt", ".json"}));
}

TEST(FontFormats, FileNamesOfEveryFormat) {
    struct Case {
        FontFormat format;
        std::size_t basePages, exactPages;
        std::vector<std::string> expected;
    };
    // Page numbers are as wide as the highest one needs: 11 pages run from 00 to 10, while a set
    // of one page has plain _0. The width depends on each set's own count, so the binary font has
    // n_0.png beside n_exact_00.png. No pages leaves just the two descriptors.
    const Case cases[] = {
        // One page whatever is asked: the game's sets are one page each.
        {FontFormat::Game, 3, 0, {"n.fnt", "n_0.png", "n_exact.fnt", "n_exact_0.png", "n.gmnt"}},
        {FontFormat::Text, 2, 1, {"n.fnt", "n_0.png", "n_1.png", "n_exact.fnt", "n_exact_0.png"}},
        {FontFormat::Xml, 0, 0, {"n.fnt", "n_exact.fnt"}},
        {FontFormat::Binary,
         1,
         11,
         {"n.fnt", "n_0.png", "n_exact.fnt", "n_exact_00.png", "n_exact_01.png", "n_exact_02.png",
          "n_exact_03.png", "n_exact_04.png", "n_exact_05.png", "n_exact_06.png", "n_exact_07.png",
          "n_exact_08.png", "n_exact_09.png", "n_exact_10.png"}},
        {FontFormat::Json, 1, 2, {"n.json", "n_0.png", "n_exact.json", "n_exact_0.png", "n_exact_1.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatEntry(c.format).name);
        const std::vector<std::string> files = fontSetFiles("n", c.format, c.basePages, c.exactPages);
        // As the base set's files come first in the joined list, n.gmnt at the very end has to
        // come from the exact set's part.
        EXPECT_EQ(files, c.expected);
        // The two sets' files, in order, are the font's.
        std::vector<std::string> joined = setFiles("n", c.format, SetRole::Base, c.basePages);
        for (const std::string& f : setFiles("n", c.format, SetRole::Exact, c.exactPages))
            joined.push_back(f);
        EXPECT_EQ(joined, files);
        for (const std::string& f : files) EXPECT_TRUE(isFontSetFile(f, "n", c.format)) << f;
        // Near misses: another picture ending, another font's name, a page that is not a number,
        // and a known ending with a further one behind it.
        for (const char* other : {"n_0.jpg", "m.fnt", "m.json", "n_exact_x.png", "n.gmnt.png"})
            EXPECT_FALSE(isFontSetFile(other, "n", c.format)) << other;
        // The descriptor ending is the format's own.
        for (const char* ending : {".fnt", ".json"})
            EXPECT_EQ(isFontSetFile(std::string("n") + ending, "n", c.format),
                      std::string_view(formatEntry(c.format).descriptorEnding) == ending)
                << ending;
        // An empty metrics ending means that the format has no such file, and n.gmnt is then a
        // stranger to it.
        EXPECT_EQ(isFontSetFile("n.gmnt", "n", c.format), *formatEntry(c.format).metricsEnding != '\0');
        // Recognition does not depend on how many pages a case asked for: page 7 belongs to a
        // format that allows several pages, and to none that allows just one.
        EXPECT_EQ(isFontSetFile("n_7.png", "n", c.format), formatEntry(c.format).maxPages > 1);
    }
}

// A set written by each row's writer: the files its row names and no others,
// a descriptor that its row's reader reads back as that format, and the same
// when the reader picks the form by itself.
TEST(FontFormats, EachWriterWritesTheFilesItsRowNamesAndTheReaderTellsItsFormat) {
    for (const FormatEntry& entry : fontFormats()) {
        SCOPED_TRACE(entry.name);
        test::TempDir dir;
        const std::unique_ptr<SetWriter> writer = makeSetWriter(FontOutput{.format = entry.format});
        ComposedFont font = test::makeTwoGlyphFont();
        for (const SetRole role : {SetRole::Base, SetRole::Exact}) {
            // The exact set is named n_exact, so both sets can share one directory without
            // overwriting each other.
            const std::string set = role == SetRole::Base ? "n" : exactSetName("n");
            ASSERT_TRUE(writeOneSet(*writer, dir.path(), role, set, font));
        }
        std::vector<std::string> expected = fontSetFiles("n", entry.format, 1, 1);
        // The exact metrics are written once the font is whole (finishFont), not with a set.
        std::erase(expected, metricsFileName("n", entry.format));
        EXPECT_EQ(filesIn(dir.path()), sorted(expected));

        const std::vector<uint8_t> bytes = test::readBytes(dir / descriptorFileName("n", entry.format));
        // The game, text, xml and binary rows share the ending .fnt, and readBmfont is given only
        // the bytes and the name n. Its choice therefore has to rest on the content.
        for (const bool byItsRow : {true, false}) {
            SCOPED_TRACE(byItsRow ? "by its row's reader" : "by the reader's own choice");
            BmfontDescriptor d;
            // A row's reader fills a descriptor that the caller has already named, while
            // readBmfont takes the name as an argument.
            d.name = "n";
            if (byItsRow) {
                const Status read = entry.read(bytes.data(), bytes.size(), d);
                ASSERT_TRUE(read.ok()) << textParam(read.diagnostic(), 1);
            } else {
                Result<BmfontDescriptor> read = readBmfont(bytes.data(), bytes.size(), "n");
                ASSERT_TRUE(read.ok()) << textParam(read.diagnostic(), 1);
                d = std::move(*read);
                EXPECT_EQ(d.conventions, entry.conventions);
            }
            EXPECT_EQ(d.format, entry.format);
            EXPECT_EQ(d.chars.size(), font.glyphs.size());
            ASSERT_EQ(d.pages.size(), 1u);
            EXPECT_EQ(d.pages.at(0), pageFileName("n", 0, 1, entry.format));
        }
        // A row may have no test of its own for its bytes. It is then skipped here and in the loop
        // below.
        if (entry.recognises != nullptr) {
            EXPECT_TRUE(entry.recognises(bytes.data(), bytes.size()));
        }
        // No other row claims these bytes.
        for (const FormatEntry& other : fontFormats()) {
            if (&other != &entry && other.recognises != nullptr) {
                EXPECT_FALSE(other.recognises(bytes.data(), bytes.size())) << other.name;
            }
        }
    }
}

// A writer refuses pages of channels its row does not carry, before any file
// is written, and writes those it does.
TEST(FontFormats, AWriterRefusesPagesItsRowCannotCarry) {
    for (const FormatEntry& entry : fontFormats()) {
        for (const Channels channels : {Channels::Grey, Channels::GreyAlpha, Channels::Rgb, Channels::Rgba}) {
            SCOPED_TRACE(std::string(entry.name) + ", " + std::to_string(channelCount(channels)) +
                         " channels");
            ComposedFont font = test::makeTwoGlyphFont();
            for (AtlasPage& page : font.pages) {
                page.channels = channels;
                // The buffer grows together with the channel count, so that a refusal is about the
                // channels and not about a buffer of the wrong size. The factor assumes one byte
                // per pixel in the font's pages, which is why the font is made anew for each
                // count.
                page.pixels.assign(page.pixels.size() * static_cast<size_t>(channelCount(channels)), 0);
            }
            test::TempDir dir;
            test::LogCapture log;
            const bool written = writeOneSet(*makeSetWriter(FontOutput{.format = entry.format}), dir.path(),
                                             SetRole::Base, "n", font);
            // The row's own answer is the expectation, so the writer and the table cannot drift
            // apart unnoticed.
            EXPECT_EQ(written, carriesChannels(entry, channels));
            if (written) continue;
            EXPECT_TRUE(filesIn(dir.path()).empty());
            // Exactly one line is expected. It names the set, the page, its channel count and the
            // title of the format.
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{"[error] n: .fnt 生成失败: page 0 has " +
                                               std::to_string(channelCount(channels)) + " channels, which " +
                                               entry.title + " sets cannot carry"});
        }
    }
}

// Every standard form describes every channel layout (its channel fields,
// packed and chnl); the game's reader draws its own pages only.
TEST(FontFormats, StandardFormsCarryEveryChannelLayoutAndTheGameItsOwnPages) {
    for (const FormatEntry& entry : fontFormats()) {
        for (const ChannelLayoutName& layout : kChannelLayoutNames) {
            SCOPED_TRACE(std::string(entry.name) + ", " + layout.name);
            // The conventions of a row decide, not its name, so a new row with the standard ones
            // must carry each layout in the list.
            const bool standard = entry.conventions == BmfontConventions::Standard;
            EXPECT_EQ(carriesLayout(entry, layout.layout), standard || layout.layout == ChannelLayout::Rgba);
        }
    }
}

}  // namespace
}  // namespace glyphmint
