#include "output/run_deflate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace glyphmint {
namespace {

// Deflate's alphabets (RFC 1951, 3.2.5 and 3.2.7).
constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // literal/length codes in use: 286
constexpr int kDCodes = 30;
constexpr int kBlCodes = 19;                           // code length codes
constexpr int kHeapSize = 2 * kLCodes + 1;             // leaves and inner nodes of the largest tree
constexpr int kMaxBits = 15;
constexpr int kMaxBlBits = 7;
constexpr int kRep3To6 = 16;       // copy the previous length 3-6 times (2 extra bits)
constexpr int kRepZero3To10 = 17;  // 3-10 zero lengths (3 extra bits)
constexpr int kRepZero11To138 = 18;  // 11-138 zero lengths (7 extra bits)
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
// zlib at memory level 9 has 1 << 15 symbol slots and flushes a block when
// all but one are taken.
constexpr std::size_t kBlockSymbols = (std::size_t{1} << 15) - 1;
// Largest stored block (its length field is 16 bits).
constexpr std::size_t kMaxStored = 65535;
// Most bytes one block of kBlockSymbols can take: a length code, a distance
// code and their extra bits (48 bits) per symbol, the code tables, and the bit
// writer's room past its last byte.
constexpr std::size_t kMaxBlockBytes = kBlockSymbols * 48 / 8 + 1024;
// A piece is read from its source in parts of this size.
constexpr std::size_t kPart = std::size_t{64} << 10;
// Bytes past a position that the word-wise run search may read.
constexpr std::size_t kLookahead = kMaxMatch + 8;
// How far back a repeat may start (deflate's window).
constexpr std::size_t kWindow = std::size_t{1} << 15;
// Where a run shorter than kMinRepeat starts, repeats are looked up: the
// shortest taken, the places on a hash's chain looked at, the rough code
// lengths a repeat is weighed by against runs (a literal, a run, a repeat
// before its distance's extra bits), the length below which the byte after a
// repeat is tried too, and the size of the hash of 4 bytes.
constexpr std::size_t kMinRepeat = 8;
constexpr std::size_t kShortestRepeat = 6;
constexpr int kChainDepth = 16;
constexpr unsigned kLiteralBits = 7;
constexpr unsigned kRunBits = 4;
constexpr unsigned kRepeatBits = 18;
constexpr std::size_t kLazyBelow = 32;
constexpr int kHashBits = 15;
// Repeats are looked for in a piece until a block whose symbols with them are
// estimated to take no less than (1 - 1 / kRepeatGain) of the bits its bytes
// take as runs only: on CJK ink they save a few hundredths where their search
// costs a third of the encode, on repeated Latin letters a fifth or more.
constexpr double kRepeatGain = 16;
// Before that, within the first block of a piece, the search turns light
// unless repeats save 1 / kProbeGain or more in its first kProbeSymbols
// symbols and 1 / kRepeatGain in its first kSecondProbeSymbols: on CJK ink
// they save a little at the top of a page, then less.
constexpr std::size_t kProbeSymbols = 2048;
constexpr double kProbeGain = 64;
constexpr std::size_t kSecondProbeSymbols = 16384;

constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBlBits[kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Order in which the code length code lengths are sent.
constexpr uint8_t kBlOrder[kBlCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint16_t reverseBits(unsigned code, int len) {
    unsigned r = 0;
    for (int i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return static_cast<uint16_t>(r);
}

// Distance code of a match `distance` (1..32768) back, and the first distance of a code.
unsigned distanceCode(unsigned distance) {
    const unsigned x = distance - 1;
    const int bits = std::bit_width(x | 2) - 1;  // 1 for x below 4, where the code is x
    const unsigned code = static_cast<unsigned>(2 * bits) + ((x >> (bits - 1)) & 1);
    return x < 4 ? x : code;
}
unsigned distanceBase(unsigned code) {
    if (code < 4) return code + 1;
    const unsigned bits = code / 2;
    return ((2 | (code & 1)) << (bits - 1)) + 1;
}

// Bytes at `a` equal to those at `b` before the first that is not, at most `limit`.
std::size_t matchLength(const uint8_t* a, const uint8_t* b, std::size_t limit) {
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (k + 8 <= limit) {
            uint64_t wa, wb;
            std::memcpy(&wa, a + k, 8);
            std::memcpy(&wb, b + k, 8);
            if (wa != wb) return k + static_cast<std::size_t>(std::countr_zero(wa ^ wb) / 8);
            k += 8;
        }
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// Canonical codes (bit-reversed, as deflate sends them LSB first) of the
// lengths `len`[0..maxCode], `count`[b] of them `b` bits long.
void assignCodes(const uint16_t* len, int maxCode, const uint16_t* count, uint16_t* code) {
    uint16_t next[kMaxBits + 1] = {};
    unsigned c = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        c = (c + count[bits - 1]) << 1;
        next[bits] = static_cast<uint16_t>(c);
    }
    for (int n = 0; n <= maxCode; ++n) {
        if (len[n] != 0) code[n] = reverseBits(next[len[n]]++, len[n]);
    }
}

struct FixedCodes {
    uint8_t lengthCode[256] = {};       // match length - 3 -> length code 0..28
    uint8_t lengthBase[kLengthCodes] = {};  // first match length - 3 of each length code
    uint16_t lLen[kLCodes + 2] = {};    // the fixed literal/length code (288 symbols)
    uint16_t lCode[kLCodes + 2] = {};
    uint16_t dLen[kDCodes] = {};        // the fixed distance code
    uint16_t dCode[kDCodes] = {};

    FixedCodes() {
        int length = 0;
        for (int code = 0; code < kLengthCodes - 1; ++code) {
            lengthBase[code] = static_cast<uint8_t>(length);
            for (int n = 0; n < (1 << kExtraLBits[code]); ++n) lengthCode[length++] = static_cast<uint8_t>(code);
        }
        // Length 258 has a code of its own, though 227..258 would fit code 27.
        lengthCode[length - 1] = kLengthCodes - 1;
        lengthBase[kLengthCodes - 1] = static_cast<uint8_t>(length - 1);
        uint16_t count[kMaxBits + 1] = {};
        for (int n = 0; n < kLCodes + 2; ++n) {
            lLen[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
            ++count[lLen[n]];
        }
        assignCodes(lLen, kLCodes + 1, count, lCode);
        for (int n = 0; n < kDCodes; ++n) {
            dLen[n] = 5;
            dCode[n] = reverseBits(static_cast<unsigned>(n), 5);
        }
    }
};

const FixedCodes& fixedCodes() {
    static const FixedCodes codes;
    return codes;
}

// One Huffman tree under construction: leaves first, then inner nodes.
struct Tree {
    uint16_t freq[kHeapSize];
    uint16_t dad[kHeapSize];
    uint16_t len[kHeapSize];
    uint16_t code[kHeapSize];
    int maxCode = -1;  // largest leaf with a nonzero frequency
};

// What a tree's alphabet is: its fixed code lengths (none for the code length
// code), extra bits per symbol from `extraBase`, size and longest code.
struct Alphabet {
    const uint16_t* fixedLen;
    const int* extra;
    int extraBase;
    int elems;
    int maxLength;
};

// Writes bits LSB first, as deflate packs them. Eight bytes go out at every
// step: the buffer it writes into keeps 8 bytes of room past what it holds.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    /// Appends the low `bits` bits of `value` (at most 56 bits). Whatever
    /// the bits, the same steps: no branch to mispredict on varied symbols.
    void put(uint64_t value, int bits) {
        buffer_ |= value << count_;  // fewer than 8 bits are held
        count_ += bits;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out_, &buffer_, 8);
        } else {
            for (int i = 0; i < 8; ++i) out_[i] = static_cast<uint8_t>(buffer_ >> (8 * i));
        }
        out_ += count_ >> 3;
        buffer_ >>= count_ & ~7;
        count_ &= 7;
    }
    /// Pads with zero bits to a byte boundary and writes what is held.
    void align() {
        while (count_ > 0) {
            *out_++ = static_cast<uint8_t>(buffer_);
            buffer_ >>= 8;
            count_ -= 8;
        }
        buffer_ = 0;
        count_ = 0;
    }
    void bytes(const uint8_t* data, std::size_t size) {
        std::memcpy(out_, data, size);
        out_ += size;
    }
    /// Moves past `size` bytes written at position() by someone else (byte-aligned only).
    void skip(std::size_t size) { out_ += size; }
    uint8_t* position() const { return out_; }
    void moveTo(uint8_t* out) { out_ = out; }

private:
    uint8_t* out_;
    uint64_t buffer_ = 0;
    int count_ = 0;
};

// Bytes at `p` (at least `limit`) equal to `value` before the first that is not, at most `limit`.
std::size_t runLength(const uint8_t* p, uint8_t value, std::size_t limit) {
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t pattern = uint64_t{value} * 0x0101010101010101u;
        while (k + 8 <= limit) {
            uint64_t word;
            std::memcpy(&word, p + k, 8);
            const uint64_t differ = word ^ pattern;
            if (differ != 0) return k + static_cast<std::size_t>(std::countr_zero(differ) / 8);
            k += 8;
        }
    }
    while (k < limit && p[k] == value) ++k;
    return k;
}

// The blocks of one piece. Trees are built as zlib builds them (a heap with
// the node depth breaking ties, and its rule for codes longer than allowed),
// so that the code lengths, and with them every bit, are the same.
class Deflater {
public:
    uint32_t deflate(std::size_t size, const RunDeflateSource& source, RunDeflateEnd end, MappedBytes& out,
                     RunDeflateMatches matches);

private:
    void startBlock();
    bool repeatsPay(double gain) const;
    void countSymbols();
    std::size_t tokenize(const uint8_t* data, std::size_t from, std::size_t to, bool atEnd, bool streamStart);
    std::size_t tokenizeRepeats(const uint8_t* data, std::size_t from, std::size_t to, bool atEnd, bool streamStart,
                                std::size_t dataStart);
    void flushBlock(const RunDeflateSource& source, std::size_t blockStart, std::size_t storedLen, bool last,
                    BitWriter& bits);
    void buildTree(Tree& tree, const Alphabet& alphabet);
    void downHeap(const Tree& tree, int k);
    void assignLengths(Tree& tree, const Alphabet& alphabet);
    void scanTree(const Tree& tree);
    void sendTree(const Tree& tree, BitWriter& bits) const;
    int buildBlTree();
    void compressBlock(const uint16_t* lCode, const uint16_t* lLen, const uint16_t* dCode, const uint16_t* dLen,
                       BitWriter& bits) const;
    bool smaller(const Tree& tree, int n, int m) const {
        return tree.freq[n] < tree.freq[m] || (tree.freq[n] == tree.freq[m] && depth_[n] <= depth_[m]);
    }

