// Memory the library maps for itself: glyph image blocks carved from slabs
// (apart from the C allocator), given back to the system when freed.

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
#endif
    ASSERT_GT(before, 0);
    EXPECT_GT(full - before, 80L << 10);
    // At most the spare slabs (4 MiB) and a little of the test's own stay.
    EXPECT_LT(after - before, 8L << 10) << "before " << before << " full " << full << " after " << after;
}

}  // namespace
}  // namespace glyphmint
