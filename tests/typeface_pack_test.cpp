/*
 * Drives the typeface pack reader and writer against bytes built by hand, so that the format, the
 * log lines and the handling of damage are pinned down independently of the writer. PackBytes
 * assembles a pack, sound or damaged, and loadBytes sends it through a temporary file and a
 * captured log into a Loaded for the checks. Later tests open pack files directly, since they need
 * to cut the file, release contents or compare addresses between entries while the pack is loaded.
 * The replaced global operator new serves one test, which switches its tracking on just around the
 * load. Log text is part of the contract here: a changed message breaks these tests as a changed
 * result does.
 */
#include "input/typeface_pack.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <tuple>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

// Records the largest single allocation while tracking is on, to show that a
// damaged length never turns into an allocation.
namespace {
// Both atomics are constant-initialized, so operator new can read them even when another static
// object allocates during start-up.
std::atomic<bool> g_trackAllocations{false};
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

// Replaces the global allocator for the whole test program, not just for this namespace. While
// tracking is off it costs one relaxed load per call.
__attribute__((noinline)) void* operator new(size_t size) {
    if (g_trackAllocations.load(std::memory_order_relaxed)) {
        size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
        // Raises the maximum without a lock. A failed exchange reloads `seen` with the current
        // value, so the loop ends either when this size is stored or when another thread has
        // stored one at least as large.
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would be taken for exhausted memory below; asking for one
    // byte keeps a zero-size new valid.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Has to pair with the malloc above. The sized form is replaced as well, so that both ways of
// deleting end in free.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace glyphmint {
namespace {

using test::LogCapture;
using test::TempDir;
using test::widePath;
using test::writeText;

/// Pack file bytes, little-endian, built field by field.
class PackBytes {
public:
    // A string literal is converted only up to its first NUL. Bytes that contain zeros need a
    // std::string built with an explicit length, as the font content in LoadsEntries is.
    PackBytes& raw(const std::string& s) {
        bytes_ += s;
        return *this;
    }
    PackBytes& u16(uint16_t v) { return le(v, 2); }
    PackBytes& u32(uint32_t v) { return le(v, 4); }
    PackBytes& u64(uint64_t v) { return le(v, 8); }
    // The count is written as given and is not tied to the entries that follow, which lets a test
    // declare more entries than it adds. The header takes 4 + 4 + 4 = 12 bytes.
    PackBytes& header(uint32_t count) { return raw("OLGM").u32(1).u32(count); }
    // Lays out a sound entry: a 2-byte name length, the name, an 8-byte content length, the
    // content. An entry "a" holding "1" thus takes 2 + 1 + 8 + 1 = 12 bytes. Names must stay
    // within 65535 bytes, because the cast would wrap a longer length. Damaged entries are spelled
    // out with u16, raw and u64 instead.
    PackBytes& entry(const std::string& name, const std::string& content) {
        return u16(static_cast<uint16_t>(name.size())).raw(name).u64(content.size()).raw(content);
    }
    // Refers into the builder, so the result of a temporary chain must be copied or used up before
    // the full expression ends.
    const std::string& str() const { return bytes_; }

private:
    // Emits the low `n` bytes of `v`, lowest first, whatever the byte order of the host: le(258,
    // 2) appends 02 01.
    PackBytes& le(uint64_t v, int n) {
        for (int k = 0; k < n; ++k) bytes_.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        return *this;
    }
    std::string bytes_;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// What one load left behind: its result, the pack and the log lines, kept after the log capture
// and the temporary directory are gone.
struct Loaded {
    bool ok = false;
    TypefacePack pack;
    std::vector<std::string> log;
};

// The directory is removed on return although contents are read from the file only when first
// used. The pack keeps the file open, and an open file stays readable after its name is removed,
// so callers can still look at the contents. The log is copied out while the capture is alive, for
// its text lies in a temporary file too.
Loaded loadBytes(const std::string& bytes) {
    TempDir dir("glyphmint-pack");
    writeText(dir / "data", bytes);
    LogCapture log;
    Loaded out;
    out.ok = loadTypefacePack(widePath(dir / "data"), out.pack);
    out.log = log.lines();
    return out;
}

// Twelve bytes are the smallest valid pack; zero entries is a success with an empty map, not
// damage.
TEST(TypefacePack, HeaderWithNoEntries) {
    const std::string bytes = PackBytes().header(0).str();
    ASSERT_EQ(bytes.size(), 12u);
    const Loaded r = loadBytes(bytes);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.pack.empty());
    EXPECT_TRUE(r.log.empty());
}

TEST(TypefacePack, LoadsEntries) {
    // The explicit length 4 keeps the NUL bytes at the start of the content, which a plain literal
    // would lose.
    const std::string font = std::string("\x00\x01\x00\x00", 4) + "glyf";
    const Loaded r = loadBytes(PackBytes()
                                   .header(3)
                                   .entry("锐字逼格青春粗黑体简2.0.TTF", font)
                                   .entry("lte50549.kern.txt", "upm 2048\n65 86 -80\n")
                                   .entry("empty", "")
                                   .str());
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.log.empty());
    ASSERT_EQ(r.pack.size(), 3u);
    EXPECT_EQ(r.pack.at("锐字逼格青春粗黑体简2.0.TTF"), bytesOf(font));
    EXPECT_EQ(r.pack.at("lte50549.kern.txt"), bytesOf("upm 2048\n65 86 -80\n"));
    EXPECT_EQ(r.pack.at("empty").size(), 0u);
    // Lookups are exact: another case of the extension is another name.
    EXPECT_EQ(r.pack.count("锐字逼格青春粗黑体简2.0.ttf"), 0u);
}

// Shapes that look suspicious but must load without a log line. The expected maps show the rules:
// a repeated name keeps its last content, bytes beyond the declared entries do not matter, and
// 65535 is the longest name a 16-bit length can declare.
TEST(TypefacePack, EdgeShapesOfEntries) {
    struct Case {
        const char* name;
        std::string bytes;
        TypefacePack expected;
    };
    const Case cases[] = {
        {"empty name", PackBytes().header(1).entry("", "abc").str(), {{"", bytesOf("abc")}}},
        {"empty name and content", PackBytes().header(1).entry("", "").str(), {{"", {}}}},
        {"name with a NUL byte",
         PackBytes().header(1).entry(std::string("a\0b", 3), "x").str(),
         {{std::string("a\0b", 3), bytesOf("x")}}},
        {"duplicate name keeps the later content",
         PackBytes().header(3).entry("f.ttf", "first").entry("g", "1").entry("f.ttf", "2nd").str(),
         {{"f.ttf", bytesOf("2nd")}, {"g", bytesOf("1")}}},
        {"bytes after the last entry are ignored",
         PackBytes().header(1).entry("a", "1").raw("trailing junk").str(),
         {{"a", bytesOf("1")}}},
        {"content reaching exactly the end",
         PackBytes().header(1).entry("a", std::string(1000, 'z')).str(),
         {{"a", bytesOf(std::string(1000, 'z'))}}},
        {"longest name",
         PackBytes().header(1).entry(std::string(65535, 'n'), "c").str(),
         {{std::string(65535, 'n'), bytesOf("c")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = loadBytes(c.bytes);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.log.empty());
        EXPECT_EQ(r.pack, c.expected);
    }
}

// Each case ends the input at another field, or puts a bad value there, and expects exactly one
// log line. A cut version field is reported from the bytes that were there, with zeros for the
// others: a lone 02 gives version 2, and none at all gives 0. A cut entry count is reported
// through the version line as well, hence "1" there. Entry numbers in the messages count from 0.
TEST(TypefacePack, FailuresAndTheirMessages) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::string magic = "[error] 数据包魔数不符（损坏或非 data 文件）";
    // The lengths near the top of the 64-bit range guard against signed arithmetic:
    // 0x8000000000000000 would be negative as an int64 and pass a signed "fits in the remaining
    // bytes" check. In the CJK case 25 is the name's UTF-8 size, seven characters of 3 bytes plus
    // 4 for ".ttf".
    const Case cases[] = {
        {"empty file", "", magic},
        {"short magic", "OLG", magic},
        {"wrong magic", PackBytes().raw("OLGX").u32(1).u32(0).str(), magic},
        {"lower-case magic", PackBytes().raw("olgm").u32(1).u32(0).str(), magic},
        {"ends after the magic", "OLGM", "[error] 数据包版本不支持: 0"},
        {"short version keeps the bytes read",
         PackBytes().raw("OLGM").raw("\x02").str(),
         "[error] 数据包版本不支持: 2"},
        {"short version 1 is still unreadable",
         PackBytes().raw("OLGM").raw("\x01").str(),
         "[error] 数据包版本不支持: 1"},
        {"version 2", PackBytes().raw("OLGM").u32(2).u32(0).str(), "[error] 数据包版本不支持: 2"},
        {"version 0", PackBytes().raw("OLGM").u32(0).u32(0).str(), "[error] 数据包版本不支持: 0"},
        {"largest version",
         PackBytes().raw("OLGM").u32(0xFFFFFFFFu).str(),
         "[error] 数据包版本不支持: 4294967295"},
        {"ends after the version", PackBytes().raw("OLGM").u32(1).str(), "[error] 数据包版本不支持: 1"},
        {"short entry count",
         PackBytes().raw("OLGM").u32(1).raw("\x05\x00").str(),
         "[error] 数据包版本不支持: 1"},
        {"no first entry", PackBytes().header(1).str(), "[error] 数据包截断（条目 0 名长）"},
        {"half a name length",
         PackBytes().header(1).raw("\x03").str(),
         "[error] 数据包截断（条目 0 名长）"},
        {"second entry missing",
         PackBytes().header(2).entry("a", "1").str(),
         "[error] 数据包截断（条目 1 名长）"},
        {"count far above the entries",
         PackBytes().header(kMaxPackEntries).entry("a", "1").entry("b", "2").str(),
         "[error] 数据包截断（条目 2 名长）"},
        {"short name", PackBytes().header(1).u16(5).raw("abc").str(), "[error] 数据包截断（条目 0 头）"},
        {"no content length",
         PackBytes().header(1).u16(1).raw("a").str(),
         "[error] 数据包截断（条目 0 头）"},
        {"short content length",
         PackBytes().header(1).u16(1).raw("a").u32(0).str(),
         "[error] 数据包截断（条目 0 头）"},
        {"content one byte short",
         PackBytes().header(1).u16(5).raw("a.ttf").u64(11).raw("0123456789").str(),
         "[error] 数据包条目 a.ttf 声明长度 11 超出剩余字节 10（已损坏）"},
        {"content length with nothing left",
         PackBytes().header(1).u16(1).raw("b").u64(1).str(),
         "[error] 数据包条目 b 声明长度 1 超出剩余字节 0（已损坏）"},
        {"largest content length",
         PackBytes().header(1).u16(1).raw("c").u64(UINT64_MAX).raw("xy").str(),
         "[error] 数据包条目 c 声明长度 18446744073709551615 超出剩余字节 2（已损坏）"},
        {"content length above the int64 range",
         PackBytes().header(2).entry("ok", "").u16(1).raw("d").u64(0x8000000000000000ull).str(),
         "[error] 数据包条目 d 声明长度 9223372036854775808 超出剩余字节 0（已损坏）"},
        {"CJK name in the message",
         PackBytes().header(1).u16(25).raw("方正兰亭中粗黑.ttf").u64(1u << 30).str(),
         "[error] 数据包条目 方正兰亭中粗黑.ttf 声明长度 1073741824 超出剩余字节 0（已损坏）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded r = loadBytes(c.bytes);
        EXPECT_FALSE(r.ok);
        // Compares the whole log, so a second line about the same damage would fail as well.
        EXPECT_EQ(r.log, std::vector<std::string>{c.message});
        // The headers are checked before any content is read: a damaged pack adds nothing.
        EXPECT_TRUE(r.pack.empty());
        // The parser for bytes in memory must refuse the same input and likewise leave its map
        // empty.
        TypefacePack parsed;
        EXPECT_FALSE(parseTypefacePack(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), parsed));
        EXPECT_TRUE(parsed.empty());
    }
}

TEST(TypefacePack, DamagedLengthAllocatesNothing) {
    // Each length exceeds the 100 bytes really present. The smallest equals the limit checked
    // below, so even allocating that one would be noticed.
    const uint64_t lengths[] = {1u << 20, 1ull << 40, UINT64_MAX};
    for (uint64_t length : lengths) {
        SCOPED_TRACE(length);
        TempDir dir("glyphmint-pack");
        const std::string bytes =
            PackBytes().header(1).u16(1).raw("f").u64(length).raw(std::string(100, 'x')).str();
        writeText(dir / "data", bytes);
        // Converted before tracking starts, so that the measured span holds the load alone.
        const std::wstring path = widePath(dir / "data");
        LogCapture log;
        TypefacePack pack;
        // Reset for each length, since the maximum only grows; the reset comes before tracking is
        // switched on, so nothing recorded is lost.
        g_largestAllocation = 0;
        g_trackAllocations = true;
        const bool ok = loadTypefacePack(path, pack);
        g_trackAllocations = false;
        EXPECT_FALSE(ok);
        EXPECT_LT(g_largestAllocation.load(), 1u << 20) << "allocated for a length beyond the file";
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"[error] 数据包条目 f 声明长度 " + std::to_string(length) +
                                           " 超出剩余字节 100（已损坏）"});
    }
}

// Loading merges into the map: names absent from the pack stay, and a name present in both takes
// the pack's content.
TEST(TypefacePack, AddsToTheGivenMap) {
    TempDir dir("glyphmint-pack");
    writeText(dir / "data", PackBytes().header(2).entry("b", "new").entry("c", "3").str());
    TypefacePack pack{{"a", bytesOf("kept")}, {"b", bytesOf("old")}};
    LogCapture log;
    EXPECT_TRUE(loadTypefacePack(widePath(dir / "data"), pack));
    EXPECT_EQ(pack, (TypefacePack{{"a", bytesOf("kept")}, {"b", bytesOf("new")}, {"c", bytesOf("3")}}));
}

TEST(TypefacePack, FilesThatCannotBeRead) {
    TempDir dir("glyphmint-pack");
    const auto missing = dir / "数据" / "missing.data";
    LogCapture log;
    TypefacePack pack;
    EXPECT_FALSE(loadTypefacePack(widePath(missing), pack));
    // A stream that reports no position has no known length.
    EXPECT_FALSE(loadTypefacePack(L"/proc/self/status", pack));
    // A directory is refused by what it is, before a byte is read.
    EXPECT_FALSE(loadTypefacePack(widePath(dir.path()), pack));
    EXPECT_TRUE(pack.empty());
    // One line per refused path, in the order of the three calls above, each with a reason of its
    // own.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[error] 无法打开数据包: " + missing.string(),
                                                     "[error] 无法确定数据包长度",
                                                     "[error] 数据包不是普通文件，不读取: " + dir.path().string() +
                                                         "（a directory）"}));
}

