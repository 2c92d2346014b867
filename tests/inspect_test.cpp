// glyphmint inspect on hand-made files: sound ones pass with a summary, each kind of damage
// gives its own message naming the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "atlas/atlas_page.h"
#include "cli.h"
#include "output/png_page.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using test::TempDir;

// Returns void because ASSERT_TRUE needs that. A failed encoding leaves only this helper, and the
// calling test runs on without the page file.
void writePage(const TempDir& dir, int width, int height) {
    AtlasPage page;
    page.width = width;
    page.height = height;
    // One byte per pixel. The cast widens the width first, so the product is computed as size_t
    // and not as int.
    page.pixels.assign(static_cast<size_t>(width) * height, 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePagePng(page, png));
    test::writeBytes(dir / "t_0.png", png);
}

// The line numbers in the expected messages count the newlines here: the char lines are 5 and 6,
// the kerning line is 8. The runs of spaces matter too, since the cases search for exact pieces of
// this text. The box of character 66 ends at 3 + 1 = 4, right on the page edge, so widening it by
// one is enough to push it out.
const std::string kFnt =
    "info face=\"t\" size=4 bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=0 aa=1 "
    "padding=0,0,0,0 "
    "spacing=1,1 outline=0\n"
    "common lineHeight=4 base=3 scaleW=4 scaleH=2 pages=1 packed=0 alphaChnl=1 redChnl=0 greenChnl=0 "
    "blueChnl=0\n"
    "page id=0 file=\"t_0.png\"\n"
    "chars count=2\n"
    "char id=65    x=0     y=0     width=2     height=2     xoffset=1      yoffset=1      xadvance=2      "
    "page=0  chnl=15\n"
    "char id=66    x=3     y=0     width=1     height=1     xoffset=0      yoffset=2      xadvance=1      "
    "page=0  chnl=15\n"
    "kernings count=1\n"
    "kerning first=65 second=66 amount=-1\n";

// Changes the first match only, so a pattern has to be long enough to hit the intended line; "x=0
// y=0", for instance, lands on character 65. A pattern that is not found fails the test, since
// otherwise a case would silently run on undamaged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Folds both outcomes into one string for the tables to compare. The "passed: " prefix keeps a
// summary from being mistaken for an error message, as both go on with the path. Exceptions other
// than cli::Failure are not caught and fail the test.
std::string inspectMessage(const std::filesystem::path& path) {
    try {
        return "passed: " + cli::inspectFile(path);
    } catch (const cli::Failure& e) {
        return e.what();
    }
}

