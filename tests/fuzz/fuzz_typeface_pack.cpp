// Fuzz target of the typeface pack loader.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input_file.h"
#include "input/typeface_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glyphmint;
    fuzz::quietLog();
    TypefacePack pack;
    const bool ok = loadTypefacePack(fuzz::inputFile(data, size), pack);
    // Whatever was loaded, successfully or before a failure, came out of the file:
    // every entry costs its name, its content and 10 header bytes after the 12-byte header.
    size_t held = 12;
    for (const auto& [name, content] : pack) held += 10 + name.size() + content.size();
    fuzz::check(pack.empty() || held <= size, "entries fit in the file");
    fuzz::check(!ok || size >= 12, "a loaded pack has a header");
    return 0;
}
