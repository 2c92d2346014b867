#include "base/mapped_memory.h"

#include "base/run_context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

namespace {

// Slabs of image blocks: one owner, one shard and one size class each,
// aligned to their size so that a block finds its slab from its address. Each
// owner (a font being made) has slabs of its own, so that one font's blocks
// never keep another's slab alive after it is freed: fonts made at the same
// time free their images at different times. An owner's slabs are in shards
// with a lock each: a thread allocates from the first while its lock is free
// and from a shard of its own otherwise, since the workers of a font may
// allocate its small images at a high rate (on a single lock, a third of the
// CPU of a run of 12 px monochrome glyphs went into waiting for it), while a
// shard per thread throughout would keep a part-used slab per shard and size;
// a block goes back to its own slab's shard. A slab whose last block is freed goes
// back to the system; a few (4 MiB) are kept for the next blocks, so that a
// class whose use goes up and down a slab does not map it each time.
constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
constexpr std::size_t kSlabHeader = 64;
constexpr std::size_t kLargestSlabBlock = std::size_t{8} << 10;
constexpr std::size_t kSpareSlabs = 64;
// Slabs mapped at once when none is spare.
constexpr std::size_t kSlabBatch = 16;
static_assert(kSlabBatch <= kSpareSlabs);
constexpr unsigned kOwners = 64;
constexpr unsigned kShards = 4;

// Block sizes: steps of 16 bytes up to 256, then four steps per power of two.
struct SizeClasses {
    static constexpr std::size_t kMax = 40;
    std::size_t sizes[kMax] = {};
    std::size_t count = 0;
    SizeClasses() {
        for (std::size_t n = 16; n <= 256; n += 16) sizes[count++] = n;
        for (std::size_t p = 256; p < kLargestSlabBlock; p *= 2) {
            for (std::size_t k = 1; k <= 4; ++k) sizes[count++] = p + k * (p / 4);
        }
    }
    std::size_t classOf(std::size_t bytes) const {
        return static_cast<std::size_t>(std::lower_bound(sizes, sizes + count, std::max<std::size_t>(bytes, 1)) - sizes);
    }
};

const SizeClasses& sizeClasses() {
    static const SizeClasses classes;
    return classes;
}

struct Slab {
    Slab* prev = nullptr;  // in its class's list of slabs with a free block
    Slab* next = nullptr;
    void* freeList = nullptr;
    uint32_t owner = 0;
    uint32_t shard = 0;
    uint32_t sizeClass = 0;
    std::size_t blockBytes = 0;
    uint32_t used = 0;
    uint32_t capacity = 0;
    uint32_t carved = 0;  // blocks handed out from the slab's untouched end so far
};
static_assert(sizeof(Slab) <= kSlabHeader);

struct ImagePool {
    struct Class {
        std::mutex mutex;
        Slab* open = nullptr;  // slabs with a free block
    };
    struct Owner {
        Class classes[kShards][SizeClasses::kMax];
    };
    Owner owners[kOwners];
    std::mutex spareMutex;
    Slab* spares[kSpareSlabs] = {};
    std::size_t spareCount = 0;

