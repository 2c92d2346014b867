/*
 * Writes small character list files, loads them and compares both the code points returned and the
 * lines logged. Most tests go through loadText, which returns the two together, and build their
 * expectation with withFixed for the characters and utf8Error or invalidWarning for the log. Under
 * the game's rule an accepted file holds at least the fixed set, so an empty result means the file
 * was refused. The remaining tests call the reader directly: parseCharList on bytes in memory, and
 * readCharsFile, which returns its diagnostics instead of logging them.
 */
#include "input/char_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

using test::LogCapture;
using test::TempDir;
using test::widePath;
using test::writeText;

// What one load produced: chars is empty when the file was refused, and log keeps the lines in
// order with their level prefix, such as "[error] ". A file can give both characters and a
// warning.
struct Loaded {
    std::vector<uint32_t> chars;
    std::vector<std::string> log;
};

// Runs one load on a file holding exactly these bytes. The capture is created after the file is
// written and just before the load, and each call has its own, so cases in a loop never see each
// other's lines.
Loaded loadText(const std::string& bytes) {
    TempDir dir("glyphmint-chars");
    writeText(dir / "chars.txt", bytes);
    LogCapture log;
    Loaded out;
    out.chars = loadCharsFile(widePath(dir / "chars.txt"));
    out.log = log.lines();
    return out;
}

/// The code points every successful result holds.
std::set<uint32_t> fixedChars() {
    std::set<uint32_t> s;
    // Both ends are included: 0x20 to 0x7E is 95 characters, and U+8230 makes 96. DEL (0x7F) stays
    // out, so tests that expect it must add it.
    for (uint32_t c = 0x20; c <= 0x7E; ++c) s.insert(c);
    s.insert(0x8230);
    return s;
}

// The set drops duplicates and sorts, so a test may list its extras in any order, or name one that
// is fixed already, and asVector still gives the ascending order the loader returns.
std::set<uint32_t> withFixed(std::initializer_list<uint32_t> extra) {
    std::set<uint32_t> s = fixedChars();
    s.insert(extra.begin(), extra.end());
    return s;
}

std::vector<uint32_t> asVector(const std::set<uint32_t>& s) { return {s.begin(), s.end()}; }

// Builds the refusal line for text that fails the UTF-8 verdict. bytes leaves out comment lines,
// line ends and a leading mark; invalid counts rejected sequences; nonAscii counts distinct
// decoded code points, not occurrences.
std::string utf8Error(size_t bytes, size_t invalid, size_t nonAscii) {
    return "[error] chars.txt 不是有效的 UTF-8（" + std::to_string(bytes) + " 字节、" +
           std::to_string(invalid) + " 个非法序列、" + std::to_string(nonAscii) +
           " 个非 ASCII 字符）—— 请以 UTF-8 编码另存";
}

// The line for a file that is accepted although some sequences were skipped. It comes with a
// filled character list, unlike the two error lines.
std::string invalidWarning(size_t invalid) {
    return "[warning] chars.txt 含 " + std::to_string(invalid) + " 个非法 UTF-8 序列（已跳过）";
}

const std::string kUtf16Error = "[error] chars.txt 是 UTF-16 编码（检测到 BOM），请另存为 UTF-8";

// With no text left to judge, the need for a non-ASCII character does not apply: an empty file is
// accepted, while "abc" is refused in AsciiOnlyTextIsRejected.
TEST(CharList, EmptyOrCommentOnlyFilesGiveTheFixedSet) {
    const char* files[] = {"", "\n", "// only a comment\n", "//a\r\n//中文\n//",
                           "\xEF\xBB\xBF// marked comment"};
    for (const char* f : files) {
        SCOPED_TRACE(testing::PrintToString(std::string(f)));
        const Loaded r = loadText(f);
        EXPECT_EQ(r.chars.size(), 96u);
        EXPECT_EQ(r.chars, asVector(fixedChars()));
        EXPECT_TRUE(r.log.empty());
    }
}

