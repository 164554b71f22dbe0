#include "nalto_blockpool.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NALTO_POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION((address), (size))
#define NALTO_POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION((address), (size))
#else
#define NALTO_POOL_POISON(address, size) ((void)(address), (void)(size))
#define NALTO_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace NaltoUtil {

namespace {
// A slab begins with its link, padded so that its blocks stay 8-byte aligned.
const size_t cSlabHeader = 16;

size_t RoundedBlockSize(size_t size) {
    const size_t atLeast = size < sizeof(void*) ? sizeof(void*) : size;
    return (atLeast + 7) & ~static_cast<size_t>(7);
}
}  // namespace

BlockPool::BlockPool(size_t blockSize, size_t blocksPerSlab)
    : m_blockSize(RoundedBlockSize(blockSize)), m_blocksPerSlab(blocksPerSlab == 0 ? 1 : blocksPerSlab) {}

BlockPool::~BlockPool() { freeSlabs(); }

size_t BlockPool::slabBytes() const { return cSlabHeader + m_blockSize * m_blocksPerSlab; }

void BlockPool::freeSlabs() noexcept {
    Slab* slab = m_slabs;
    while (slab != nullptr) {
        Slab* next = slab->next;
        // Its blocks may be poisoned: the heap's own free must not meet them so.
        NALTO_POOL_UNPOISON(slab, slabBytes());
        std::free(slab);
        slab = next;
    }
    m_slabs = nullptr;
    m_free = nullptr;
    m_slabCount = 0;
}

bool BlockPool::releaseUnused() noexcept {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_inUse != 0) return false;
    freeSlabs();
    return true;
}

/* With the mutex. Every block of the new slab goes to the free list (each
 * poisoned, its link in it), the first block of the slab on top. False when
 * the heap has no room, or the slab's size would not fit a size_t. */
bool BlockPool::addSlab() {
    if (m_blocksPerSlab > (static_cast<size_t>(-1) - cSlabHeader) / m_blockSize) return false;
    unsigned char* memory = static_cast<unsigned char*>(std::malloc(slabBytes()));
    if (memory == nullptr) return false;
    Slab* slab = reinterpret_cast<Slab*>(memory);
    slab->next = m_slabs;
    m_slabs = slab;
    ++m_slabCount;
    for (size_t i = m_blocksPerSlab; i > 0; --i) {
        FreeBlock* block = reinterpret_cast<FreeBlock*>(memory + cSlabHeader + (i - 1) * m_blockSize);
        block->next = m_free;
        m_free = block;
        NALTO_POOL_POISON(block, m_blockSize);
    }
    return true;
}

void* BlockPool::allocate() noexcept {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_free == nullptr && !addSlab()) return nullptr;
    FreeBlock* block = m_free;
    NALTO_POOL_UNPOISON(block, m_blockSize);
    m_free = block->next;
    ++m_inUse;
    return block;
}

void BlockPool::deallocate(void* pointer) noexcept {
    if (pointer == nullptr) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    FreeBlock* block = static_cast<FreeBlock*>(pointer);
    block->next = m_free;
    m_free = block;
    --m_inUse;
    // Nobody's until handed out again: the pool unpoisons it to read the link.
    NALTO_POOL_POISON(block, m_blockSize);
}

size_t BlockPool::slabCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_slabCount;
}

size_t BlockPool::blocksInUse() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_inUse;
}

}  // namespace NaltoUtil