TEST(TypefacePack, EntryCountIsBoundedAtTheHeader) {
    // Sparse files that hold every entry they declare, all empty (10 zero bytes
    // each): up to kMaxPackEntries they load as one entry of the empty name;
    // above it they are refused at the count, before any entry is walked, with
    // the line of a damaged pack, by the loader, the listing and the walk alike.
    struct Case {
        uint32_t count;
        bool loads;
    };
    // Exactly the limit, one above it, and the largest count the field can hold, so an off-by-one
    // in the check shows up on either side.
    const Case cases[] = {{kMaxPackEntries, true}, {kMaxPackEntries + 1, false}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TempDir dir("glyphmint-pack");
        const auto path = dir / "sparse.data";
        writeText(path, PackBytes().header(c.count).str());
        // Growing the file fills it with zeros, and ten zero bytes read as an entry with name
        // length 0 and content length 0. The 10ull makes the product 64-bit: the largest count
        // needs 42949672962 bytes, far beyond 32 bits. Being sparse, the file takes up hardly any
        // disk space.
        std::filesystem::resize_file(path, 12 + 10ull * c.count);
        LogCapture log;
        TypefacePack pack;
        EXPECT_EQ(loadTypefacePack(widePath(path), pack), c.loads);
        std::vector<std::pair<std::string, uint64_t>> entries;
        EXPECT_EQ(listTypefacePack(widePath(path), entries), c.loads);
        std::size_t walked = 0;
        const PackWalk walk = walkTypefacePack(widePath(path), [&](const PackEntryHeader&) { ++walked; });
        // The walk reports the declared count even when it refuses it, so a caller can tell how
        // many entries were claimed.
        EXPECT_EQ(walk.count, c.count);
        if (c.loads) {
            // All entries share the empty name, so the map folds them into one, while the listing
            // and the walk count every single one.
            EXPECT_EQ(pack.size(), 1u);
            EXPECT_EQ(pack.count(""), 1u);
            EXPECT_EQ(entries.size(), c.count);
            EXPECT_EQ(walked, c.count);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(pack.empty());
            EXPECT_TRUE(entries.empty());
            EXPECT_EQ(walked, 0u);
            EXPECT_EQ(walk.damage.kind, PackDamage::Kind::kTooManyEntries);
            // The count field follows 4 bytes of magic and 4 of version.
            EXPECT_EQ(walk.damage.offset, 8u);
            EXPECT_EQ(walk.damage.declared, c.count);
            // Two lines for three calls: the loader and the listing log, while the walk hands its
            // damage back in the result and logs nothing.
            EXPECT_EQ(log.lines(), std::vector<std::string>(2, "[error] 数据包魔数不符（损坏或非 data 文件）"));
        }
    }
}