    Tree lTree_;
    Tree dTree_;
    Tree blTree_;
    int heap_[kHeapSize];
    int heapLen_ = 0;
    int heapMax_ = 0;
    uint8_t depth_[kHeapSize];
    uint16_t blCount_[kMaxBits + 1];
    uint64_t optLen_ = 0;     // bits of the block with the dynamic trees (wraps as zlib's does)
    uint64_t staticLen_ = 0;  // bits of the block with the fixed trees
    // Symbols of the block: a literal byte, or 256 + match length - 3 (distance 1,
    // or with repeats the one in distances_).
    uint16_t symbols_[kBlockSymbols];
    std::size_t symbolCount_ = 0;
    // With repeats: whether they are looked for in the piece (until a block in
    // which they do not pay: repeatsPay), whether the block's symbols were
    // found with them, and the symbols (as in symbols_) the bytes of its
    // repeats give as runs only, counted.
    bool searching_ = false;
    bool blockRepeats_ = false;
    uint32_t runCounts_[2 * kLiterals] = {};
    // With repeats: each symbol's distance (1 for a literal), and per hash of 4 bytes the piece
    // offset + 1 of the latest place they were looked up at (0: none).
    // (On the heap, as the buffer: the deflater is one per thread.)
    std::vector<uint16_t> distances_ = std::vector<uint16_t>(kBlockSymbols);
    std::vector<uint32_t> head_ = std::vector<uint32_t>(std::size_t{1} << kHashBits);
    // Per place recorded (piece offset mod kWindow), the place its hash held before it.
    std::vector<uint32_t> chain_ = std::vector<uint32_t>(kWindow);
    // Symbols tokenizeRepeats stops at: kProbeSymbols, then kSecondProbeSymbols, until
    // repeats are judged within the first block.
    std::size_t symbolLimit_ = kBlockSymbols;
    // Whether the search is light: from ink starts only, at the latest place alone,
    // without lazy matching (after a probe in which repeats saved little).
    bool lightSearch_ = false;
    // Bytes of the piece being read: those before the next to tokenize (one,
    // or the window with repeats), those not yet tokenized, and a part just read.
    std::vector<uint8_t> bufferBytes_ = std::vector<uint8_t>(kWindow + kLookahead + kPart);
    uint8_t* const buffer_ = bufferBytes_.data();
};

void Deflater::startBlock() {
    optLen_ = staticLen_ = 0;
    symbolCount_ = 0;
    blockRepeats_ = searching_;
    if (blockRepeats_) std::fill(std::begin(runCounts_), std::end(runCounts_), 0u);
}

// Bits a block of symbols takes by the entropy of its literal/length codes
// (`counts` as in symbols_) and of its distance codes (`distances`, at least a
// bit each), with their extra bits.
double estimateBits(const uint32_t* counts, const uint32_t* distances) {
    const FixedCodes& fixed = fixedCodes();
    uint64_t codes[kLCodes] = {};
    double extra = 0;
    for (int n = 0; n < 2 * kLiterals; ++n) {
        if (n < kLiterals) {
            codes[n] += counts[n];
        } else {
            const int code = fixed.lengthCode[n - kLiterals];
            codes[kLiterals + 1 + code] += counts[n];
            extra += static_cast<double>(counts[n]) * kExtraLBits[code];
        }
    }
    auto entropy = [](const auto* f, int n, double least) {
        double total = 0, bits = 0;
        for (int i = 0; i < n; ++i) total += static_cast<double>(f[i]);
        for (int i = 0; i < n; ++i) {
            if (f[i] != 0) bits += static_cast<double>(f[i]) * std::max(least, std::log2(total / static_cast<double>(f[i])));
        }
        return bits;
    };
    for (int c = 0; c < kDCodes; ++c) extra += static_cast<double>(distances[c]) * kExtraDBits[c];
    return entropy(codes, kLCodes, 0.0) + entropy(distances, kDCodes, 1.0) + extra;
}

// Whether the block's repeats pay: its symbols estimated to take fewer bits than
// the same bytes as runs only, by 1 / kRepeatGain of theirs or more.
bool Deflater::repeatsPay(double gain) const {
    uint32_t counts[2 * kLiterals] = {}, distances[kDCodes] = {};
    uint32_t runDistances[kDCodes] = {};
    uint32_t runs[2 * kLiterals];
    std::copy(std::begin(runCounts_), std::end(runCounts_), runs);
    for (std::size_t i = 0; i < symbolCount_; ++i) {
        const bool repeat = distances_[i] > 1;
        ++counts[symbols_[i]];
        distances[distanceCode(distances_[i])] += symbols_[i] >= kLiterals;
        runs[symbols_[i]] += !repeat;  // a literal or a run is the same as runs only
    }
    for (int n = kLiterals; n < 2 * kLiterals; ++n) runDistances[0] += runs[n];
    return estimateBits(counts, distances) < estimateBits(runs, runDistances) * (1 - 1 / gain);
}

// The block's symbol frequencies, in four tables so that repeats of one
// symbol do not wait on each other's count.
void Deflater::countSymbols() {
    const FixedCodes& fixed = fixedCodes();
    uint32_t counts[4][2 * kLiterals] = {};
    std::size_t i = 0;
    for (; i + 4 <= symbolCount_; i += 4) {
        ++counts[0][symbols_[i]];
        ++counts[1][symbols_[i + 1]];
        ++counts[2][symbols_[i + 2]];
        ++counts[3][symbols_[i + 3]];
    }
    for (; i < symbolCount_; ++i) ++counts[0][symbols_[i]];
    uint32_t matches = 0;
    std::fill(std::begin(lTree_.freq) + kLiterals, std::begin(lTree_.freq) + kLCodes, uint16_t{0});
    for (int n = 0; n < 2 * kLiterals; ++n) {
        const uint32_t count = counts[0][n] + counts[1][n] + counts[2][n] + counts[3][n];
        if (n < kLiterals) {
            lTree_.freq[n] = static_cast<uint16_t>(count);
        } else {
            lTree_.freq[fixed.lengthCode[n - kLiterals] + kLiterals + 1] += static_cast<uint16_t>(count);
            matches += count;
        }
    }
    lTree_.freq[kEndBlock] = 1;
    std::fill(std::begin(dTree_.freq), std::begin(dTree_.freq) + kDCodes, uint16_t{0});
    if (blockRepeats_) {
        for (std::size_t k = 0; k < symbolCount_; ++k) {
            dTree_.freq[distanceCode(distances_[k])] += symbols_[k] >= kLiterals;
        }
    } else {
        dTree_.freq[0] = static_cast<uint16_t>(matches);
    }
    std::fill(std::begin(blTree_.freq), std::begin(blTree_.freq) + kBlCodes, uint16_t{0});
}

// Appends symbols from data[from] on to the block, until the block is full
// or no byte is left whose symbol data[0, to) decides (the bytes up to `to`
// when they end the piece); where it stopped. Matches are runs of the byte
// before (none before a stream's first, at `from` when `streamStart`) of
// three or more; each symbol is chosen without a branch, as literals and
// matches alternate on a page's ink.
std::size_t Deflater::tokenize(const uint8_t* data, std::size_t from, std::size_t to, bool atEnd,
                               bool streamStart) {
    std::size_t i = from;
    uint16_t* out = symbols_ + symbolCount_;
    uint16_t* const end = symbols_ + kBlockSymbols;
    if (streamStart && i < to && out < end) *out++ = data[i++];
    // Far from the end a run is measured on whole words with no bound but its longest.
    while (out < end && i + kMaxMatch + 8 <= to) {
        const uint8_t prev = data[i - 1];
        std::size_t run = 0;
        if constexpr (std::endian::native == std::endian::little) {
            const uint64_t pattern = uint64_t{prev} * 0x0101010101010101u;
            for (;;) {
                uint64_t word;
                std::memcpy(&word, data + i + run, 8);
                const uint64_t differ = word ^ pattern;
                if (differ != 0) {
                    run += static_cast<std::size_t>(std::countr_zero(differ) / 8);
                    break;
                }
                run += 8;
                if (run >= kMaxMatch) break;
            }
            run = std::min(run, kMaxMatch);
        } else {
            run = runLength(data + i, prev, kMaxMatch);
        }
        const bool match = run >= kMinMatch;
        *out++ = static_cast<uint16_t>(match ? kLiterals + run - kMinMatch : data[i]);
        i += match ? run : 1;
    }
    while (atEnd && out < end && i < to) {
        const std::size_t run = to - i >= kMinMatch ? runLength(data + i, data[i - 1], std::min(kMaxMatch, to - i)) : 0;
        const bool match = run >= kMinMatch;
        *out++ = static_cast<uint16_t>(match ? kLiterals + run - kMinMatch : data[i]);
        i += match ? run : 1;
    }
    symbolCount_ = static_cast<std::size_t>(out - symbols_);
    return i;
}

// tokenize with repeats: wherever no run of kMinRepeat starts, the earlier
// places whose 4 bytes hash as those ahead do are looked up, latest first
// (kChainDepth of them at most), and the longest repeat there of kShortestRepeat
// bytes or more is taken when it is longer than the run, unless, when shorter
// than kLazyBelow, the byte after it starts a longer run or repeat: then that
// byte goes out as a literal first. Every place looked at and every one inside a
// repeat is recorded. While searching_ is false (repeats no longer paying) no
// place is looked up. data[0] is the piece's byte `dataStart`.
std::size_t Deflater::tokenizeRepeats(const uint8_t* data, std::size_t from, std::size_t to, bool atEnd,
                                      bool streamStart, std::size_t dataStart) {
    std::size_t i = from;
    uint16_t* out = symbols_ + symbolCount_;
    uint16_t* dist = distances_.data() + symbolCount_;
    uint16_t* const end = symbols_ + symbolLimit_;
    uint32_t* const head = head_.data();
    uint32_t* const chain = chain_.data();
    // The bytes [at, at + length) as runs only, counted for repeatsPay.
    auto countRuns = [&](std::size_t at, std::size_t length) {
        for (std::size_t k = at; k < at + length;) {
            const std::size_t limit = std::min(kMaxMatch, at + length - k);
            const std::size_t run = limit >= kMinMatch ? runLength(data + k, data[k - 1], limit) : 0;
            const bool match = run >= kMinMatch;
            ++runCounts_[match ? kLiterals + run - kMinMatch : data[k]];
            k += match ? run : 1;
        }
    };
    // Whether a repeat of `length` bytes `distance` back is likely to take fewer
    // bits than its bytes as runs only, by rough code lengths: a literal
    // kLiteralBits, a run kRunBits, a repeat kRepeatBits and its extra bits.
    auto repeatPays = [&](std::size_t at, std::size_t length, std::size_t distance) {
        const unsigned repeatBits = kRepeatBits + kExtraDBits[distanceCode(static_cast<unsigned>(distance))];
        unsigned bits = 0;
        for (std::size_t k = at; k < at + length; ) {
            if (bits > repeatBits) return true;
            const std::size_t limit = std::min(kMaxMatch, at + length - k);
            const std::size_t run = limit >= kMinMatch ? runLength(data + k, data[k - 1], limit) : 0;
            bits += run >= kMinMatch ? kRunBits : kLiteralBits;
            k += run >= kMinMatch ? run : 1;
        }
        return bits > repeatBits;
    };
    // Records data[p] (4 bytes from it hashed) as the latest place of its hash;
    // returns the slot's earlier place (piece offset + 1, 0: none).
    auto record = [&](std::size_t p) {
        uint32_t word;
        std::memcpy(&word, data + p, 4);
        uint32_t& slot = head[(word * 2654435761u) >> (32 - kHashBits)];
        const uint32_t before = slot;
        const std::size_t at = dataStart + p;
        if (!lightSearch_) chain[at & (kWindow - 1)] = before;  // a light search walks no chain
        slot = static_cast<uint32_t>(at + 1);
        return before;
    };
    // The longest repeat at data[p] of at most `limit` bytes, 0 when none of
    // kShortestRepeat, and its distance in `distance`; p is recorded.
    auto longestRepeat = [&](std::size_t p, std::size_t limit, std::size_t& distance) {
        const std::size_t at = dataStart + p;
        uint32_t place = record(p);
        std::size_t best = 0;
        const int depth = lightSearch_ ? 1 : kChainDepth;
        for (int n = 0; n < depth && place != 0; ++n) {
            // Places go back along the chain; one beyond the window or the buffer ends it.
            const std::size_t back = at + 1 - place;
            if (back <= 1 || back > kWindow || back > p) break;
            const std::size_t k = matchLength(data + p, data + p - back, limit);
            if (k > best) {
                best = k;
                distance = back;
                if (k == limit) break;
            }
            place = chain[(place - 1) & (kWindow - 1)];
        }
        return best >= kShortestRepeat ? best : 0;
    };
    if (streamStart && i < to && out < end) {
        *dist++ = 1;
        *out++ = data[i++];
    }
    // Far from the end a run or repeat has no bound but its longest; at the
    // end of the piece, the bytes left.
    while (out < end && (atEnd ? i < to : i + kMaxMatch + 8 <= to)) {
        const std::size_t limit = std::min(kMaxMatch, to - i);
        std::size_t length = limit >= kMinMatch ? runLength(data + i, data[i - 1], limit) : 0;
        std::size_t distance = 1;
        std::size_t recorded = i;  // the places up to here are recorded
        if (searching_ && length < kMinRepeat && limit >= kMinRepeat && (!lightSearch_ || data[i - 1] == 0)) {
            std::size_t found = 1;
            const std::size_t best = longestRepeat(i, limit, found);
            if (best > length && repeatPays(i, best, found)) {
                length = best;
                distance = found;
                // Lazily: a longer run or repeat from the next byte on wins over this one.
                if (!lightSearch_ && best < kLazyBelow && limit - 1 >= kMinRepeat && out + 1 < end) {
                    const std::size_t run = runLength(data + i + 1, data[i], limit - 1);
                    std::size_t nextFound = 1;
                    const std::size_t next = run < kMinRepeat ? longestRepeat(i + 1, limit - 1, nextFound) : 0;
                    if (run < kMinRepeat) recorded = i + 1;
                    if (std::max(run, next) > best) {
                        *out++ = data[i];
                        *dist++ = 1;
                        ++i;
                        length = std::max(run, next);
                        distance = next > run ? nextFound : 1;
                    }
                }
            }
        }
        const bool match = length >= kMinMatch;
        *out++ = static_cast<uint16_t>(match ? kLiterals + length - kMinMatch : data[i]);
        *dist++ = static_cast<uint16_t>(distance);
        if (distance > 1) {
            countRuns(i, length);
            if (!lightSearch_) {
                // (Each once: a place recorded twice would end its chain at itself.)
                for (std::size_t p = std::max(i, recorded) + 1; p < i + length && p + 4 <= to; ++p) record(p);
            }
        }
        i += match ? length : 1;
    }
    symbolCount_ = static_cast<std::size_t>(out - symbols_);
    return i;
}

void Deflater::downHeap(const Tree& tree, int k) {
    const int v = heap_[k];
    int j = k << 1;
    while (j <= heapLen_) {
        if (j < heapLen_ && smaller(tree, heap_[j + 1], heap_[j])) ++j;
        if (smaller(tree, v, heap_[j])) break;
        heap_[k] = heap_[j];
        k = j;
        j <<= 1;
    }
    heap_[k] = v;
}

void Deflater::buildTree(Tree& tree, const Alphabet& alphabet) {
    heapLen_ = 0;
    heapMax_ = kHeapSize;
    int maxCode = -1;
    for (int n = 0; n < alphabet.elems; ++n) {
        if (tree.freq[n] != 0) {
            heap_[++heapLen_] = maxCode = n;
            depth_[n] = 0;
        } else {
            tree.len[n] = 0;
        }
    }
    // A tree needs two codes: a one-symbol alphabet gets a second of one count.
    while (heapLen_ < 2) {
        const int node = heap_[++heapLen_] = maxCode < 2 ? ++maxCode : 0;
        tree.freq[node] = 1;
        depth_[node] = 0;
        --optLen_;
        if (alphabet.fixedLen != nullptr) staticLen_ -= alphabet.fixedLen[node];
    }
    tree.maxCode = maxCode;
    for (int n = heapLen_ / 2; n >= 1; --n) downHeap(tree, n);

    int node = alphabet.elems;
    do {
        const int n = heap_[1];
        heap_[1] = heap_[heapLen_--];
        downHeap(tree, 1);
        const int m = heap_[1];
        heap_[--heapMax_] = n;
        heap_[--heapMax_] = m;
        tree.freq[node] = static_cast<uint16_t>(tree.freq[n] + tree.freq[m]);
        depth_[node] = static_cast<uint8_t>(std::max(depth_[n], depth_[m]) + 1);
        tree.dad[n] = tree.dad[m] = static_cast<uint16_t>(node);
        heap_[1] = node++;
        downHeap(tree, 1);
    } while (heapLen_ >= 2);
    heap_[--heapMax_] = heap_[1];

    assignLengths(tree, alphabet);
    assignCodes(tree.len, maxCode, blCount_, tree.code);
}

// Code lengths from the tree's depths; codes longer than the alphabet allows
// are made shorter as zlib does it, the least frequent leaves taking the longest.
void Deflater::assignLengths(Tree& tree, const Alphabet& alphabet) {
    const int maxCode = tree.maxCode;
    const int maxLength = alphabet.maxLength;
    std::fill(std::begin(blCount_), std::end(blCount_), uint16_t{0});
    tree.len[heap_[heapMax_]] = 0;  // the root
    int overflow = 0;
    int h = heapMax_ + 1;
    for (; h < kHeapSize; ++h) {
        const int n = heap_[h];
        int bits = tree.len[tree.dad[n]] + 1;
        if (bits > maxLength) {
            bits = maxLength;
            ++overflow;
        }
        tree.len[n] = static_cast<uint16_t>(bits);
        if (n > maxCode) continue;  // an inner node
        ++blCount_[bits];
        const int xbits = n >= alphabet.extraBase ? alphabet.extra[n - alphabet.extraBase] : 0;
        const uint64_t f = tree.freq[n];
        optLen_ += f * static_cast<unsigned>(bits + xbits);
        if (alphabet.fixedLen != nullptr) staticLen_ += f * static_cast<unsigned>(alphabet.fixedLen[n] + xbits);
    }
    if (overflow == 0) return;

    do {
        int bits = maxLength - 1;
        while (blCount_[bits] == 0) --bits;
        --blCount_[bits];        // a leaf moves down one level,
        blCount_[bits + 1] += 2;  // with an overflowed leaf as its brother
        --blCount_[maxLength];
        overflow -= 2;
    } while (overflow > 0);

    for (int bits = maxLength; bits != 0; --bits) {
        int n = blCount_[bits];
        while (n != 0) {
            const int m = heap_[--h];
            if (m > maxCode) continue;
            if (tree.len[m] != bits) {
                optLen_ += (static_cast<uint64_t>(bits) - tree.len[m]) * tree.freq[m];
                tree.len[m] = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

// How a run of equal code lengths is sent in the code length code.
enum class LengthRun {
    kSingles,     ///< each length on its own
    kRepeat,      ///< the length (unless it repeats the previous run's), then 16: 3-6 more
    kZeros3To10,  ///< 17: 3-10 zeros
    kZeros11To138,  ///< 18: 11-138 zeros
};

// Calls `run`(kind, length, count, first) for each run of equal lengths of
// `tree`[0..maxCode] as deflate cuts them, `first` false when a repeat
// follows a run of the same length (which is then not sent again).
template <typename Run>
void forEachLengthRun(const Tree& tree, Run run) {
    const int maxCode = tree.maxCode;
    int prevLen = -1;
    int nextLen = tree.len[0];
    int count = 0;
    int maxCount = nextLen == 0 ? 138 : 7;
    int minCount = nextLen == 0 ? 3 : 4;
    for (int n = 0; n <= maxCode; ++n) {
        const int curLen = nextLen;
        nextLen = n + 1 <= maxCode ? tree.len[n + 1] : 0xffff;
        if (++count < maxCount && curLen == nextLen) continue;
        if (count < minCount) {
            run(LengthRun::kSingles, curLen, count, true);
        } else if (curLen != 0) {
            run(LengthRun::kRepeat, curLen, count, curLen != prevLen);
        } else {
            run(count <= 10 ? LengthRun::kZeros3To10 : LengthRun::kZeros11To138, curLen, count, true);
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0) {
            maxCount = 138, minCount = 3;
        } else if (curLen == nextLen) {
            maxCount = 6, minCount = 3;
        } else {
            maxCount = 7, minCount = 4;
        }
    }
}

// Counts the code length codes that send `tree`.
void Deflater::scanTree(const Tree& tree) {
    uint16_t* freq = blTree_.freq;
    forEachLengthRun(tree, [freq](LengthRun kind, int len, int count, bool first) {
        switch (kind) {
            case LengthRun::kSingles: freq[len] = static_cast<uint16_t>(freq[len] + count); break;
            case LengthRun::kRepeat:
                if (first) ++freq[len];
                ++freq[kRep3To6];
                break;
            case LengthRun::kZeros3To10: ++freq[kRepZero3To10]; break;
            case LengthRun::kZeros11To138: ++freq[kRepZero11To138]; break;
        }
    });
}

// Sends `tree`'s code lengths in the code length code, as scanTree counted them.
void Deflater::sendTree(const Tree& tree, BitWriter& bits) const {
    auto send = [&](int symbol) { bits.put(blTree_.code[symbol], blTree_.len[symbol]); };
    forEachLengthRun(tree, [&](LengthRun kind, int len, int count, bool first) {
        switch (kind) {
            case LengthRun::kSingles:
                for (int i = 0; i < count; ++i) send(len);
                break;
            case LengthRun::kRepeat:
                if (first) {
                    send(len);
                    --count;
                }
                send(kRep3To6);
                bits.put(static_cast<uint32_t>(count - 3), 2);
                break;
            case LengthRun::kZeros3To10:
                send(kRepZero3To10);
                bits.put(static_cast<uint32_t>(count - 3), 3);
                break;
            case LengthRun::kZeros11To138:
                send(kRepZero11To138);
                bits.put(static_cast<uint32_t>(count - 11), 7);
                break;
        }
    });
}

// The code length code's tree; the index in kBlOrder of the last length sent.
int Deflater::buildBlTree() {
    scanTree(lTree_);
    scanTree(dTree_);
    buildTree(blTree_, Alphabet{nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits});
    int maxBlIndex = kBlCodes - 1;
    for (; maxBlIndex >= 3; --maxBlIndex) {
        if (blTree_.len[kBlOrder[maxBlIndex]] != 0) break;
    }
    optLen_ += 3 * (static_cast<uint64_t>(maxBlIndex) + 1) + 5 + 5 + 4;
    return maxBlIndex;
}

void Deflater::compressBlock(const uint16_t* lCode, const uint16_t* lLen, const uint16_t* dCode,
                             const uint16_t* dLen, BitWriter& bits) const {
    const FixedCodes& fixed = fixedCodes();
    // Every symbol as one string of bits: a literal's code, or a match
    // length's code, its extra bits and the code of distance 1 (distance
    // code 0, no extra bits).
    uint64_t symbolBits[2 * kLiterals];
    uint8_t symbolLen[2 * kLiterals];
    for (int n = 0; n < kLiterals; ++n) {
        symbolBits[n] = lCode[n];
        symbolLen[n] = static_cast<uint8_t>(lLen[n]);
    }
    for (unsigned lc = 0; lc < 256; ++lc) {
        const unsigned code = fixed.lengthCode[lc];
        const int extra = kExtraLBits[code];
        const int len = lLen[code + kLiterals + 1];
        symbolBits[kLiterals + lc] = lCode[code + kLiterals + 1] | uint64_t{lc - fixed.lengthBase[code]} << len |
                                     uint64_t{dCode[0]} << (len + extra);
        symbolLen[kLiterals + lc] = static_cast<uint8_t>(len + extra + dLen[0]);
    }
    // A copy whose address is not taken stays in registers: the bytes written
    // through its pointer cannot alias it.
    BitWriter out = bits;
    if (blockRepeats_) {
        // A match's length as above without its distance, then its own distance.
        for (unsigned lc = 0; lc < 256; ++lc) {
            const unsigned code = fixed.lengthCode[lc];
            symbolBits[kLiterals + lc] = lCode[code + kLiterals + 1] | uint64_t{lc - fixed.lengthBase[code]}
                                                                          << lLen[code + kLiterals + 1];
            symbolLen[kLiterals + lc] = static_cast<uint8_t>(lLen[code + kLiterals + 1] + kExtraLBits[code]);
        }
        // Every symbol the same steps (a literal's distance adds no bits), as
        // literals and matches alternate on a page's ink.
        for (std::size_t i = 0; i < symbolCount_; ++i) {
            const unsigned s = symbols_[i];
            const unsigned d = distances_[i], dc = distanceCode(d);
            const bool match = s >= kLiterals;
            const uint64_t distanceBits = dCode[dc] | uint64_t{d - distanceBase(dc)} << dLen[dc];
            const int distanceLen = match ? dLen[dc] + kExtraDBits[dc] : 0;
            out.put(symbolBits[s] | (match ? distanceBits << symbolLen[s] : 0), symbolLen[s] + distanceLen);
        }
        out.put(lCode[kEndBlock], lLen[kEndBlock]);
        bits = out;
        return;
    }
    for (std::size_t i = 0; i < symbolCount_; ++i) {
        const unsigned s = symbols_[i];
        out.put(symbolBits[s], symbolLen[s]);
    }
    out.put(lCode[kEndBlock], lLen[kEndBlock]);
    bits = out;
}

// Ends the block as the smallest of a stored, a fixed-code and a dynamic-code
// block, by zlib's estimates and with its preferences on ties.
void Deflater::flushBlock(const RunDeflateSource& source, std::size_t blockStart, std::size_t storedLen, bool last,
                          BitWriter& bits) {
    const FixedCodes& fixed = fixedCodes();
    countSymbols();
    buildTree(lTree_, Alphabet{fixed.lLen, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits});
    buildTree(dTree_, Alphabet{fixed.dLen, kExtraDBits, 0, kDCodes, kMaxBits});
    const int maxBlIndex = buildBlTree();
    uint64_t optLenB = (optLen_ + 3 + 7) >> 3;
    const uint64_t staticLenB = (staticLen_ + 3 + 7) >> 3;
    if (staticLenB <= optLenB) optLenB = staticLenB;

    const uint32_t lastBit = last ? 1 : 0;
    if (storedLen + 4 <= optLenB && storedLen <= kMaxStored) {
        bits.put(lastBit, 3);  // stored
        bits.align();
        const uint8_t lengths[4] = {static_cast<uint8_t>(storedLen), static_cast<uint8_t>(storedLen >> 8),
                                    static_cast<uint8_t>(~storedLen), static_cast<uint8_t>(~storedLen >> 8)};
        bits.bytes(lengths, 4);
        source(blockStart, storedLen, bits.position());
        bits.skip(storedLen);
    } else if (staticLenB == optLenB) {
        bits.put((1u << 1) + lastBit, 3);
        compressBlock(fixed.lCode, fixed.lLen, fixed.dCode, fixed.dLen, bits);
    } else {
        bits.put((2u << 1) + lastBit, 3);
        const int lCodes = lTree_.maxCode + 1;
        const int dCodes = dTree_.maxCode + 1;
        const int blCodes = maxBlIndex + 1;
        bits.put(static_cast<uint32_t>(lCodes - 257), 5);
        bits.put(static_cast<uint32_t>(dCodes - 1), 5);
        bits.put(static_cast<uint32_t>(blCodes - 4), 4);
        for (int rank = 0; rank < blCodes; ++rank) bits.put(blTree_.len[kBlOrder[rank]], 3);
        sendTree(lTree_, bits);
        sendTree(dTree_, bits);
        compressBlock(lTree_.code, lTree_.len, dTree_.code, dTree_.len, bits);
    }
    startBlock();
    if (last) bits.align();
}

uint32_t Deflater::deflate(std::size_t size, const RunDeflateSource& source, RunDeflateEnd end, MappedBytes& out,
                           RunDeflateMatches matches) {
    // Places are kept as 32-bit piece offsets: a longer piece is deflated as runs.
    searching_ = matches == RunDeflateMatches::kRepeats && size < UINT32_MAX;
    if (searching_) std::fill(head_.begin(), head_.end(), 0u);
    symbolLimit_ = searching_ ? kProbeSymbols : kBlockSymbols;
    lightSearch_ = false;
    const std::size_t history = searching_ ? kWindow : 1;
    std::size_t used = out.size();
    out.resize(used + kMaxBlockBytes);
    BitWriter bits(out.data() + used);
    // Room for one more block, with `bits` moved to the grown buffer.
    auto reserveBlock = [&] {
        used = static_cast<std::size_t>(bits.position() - out.data());
        if (out.size() - used < kMaxBlockBytes) {
            out.resize(std::max(used + kMaxBlockBytes, out.size() * 3 / 2));
            bits.moveTo(out.data() + used);
        }
    };

    startBlock();
    uint32_t adler = 1;
    std::size_t bufferStart = 0;  // piece offset of buffer_[0]
    std::size_t filled = 0;       // bytes in buffer_
    std::size_t next = 0;         // index in buffer_ of the next byte to tokenize
    std::size_t read = 0;         // bytes of the piece read from the source
    std::size_t blockStart = 0;   // piece offset of the block's first byte
    for (;;) {
        const bool atEnd = read == size;
        for (;;) {
            next = blockRepeats_ ? tokenizeRepeats(buffer_, next, filled, atEnd, bufferStart + next == 0, bufferStart)
                            : tokenize(buffer_, next, filled, atEnd, bufferStart + next == 0);
            if (symbolCount_ == symbolLimit_ && symbolLimit_ != kBlockSymbols) {
                const bool first = symbolLimit_ == kProbeSymbols;
                lightSearch_ = !repeatsPay(first ? kProbeGain : kRepeatGain);
                symbolLimit_ = first && !lightSearch_ ? kSecondProbeSymbols : kBlockSymbols;
                continue;
            }
            if (symbolCount_ != kBlockSymbols) break;
            const std::size_t at = bufferStart + next;
            searching_ = searching_ && repeatsPay(kRepeatGain);
            flushBlock(source, blockStart, at - blockStart, false, bits);
            blockStart = at;
            reserveBlock();
        }
        if (atEnd) break;
        // Keep the byte before the next one (the window with repeats) and those after it; read a part.
        const std::size_t drop = next > history ? next - history : 0;
        std::memmove(buffer_, buffer_ + drop, filled - drop);
        bufferStart += drop;
        filled -= drop;
        next -= drop;
        const std::size_t n = std::min(kPart, size - read);
        source(read, n, buffer_ + filled);
        adler = adler32Of(adler, buffer_ + filled, n);
        filled += n;
        read += n;
    }
    const std::size_t at = bufferStart + next;
    if (end == RunDeflateEnd::kFinish) {
        flushBlock(source, blockStart, at - blockStart, true, bits);
    } else {
        if (symbolCount_ != 0) flushBlock(source, blockStart, at - blockStart, false, bits);
        bits.put(0, 3);  // an empty stored block
        bits.align();
        const uint8_t empty[4] = {0x00, 0x00, 0xff, 0xff};
        bits.bytes(empty, 4);
    }
    out.resize(static_cast<std::size_t>(bits.position() - out.data()));
    return adler;
}

}  // namespace

uint32_t adler32Of(uint32_t adler, const uint8_t* data, std::size_t size) {
    // libdeflate's sum takes the widest vector unit the CPU has (0.11 ms for 8 MiB
    // on AVX2, where zlib's byte loop takes 1.9 ms).
    return libdeflate_adler32(adler, data, size);
}

uint32_t deflateRuns(std::size_t size, const RunDeflateSource& source, RunDeflateEnd end, MappedBytes& out,
                     RunDeflateMatches matches) {
    thread_local Deflater deflater;
    return deflater.deflate(size, source, end, out, matches);
}

uint32_t deflateRuns(const uint8_t* data, std::size_t size, RunDeflateEnd end, MappedBytes& out,
                     RunDeflateMatches matches) {
    return deflateRuns(
        size, [data](std::size_t offset, std::size_t n, uint8_t* to) { std::memcpy(to, data + offset, n); }, end,
        out, matches);
}

}  // namespace glyphmint
