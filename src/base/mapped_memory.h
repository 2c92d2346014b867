#pragma once
// Big buffers (atlas pages, PNG streams) mapped from the system for themselves
// and unmapped when freed, so that a run's memory goes back to the system as
// soon as a buffer is released, whichever thread frees it, without tuning the
// C allocator of the process that hosts the library.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace glyphmint {

/// Blocks of at least this many bytes are mapped; smaller ones come from malloc.
constexpr std::size_t kMappedBlockBytes = 128 * 1024;

/// `bytes` of memory (mapped when at least kMappedBlockBytes); null when none is left.
void* allocateBlock(std::size_t bytes) noexcept;
/// Frees a block of allocateBlock; `bytes` is the size it was asked with.
void freeBlock(void* block, std::size_t bytes) noexcept;

/// malloc-like functions over allocateBlock for libraries that take an
/// allocator (the block's size is kept in front of it): the same contracts
/// as malloc, realloc, calloc and free.
void* mallocBlock(std::size_t bytes) noexcept;
void* reallocBlock(void* block, std::size_t bytes) noexcept;
void* callocBlock(std::size_t count, std::size_t bytes) noexcept;
void freeSizedBlock(void* block) noexcept;
/// Bytes a block of mallocBlock, reallocBlock or callocBlock was last sized to.
std::size_t sizedBlockBytes(const void* block) noexcept;

/// Standard allocator over the block functions of `Blocks` (static
/// allocate(bytes), null when no memory is left, and free(block, bytes)).
template <typename T, typename Blocks>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U, Blocks>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* block = Blocks::allocate(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* p, std::size_t n) noexcept { Blocks::free(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const BlockAllocator<U, Blocks>&) const noexcept {
        return true;
    }
};

struct MappedBlocks {
    static void* allocate(std::size_t bytes) noexcept { return allocateBlock(bytes); }
    static void free(void* block, std::size_t bytes) noexcept { freeBlock(block, bytes); }
};

/// Standard allocator over allocateBlock and freeBlock.
template <typename T>
using MappedAllocator = BlockAllocator<T, MappedBlocks>;

/// Bytes whose storage is a mapped block once it is big.
using MappedBytes = std::vector<uint8_t, MappedAllocator<uint8_t>>;

/// Memory for glyph images, which are many, small, made on the workers and
/// freed together with their font: sized blocks carved from mapped slabs
/// kept apart from the C allocator's arenas, so that a font's images,
/// interleaved there with short-lived blocks of every thread, do not hold
/// their memory after the font is done. The blocks of each owner (see
/// ImageOwnerScope) come from slabs of their own. Larger blocks are
/// allocateBlock's. allocateImageBytes returns null when no memory is left.
void* allocateImageBytes(std::size_t bytes) noexcept;
/// Frees a block of allocateImageBytes, on any thread; `bytes` is the size it
/// was asked with.
void freeImageBytes(void* block, std::size_t bytes) noexcept;

/// A fresh owner of image blocks, for one font being made; owners are reused
/// after a few dozen.
unsigned newImageOwner() noexcept;
/// The owner of the blocks the calling thread's work makes (0 unless a scope
/// names one; a pool task makes them for its submitter's owner).
unsigned currentImageOwner() noexcept;

/// Names the owner of the image blocks the current thread makes while the
/// scope lasts (a font's job); the tasks it queues on a pool make theirs for
/// the same owner (base/run_context.h).
class ImageOwnerScope {
public:
    explicit ImageOwnerScope(unsigned owner) noexcept;
    ~ImageOwnerScope();
    ImageOwnerScope(const ImageOwnerScope&) = delete;
    ImageOwnerScope& operator=(const ImageOwnerScope&) = delete;

private:
    unsigned previous_;
};

struct ImageBlocks {
    static void* allocate(std::size_t bytes) noexcept { return allocateImageBytes(bytes); }
    static void free(void* block, std::size_t bytes) noexcept { freeImageBytes(block, bytes); }
};

/// Standard allocator over allocateImageBytes and freeImageBytes.
template <typename T>
using ImageAllocator = BlockAllocator<T, ImageBlocks>;

/// The bytes of a glyph image.
using ImageBytes = std::vector<uint8_t, ImageAllocator<uint8_t>>;

/// Gives the system back the memory of the whole pages of the system inside
/// bytes [offset, offset + size) of `bytes` when its storage is a mapped
/// block (nothing otherwise); those bytes read as zero afterwards, the rest
/// is unchanged.
void releaseBytes(MappedBytes& bytes, std::size_t offset, std::size_t size) noexcept;

}  // namespace glyphmint