TEST(TypefacePack, ListingNamesEntriesWithoutReadingTheirContents) {
    TempDir dir("glyphmint-pack");
    writeText(dir / "data", PackBytes().header(3).entry("b", "12345").entry("", "").entry("b", "1").str());
    std::vector<std::pair<std::string, uint64_t>> entries;
    LogCapture log;
    ASSERT_TRUE(listTypefacePack(widePath(dir / "data"), entries));
    // The listing keeps file order and repeated names, unlike the map, where the second "b" would
    // replace the first.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, uint64_t>>{{"b", 5}, {"", 0}, {"b", 1}}));

    // Damage is found as loadTypefacePack finds it, and nothing is listed.
    writeText(dir / "cut", PackBytes().header(2).entry("a", "1").u16(1).raw("c").u64(9).raw("xy").str());
    entries.clear();
    // The first entry is sound, yet it is not listed either: the listing is all or nothing, as the
    // load is.
    EXPECT_FALSE(listTypefacePack(widePath(dir / "cut"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] 数据包条目 c 声明长度 9 超出剩余字节 2（已损坏）"});
}

TEST(TypefacePack, ContentsAreReadFromTheFileWhenFirstUsed) {
    TempDir dir("glyphmint-pack");
    const auto path = dir / "data";
    writeText(path, PackBytes().header(2).entry("a", "first").entry("b", "second entry").str());
    TypefacePack pack;
    ASSERT_TRUE(loadTypefacePack(widePath(path), pack));
    EXPECT_EQ(pack.at("b").size(), 12u);
    // Reads just the front of the content. The throw further down shows that this did not make the
    // entry hold its bytes.
    EXPECT_EQ(pack.at("b").head(6), bytesOf("second"));
    EXPECT_EQ(pack.at("a").bytes(), bytesOf("first"));  // read now, and kept
    // The file cut short under the loaded pack: what was read stays, what was
    // not cannot be read any more and says so.
    std::filesystem::resize_file(path, 30);
    EXPECT_EQ(pack.at("a").bytes(), bytesOf("first"));
    EXPECT_THROW(pack.at("b").bytes(), std::runtime_error);
    // A copy of the pack shares the contents; the file stays open while it lives.
    const TypefacePack copy = pack;
    // Clearing the original must not take the contents away from the copy, which still has to
    // answer for "a".
    pack.clear();
    EXPECT_EQ(copy.at("a").bytes(), bytesOf("first"));
}

// One typeface under two names is held once, whichever is read first; an
// entry of the same length and other bytes, and one of another pack file,
// keep their own.
TEST(TypefacePack, EntriesOfTheSameBytesShareThem) {
    TempDir dir("glyphmint-pack");
    std::vector<uint8_t> face(200000);
    // The second term shifts the pattern every 1000 bytes; without it the content would repeat
    // every 256.
    for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<uint8_t>(i * 7 + i / 1000);
    std::vector<uint8_t> other = face;
    other[150000] ^= 1;  // differs past the first part compared
    test::writePackFile(dir / "a.pack", {{"one.ttf", face}, {"near.ttf", other}, {"two.ttf", face}, {"short", {1, 2}}});
    test::writePackFile(dir / "b.pack", {{"three.ttf", face}});
    // Both reading orders are tried with a freshly loaded pack, because contents once read are
    // kept and would hide the effect of the order.
    for (const bool secondFirst : {false, true}) {
        SCOPED_TRACE(secondFirst);
        TypefacePack pack;
        ASSERT_TRUE(loadTypefacePack(widePath(dir / "a.pack"), pack));
        ASSERT_TRUE(loadTypefacePack(widePath(dir / "b.pack"), pack));
        // Read first, so that an entry of equal length but other bytes is already held when the
        // twins are read. Matching by length alone would hand out these bytes.
        const std::vector<uint8_t>& near = pack.at("near.ttf").bytes();
        const std::vector<uint8_t>* first = &pack.at(secondFirst ? "two.ttf" : "one.ttf").bytes();
        const std::vector<uint8_t>* second = &pack.at(secondFirst ? "one.ttf" : "two.ttf").bytes();
        // Compares addresses: the twins must be one vector, not two equal ones.
        EXPECT_EQ(first, second);
        EXPECT_EQ(*second, face);
        EXPECT_NE(&near, first);
        EXPECT_EQ(near, other);
        EXPECT_NE(&pack.at("three.ttf").bytes(), first);
        EXPECT_EQ(pack.at("three.ttf").bytes(), face);
        EXPECT_EQ(pack.at("short").bytes(), (std::vector<uint8_t>{1, 2}));
    }
}

// A large entry is read in parts on several threads: every byte lands where
// it belongs, at the edges of the parts too, and a file cut short under it
// fails the read as a small one does.
TEST(TypefacePack, LargeEntriesReadWhole) {
    TempDir dir("glyphmint-pack");
    // One round length, 8 MiB, and one that does not divide evenly, 13 MiB and 7 bytes, so that a
    // last part of odd size is covered.
    for (const std::size_t length : {std::size_t{8} << 20, (std::size_t{13} << 20) + 7}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> face(length);
        uint32_t x = 12345;
        // Takes bits 23 to 30 of a linear congruential generator. The lowest of them repeats only
        // after 2^24 steps, more than either length, so a part stored at the wrong offset cannot
        // match by chance of a repeating pattern.
        for (uint8_t& b : face) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
        test::writePackFile(dir / "big.pack", {{"small", {1, 2, 3}}, {"face.ttf", face}});
        TypefacePack pack;
        ASSERT_TRUE(loadTypefacePack(widePath(dir / "big.pack"), pack));
        EXPECT_EQ(pack.at("face.ttf").bytes(), face);
        // Lets the bytes go, so that the child process below has to read the file again instead of
        // finding them in memory.
        ASSERT_NE(pack.at("face.ttf").release(), nullptr);
        // Where no thread can be started, the reading thread reads every part.
        const std::optional<bool> alone = test::resultWhenCallsFail(test::threadStartCalls(), EAGAIN, [&] {
            // A failed read throws, and the child can report only a bool, so the exception is
            // turned into false.
            try {
                return pack.at("face.ttf").bytes() == face;
            } catch (...) {
                return false;
            }
        });
        // No value means the refusal of thread starts could not be set up, which says nothing
        // about the reader; false would mean that the read went wrong. Skipping leaves the whole
        // test, the remaining checks included.
        if (!alone.has_value()) GTEST_SKIP() << "no seccomp filter in this environment";
        EXPECT_TRUE(*alone);
        // What the child read stayed in the child. Were the bytes held here, the next read would
        // be answered from memory and the shortened file would go unnoticed.
        ASSERT_FALSE(pack.at("face.ttf").held());
        // The large entry is last in the pack, so the one byte cut off is the last of its content.
        std::filesystem::resize_file(dir / "big.pack", std::filesystem::file_size(dir / "big.pack") - 1);
        EXPECT_THROW(pack.at("face.ttf").bytes(), std::runtime_error);
    }
}

// Bytes let go are read again when next asked for; bytes another entry
// shares stay with it, and bytes held in memory stay where they are.
TEST(TypefacePack, ReleasedContentsAreReadAgainWhenNextUsed) {
    TempDir dir("glyphmint-pack");
    std::vector<uint8_t> face(5000);
    for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<uint8_t>(i * 13);
    test::writePackFile(dir / "a.pack", {{"one.ttf", face}, {"two.ttf", face}, {"other", {7, 8, 9}}});
    TypefacePack pack;
    ASSERT_TRUE(loadTypefacePack(widePath(dir / "a.pack"), pack));
    EXPECT_EQ(pack.at("other").release(), nullptr);  // never read: nothing to let go
    EXPECT_EQ(pack.at("other").bytes(), (std::vector<uint8_t>{7, 8, 9}));
    auto released = pack.at("other").release();
    ASSERT_NE(released, nullptr);
    // The entry has given up its own reference, so the caller holds the only one and resetting it
    // frees the bytes.
    EXPECT_EQ(released.use_count(), 1);
    EXPECT_EQ(*released, (std::vector<uint8_t>{7, 8, 9}));
    released.reset();
    EXPECT_EQ(pack.at("other").bytes(), (std::vector<uint8_t>{7, 8, 9}));

    const std::vector<uint8_t>* shared = &pack.at("one.ttf").bytes();
    EXPECT_EQ(&pack.at("two.ttf").bytes(), shared);
    released = pack.at("one.ttf").release();
    ASSERT_NE(released, nullptr);
    // The two references are `released` and the one two.ttf keeps; one.ttf no longer counts.
    EXPECT_EQ(released.use_count(), 2);  // two.ttf holds them too
    released.reset();
    EXPECT_EQ(&pack.at("two.ttf").bytes(), shared);
    // The same address again, though one.ttf had let go: its new read finds equal bytes in two.ttf
    // and joins them instead of keeping a second copy.
    EXPECT_EQ(&pack.at("one.ttf").bytes(), shared);  // read again: shared again

    TypefacePack memory{{"m", PackContent(std::vector<uint8_t>{1, 2})}};
    const std::vector<uint8_t>* held = &memory.at("m").bytes();
    // Content made from a vector has no file to be read from again, so release() refuses with null
    // and the address stays valid.
    EXPECT_EQ(memory.at("m").release(), nullptr);
    EXPECT_EQ(&memory.at("m").bytes(), held);
    EXPECT_EQ(*held, (std::vector<uint8_t>{1, 2}));
}

// Unlike the load and the listing, the walk hands out the sound entries before it reaches the
// damage. The callback therefore sees two of the three declared entries, and the third appears
// only in the result.
TEST(TypefacePack, WalkGivesEachHeaderAndTheOffsetOfTheDamage) {
    TempDir dir("glyphmint-pack");
    writeText(dir / "data", PackBytes().header(3).entry("ab", "123").entry("c", "").u16(1).raw("d").u64(9).str());
    std::vector<std::tuple<uint32_t, std::string, uint64_t, uint64_t>> seen;
    const PackWalk walk = walkTypefacePack(widePath(dir / "data"), [&](const PackEntryHeader& e) {
        // The name arrives through a pointer and is copied here, so the record does not depend on
        // how long the walk keeps it.
        seen.emplace_back(e.index, *e.name, e.offset, e.length);
    });
    using Seen = std::tuple<uint32_t, std::string, uint64_t, uint64_t>;
    // Offsets are those of the entries, not of their contents: "ab" starts after the 12-byte
    // header and takes 2 + 2 + 8 + 3 = 15 bytes, which puts "c" at 27.
    EXPECT_EQ(seen, (std::vector<Seen>{{0, "ab", 12, 3}, {1, "c", 27, 0}}));
    EXPECT_EQ(walk.count, 3u);
    EXPECT_EQ(walk.damage.kind, PackDamage::Kind::kContentBeyondEnd);
    EXPECT_EQ(walk.damage.entry, 2u);
    EXPECT_EQ(walk.damage.name, "d");
    EXPECT_EQ(walk.damage.offset, 41u);  // its content length, after "c"'s 11 bytes and 3 of its own
    EXPECT_EQ(walk.damage.declared, 9u);
    // The file ends right after the 8-byte length field at 41, so none of the declared 9 bytes is
    // there.
    EXPECT_EQ(walk.damage.remaining, 0);
}

TEST(TypefacePack, UnconvertiblePathThrows) {
    TypefacePack pack;
    // 0x110000 lies just past the last Unicode code point, so the path has no UTF-8 form. This is
    // an exception, not a false result with a log line as for a file that cannot be read.
    EXPECT_THROW(loadTypefacePack(std::wstring(L"/tmp/p") + static_cast<wchar_t>(0x110000), pack),
                 std::filesystem::filesystem_error);
}

TEST(PackWriter, EncodedPackReadsBackEntryForEntry) {
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
        {"锐字逼格青春粗黑体简2.0.TTF", bytesOf(std::string("font\0bytes", 10))},
        {"", {}},
        {"lte50549.kern.txt", bytesOf("upm 2048\n65 86 -80\n")},
        {"lte50549.kern.txt", bytesOf("65 86 -90\n")},  // a later entry of a name wins
    };
    const std::vector<uint8_t> bytes = encodeTypefacePack(entries);

    TypefacePack parsed;
    ASSERT_TRUE(parseTypefacePack(bytes.data(), bytes.size(), parsed));
    // Four entries were written, and the repeated name leaves three; the writer itself does not
    // drop duplicates, the reader settles them.
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed.at("锐字逼格青春粗黑体简2.0.TTF"), entries[0].second);
    EXPECT_EQ(parsed.at("").size(), 0u);
    EXPECT_EQ(parsed.at("lte50549.kern.txt"), entries[3].second);

    // The path loader reads the same bytes the same way.
    TempDir dir;
    test::writeBytes(dir / "out.pack", bytes);
    TypefacePack loaded;
    ASSERT_TRUE(loadTypefacePack(widePath(dir / "out.pack"), loaded));
    EXPECT_EQ(loaded, parsed);
}

