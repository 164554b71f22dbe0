/* A few raw blocks of one size, kept process-wide for the next object of
 * that size so that a steady flow of calls allocates none; without a lock.
 *
 * Each slot holds one block or nothing (opcua_spareslot.h): the slot's
 * exchange gives a block to exactly one taker and the keeper's release pairs
 * with the taker's acquire, so a block has one owner at a time and whatever
 * the keeper wrote into it (the destroyed object's last writes) is done
 * before the taker constructs in it. A caller keeps a block only once the
 * object in it was destroyed and nothing refers to it any more, and the
 * taker constructs a new object in it. At most Slots blocks are kept,
 * whatever the number of sessions; they are freed at the library's unload
 * (constant-initialised, so usable from any static's construction).
 *
 * Under AddressSanitizer a kept block reads as freed memory until it is
 * taken again, so a use of a dead object in it is still found. */
#ifndef KEPTBLOCKS_H_
#define KEPTBLOCKS_H_

#include <stddef.h>

#include <new>

#include "opcua_spareslot.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTRIK_KEPT_BLOCK_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRIK_KEPT_BLOCK_POISON 1
#endif
#endif
#ifndef OSTRIK_KEPT_BLOCK_POISON
#define OSTRIK_KEPT_BLOCK_POISON 0
#endif
#if OSTRIK_KEPT_BLOCK_POISON
#include <sanitizer/asan_interface.h>
#endif

// A kept block of bytes reads as freed memory for the AddressSanitizer from here...
inline void MarkBlockKept(void* block, size_t bytes) {
#if OSTRIK_KEPT_BLOCK_POISON
    __asan_poison_memory_region(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}
// ...until it is taken again.
inline void MarkBlockTaken(void* block, size_t bytes) {
#if OSTRIK_KEPT_BLOCK_POISON
    __asan_unpoison_memory_region(block, bytes);
#else
    (void)block;
    (void)bytes;
#endif
}

template <size_t Slots>
class KeptBlocks {
public:
    // bytes: the size of every block kept here (and of every block the callers allocate for it).
    explicit constexpr KeptBlocks(size_t bytes) : m_bytes(bytes) {}
    // The library's unload; a block kept after it stays reachable from its slot.
    ~KeptBlocks() { freeAll(); }
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    size_t bytes() const { return m_bytes; }

    // A kept block, now the caller's; null when none is kept.
    void* take() {
        for (void*& slot : m_slots) {
            // A look first: an empty slot is left unwritten.
            if (__atomic_load_n(&slot, __ATOMIC_RELAXED) == nullptr) continue;
            void* block = OpcUa_SpareSlot_Take(&slot);
            if (block != nullptr) {
                MarkBlockTaken(block, m_bytes);
                return block;
            }
        }
        return nullptr;
    }

    // Keeps the block (its object destroyed) or, with every slot full, frees it.
    void keepOrFree(void* block) {
        MarkBlockKept(block, m_bytes);
        for (void*& slot : m_slots)
            if (OpcUa_SpareSlot_Put(&slot, block)) return;
        MarkBlockTaken(block, m_bytes);
        ::operator delete(block);
    }

    // Frees every kept block.
    void freeAll() {
        for (void*& slot : m_slots) {
            void* block = OpcUa_SpareSlot_Take(&slot);
            if (block == nullptr) continue;
            MarkBlockTaken(block, m_bytes);
            ::operator delete(block);
        }
    }

private:
    const size_t m_bytes;
    void* m_slots[Slots] = {};
};

#endif  // KEPTBLOCKS_H_
