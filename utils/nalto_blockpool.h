/* Blocks of one size carved from large slabs, for records that a process
 * holds by the hundred thousand: the heap gives every block a header and
 * rounds it up to 16 bytes (a 56-byte record takes 64 bytes there), a slab's
 * block takes its own size. A block given back goes to the pool's free list
 * and is the next one handed out; slabs stay with the pool until it is
 * destroyed or empties them (releaseUnused), so what the pool holds is the
 * most blocks it had out at once (itself bounded by what holds them: nodes
 * and their references).
 *
 * Any thread; one std::mutex per pool, a leaf: nothing else is taken under
 * it. Under AddressSanitizer a block given back is poisoned until it is
 * handed out again, so a use after its release is still reported. */
#ifndef NALTO_BLOCKPOOL_H_
#define NALTO_BLOCKPOOL_H_

#include <cstddef>
#include <mutex>
#include <new>

#include "ostrik_export.h"

namespace NaltoUtil {

class OSTRIK_EXPORT BlockPool {
public:
    // Blocks of blockSize bytes (rounded up to 8, at least 8), blocksPerSlab to a slab (at least 1).
    BlockPool(size_t blockSize, size_t blocksPerSlab);
    // Frees every slab: no block of the pool may be in use any more.
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block, 8-byte aligned; null when no slab could be had.
    void* allocate() noexcept;
    // A block of this pool (null is passed over).
    void deallocate(void* block) noexcept;
    /* Frees every slab when no block is out (true), else keeps them (false):
     * for an end of the library after which its records are all gone. The
     * pool stays usable: a later allocate makes a new slab. */
    bool releaseUnused() noexcept;

    size_t blockSize() const { return m_blockSize; }
    // What one slab takes of the heap (its head and its blocks).
    size_t slabBytes() const;
    // Slabs made so far, and blocks handed out and not given back.
    size_t slabCount() const;
    size_t blocksInUse() const;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Slab {
        Slab* next;
    };
    bool addSlab();
    // With the mutex (or from the destructor).
    void freeSlabs() noexcept;

    const size_t m_blockSize;
    const size_t m_blocksPerSlab;
    mutable std::mutex m_mutex;
    FreeBlock* m_free = nullptr;
    Slab* m_slabs = nullptr;
    size_t m_slabCount = 0;
    size_t m_inUse = 0;
};

}  // namespace NaltoUtil

#endif