    Slab* mapSlab() {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (spareCount == 0) {
            // A batch of slabs at once, aligned by mapping one more and trimming.
            constexpr std::size_t batch = kSlabBatch * kSlabBytes;
            void* raw = ::mmap(nullptr, batch + kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (raw == MAP_FAILED) return nullptr;
            const auto begin = reinterpret_cast<std::uintptr_t>(raw);
            const std::uintptr_t aligned = (begin + kSlabBytes - 1) & ~(kSlabBytes - 1);
            if (aligned > begin) ::munmap(raw, aligned - begin);
            const std::uintptr_t end = begin + batch + kSlabBytes;
            if (end > aligned + batch) ::munmap(reinterpret_cast<void*>(aligned + batch), end - aligned - batch);
            for (std::size_t i = kSlabBatch; i-- > 0;) spares[spareCount++] = reinterpret_cast<Slab*>(aligned + i * kSlabBytes);
        }
        return spares[--spareCount];
    }
    void unmapSlab(Slab* slab) {
        {
            std::lock_guard<std::mutex> lock(spareMutex);
            if (spareCount < kSpareSlabs) {
                spares[spareCount++] = slab;
                return;
            }
        }
        ::munmap(slab, kSlabBytes);
    }
    static void unlink(Class& c, Slab* slab) {
        if (slab->prev != nullptr) slab->prev->next = slab->next;
        else c.open = slab->next;
        if (slab->next != nullptr) slab->next->prev = slab->prev;
        slab->prev = slab->next = nullptr;
    }
    static void link(Class& c, Slab* slab) {
        slab->prev = nullptr;
        slab->next = c.open;
        if (c.open != nullptr) c.open->prev = slab;
        c.open = slab;
    }
};

ImagePool& imagePool() {
    static ImagePool* pool = new ImagePool;  // outlives every static image
    return *pool;
}

// AddressSanitizer checks the bounds of malloc's blocks, not of blocks carved here.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSlabs = false;
#else
constexpr bool kSlabs = true;
#endif

std::atomic<unsigned> g_lastImageOwner{0};

// The shard this thread allocates from when the first one is taken: threads
// take the others in turn.
unsigned fallbackShard() noexcept {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned shard = 1 + next.fetch_add(1, std::memory_order_relaxed) % (kShards - 1);
    return shard;
}

}  // namespace

unsigned newImageOwner() noexcept {
    // 0 is the blocks of threads that name no owner.
    return 1 + g_lastImageOwner.fetch_add(1, std::memory_order_relaxed) % (kOwners - 1);
}

unsigned currentImageOwner() noexcept { return currentRunContext().imageOwner; }

ImageOwnerScope::ImageOwnerScope(unsigned owner) noexcept : previous_(currentRunContext().imageOwner) {
    currentRunContext().imageOwner = owner % kOwners;
}

ImageOwnerScope::~ImageOwnerScope() { currentRunContext().imageOwner = previous_; }

void* allocateImageBytes(std::size_t bytes) noexcept {
    if (!kSlabs) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > kLargestSlabBlock) return allocateBlock(bytes);
    const SizeClasses& sizes = sizeClasses();
    const std::size_t index = sizes.classOf(bytes);
    ImagePool& pool = imagePool();
    const unsigned owner = currentRunContext().imageOwner;
    // The first shard while its lock is free, so that a font allocated at a
    // moderate rate keeps one set of part-used slabs; this thread's other
    // shard while another thread holds it.
    ImagePool::Owner& ours = pool.owners[owner];
    unsigned shard = 0;
    std::unique_lock<std::mutex> lock(ours.classes[0][index].mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        shard = fallbackShard();
        lock = std::unique_lock<std::mutex>(ours.classes[shard][index].mutex);
    }
    ImagePool::Class& c = ours.classes[shard][index];
    Slab* slab = c.open;
    if (slab == nullptr) {
        void* memory = pool.mapSlab();
        if (memory == nullptr) return nullptr;
        slab = new (memory) Slab;
        slab->owner = owner;
        slab->shard = shard;
        slab->sizeClass = static_cast<uint32_t>(index);
        slab->blockBytes = sizes.sizes[index];
        slab->capacity = static_cast<uint32_t>((kSlabBytes - kSlabHeader) / slab->blockBytes);
        ImagePool::link(c, slab);
    }
    void* block = slab->freeList;
    if (block != nullptr) {
        std::memcpy(&slab->freeList, block, sizeof(void*));
    } else {
        block = reinterpret_cast<char*>(slab) + kSlabHeader + std::size_t{slab->carved} * slab->blockBytes;
        ++slab->carved;
    }
    if (++slab->used == slab->capacity) ImagePool::unlink(c, slab);
    return block;
}

void freeImageBytes(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (!kSlabs) {
        std::free(block);
        return;
    }
    if (bytes > kLargestSlabBlock) {
        freeBlock(block, bytes);
        return;
    }
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1));
    ImagePool& pool = imagePool();
    ImagePool::Class& c = pool.owners[slab->owner].classes[slab->shard][slab->sizeClass];
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        std::memcpy(block, &slab->freeList, sizeof(void*));
        slab->freeList = block;
        const bool wasFull = slab->used == slab->capacity;
        --slab->used;
        if (slab->used == 0) {
            if (!wasFull) ImagePool::unlink(c, slab);
            empty = true;
        } else if (wasFull) {
            ImagePool::link(c, slab);
        }
    }
    if (empty) pool.unmapSlab(slab);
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

std::size_t sizedBlockBytes(const void* block) noexcept {
    return block == nullptr ? 0 : *reinterpret_cast<const std::size_t*>(static_cast<const char*>(block) - kHeader);
}

void freeSizedBlock(void* block) noexcept {
    if (block == nullptr) return;
    freeBlock(static_cast<char*>(block) - kHeader, sizeOf(block) + kHeader);
}

}  // namespace glyphmint
