// Fuzz target of the character list parser.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "input/char_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    fuzz::quietLog();
    const std::vector<uint32_t> chars = parseCharList(data, size);
    if (chars.empty()) return 0;
    // A result is strictly ascending and holds the fixed characters.
    for (size_t i = 1; i < chars.size(); ++i) fuzz::check(chars[i - 1] < chars[i], "ascending");
    fuzz::check(chars.size() >= 96 && chars.front() == 0x20, "printable ASCII present");
    for (uint32_t c = 0x20; c <= 0x7E; ++c) fuzz::check(chars[c - 0x20] == c, "printable ASCII present");
    fuzz::check(chars.back() <= 0x1FFFFF, "four-byte range");
    bool reference = false;
    for (uint32_t c : chars) reference |= (c == 0x8230);
    fuzz::check(reference, "reference glyph present");
    return 0;
}
