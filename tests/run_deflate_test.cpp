// The run-length deflate encoder against zlib's own Z_RLE stream at memory
// level 9: the same bytes, bit for bit, on page-like data and on inputs that
// reach the corners of block making (fixed-code blocks, codes longer than 15
// bits cut down, a block that fills exactly, runs of every length); with
// repeats, streams zlib inflates to the bytes, smaller where parts repeat.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "output/run_deflate.h"

namespace glyphmint {
namespace {

using Bytes = std::vector<uint8_t>;

// zlib's stream for `data`, given in pieces of `piece` bytes (0: all at once)
// without flushing, then flushed as `end` says.
Bytes zlibRuns(const Bytes& data, RunDeflateEnd end, std::size_t piece = 0) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (piece == 0) piece = std::max<std::size_t>(data.size(), 1);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(piece, data.size() - at);
        const bool final = at + n == data.size();
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(n);
        const int flush = !final ? Z_NO_FLUSH : end == RunDeflateEnd::kFinish ? Z_FINISH : Z_FULL_FLUSH;
        const int ret = deflate(&z, flush);
        EXPECT_TRUE(ret == Z_OK || ret == Z_STREAM_END) << ret;
        EXPECT_EQ(z.avail_in, 0u);
        at += n;
    } while (at < data.size());
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

Bytes runs(const Bytes& data, RunDeflateEnd end, RunDeflateMatches matches = RunDeflateMatches::kRuns) {
    MappedBytes out;
    deflateRuns(data.data(), data.size(), end, out, matches);
    return Bytes(out.begin(), out.end());
}

Bytes inflated(const Bytes& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::size_t used = 0;
    int ret = Z_OK;
    while (ret == Z_OK) {
        if (out.size() - used < (1 << 15)) out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        ret = inflate(&z, Z_SYNC_FLUSH);
        used = out.size() - z.avail_out;
        if (ret == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    out.resize(used);
    return out;
}

// Rows of a premultiplied page (filter byte, then each coverage value four
// times) holding anti-aliased strokes between empty columns and rows.
Bytes pageRows(int width, int rows, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes coverage(static_cast<std::size_t>(width) * rows, 0);
    for (int box = 0; box < width * rows / 300; ++box) {
        const int x0 = static_cast<int>(rng() % width), y0 = static_cast<int>(rng() % rows);
        const int w = 3 + static_cast<int>(rng() % 14), h = 3 + static_cast<int>(rng() % 14);
        for (int y = y0; y < std::min(rows, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x)
                coverage[static_cast<std::size_t>(y) * width + x] = rng() % 3 == 0 ? 255 : static_cast<uint8_t>(rng());
    }
    Bytes out;
    for (int y = 0; y < rows; ++y) {
        out.push_back(0);
        for (int x = 0; x < width; ++x) out.insert(out.end(), 4, coverage[static_cast<std::size_t>(y) * width + x]);
    }
    return out;
}

// Bytes with no runs whose literal counts grow as the Fibonacci numbers, so
// that a plain Huffman code would need lengths well beyond 15 bits.
Bytes fibonacciLiterals() {
    Bytes pool;
    uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 24; ++symbol) {
        pool.insert(pool.end(), a, static_cast<uint8_t>(symbol * 7 + 1));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    pool.resize(std::min<std::size_t>(pool.size(), 32000));
    std::mt19937 rng(7);
    std::shuffle(pool.begin(), pool.end(), rng);
    // Break every run of three so that each byte stays a literal.
    for (std::size_t i = 2; i < pool.size(); ++i)
        if (pool[i] == pool[i - 1] && pool[i] == pool[i - 2]) pool[i] = 0;
    return pool;
}

TEST(RunDeflate, WritesZlibsStreamBitForBit) {
    Bytes everyRun;  // runs of 1..300 bytes of alternating values
    for (int n = 1; n <= 300; ++n) everyRun.insert(everyRun.end(), static_cast<std::size_t>(n), static_cast<uint8_t>(n & 1 ? 0x00 : 0xff));
    Bytes fullBlock;  // exactly one block of 32,767 literals
    for (int i = 0; i < 32767; ++i) fullBlock.push_back(static_cast<uint8_t>(i % 2 == 0 ? i / 2 % 251 : 255));
    Bytes fewSymbols(100, 'a');
    fewSymbols.push_back('b');
    const Bytes page = pageRows(512, 400, 3);
    Bytes straight = page;  // as the straight pages' Sub filter leaves them: mostly zeros
    for (std::size_t i = 0; i < straight.size(); ++i) straight[i] = static_cast<uint8_t>(straight[i] % 5 == 0 ? 0 : straight[i] / 3);

    struct Case {
        const char* name;
        Bytes data;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {7}},
        {"two equal bytes", {7, 7}},
        {"a run of three after the first", {7, 7, 7, 7}},
        {"a run of one value only", fewSymbols},
        {"zeros, many blocks of runs", Bytes(3 << 20, 0)},
        {"page rows", page},
        {"filtered straight rows", straight},
        {"runs of every length", everyRun},
        {"one full block", fullBlock},
        {"Fibonacci literal counts", fibonacciLiterals()},
    };
    for (const Case& c : cases) {
        for (const RunDeflateEnd end : {RunDeflateEnd::kFlush, RunDeflateEnd::kFinish}) {
            SCOPED_TRACE(std::string(c.name) + (end == RunDeflateEnd::kFlush ? ", flushed" : ", finished"));
            const Bytes ours = runs(c.data, end);
            EXPECT_EQ(ours, zlibRuns(c.data, end));
            EXPECT_EQ(inflated(ours), c.data);
        }
    }
}

// Short inputs over alphabets of every size, where the three block kinds
// come close and ties between them happen.
TEST(RunDeflate, ShortInputsChooseTheBlockKindsZlibChooses) {
    std::mt19937 rng(29);
    for (int n = 0; n < 3000; ++n) {
        const std::size_t size = 1 + rng() % 400;
        const unsigned alphabet = 2 + rng() % 254;
        Bytes data(size);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % alphabet);
        SCOPED_TRACE(n);
        ASSERT_EQ(runs(data, RunDeflateEnd::kFinish), zlibRuns(data, RunDeflateEnd::kFinish));
    }
}

// A block that does not compress is stored whenever that is smaller; zlib
// stores it only while the block's bytes are still in its window, so on such
// input the stream may differ from zlib's, but only by being smaller.
TEST(RunDeflate, IncompressibleBytesAreStoredAndNeverLargerThanZlibs) {
    std::mt19937 rng(11);
    Bytes random(300000);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    for (const RunDeflateEnd end : {RunDeflateEnd::kFlush, RunDeflateEnd::kFinish}) {
        const Bytes ours = runs(random, end);
        EXPECT_LE(ours.size(), zlibRuns(random, end).size());
        EXPECT_LT(ours.size(), random.size() + random.size() / 1000);
        EXPECT_EQ(inflated(ours), random);
    }
}

// The checksum is zlib's, for every length around the parts it is summed in
// and for bytes that make each sum as large as it gets, from any start.
TEST(RunDeflate, ChecksumIsZlibsAdler32) {
    std::mt19937 rng(3);
    Bytes random(5 << 20);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    const Bytes high(5 << 20, 0xff);
    for (const Bytes* data : {static_cast<const Bytes*>(&random), &high}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32},
                                       std::size_t{33}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                                       std::size_t{5552}, std::size_t{100003}, data->size()}) {
            for (const uint32_t start : {1u, 0xfff0fff0u, 0x12345678u % 65521u * 65537u}) {
                SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(start));
                EXPECT_EQ(adler32Of(start, data->data(), size), adler32(start, data->data(), static_cast<uInt>(size)));
            }
        }
    }
    MappedBytes out;
    EXPECT_EQ(deflateRuns(random.data(), random.size(), RunDeflateEnd::kFinish, out),
              adler32(1, random.data(), static_cast<uInt>(random.size())));
}

