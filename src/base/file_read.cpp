#include "base/file_read.h"

namespace glyphmint {

bool readRest(std::istream& in, std::vector<uint8_t>& out) {
    // istream::read turns a failing read into badbit; the stream-buffer iterators
    // would let the library's exception escape instead.
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        out.insert(out.end(), chunk, chunk + in.gcount());
        if (!in) break;
    }
    return !in.bad();
}

}  // namespace glyphmint