TEST(CharList, LineEndsAndMarksReadAlike) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each form must give the same two characters beyond the fixed set, 96 + 2 = 98, with nothing
    // logged. A carriage return or mark that leaked into the text would show as an extra character
    // or a log line.
    const Case cases[] = {
        {"LF", "中文\n"},
        {"no final line feed", "中文"},
        {"CR LF", "中文\r\n"},
        {"UTF-8 mark", "\xEF\xBB\xBF中文\n"},
        {"UTF-8 mark and CR LF", "\xEF\xBB\xBF中文\r\n"},
        {"two lines, repeated", "文中\r\n中文文\n"},
        {"mark alone on the first line", "\xEF\xBB\xBF\n中文"},
        {"CR LF comment between", "中\r\n// 舰 not taken from here\r\n文"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = loadText(c.bytes);
        EXPECT_EQ(r.chars, asVector(withFixed({0x4E2D, 0x6587})));
        EXPECT_EQ(r.chars.size(), 98u);
        EXPECT_TRUE(r.log.empty());
    }
}

// Text without a single non-ASCII character is refused even when every byte is valid UTF-8, so the
// expected line has 0 invalid sequences and 0 non-ASCII characters. The first number shows which
// bytes the reader counts.
TEST(CharList, AsciiOnlyTextIsRejected) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t counted;
    };
    // Tabs count as bytes although they are dropped as characters. The mark and "abc" are separate
    // literals because a hex escape swallows every hex digit after it, and a, b and c are hex
    // digits.
    const Case cases[] = {
        {"three letters", "abc", 3},
        {"CR and LF are not counted", "abc\r\n", 3},
        {"comment bytes are not counted", "//中文\nabc\n", 3},
        {"mark bytes are not counted",
         "\xEF\xBB\xBF"
         "abc",
         3},
        {"DEL is not non-ASCII", "a\x7F", 2},
        {"a tab line counts its bytes", "\t\t", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = loadText(c.bytes);
        EXPECT_TRUE(r.chars.empty());
        EXPECT_EQ(r.log, std::vector<std::string>{utf8Error(c.counted, 0, 0)});
    }
}

// The game's rule adds ASCII and 舰 to every list; a list of the user's own
// fonts is taken as given, ASCII alone included, nothing added.
TEST(CharList, OwnListsAreTakenAsGiven) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint32_t> own;
    };
    // The expected lists are in ascending order whatever the order in the text: "cab" must come
    // back as a, b, c.
    const Case cases[] = {
        {"ASCII letters", "cab\n", {'a', 'b', 'c'}},
        {"kana and a space", "\xE3\x81\x8B \xE3\x81\x82", {' ', 0x3042, 0x304B}},
        {"舰 given", "\xE8\x88\xB0x", {'x', 0x8230}},
        {"a comment and a mark", "\xEF\xBB\xBF// no\nZ", {'Z'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(parseCharList(data, c.bytes.size(), CharListRule::AnyText), c.own);
        // withGameAdditions must give the union of the list and the fixed set, with no duplicates
        // where they overlap, as they do for the ASCII letters and U+8230.
        std::set<uint32_t> game = fixedChars();
        game.insert(c.own.begin(), c.own.end());
        EXPECT_EQ(withGameAdditions(c.own), asVector(game));
    }
    // Under AnyText a list with only comments is empty, where the same text under the game's rule
    // gives the 96 fixed characters. An empty vector therefore does not by itself mean a refusal
    // here.
    const std::string comment = "// nothing\n";
    EXPECT_TRUE(parseCharList(reinterpret_cast<const uint8_t*>(comment.data()), comment.size(), CharListRule::AnyText)
                    .empty());
    std::vector<uint32_t> ascii;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) ascii.push_back(c);
    EXPECT_EQ(asciiChars(), ascii);
}

TEST(CharList, Utf16MarkOnTheFirstLineRejects) {
    // The mark alone decides: two bytes with nothing after them are refused, and so is a file
    // whose second line is good UTF-8. Only the UTF-16 line is logged, with no UTF-8 verdict after
    // it.
    const std::string files[] = {"\xFF\xFE中文\n", "\xFE\xFF中文", "\xFF\xFE", "\xFE\xFF\r\n中文"};
    for (const auto& f : files) {
        SCOPED_TRACE(testing::PrintToString(f));
        const Loaded r = loadText(f);
        EXPECT_TRUE(r.chars.empty());
        EXPECT_EQ(r.log, std::vector<std::string>{kUtf16Error});
    }
}