// The page encoder hands zlib a row at a time: the stream is the same as for
// the band given whole, so the encoder's bytes do not depend on how rows come.
TEST(RunDeflate, RowsGivenOneAtATimeMakeTheSameStream) {
    const Bytes page = pageRows(700, 300, 5);
    EXPECT_EQ(runs(page, RunDeflateEnd::kFinish), zlibRuns(page, RunDeflateEnd::kFinish, 1 + 4 * 700));
    EXPECT_EQ(runs(page, RunDeflateEnd::kFlush), zlibRuns(page, RunDeflateEnd::kFlush, 1 + 4 * 700));
}

// Rows of an indexed strip page (filter byte, then `width` indices): glyph
// rows of `glyphs` different shapes, each shape `width / every` pixels apart
// along the row, between empty columns.
Bytes glyphStrip(int width, int rows, int glyphs, int every, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> shapes(static_cast<std::size_t>(glyphs), Bytes(static_cast<std::size_t>(rows) * 14));
    for (Bytes& shape : shapes)
        for (uint8_t& b : shape) b = rng() % 4 == 0 ? 0 : static_cast<uint8_t>(1 + rng() % 200);
    Bytes out;
    for (int y = 0; y < rows; ++y) {
        out.push_back(0);
        for (int x = 0; x < width; ++x) {
            const int slot = x / every, at = x % every;
            const Bytes& shape = shapes[static_cast<std::size_t>(slot % glyphs)];
            out.push_back(at >= 2 && at < 16 ? shape[static_cast<std::size_t>(y) * 14 + at - 2] : 0);
        }
    }
    return out;
}

