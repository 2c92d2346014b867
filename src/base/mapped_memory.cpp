#include "base/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace glyphmint {

void* allocateBlock(std::size_t bytes) noexcept {
    if (bytes < kMappedBlockBytes) return std::malloc(bytes == 0 ? 1 : bytes);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void freeBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kMappedBlockBytes) {
        std::free(block);
        return;
    }
    ::munmap(block, bytes);
}

void releaseBytes(MappedBytes& bytes, std::size_t offset, std::size_t size) noexcept {
    if (bytes.capacity() < kMappedBlockBytes || offset >= bytes.size()) return;
    size = std::min(size, bytes.size() - offset);
    static const auto systemPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data() + offset);
    const std::uintptr_t first = (begin + systemPage - 1) / systemPage * systemPage;
    const std::uintptr_t last = (begin + size) / systemPage * systemPage;
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

namespace {

// Room in front of a sized block for its size, keeping the block 16-byte aligned.
constexpr std::size_t kHeader = 16;

std::size_t& sizeOf(void* block) { return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader); }

}  // namespace

void* mallocBlock(std::size_t bytes) noexcept {
    if (bytes > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    void* raw = allocateBlock(bytes + kHeader);
    if (raw == nullptr) return nullptr;
    void* block = static_cast<char*>(raw) + kHeader;
    sizeOf(block) = bytes;
    return block;
}

namespace {

// ThreadSanitizer does not see mremap: a block moved by it keeps the shadow of
// whatever was mapped there before, and a later mapping at the old address
// looks like a race. Its builds grow mapped blocks by copying.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRemap = false;
#else
constexpr bool kRemap = true;
#endif

}  // namespace

void* reallocBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return mallocBlock(bytes);
    const std::size_t old = sizeOf(block);
    if (kRemap && old + kHeader >= kMappedBlockBytes && bytes + kHeader >= kMappedBlockBytes &&
        bytes <= static_cast<std::size_t>(-1) - kHeader) {
        void* raw = ::mremap(static_cast<char*>(block) - kHeader, old + kHeader, bytes + kHeader, MREMAP_MAYMOVE);
        if (raw == MAP_FAILED) return nullptr;
        void* moved = static_cast<char*>(raw) + kHeader;
        sizeOf(moved) = bytes;
        return moved;
    }
    void* fresh = mallocBlock(bytes);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, block, old < bytes ? old : bytes);
    freeSizedBlock(block);
    return fresh;
}

void* callocBlock(std::size_t count, std::size_t bytes) noexcept {
    if (bytes != 0 && count > static_cast<std::size_t>(-1) / bytes) return nullptr;
    void* block = mallocBlock(count * bytes);
    if (block != nullptr && count * bytes + kHeader < kMappedBlockBytes) std::memset(block, 0, count * bytes);
    return block;
}

void freeSizedBlock(void* block) noexcept {
    if (block == nullptr) return;
    freeBlock(static_cast<char*>(block) - kHeader, sizeOf(block) + kHeader);
}

}  // namespace glyphmint
