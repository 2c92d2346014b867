// Memory the library maps for itself: glyph image blocks carved from slabs
// (apart from the C allocator), one owner's apart from another's, given back
// to the system when freed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/mapped_memory.h"

namespace glyphmint {
namespace {

struct Block {
    uint8_t* data = nullptr;
    std::size_t size = 0;
    uint8_t mark = 0;
};

// Resident memory of this process, in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// Blocks of every size class and beyond, made on several threads and freed on
// others, as a run's images are: each keeps its own bytes (no two overlap),
// and once all are freed their memory is the system's again.
TEST(ImageBytes, BlocksMadeAndFreedOnAnyThreadKeepTheirBytesAndGoBack) {
    constexpr int kThreads = 4;
    std::vector<std::vector<Block>> made(kThreads);
    const long before = residentKiB();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            std::mt19937 rng(static_cast<uint32_t>(t + 1));
            std::size_t total = 0;
            while (total < (std::size_t{24} << 20)) {
                const std::size_t size = 1 + rng() % (rng() % 8 == 0 ? 40000 : 3000);
                auto* data = static_cast<uint8_t*>(allocateImageBytes(size));
                ASSERT_NE(data, nullptr);
                const auto mark = static_cast<uint8_t>(rng());
                std::memset(data, mark, size);
                made[t].push_back(Block{data, size, mark});
                total += size;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const long full = residentKiB();
    for (const std::vector<Block>& blocks : made) {
        for (const Block& b : blocks) {
            for (std::size_t i = 0; i < b.size; i += 97) ASSERT_EQ(b.data[i], b.mark);
            ASSERT_EQ(b.data[b.size - 1], b.mark);
        }
    }
    // Freed by other threads than the ones that made them, in another order.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            std::vector<Block>& blocks = made[(t + 1) % kThreads];
            for (std::size_t i = blocks.size(); i-- > 0;) freeImageBytes(blocks[i].data, blocks[i].size);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const long after = residentKiB();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer image blocks come from malloc";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer unmapped memory keeps its shadow";
#endif
    ASSERT_GT(before, 0);
    EXPECT_GT(full - before, 80L << 10);
    // At most the spare slabs (4 MiB) and a little of the test's own stay.
    EXPECT_LT(after - before, 8L << 10) << "before " << before << " full " << full << " after " << after;
}

// Blocks of a few sizes made and freed on several threads at once, as the
// workers of one font make their glyph images while others are freed: every
// block keeps its bytes however the threads meet on the slabs.
TEST(ImageBytes, BlocksFreedWhileOthersAreMadeKeepTheirBytes) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &faults] {
            std::vector<Block> live;
            for (int i = 0; i < 40000; ++i) {
                const std::size_t size = 48 + static_cast<std::size_t>(i % 3) * 16;
                auto* data = static_cast<uint8_t*>(allocateImageBytes(size));
                if (data == nullptr) {
                    ++faults[t];
                    return;
                }
                const auto mark = static_cast<uint8_t>(t * 64 + i);
                std::memset(data, mark, size);
                live.push_back(Block{data, size, mark});
                if (i % 2 == 1) {
                    // Free an older block: its slab may be another shard's.
                    const Block b = live[live.size() / 2];
                    live.erase(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
                    if (b.data[0] != b.mark || b.data[b.size - 1] != b.mark) ++faults[t];
                    freeImageBytes(b.data, b.size);
                }
            }
            for (const Block& b : live) {
                if (b.data[0] != b.mark || b.data[b.size - 1] != b.mark) ++faults[t];
                freeImageBytes(b.data, b.size);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults, std::vector<int>(kThreads, 0));
}

// Every size from one byte to beyond twice the largest slab block, each at the
// edge of its size class or not: a block of each size is made beside another of
// the same size and the one before, keeps its bytes, and goes back the way it
// came, so that the same sizes made again are sound blocks too.
TEST(ImageBytes, EverySizeAcrossTheSlabClassesAndTheLargestKeepsItsBytesAndGoesBack) {
    constexpr std::size_t kLargest = std::size_t{20} << 10;
    const ImageOwnerScope scope(newImageOwner());
    // Up, then down: the second way, the memory about each block has held larger blocks before.
    for (int round = 0; round < 2; ++round) {
        Block previous;
        for (std::size_t step = 1; step <= kLargest; ++step) {
            const std::size_t size = round == 0 ? step : kLargest + 1 - step;
            Block pair[2];
            for (int k = 0; k < 2; ++k) {
                pair[k] = Block{static_cast<uint8_t*>(allocateImageBytes(size)), size,
                                static_cast<uint8_t>(size * 2 + static_cast<std::size_t>(k))};
                ASSERT_NE(pair[k].data, nullptr) << size;
                std::memset(pair[k].data, pair[k].mark, size);
            }
            for (const Block& b : {pair[0], pair[1], previous}) {
                if (b.data == nullptr) continue;
                ASSERT_EQ(b.data[0], b.mark) << size;
                ASSERT_EQ(b.data[b.size / 2], b.mark) << size;
                ASSERT_EQ(b.data[b.size - 1], b.mark) << size;
            }
            if (previous.data != nullptr) freeImageBytes(previous.data, previous.size);
            freeImageBytes(pair[0].data, pair[0].size);
            previous = pair[1];
        }
        freeImageBytes(previous.data, previous.size);
    }
}

// Many blocks at once of each edge of the size classes (steps of 16 bytes up to
// 256, then four steps per power of two) and one byte either side, far past
// the largest slab block: each keeps its bytes among the others, and all of
// them freed, the same blocks made again are sound too.
TEST(ImageBytes, ManyBlocksOfEachClassEdgeKeepTheirBytesAndGoBack) {
    std::vector<std::size_t> edges;
    for (std::size_t n = 16; n <= 256; n += 16) edges.push_back(n);
    for (std::size_t p = 256; p < (std::size_t{64} << 10); p *= 2) {
        for (std::size_t k = 1; k <= 4; ++k) edges.push_back(p + k * (p / 4));
    }
    const ImageOwnerScope scope(newImageOwner());
    constexpr int kBlocks = 64;
    for (const std::size_t edge : edges) {
        for (const std::size_t size : {edge - 1, edge, edge + 1}) {
            for (int round = 0; round < 2; ++round) {
                std::vector<Block> blocks;
                for (int i = 0; i < kBlocks; ++i) {
                    auto* data = static_cast<uint8_t*>(allocateImageBytes(size));
                    ASSERT_NE(data, nullptr) << size;
                    const auto mark = static_cast<uint8_t>(i * 7 + round + 1);
                    std::memset(data, mark, size);
                    blocks.push_back(Block{data, size, mark});
                }
                for (const Block& b : blocks) {
                    ASSERT_EQ(b.data[0], b.mark) << size;
                    ASSERT_EQ(b.data[size - 1], b.mark) << size;
                }
                for (const Block& b : blocks) freeImageBytes(b.data, b.size);
            }
        }
    }
}

// Two fonts made at the same time: their blocks of the same sizes are made
// in turn, as the workers render for both. Once one font's blocks are freed,
// their memory goes back although the other's are still in use.
TEST(ImageBytes, OneOwnersFreedBlocksGoBackWhileAnothersLive) {
    const unsigned first = newImageOwner();
    const unsigned second = newImageOwner();
    ASSERT_NE(first, second);
    std::vector<Block> blocks[2];
    const long before = residentKiB();
    std::mt19937 rng(7);
    for (std::size_t total = 0; total < (std::size_t{32} << 20);) {
        for (int owner = 0; owner < 2; ++owner) {
            const ImageOwnerScope scope(owner == 0 ? first : second);
            EXPECT_EQ(currentImageOwner(), owner == 0 ? first : second);
            const std::size_t size = 200 + rng() % 2000;
            auto* data = static_cast<uint8_t*>(allocateImageBytes(size));
            ASSERT_NE(data, nullptr);
            std::memset(data, owner + 1, size);
            blocks[owner].push_back(Block{data, size, static_cast<uint8_t>(owner + 1)});
            total += size;
        }
    }
    EXPECT_EQ(currentImageOwner(), 0u);
    const long full = residentKiB();
    for (const Block& b : blocks[0]) freeImageBytes(b.data, b.size);
    const long half = residentKiB();
    for (const Block& b : blocks[1]) {
        ASSERT_EQ(b.data[0], b.mark);
        ASSERT_EQ(b.data[b.size - 1], b.mark);
        freeImageBytes(b.data, b.size);
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer image blocks come from malloc";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer unmapped memory keeps its shadow";
#endif
    ASSERT_GT(before, 0);
    EXPECT_GT(full - before, 30L << 10);
    // The first font's 16 MiB are given back, less the spare slabs (4 MiB).
    EXPECT_LT(half - before, (full - before) - (10L << 10)) << "before " << before << " full " << full << " half " << half;
}

}  // namespace
}  // namespace glyphmint
