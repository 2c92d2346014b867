/*
 * Computes XXH3 64-bit hashes of data fed in pieces, of one buffer or of a whole file, and
 * converts them to and from hex text. The typed adders of ContentHash all end in addBytes(), which
 * feeds one running state. stampFile() streams a file through a state of its own with the same
 * default seed, so its hash equals hashBytes() of the same bytes.
 */
#include "base/content_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "base/regular_file.h"

namespace glyphmint {

// Defined here so that the header does not need xxhash.h.
struct ContentHash::State {
    XXH3_state_t xxh;
};

ContentHash::ContentHash() : state_(std::make_unique<State>()) { XXH3_64bits_reset(&state_->xxh); }

ContentHash::~ContentHash() = default;

void ContentHash::addBytes(const void* data, std::size_t size) {
    if (size > 0) XXH3_64bits_update(&state_->xxh, data, size);
}

// The prefix keeps field borders apart: "ab","c" feeds 2,ab,1,c while "a","bc" feeds 1,a,2,bc,
// though the joined text is the same.
void ContentHash::addBlock(const void* data, std::size_t size) {
    addUnsigned(size);
    addBytes(data, size);
}

// Feeds eight bytes, lowest first, on any host: 258 becomes 02 01 and six zero bytes.
void ContentHash::addUnsigned(uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    addBytes(bytes, sizeof bytes);
}

void ContentHash::addDouble(double value) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    addUnsigned(bits);
}

// Taking the digest does not change the state, so more can be added afterwards.
uint64_t ContentHash::value() const { return XXH3_64bits_digest(&state_->xxh); }

uint64_t hashBytes(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

// The stamp is written only on success, but the kept bytes may be partial after a failure and must
// then be ignored.
bool stampFile(const std::filesystem::path& path, FileStamp& stamp, std::vector<uint8_t>* bytes, uint64_t maxBytes) {
    RegularFile file;
    if (!file.open(path, maxBytes, true)) return false;
    const int fd = file.fd();
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    if (bytes != nullptr) bytes->clear();
    // Below the size the C allocator maps for itself: freeing a block it
    // mapped raises that size for the rest of the process, and the run's
    // larger blocks would then stay in its arenas once freed.
    std::vector<unsigned char> buffer(std::size_t{64} << 10);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // Counted before hashing or keeping: with a bound of 100000, reads of 65536 and 40000
        // bytes stop at 105536, and only the first 65536 have been kept.
        total += static_cast<uint64_t>(n);
        // A file that grew past its bound while read is not stamped.
        if (total > maxBytes) {
            ok = false;
            break;
        }
        XXH3_64bits_update(&state, buffer.data(), static_cast<std::size_t>(n));
        if (bytes != nullptr) bytes->insert(bytes->end(), buffer.data(), buffer.data() + n);
    }
    if (!ok) return false;
    stamp.size = total;
    stamp.hash = XXH3_64bits_digest(&state);
    return true;
}

std::string hashHex(uint64_t hash) {
    // Sixteen digits and the terminating null; zero padding turns 255 into "00000000000000ff", the
    // fixed length parseHashHex() requires.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool parseHashHex(const std::string& text, uint64_t& hash) {
    if (text.size() != 16) return false;
    uint64_t value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return false;
        }
        // Each digit shifts in four bits, so sixteen digits fill the 64 bits exactly and none are
        // lost.
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    hash = value;
    return true;
}

}  // namespace glyphmint