// Segments of ink after empty bytes: `count` of 20 zeros and 10 random non-zero
// bytes, and `tail` zeros, the whole `copies` times over (each copy as far back
// as the segments are long), in one piece.
Bytes repeatedSegments(int count, int copies, uint32_t seed, std::size_t tail = 0) {
    std::mt19937 rng(seed);
    Bytes once;
    for (int k = 0; k < count; ++k) {
        once.insert(once.end(), 20, 0);
        for (int j = 0; j < 10; ++j) once.push_back(static_cast<uint8_t>(1 + rng() % 255));
    }
    once.insert(once.end(), tail, 0);
    Bytes out;
    for (int c = 0; c < copies; ++c) out.insert(out.end(), once.begin(), once.end());
    return out;
}

// `size` bytes of ink (1..255, no zero among them), the whole `copies` times over.
Bytes repeatedInk(std::size_t size, int copies, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes once(size);
    for (uint8_t& b : once) b = static_cast<uint8_t>(1 + rng() % 255);
    Bytes out;
    for (int c = 0; c < copies; ++c) out.insert(out.end(), once.begin(), once.end());
    return out;
}

// `count` times: 40 bytes of ink, zeros, the 7 bytes from the one before those
// 40 followed by other ink, zeros, a byte of ink and then all 41 again, so that
// where they start a repeat of 7 bytes is found and a byte later a longer one.
Bytes shortThenLongRepeats(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    auto ink = [&rng](std::size_t n) {
        Bytes b(n);
        for (uint8_t& v : b) v = static_cast<uint8_t>(1 + rng() % 255);
        return b;
    };
    Bytes out;
    for (int k = 0; k < count; ++k) {
        const Bytes s = ink(41), other = ink(10);
        out.insert(out.end(), s.begin() + 1, s.end());
        out.insert(out.end(), 12, 0);
        out.insert(out.end(), s.begin(), s.begin() + 7);
        out.insert(out.end(), other.begin(), other.end());
        out.insert(out.end(), 12, 0);
        out.push_back(static_cast<uint8_t>(1 + rng() % 255));
        out.insert(out.end(), s.begin(), s.end());
        out.insert(out.end(), 12, 0);
    }
    return out;
}

TEST(RunDeflateRepeats, InflateToTheBytesAndAreSmallerWhereRowsRepeat) {
    struct Case {
        const char* name;
        Bytes data;
        double most;   // of the runs-only stream's bytes, at most
        double least;  // and at least
    };
    // Where nothing repeats, a block still looked in may take a few chance repeats
    // that cost more than they save: at most 1 / 200 more.
    constexpr double kChance = 1.005;
    // 1092 segments of 30 bytes: 32760 bytes a copy, within the window; 1093: 32790, past it.
    const Case cases[] = {
        {"a strip of 8 glyphs repeated along the rows", glyphStrip(2048, 64, 8, 24, 1), 0.25, 0.0},
        {"a strip of 85 glyphs, each once", glyphStrip(2048, 64, 85, 24, 2), kChance, 0.9},
        {"segments repeated 32760 bytes back", repeatedSegments(1092, 2, 3), 0.6, 0.0},
        {"segments repeated 32790 bytes back, past the window", repeatedSegments(1093, 2, 4), kChance, 0.95},
        {"repeats across the parts a piece is read in, in many blocks", repeatedSegments(400, 60, 5), 0.1, 0.0},
        {"page rows with nothing repeated", pageRows(700, 300, 6), kChance, 0.97},
        {"the last bytes a repeat", repeatedSegments(3, 2, 7), 0.8, 0.0},
        {"too short to hash", Bytes{0, 9, 8}, 1.0, 0.0},
        // Repeats are found where ink does not start after a zero too.
        {"ink repeated with no zero before it", repeatedInk(1000, 3, 8), 0.5, 0.0},
        {"a short repeat, and a byte later a longer one", shortThenLongRepeats(40, 11), 0.75, 0.0},
        // 1092 segments and 8 zeros: 32768 bytes a copy, the window's whole length; 9 zeros: one past it.
        {"segments repeated 32768 bytes back, the farthest", repeatedSegments(1092, 2, 9, 8), 0.6, 0.0},
        {"segments repeated 32769 bytes back, past the window", repeatedSegments(1092, 2, 10, 9), kChance, 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const RunDeflateEnd end : {RunDeflateEnd::kFlush, RunDeflateEnd::kFinish}) {
            MappedBytes out;
            const uint32_t adler = deflateRuns(c.data.data(), c.data.size(), end, out, RunDeflateMatches::kRepeats);
            const Bytes stream(out.begin(), out.end());
            EXPECT_EQ(adler, adler32(1, c.data.data(), static_cast<uInt>(c.data.size())));
            EXPECT_EQ(inflated(stream), c.data);
            const double share = static_cast<double>(stream.size()) / static_cast<double>(runs(c.data, end).size());
            EXPECT_LE(share, c.most);
            EXPECT_GE(share, c.least);
        }
    }
}

}  // namespace
}  // namespace glyphmint
