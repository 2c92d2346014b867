// Fuzz target of the typeface pack parser.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "input/typeface_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    fuzz::quietLog();
    TypefacePack pack;
    const bool ok = parseTypefacePack(data, size, pack);
    // Whatever was loaded, successfully or before a failure, came out of the file:
    // every entry costs its name, its content and 10 header bytes after the 12-byte header.
    size_t held = 12;
    for (const auto& [name, content] : pack) held += 10 + name.size() + content.size();
    fuzz::check(pack.empty() || held <= size, "entries fit in the file");
    fuzz::check(!ok || size >= 12, "a loaded pack has a header");
    return 0;
}