TEST(CharList, MarksAfterTheFirstLineAreText) {
    // A UTF-16 mark on line 2 is two invalid bytes; a UTF-8 mark there is U+FEFF.
    const Loaded a = loadText("中" + std::string(40, ' ') + "\n\xFF\xFE");
    EXPECT_EQ(a.chars, asVector(withFixed({0x4E2D})));
    EXPECT_EQ(a.log, std::vector<std::string>{invalidWarning(2)});

    const Loaded b = loadText("中\n\xEF\xBB\xBF文");
    EXPECT_EQ(b.chars, asVector(withFixed({0x4E2D, 0x6587, 0xFEFF})));
    EXPECT_TRUE(b.log.empty());

    // The first line counts even when it is empty.
    const Loaded c = loadText("\n\xEF\xBB\xBF中");
    EXPECT_EQ(c.chars, asVector(withFixed({0x4E2D, 0xFEFF})));
}

TEST(CharList, IncompleteMarkIsDecodedNormally) {
    // EF BB then E4 B8 AD: EF's second continuation is missing, BB is lone.
    const Loaded r = loadText("\xEF\xBB中");
    // Only a complete three-byte mark is stripped, so EF BB stays in the text and counts: 2 + 3 =
    // 5 bytes with 2 invalid. That is over one per twenty, so the file fails even though it holds
    // a non-ASCII character.
    EXPECT_TRUE(r.chars.empty());
    EXPECT_EQ(r.log, std::vector<std::string>{utf8Error(5, 2, 1)});
}

TEST(CharList, CommentOnlyAtTheVeryStartOfALine) {
    // The é tells whether a line was read. After two spaces the slashes are ordinary text, so é is
    // found and the file passes; at the start of the line they hide é, leaving only the three
    // bytes of "abc" and a refusal. A single slash hides nothing.
    const Loaded indented = loadText("  //é\nabc");
    EXPECT_EQ(indented.chars, asVector(withFixed({0xE9})));
    EXPECT_TRUE(indented.log.empty());

    const Loaded comment = loadText("//é\nabc");
    EXPECT_TRUE(comment.chars.empty());
    EXPECT_EQ(comment.log, std::vector<std::string>{utf8Error(3, 0, 0)});

    const Loaded single = loadText("/é\n");
    EXPECT_EQ(single.chars, asVector(withFixed({0xE9})));
}

