// Fuzz target of the kerning table parser.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/kerning_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    const std::vector<uint8_t> bytes(data, data + size);
    KerningUnits units;
    parseKerningUnits(bytes, units);
    // At most one pair per line.
    const auto lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), uint8_t{'\n'})) + 1;
    fuzz::check(units.pairs.size() <= lines, "one pair per line");
    return 0;
}
