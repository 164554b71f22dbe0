/* A slot that keeps one spare block (a cleared record, a context) for the
 * next user, without a lock: a taker empties the slot with an atomic
 * exchange, a keeper fills it only from empty with a compare-exchange, and
 * a block that finds the slot full is the keeper's to free.
 *
 * Why that is enough: the exchange gives a block to exactly one taker, so a
 * block has one owner at a time; the keeper's release store pairs with the
 * taker's acquire, so whatever the keeper wrote into the block (its
 * clearing) happens before the taker's use; and nothing is ever compared
 * against a block, so a block taken and kept again between a look and the
 * exchange cannot be mistaken for another (no ABA). Who frees what a slot
 * holds at the end, and when no taker or keeper may come any more, is the
 * owner of the slot's to say next to it. */
#ifndef OPCUA_SPARESLOT_H_
#define OPCUA_SPARESLOT_H_

#include "opcua_memory.h"

/* The block in the slot, which is left empty; null when it was empty. */
template <class T>
inline T* OpcUa_SpareSlot_Take(T** ppSlot)
{
    return __atomic_exchange_n(ppSlot, static_cast<T*>(OpcUa_Null), __ATOMIC_ACQUIRE);
}

/* Puts the block into the slot when it is empty; false (the block still the
 * caller's) when the slot holds one already. */
template <class T>
inline bool OpcUa_SpareSlot_Put(T** ppSlot, T* pBlock)
{
    T* pEmpty = OpcUa_Null;
    return __atomic_compare_exchange_n(ppSlot, &pEmpty, pBlock, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

/* Keeps the block in the slot when it is empty, else frees it. */
template <class T>
inline OpcUa_Void OpcUa_SpareSlot_KeepOrFree(T** ppSlot, T* pBlock)
{
    if (!OpcUa_SpareSlot_Put(ppSlot, pBlock))
    {
        OpcUa_Memory_Free(pBlock);
    }
}

#endif
