/*
 * Runs writeBinary against real paths and checks its bool result together with what the path then
 * holds. Failures are provoked through the file system: a device without space, a missing parent,
 * a directory as the target, and a close() made to fail. The blocks of the first test share one
 * TempDir and run in order, as one reuses the file another left.
 */
#include "base/file_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace glyphmint {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(WriteBinary, ReportsWhetherTheBytesReachedTheFile) {
    TempDir dir;
    const std::string data = "0123456789";
    {
        SCOPED_TRACE("writes and replaces");
        test::writeText(dir / "a.bin", std::string(100, 'x'));
        EXPECT_TRUE(writeBinary(dir / "a.bin", data.data(), data.size()));
        EXPECT_EQ(test::readText(dir / "a.bin"), data);
    }
    {
        SCOPED_TRACE("0 bytes create");
        EXPECT_TRUE(writeBinary(dir / "empty.bin", nullptr, 0));
        ASSERT_TRUE(fs::exists(dir / "empty.bin"));
        EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
    }
    {
        SCOPED_TRACE("0 bytes truncate");
        // The ten bytes of the first block are still in a.bin, so a size of 0 here proves
        // truncation, not creation.
        EXPECT_TRUE(writeBinary(dir / "a.bin", data.data(), 0));
        EXPECT_EQ(fs::file_size(dir / "a.bin"), 0u);
    }
    {
        SCOPED_TRACE("a full device");
        EXPECT_FALSE(writeBinary("/dev/full", data.data(), data.size()));
    }
    {
        SCOPED_TRACE("missing directory");
        EXPECT_FALSE(writeBinary(dir / "no" / "a.bin", data.data(), data.size()));
    }
    {
        SCOPED_TRACE("a directory in the way");
        fs::create_directory(dir / "d");
        EXPECT_FALSE(writeBinary(dir / "d", data.data(), data.size()));
    }
    {
        SCOPED_TRACE("a large buffer arrives whole");
        std::vector<uint8_t> big(3 << 20);
        // i * 31 alone repeats every 256 bytes; i >> 11 shifts the pattern every 2048, so a block
        // moved by 4096 bytes would show.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
        EXPECT_TRUE(writeBinary(dir / "big.bin", big.data(), big.size()));
        EXPECT_EQ(test::readBytes(dir / "big.bin"), big);
    }
}

TEST(WriteBinary, AFailedCloseIsAFailedWrite) {
    TempDir dir;
    const std::string data = "0123456789";
    const auto ok =
        test::resultWhenCloseFails([&] { return writeBinary(dir / "a.bin", data.data(), data.size()); });
    ASSERT_TRUE(ok.has_value()) << "could not make close() fail";
    EXPECT_FALSE(*ok);
    // Every byte went out; only the close reported the error.
    EXPECT_EQ(test::readText(dir / "a.bin"), data);
}

}  // namespace
}  // namespace glyphmint
