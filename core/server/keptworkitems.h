/* A few finished work items of one kind, kept process-wide for the next use
 * so that a steady publishing cycle allocates none; without a lock.
 *
 * Each slot holds one emptied item or nothing (opcua_spareslot.h): the
 * slot's exchange gives an item to exactly one taker and the keeper's
 * release pairs with the taker's acquire, so an item has one owner at a time
 * and the keeper's emptying of it is done before the taker fills it again.
 * An item is kept only by its own finished(), once the processor is done
 * with it and it refers to nothing. At most N are kept, whatever the number
 * of sessions or subscriptions; they are deleted at the library's unload
 * (constant-initialised, so usable from any static's construction). */
#ifndef KEPTWORKITEMS_H_
#define KEPTWORKITEMS_H_

#include <stddef.h>

#include "opcua_spareslot.h"

template <class T, size_t N>
class KeptWorkItems {
public:
    constexpr KeptWorkItems() = default;
    ~KeptWorkItems() {
        for (T*& slot : m_slots) delete OpcUa_SpareSlot_Take(&slot);
    }
    KeptWorkItems(const KeptWorkItems&) = delete;
    KeptWorkItems& operator=(const KeptWorkItems&) = delete;

    // A kept item, now the caller's; null when none is kept.
    T* take() {
        for (T*& slot : m_slots) {
            // A look first: an empty slot is left unwritten.
            if (__atomic_load_n(&slot, __ATOMIC_RELAXED) == nullptr) continue;
            T* item = OpcUa_SpareSlot_Take(&slot);
            if (item != nullptr) return item;
        }
        return nullptr;
    }
    // Keeps the emptied item; false (still the caller's) when every slot is full.
    bool keep(T* item) {
        for (T*& slot : m_slots)
            if (OpcUa_SpareSlot_Put(&slot, item)) return true;
        return false;
    }
    // Items kept right now (for tests).
    size_t count() {
        size_t kept = 0;
        for (T*& slot : m_slots)
            if (__atomic_load_n(&slot, __ATOMIC_ACQUIRE) != nullptr) ++kept;
        return kept;
    }

private:
    T* m_slots[N] = {};
};

#endif