TEST(CharList, VerdictAllowsOneInvalidSequencePerTwentyBytes) {
    // Counted bytes: every non-comment line after CR removal, line feeds left out.
    struct Case {
        const char* name;
        std::string bytes;
        bool passes;
        size_t counted, invalid;
    };
    const std::string bad5 = "\xFF\xFF\xFF\xFF\xFF";
    // The limit is inclusive: text passes while invalid * 20 <= counted. 5 * 20 = 100 passes at
    // 100 bytes and fails at 99; 1 * 20 passes at 20 and fails at 19. The first row's 100 is 3
    // bytes for 中, 5 bad ones and 92 letters. The limit applies to the whole file, so spreading
    // the bad bytes over lines changes nothing.
    const Case cases[] = {
        {"100 bytes, 5 invalid", "中" + bad5 + std::string(92, 'a'), true, 100, 5},
        {"99 bytes, 5 invalid", "中" + bad5 + std::string(91, 'a'), false, 99, 5},
        {"100 bytes over CR LF lines and a comment",
         "中\xFF\xFF\r\n// comment\r\n\xFF\xFF\xFF" + std::string(92, 'a') + "\r\n", true, 100, 5},
        {"99 bytes over CR LF lines", "中\xFF\xFF\r\n\xFF\xFF\xFF" + std::string(91, 'a') + "\r\n", false, 99,
         5},
        {"20 bytes, 1 invalid", "中\x80" + std::string(16, 'a'), true, 20, 1},
        {"19 bytes, 1 invalid", "中\x80" + std::string(15, 'a'), false, 19, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = loadText(c.bytes);
        if (c.passes) {
            EXPECT_EQ(r.chars, asVector(withFixed({0x4E2D})));
            EXPECT_EQ(r.log, std::vector<std::string>{invalidWarning(c.invalid)});
        } else {
            EXPECT_TRUE(r.chars.empty());
            EXPECT_EQ(r.log, std::vector<std::string>{utf8Error(c.counted, c.invalid, 1)});
        }
    }
}

TEST(CharList, NonAsciiCountIsDistinctCodePoints) {
    // Three copies of one character are one non-ASCII character; 10 bytes, 4 invalid fails.
    const Loaded r = loadText("\xC3\xA9\xC3\xA9\x80\x80\x80\xC3\xA9\xC3");
    EXPECT_TRUE(r.chars.empty());
    EXPECT_EQ(r.log, std::vector<std::string>{utf8Error(10, 4, 1)});
}

TEST(CharList, Decoding) {
    // The tested bytes form line 2; line 1 supplies one non-ASCII character and
    // enough counted bytes for up to ten invalid sequences.
    struct Case {
        const char* name;
        std::string line;
        std::set<uint32_t> added;
        size_t invalid;
    };
    // After a failed sequence only its lead byte is rejected and decoding resumes at the next
    // byte. E6 41 87 gives an invalid E6, then the letter A, then a lone 87, so 2 invalid; F0 9F
    // 98 C3 A9 gives 3 and still finds é. Well-formed patterns are not checked for overlong form
    // or range: C1 BF is 1 * 64 + 63 = 0x7F, and F4 90 80 80 is 0x100000 + 0x10000 = 0x110000.
    // Values below 0x20 are dropped.
    const Case cases[] = {
        {"one byte", "A~", {}, 0},
        {"two bytes", "\xC3\xA9", {0xE9}, 0},
        {"three bytes", "\xE6\x96\x87", {0x6587}, 0},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}, 0},
        {"bad second byte: lead and lone continuation counted", "\xE6\x41\x87", {}, 2},
        {"bad third byte: lead and lone continuation counted", "\xE6\x96\x41", {}, 2},
        {"sequence cut by the line end", "\xE6\x96", {}, 2},
        {"sequence cut by a line feed", "\xE6\n\x96\x87", {}, 3},
        {"bad fourth byte", "\xF0\x9F\x98\xC3\xA9", {0xE9}, 3},
        {"lone continuation bytes", "\x80\xBF", {}, 2},
        {"F8 with four continuations", "\xF8\x88\x80\x80\x80", {}, 5},
        {"FC to FF", "\xFC\xFD\xFE\xFF", {}, 4},
        {"invalid between valid", "\xC3\xA9\xFF\xC3\xA8", {0xE9, 0xE8}, 1},
        {"overlong two bytes gives DEL", "\xC1\xBF", {0x7F}, 0},
        {"overlong three bytes", "\xE0\x83\xA9", {0xE9}, 0},
        {"overlong NUL is a dropped control", "\xC0\x80", {}, 0},
        {"surrogate", "\xED\xA0\x80", {0xD800}, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0x110000}, 0},
        {"largest four-byte value", "\xF7\xBF\xBF\xBF", {0x1FFFFF}, 0},
        {"controls are dropped, DEL kept", "\t\x01\x1F\x7F", {0x7F}, 0},
        {"stray carriage returns", "\r\xC3\xA9\r\r", {0xE9}, 0},
        {"UTF-8 mark on a later line", "\xEF\xBB\xBF", {0xFEFF}, 0},
        {"UTF-16 mark on a later line", "\xFE\xFF", {}, 2},
    };
    const std::string padding = "中" + std::string(200, ' ') + "\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = loadText(padding + c.line);
        std::set<uint32_t> expected = withFixed({0x4E2D});
        expected.insert(c.added.begin(), c.added.end());
        EXPECT_EQ(r.chars, asVector(expected));
        if (c.invalid == 0) {
            EXPECT_TRUE(r.log.empty());
        } else {
            EXPECT_EQ(r.log, std::vector<std::string>{invalidWarning(c.invalid)});
        }
    }
}

TEST(CharList, ResultIsStrictlyAscending) {
    const Loaded r = loadText("文中\xF0\x9F\x98\x80舰é文 z");
    // Stops the test on an empty result, which the loop below would pass without comparing
    // anything.
    ASSERT_FALSE(r.chars.empty());
    // Strictly less also rules out duplicates; 文 appears twice in the input for that reason.
    for (size_t i = 1; i < r.chars.size(); ++i) EXPECT_LT(r.chars[i - 1], r.chars[i]);
    EXPECT_EQ(r.chars, asVector(withFixed({0x4E2D, 0x6587, 0xE9, 0x1F600})));
}

