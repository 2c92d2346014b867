#include "base/result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace glyphmint {
namespace {

// The numbers, or why there are none.
Result<std::vector<int>> numbers(bool ok) {
    if (ok) return std::vector<int>{7, 8};
    return diagnosticOf(Code::GmntMalformed, "a.gmnt", "format 2 is not 1");
}

// A value moves out whole; a failure keeps its code and parameters; asking a
// result for what it does not hold throws instead of reading past it.
TEST(Result, HoldsAValueOrItsDiagnostic) {
    Result<std::vector<int>> held = numbers(true);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(held->size(), 2u);
    const std::vector<int> taken = std::move(held).value();
    EXPECT_EQ(taken, (std::vector<int>{7, 8}));
    EXPECT_TRUE(held->empty());  // moved from, not copied
    EXPECT_THROW((void)held.diagnostic(), std::bad_variant_access);

    const Result<std::vector<int>> failed = numbers(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.diagnostic().code, Code::GmntMalformed);
    EXPECT_EQ(textParam(failed.diagnostic(), 0), "a.gmnt");
    EXPECT_EQ(textParam(failed.diagnostic(), 1), "format 2 is not 1");
    EXPECT_EQ(textParam(failed.diagnostic(), 2), "");  // past the parameters
    EXPECT_THROW((void)failed.value(), std::bad_variant_access);

    const Status done;
    EXPECT_TRUE(done.ok());
    EXPECT_THROW((void)done.diagnostic(), std::bad_optional_access);
    const Status refused =
        diagnosticOf(Code::SetFileWriteFailed, "out/a.fnt", "No space left on device", "a.fnt");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(textParam(refused.diagnostic(), 2), "a.fnt");
    EXPECT_EQ(textParam(diagnosticOf(Code::FontDroppedChars, "f", 10, 2), 1), "");  // a number is no text
}

}  // namespace
}  // namespace glyphmint
