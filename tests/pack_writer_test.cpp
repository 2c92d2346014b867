/*
 * Writes typeface packs from small files in a temporary directory and checks them from both ends:
 * loading the result back through the real loader, and comparing encoded bytes with a fixed array.
 * The failure cases check the returned error and what is left on disk at the output path.
 */
#include "pack_writer.h"

#include <gtest/gtest.h>

#include "input/typeface_pack.h"
#include "test_support.h"

namespace glyphmint {
namespace {

using test::TempDir;

TEST(PackWriter, WrittenPackLoadsBackEntryForEntry) {
    TempDir dir;
    // The explicit length 10 keeps the NUL inside the contents (4 + 1 + 5 bytes); without it the
    // string would end at "font".
    test::writeText(dir / "a.ttf", std::string("font\0bytes", 10));
    test::writeText(dir / "empty.txt", "");
    test::writeText(dir / "k.txt", "upm 2048\n65 86 -80\n");
    const std::vector<PackSource> sources = {
        {"锐字逼格青春粗黑体简2.0.TTF", dir / "a.ttf"}, {"", dir / "empty.txt"}, {"lte50549.kern.txt", dir / "k.txt"}};
    std::string error;
    ASSERT_TRUE(writeTypefacePack(dir / "out.pack", sources, error)) << error;

    TypefacePack pack;
    ASSERT_TRUE(loadTypefacePack(test::widePath(dir / "out.pack"), pack));
    ASSERT_EQ(pack.size(), 3u);
    EXPECT_EQ(pack.at("锐字逼格青春粗黑体简2.0.TTF"), test::readBytes(dir / "a.ttf"));
    EXPECT_TRUE(pack.at("").empty());
    EXPECT_EQ(pack.at("lte50549.kern.txt"), test::readBytes(dir / "k.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pack.partial"));
}

TEST(PackWriter, HeaderBytesAreLittleEndian) {
    const auto bytes = encodeTypefacePack({{"ab", {1, 2, 3}}});
    const std::vector<uint8_t> expected = {'O', 'L', 'G', 'M', 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 'a', 'b',
                                           3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(bytes, expected);
}

TEST(PackWriter, FailureLeavesTheExistingPackUntouched) {
    TempDir dir;
    test::writeText(dir / "out.pack", "previous pack");
    std::string error;
    EXPECT_FALSE(writeTypefacePack(dir / "out.pack", {{"x.ttf", dir / "missing.ttf"}}, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_EQ(test::readText(dir / "out.pack"), "previous pack");

    // With no sources to read, only the missing output directory can make this call fail.
    EXPECT_FALSE(writeTypefacePack(dir / "no-such-dir" / "out.pack", {}, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(PackWriter, RefusesNamesLongerThanTheFormatAllows) {
    TempDir dir;
    test::writeText(dir / "a.ttf", "x");
    std::string error;
    // 65536 is one more than a two-byte name length can hold, so the name must be refused, not cut
    // or wrapped to 0.
    EXPECT_FALSE(writeTypefacePack(dir / "out.pack", {{std::string(65536, 'n'), dir / "a.ttf"}}, error));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pack"));
}

}  // namespace
}  // namespace glyphmint