TEST(PackWriter, HeaderBytesAreLittleEndian) {
    const auto bytes = encodeTypefacePack({{"ab", {1, 2, 3}}});
    // Pins the format byte by byte, which a round trip cannot do: a writer and a reader wrong in
    // the same way would still agree. In order: magic, version 1, count 1, name length 2, "ab",
    // content length 3 in eight bytes, content.
    const std::vector<uint8_t> expected = {'O', 'L', 'G', 'M', 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 'a', 'b',
                                           3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(bytes, expected);
}

TEST(PackWriter, RefusesNamesLongerThanTheFormatAllows) {
    EXPECT_NO_THROW(encodeTypefacePack({{std::string(65535, 'n'), {}}}));
    // 65536 no longer fits the 16-bit length and would wrap to 0, so the writer has to throw
    // instead of writing a pack that reads back wrongly.
    EXPECT_THROW(encodeTypefacePack({{std::string(65536, 'n'), {}}}), std::length_error);
    // Nor more entries than a reader takes.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> many(kMaxPackEntries + 1);
    EXPECT_THROW(encodeTypefacePack(many), std::length_error);
}

// The quiet load logs nothing and hands back, as a value, the very line the logging load writes.
TEST(TypefacePack, QuietLoadHandsBackTheReasonItWouldLog) {
    TempDir dir("glyphmint-pack");
    const std::string whole = PackBytes().header(1).entry("a.ttf", "abcdef").str();
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file at all
    };
    const Case cases[] = {
        {"not a pack", std::string("NOTAPACKATALL")},
        {"entries declared, none there", PackBytes().header(1).str()},
        {"content cut short", whole.substr(0, whole.size() - 1)},
        {"name length cut short", PackBytes().header(1).raw("\x05").str()},
        {"missing file", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name. Both loads get the same path, since the message
        // for a missing file contains it.
        const auto path = dir / c.name;
        if (c.bytes) writeText(path, *c.bytes);
        std::vector<std::string> logged;
        {
            // This capture ends with the block, before the next one starts, so the two do not
            // compete for the log and the quiet load is judged on a log of its own.
            LogCapture log;
            TypefacePack pack;
            EXPECT_FALSE(loadTypefacePack(widePath(path), pack));
            logged = log.lines();
        }
        ASSERT_EQ(logged.size(), 1u);
        LogCapture log;
        // Starts with an entry, to show that a failed load leaves what the map already held as it
        // was.
        TypefacePack pack{{"kept", PackContent(bytesOf("x"))}};
        const Status added = addTypefacePack(widePath(path), pack);
        ASSERT_FALSE(added);
        EXPECT_TRUE(log.lines().empty());
        const Diagnostic& why = added.diagnostic();
        // Rebuilds the line from code and parameters, so the diagnostic has to carry every value
        // the logged text names, such as the path or the lengths.
        EXPECT_EQ(formatReport(gameWording(why.code), why.params), logged[0]);
        EXPECT_EQ(severityOf(why.code), Severity::Error);
        ASSERT_EQ(pack.size(), 1u);
        EXPECT_TRUE(pack.count("kept"));
    }
    // A whole pack loads the same either way.
    writeText(dir / "whole", whole);
    LogCapture log;
    TypefacePack pack;
    EXPECT_TRUE(addTypefacePack(widePath(dir / "whole"), pack));
    ASSERT_EQ(pack.size(), 1u);
    EXPECT_EQ(pack.at("a.ttf").bytes(), bytesOf("abcdef"));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace glyphmint