TEST(CharList, UnreadableFilesFail) {
    // One capture serves both loads. It is checked empty after the missing file, so the single
    // line expected at the end can only come from the directory.
    TempDir dir("glyphmint-chars");
    LogCapture log;
    // A file that cannot be opened fails without a line of its own.
    EXPECT_TRUE(loadCharsFile(widePath(dir / "missing.txt")).empty());
    EXPECT_TRUE(log.lines().empty());
    // A directory is refused by what it is: a failure, not an empty list.
    EXPECT_TRUE(loadCharsFile(widePath(dir.path())).empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] chars.txt 不是普通文件，不读取: " + dir.path().string() +
                                                    "（a directory）"});
}

// A lone surrogate has no UTF-8 form, so the path itself cannot be converted. That surfaces as an
// exception, not as the empty result a missing file gives.
TEST(CharList, UnconvertiblePathThrows) {
    EXPECT_THROW(loadCharsFile(std::wstring(L"/tmp/x") + static_cast<wchar_t>(0xD800)),
                 std::filesystem::filesystem_error);
}

TEST(CharList, WidePathWithCjkName) {
    TempDir dir("glyphmint-chars");
    writeText(dir / "字符.txt", "中文");
    EXPECT_EQ(loadCharsFile(widePath(dir / "字符.txt")).size(), 98u);
}

// The quiet load logs nothing and hands back, in order, the lines the logging load writes,
// warnings beside the list as well as the reason a list is refused.
TEST(CharList, QuietLoadHandsBackWhatItWouldLog) {
    TempDir dir("glyphmint-chars");
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {"UTF-16", "\xFF\xFE" "A\0", true},
        {"ASCII alone", "abc\n", true},
        {"mostly invalid", "\xFF\xFE\xFD\xFC \xE8\x88\xB0\n", true},
        {"one stray byte", "\xE8\x88\xB0\xFF abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz\n", false},
        {"clean", "\xE8\x88\xB0 abc\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "chars.txt";
        writeText(path, c.bytes);
        // This load finishes, with its own capture, before the next capture is created, so the
        // check that nothing was logged covers the quiet call alone.
        const Loaded logged = loadText(c.bytes);
        LogCapture log;
        const Result<CharList> read = readCharsFile(widePath(path), CharListRule::Game);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(read.ok(), !c.refused);
        // A refused result has no list to read, so an empty vector stands in for it, matching what
        // loadCharsFile returns on refusal.
        EXPECT_EQ(read ? read->chars : std::vector<uint32_t>{}, logged.chars);
        // What the loader logs: the refusal, or the warnings beside the list.
        std::vector<Diagnostic> said = read ? read->warnings : std::vector<Diagnostic>{read.diagnostic()};
        std::vector<std::string> lines;
        // A diagnostic carries a code and parameters, not finished text. Wording it here the
        // game's way must reproduce the logged line exactly, level prefix included.
        for (const Diagnostic& d : said) lines.push_back(formatReport(gameWording(d.code), d.params));
        EXPECT_EQ(lines, logged.log);
        EXPECT_EQ(said.empty(), std::string(c.name) == "clean");
    }
    // A directory and a missing file: the refusal is handed back too, and the
    // one the game's log has no line for is logged as nothing.
    struct Refusal {
        std::filesystem::path path;
        Code code;
        // Number of lines loadCharsFile writes for this refusal. It is 0 for the missing file,
        // although the quiet load still returns a diagnostic for it.
        std::size_t logged;
    };
    const Refusal refusals[] = {
        {dir.path(), Code::CharsNotRegular, 1},
        {dir / "missing.txt", Code::FileUnreadable, 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.path.string());
        LogCapture log;
        const Result<CharList> read = readCharsFile(widePath(r.path), CharListRule::Game);
        // Must come before the loadCharsFile call below, which writes to the same capture; the
        // line count after it then belongs to that call alone.
        EXPECT_TRUE(log.lines().empty());
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.diagnostic().code, r.code);
        EXPECT_EQ(textParam(read.diagnostic(), 0), r.path.string());
        EXPECT_TRUE(loadCharsFile(widePath(r.path), CharListRule::Game).empty());
        EXPECT_EQ(log.lines().size(), r.logged);
    }
}

}  // namespace
}  // namespace glyphmint