TEST(Inspect, DescriptorDamageEachHasItsMessage) {
    struct Case {
        const char* name;
        std::string fnt;
        std::string message;  // after "PATH"
    };
    // The same font as an x64 proxy.
    const std::string proxy = replaced(replaced(kFnt, "common lineHeight=4 base=3 scaleW=4 scaleH=2",
                                                "common lineHeight=256 base=192 scaleW=256 scaleH=128"),
                                       "width=2     height=2", "width=128   height=128");
    // The two bad proxy boxes trip different rules. The one at 192 with width 65 ends at 257 and
    // leaves the 256-wide page. The one at 130 with width 64 ends at 194, well inside, but 130 is
    // no multiple of 64. In the plain form scaleW=5 fails because 5 is not a whole multiple of the
    // 4 pixels the page has.
    const std::vector<Case> cases = {
        {"sound", kFnt, "passed"},
        {"sound proxy",
         replaced(proxy, "x=3     y=0     width=1     height=1", "x=192   y=0     width=64    height=64"),
         "passed proxy"},
        {"box right of the page", replaced(kFnt, "x=3     y=0     width=1", "x=3     y=0     width=2"),
         ":6: char id=66 box 3,0 2x1 is not inside the 4x2 page"},
        {"box below the page", replaced(kFnt, "y=0     width=2     height=2", "y=1     width=2     height=2"),
         ":5: char id=65 box 0,1 2x2 is not inside the 4x2 page"},
        {"negative box", replaced(kFnt, "x=0     y=0", "x=-1    y=0"),
         ":5: char id=65 box -1,0 2x2 is not inside the 4x2 page"},
        {"page file missing", replaced(kFnt, "file=\"t_0.png\"", "file=\"gone_0.png\""),
         ": page file gone_0.png not found beside it"},
        {"kerning with an unknown character", replaced(kFnt, "second=66", "second=67"),
         ":8: kerning first=65 second=67 names character 67, which the font has no char line for"},
        {"chars count", replaced(kFnt, "chars count=2", "chars count=3"), ": chars count=3 but 2 char lines"},
        {"kernings count", replaced(kFnt, "kernings count=1", "kernings count=2"),
         ": kernings count=2 but 1 kerning lines"},
        {"duplicate character", replaced(kFnt, "char id=66 ", "char id=65 "),
         ":6: char id=65 listed twice (first on line 5)"},
        {"not a number", replaced(kFnt, "xadvance=1 ", "xadvance=1x"),
         ":6: xadvance=1x is not a whole number"},
        {"two pages", replaced(kFnt, "pages=1", "pages=2"),
         ": 2 pages declared, 1 page lines; the game reads one page, id 0"},
        {"char on page 1", replaced(kFnt, "xadvance=1      page=0", "xadvance=1      page=1"),
         ":6: char id=66 on page 1, the font has page 0 only"},
        {"scale not a multiple", replaced(kFnt, "scaleW=4 scaleH=2", "scaleW=5 scaleH=2"),
         ": scaleW=5 scaleH=2 are not one whole multiple of the 4x2 page"},
        {"proxy box off whole pixels",
         replaced(proxy, "x=3     y=0     width=1     height=1", "x=192   y=0     width=65    height=64"),
         ":6: char id=66 box 192,0 65x64 is not inside the 256x128 page"},
        {"proxy box not on whole pixels",
         replaced(proxy, "x=3     y=0     width=1     height=1", "x=130   y=0     width=64    height=64"),
         ":6: char id=66 box 130,0 64x64 is not on whole pixels of the x64 page"},
        {"no common line", "info face=\"t\" size=4\n", ": no common line (not a text font descriptor)"},
        // A UTF-8 byte-order mark is read past, and lines keep their numbers.
        {"byte-order mark", "\xEF\xBB\xBF" + kFnt, "passed"},
        {"byte-order mark, then damage",
         "\xEF\xBB\xBF" + replaced(kFnt, "x=3     y=0     width=1", "x=3     y=0     width=2"),
         ":6: char id=66 box 3,0 2x1 is not inside the 4x2 page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The page is always 4x2 and named t_0.png, so the missing-page case works just by naming
        // another file.
        writePage(dir, 4, 2);
        test::writeText(dir / "t.fnt", c.fnt);
        const std::string got = inspectMessage(dir / "t.fnt");
        // A call of rfind with position 0 tests for a prefix. Sound cases are checked only up to
        // the kind of descriptor, and damaged ones up to the end of the listed message, so further
        // text may follow in either.
        if (c.message.rfind("passed", 0) == 0) {
            const std::string kind = c.message == "passed" ? ": text descriptor" : ": proxy descriptor";
            EXPECT_EQ(got.rfind("passed: " + (dir / "t.fnt").string() + kind, 0), 0u) << got;
        } else {
            EXPECT_EQ(got.rfind((dir / "t.fnt").string() + c.message, 0), 0u) << got;
        }
    }
}

// A .gmnt of one glyph on a 4x2 page (or one per code point of `codes`, each the same box)
// and one kerning pair.
std::vector<uint8_t> gmnt(uint32_t x, uint32_t width, uint32_t kernSecond, uint32_t y = 0,
                          const std::vector<uint32_t>& codes = {65}) {
    // Assembles the bytes by hand and not through buildGmnt, which also allows files with
    // unordered or repeated code points. With the default single glyph the result is 48 + 32 + 12
    // = 92 bytes.
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        // Low byte first, whatever the byte order of the machine running the test.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto f32 = [&](float v) {
        uint32_t bits;
        // Copies the bit pattern; a cast to uint32_t would convert the value instead, and -1 could
        // not be stored that way.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    };
    const uint8_t magic[8] = {'O', 'L', 'G', 'L', 'Y', 'P', 'H', 0};
    for (const uint8_t byte : magic) b.push_back(byte);
    u32(1);
    const double scale = 1.5;
    uint64_t bits;
    std::memcpy(&bits, &scale, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    // The comma operator runs these calls from left to right, which fixes the field order: size,
    // line height, base, page width and height, glyph count, kerning count. The last is always 1,
    // matching the single pair appended at the end.
    f32(4), f32(4), f32(3), u32(4), u32(2), u32(static_cast<uint32_t>(codes.size())), u32(1);
    // Height 2 fills the page from top to bottom, so y = 1 already pushes the box out below.
    for (const uint32_t code : codes) u32(code), u32(x), u32(y), u32(width), u32(2), f32(1), f32(1), f32(3);
    u32(65), u32(kernSecond), f32(-1);
    return b;
}

TEST(Inspect, GmntDamageEachHasItsMessage) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<uint8_t> badFormat = gmnt(0, 2, 65);
    // The format number starts right after the 8-byte magic.
    badFormat[8] = 2;
    std::vector<uint8_t> longer = gmnt(0, 2, 65);
    longer.push_back(0);
    std::vector<uint8_t> shorter = gmnt(0, 2, 65);
    // Cuts into the 48-byte header itself, so the counts at bytes 40 to 47 are gone.
    shorter.resize(40);
    // Code points must rise strictly, so an equal neighbour is refused like a smaller one, and the
    // message names the later record of the pair: index 3 for 65, 66, 67, 67. The kerning target
    // 66 is an error with one glyph and sound once 66 has a record.
    const std::vector<Case> cases = {
        {"sound", gmnt(0, 2, 65), "passed"},
        {"format", badFormat, ": format 2 is not 1"},
        {"size", longer, ": size 93 differs from the expected 92"},
        {"header", shorter, ": shorter than the 48-byte header"},
        {"box outside", gmnt(3, 2, 65), ": glyph 0 (U+0041) box 3,0 2x2 is not inside the 4x2 page"},
        {"box below", gmnt(0, 2, 65, 1), ": glyph 0 (U+0041) box 0,1 2x2 is not inside the 4x2 page"},
        {"kerning", gmnt(0, 2, 66), ": kerning 0 names code point 66, which has no glyph record"},
        {"sound, two glyphs", gmnt(0, 2, 66, 0, {65, 66}), "passed"},
        {"code point repeated", gmnt(0, 2, 65, 0, {65, 65}), ": glyph 1 (U+0041) is not in ascending code point order"},
        {"code point repeated later", gmnt(0, 2, 65, 0, {65, 66, 67, 67}),
         ": glyph 3 (U+0043) is not in ascending code point order"},
        {"code points descending", gmnt(0, 2, 65, 0, {66, 65}), ": glyph 1 (U+0041) is not in ascending code point order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // No page image is written, because the box checks go by the page size in the header.
        test::writeBytes(dir / "t.gmnt", c.bytes);
        const std::string got = inspectMessage(dir / "t.gmnt");
        if (c.message == "passed") {
            EXPECT_EQ(
                got.rfind("passed: " + (dir / "t.gmnt").string() + ": binary font: scale 1.5, size 4,", 0),
                0u)
                << got;
        } else {
            EXPECT_EQ(got.rfind((dir / "t.gmnt").string() + c.message, 0), 0u) << got;
        }
    }
}

TEST(Inspect, PackDamageEachHasItsMessage) {
    // Puts the magic and version 1 in front of the given bytes, so a tail starts at byte 8 with
    // the entry count and the first entry at byte 12. An entry is a 2-byte name length, the name,
    // an 8-byte content length and the content, here 2 + 2 + 8 + 3 = 15 bytes.
    auto pack = [](std::vector<uint8_t> tail) {
        std::vector<uint8_t> b = {'O', 'L', 'G', 'M', 1, 0, 0, 0};
        for (const uint8_t byte : tail) b.push_back(byte);
        return b;
    };
    // Entry "ab" holding 3 bytes.
    const std::vector<uint8_t> entry = {2, 0, 'a', 'b', 3, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9};
    std::vector<uint8_t> one = pack({1, 0, 0, 0});
    one.insert(one.end(), entry.begin(), entry.end());
    std::vector<uint8_t> twice = pack({2, 0, 0, 0});
    twice.insert(twice.end(), entry.begin(), entry.end());
    twice.insert(twice.end(), entry.begin(), entry.end());
    // Surplus bytes do not make a pack fail, unlike a .gmnt file; the summary only mentions them.
    std::vector<uint8_t> trailing = one;
    trailing.push_back(0);
    std::vector<uint8_t> badVersion = one;
    badVersion[4] = 2;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The byte named in a message is where the field in question starts. For the first entry that
    // is 12 for the name length, 14 for the name and, after two letters, 16 for the content
    // length. A repeated name passes too, with a note on which entry it replaces.
    const std::vector<Case> cases = {
        {"sound", one, "passed: PATH: typeface pack, 1 entries\n  0  3  ab"},
        {"duplicate", twice,
         "passed: PATH: typeface pack, 2 entries\n  0  3  ab\n  1  3  ab  (replaces entry 0 of the same "
         "name)"},
        {"trailing", trailing,
         "passed: PATH: typeface pack, 1 entries, 1 bytes after the last entry (ignored by the reader)"},
        {"version", badVersion, "PATH: version 2, only 1 is read"},
        {"header", pack({1, 0}), "PATH: cut short in the 12-byte header (10 bytes)"},
        {"name length", pack({1, 0, 0, 0, 2}), "PATH: entry 0 cut short in its name length at byte 12"},
        {"name", pack({1, 0, 0, 0, 2, 0, 'a'}), "PATH: entry 0 cut short in its name at byte 14"},
        {"content length", pack({1, 0, 0, 0, 2, 0, 'a', 'b', 3, 0}),
         "PATH: entry 0 (ab) cut short in its content length at byte 16"},
        {"content past the end", pack({1, 0, 0, 0, 2, 0, 'a', 'b', 4, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9}),
         "PATH: entry 0 (ab) declares 4 bytes at byte 16, 3 are left in the file"},
        {"second entry past the end", [&] {
             std::vector<uint8_t> b = twice;
             // Raises the entry count to match the entry added next. The two good entries end at
             // byte 12 + 2 * 15 = 42, so the new name is at 44 and its content length at 45. The
             // name is a line feed, which the message must show escaped to stay on one line.
             b[8] = 3;
             b.insert(b.end(), {1, 0, '\n', 9, 0, 0, 0, 0, 0, 0, 0});
             return b;
         }(),
         "PATH: entry 2 (\\n) declares 9 bytes at byte 45, 0 are left in the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::writeBytes(dir / "t.pack", c.bytes);
        std::string expected = c.message;
        // PATH stands for the temporary file's name, known only at run time. Only its first
        // occurrence is filled in, so a message may contain it once.
        expected.replace(expected.find("PATH"), 4, (dir / "t.pack").string());
        // Compares as much of the result as the case lists. A result shorter than that stays
        // shorter after substr and fails.
        EXPECT_EQ(inspectMessage(dir / "t.pack").substr(0, expected.size()), expected);
    }
}

// The same font in the standard form on two 4x2 pages, "B" on page 1.
const std::string kStandard =
    "info face=\"t\" size=4 bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=0 aa=1 "
    "padding=0,0,0,0 spacing=2,2 outline=0\n"
    "common lineHeight=4 base=3 scaleW=4 scaleH=2 pages=2 packed=0 alphaChnl=0 redChnl=4 greenChnl=4 "
    "blueChnl=4\n"
    "page id=0 file=\"t_0.png\"\n"
    "page id=1 file=\"t_1.png\"\n"
    "chars count=2\n"
    "char id=65 x=0 y=0 width=2 height=2 xoffset=1 yoffset=1 xadvance=3 page=0 chnl=15\n"
    "char id=66 x=3 y=0 width=1 height=1 xoffset=0 yoffset=2 xadvance=1 page=1 chnl=15\n";

TEST(Inspect, StandardDescriptorsAreHeldToTheStandardRules) {
    struct Case {
        const char* name;
        std::string fnt;
        std::string message;  // after "PATH"
    };
    // The char lines are 6 and 7 here because a second page line comes before them. The declared
    // scale has to equal the page image's size in this form, so 8x2 is refused against a 4x2 page.
    const std::vector<Case> cases = {
        {"sound", kStandard,
         ": standard text descriptor (pen advance xadvance), face \"t\" size 4, lineHeight 4, base 3, 2 pages 4x2 "
         "(t_0.png .. t_1.png), 2 chars, 0 kerning pairs; every box inside its page"},
        {"sound after a byte-order mark", "\xEF\xBB\xBF" + kStandard,
         ": standard text descriptor (pen advance xadvance), face \"t\" size 4, lineHeight 4, base 3, 2 pages 4x2 "
         "(t_0.png .. t_1.png), 2 chars, 0 kerning pairs; every box inside its page"},
        {"pages declared", replaced(kStandard, "pages=2", "pages=3"), ": 3 pages declared, 2 pages named"},
        {"page ids", replaced(kStandard, "page id=1", "page id=2"), ": page 1 is not named (pages are 0..1)"},
        {"char on a page beyond", replaced(kStandard, "page=1 chnl", "page=2 chnl"),
         ":7: char id=66 on page 2, the font has pages 0..1"},
        {"page of another size", replaced(kStandard, "scaleW=4 scaleH=2", "scaleW=8 scaleH=2"),
         ": page 0 (t_0.png) is 4x2, not scaleW x scaleH 8x2"},
        {"page a FIFO", replaced(kStandard, "file=\"t_1.png\"", "file=\"fifo\""),
         ": page file fifo is a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writePage(dir, 4, 2);
        // Both named pages must exist with the same size, so one image serves for both.
        std::filesystem::copy_file(dir / "t_0.png", dir / "t_1.png");
        // A plain read-only open of a FIFO without a writer blocks, so the file type has to be
        // noticed before opening; otherwise the test would hang. The FIFO is made for each case,
        // but only one descriptor names it.
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        test::writeText(dir / "t.fnt", c.fnt);
        const std::string got = inspectMessage(dir / "t.fnt");
        const std::string want = c.message.rfind(": standard", 0) == 0 ? "passed: " : "";
        // Compares the whole string, so the complete summary is fixed here and not just its
        // beginning.
        EXPECT_EQ(got, want + (dir / "t.fnt").string() + c.message);
    }
}

TEST(ToolOutput, AFlushOrCloseRefusedOnTheOutputAloneKeepsThePreviousFile) {
    // The tool's output file, written under a temporary and renamed into place: a
    // delayed write error on that file's descriptor (its other files untouched)
    // fails the write with the file's name and the reason before the rename.
    struct Case {
        const char* name;
        std::vector<long> calls;
    };
    // Refuses the flush and the close in separate runs, because an error may first surface at
    // either.
    const std::vector<Case> cases = {{"flush", test::flushCalls()}, {"close", {test::closeCall()}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::writeText(dir / "out.txt", "old");
        // True when written, or when failing with another message than the refused call's.
        const std::optional<bool> written = test::resultWhenCallsFailOn(c.calls, "/.out.txt.", EIO, [&] {
            try {
                cli::writeOutputFile(dir / "out.txt", std::string("new"));
                return true;
            } catch (const cli::Failure& e) {
                // Gives false only for the exact expected text, the final name followed by the EIO
                // message. A message with the temporary's name would give true and fail the check
                // below.
                return e.what() != (dir / "out.txt").string() + ": " + std::strerror(EIO);
            }
        });
        // An empty optional means the calls could not be made to fail here, so nothing was tested.
        // The skip leaves the whole test, not just this case.
        if (!written.has_value()) GTEST_SKIP() << "no seccomp filter in this environment";
        EXPECT_FALSE(*written);
        EXPECT_EQ(test::readText(dir / "out.txt"), "old");
        // The one entry left is out.txt, which shows that the temporary was removed after the
        // failure.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
}

TEST(Inspect, UnknownKindAndMissingFileAreNamed) {
    TempDir dir;
    // Plain text that begins with none of the known signatures, so the message has to list what
    // would have been accepted.
    test::writeText(dir / "notes.txt", "hello\n");
    EXPECT_EQ(
        inspectMessage(dir / "notes.txt"),
        (dir / "notes.txt").string() +
            ": neither a BMFont descriptor (an info line, <font> or BMF), a .gmnt file (OLGLYPH) nor a "
            "typeface pack (OLGM)");
    // A missing file must give the system's reason and not the unknown-kind message.
    EXPECT_EQ(inspectMessage(dir / "gone.fnt"), (dir / "gone.fnt").string() + ": No such file or directory");
}

}  // namespace
}  // namespace glyphmint
