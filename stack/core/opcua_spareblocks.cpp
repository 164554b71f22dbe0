#include "opcua_spareblocks.h"

#include "opcua_memory.h"
#include "opcua_proxystub.h"
#include "opcua_spareslot.h"

#if defined(__SANITIZE_ADDRESS__)
#define OPCUA_SPAREBLOCKS_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OPCUA_SPAREBLOCKS_POISON 1
#endif
#endif

#ifdef OPCUA_SPAREBLOCKS_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

/* The slots, in one or two cache lines: a taker and a keeper touch a slot
 * only by an atomic exchange or compare-exchange (OpcUa_SpareSlot), after a
 * relaxed look that only spares them the write on a slot that cannot serve
 * (a slot changed after the look is found so by the exchange itself). */
OpcUa_Void* s_pSlots[OPCUA_SPAREBLOCKS_COUNT];

/* The poisoning is done by the owner of the block: the keeper before it
 * gives the block away (after the compare-exchange another thread may have
 * taken it already), the taker after it has it. */
void Poison(OpcUa_Void* pBlock)
{
#ifdef OPCUA_SPAREBLOCKS_POISON
    ASAN_POISON_MEMORY_REGION(pBlock, OPCUA_SPAREBLOCKS_SIZE);
#else
    (void)pBlock;
#endif
}

void Unpoison(OpcUa_Void* pBlock)
{
#ifdef OPCUA_SPAREBLOCKS_POISON
    ASAN_UNPOISON_MEMORY_REGION(pBlock, OPCUA_SPAREBLOCKS_SIZE);
#else
    (void)pBlock;
#endif
}

} // namespace

OpcUa_Void* OpcUa_SpareBlocks_Take(OpcUa_Void)
{
    for (OpcUa_Void*& pSlot : s_pSlots)
    {
        if (__atomic_load_n(&pSlot, __ATOMIC_RELAXED) == OpcUa_Null)
        {
            continue;
        }
        OpcUa_Void* pBlock = OpcUa_SpareSlot_Take(&pSlot);
        if (pBlock != OpcUa_Null)
        {
            Unpoison(pBlock);
            return pBlock;
        }
    }
    return OpcUa_Null;
}

OpcUa_Boolean OpcUa_SpareBlocks_Keep(OpcUa_Void* pBlock)
{
    /* a block kept while the stack is down would outlive the memory
     * functions that can free it */
    if (pBlock == OpcUa_Null || OpcUa_ProxyStub_g_PlatformLayerCalltable == OpcUa_Null)
    {
        return OpcUa_False;
    }
    Poison(pBlock);
    for (OpcUa_Void*& pSlot : s_pSlots)
    {
        if (__atomic_load_n(&pSlot, __ATOMIC_RELAXED) == OpcUa_Null && OpcUa_SpareSlot_Put(&pSlot, pBlock))
        {
            return OpcUa_True;
        }
    }
    Unpoison(pBlock);
    return OpcUa_False;
}

OpcUa_Void OpcUa_SpareBlocks_FreeAll(OpcUa_Void)
{
    for (OpcUa_Void*& pSlot : s_pSlots)
    {
        OpcUa_Void* pBlock = OpcUa_SpareSlot_Take(&pSlot);
        if (pBlock != OpcUa_Null)
        {
            Unpoison(pBlock);
            OpcUa_Memory_Free(pBlock);
        }
    }
}
