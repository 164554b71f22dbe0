#include "opcua_encodeableobject.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_mutex.h"
#include "opcua_utilities.h"

namespace {

/* Index order: id as unsigned, then namespace URI with null first; the
 * order of an id and URI against an entry. */
inline int Order(OpcUa_UInt32 uTypeId, const OpcUa_CharA* sNamespaceUri, const OpcUa_EncodeableTypeTableEntry* pEntry)
{
    if (uTypeId != pEntry->TypeId)
    {
        return uTypeId < pEntry->TypeId ? -1 : 1;
    }
    if (sNamespaceUri == pEntry->NamespaceUri)
    {
        return 0;
    }
    if (sNamespaceUri == OpcUa_Null)
    {
        return -1;
    }
    if (pEntry->NamespaceUri == OpcUa_Null)
    {
        return 1;
    }
    return strcmp(sNamespaceUri, pEntry->NamespaceUri);
}

int CompareEntries(const void* pLeft, const void* pRight)
{
    const OpcUa_EncodeableTypeTableEntry* pA = (const OpcUa_EncodeableTypeTableEntry*)pLeft;
    return Order(pA->TypeId, pA->NamespaceUri, (const OpcUa_EncodeableTypeTableEntry*)pRight);
}

OpcUa_UInt32 CountIds(const OpcUa_EncodeableType* pType)
{
    return (pType->TypeId != 0 ? 1U : 0U) + (pType->BinaryEncodingTypeId != 0 ? 1U : 0U) +
           (pType->XmlEncodingTypeId != 0 ? 1U : 0U);
}

void AppendEntry(OpcUa_EncodeableTypeTableEntry* pEntries, OpcUa_Int32* pCount, OpcUa_UInt32 uId,
                 OpcUa_EncodeableType* pType)
{
    if (uId == 0)
    {
        return;
    }
    OpcUa_EncodeableTypeTableEntry* pEntry = &pEntries[(*pCount)++];
    pEntry->TypeId = uId;
    pEntry->NamespaceUri = pType->NamespaceUri;
    pEntry->FreeUri = OpcUa_False;
    pEntry->Type = pType;
}

/* Bytes of uCount elements of nSize, or 0 when that does not fit 32 bits. */
OpcUa_UInt32 ArrayBytes(OpcUa_UInt64 uCount, size_t nSize)
{
    OpcUa_UInt64 uBytes = uCount * nSize;
    return (uBytes > 0xFFFFFFFFULL || uCount > 0x7FFFFFFFULL) ? 0 : (OpcUa_UInt32)uBytes;
}

/* The entries sorted for the table's order: the record of the id under
 * exactly this URI. Good with it, GoodNoData with null when none matches,
 * Good with null for no entries. piFound (when given) takes the found
 * entry's index. */
OpcUa_StatusCode Search(const OpcUa_EncodeableTypeTableEntry* pEntries, OpcUa_Int32 iCount, OpcUa_UInt32 uTypeId,
                        const OpcUa_CharA* sNamespaceUri, OpcUa_EncodeableType** ppType,
                        OpcUa_Int32* piFound = OpcUa_Null)
{
    if (iCount <= 0)
    {
        return OpcUa_Good;
    }
    /* Every decoded message and extension object looks its type up here: the
     * search is written out rather than the platform's search called with a
     * comparison callback, with the same midpoints, so that of entries alike
     * the same one is found. It needs no platform layer. */
    OpcUa_UInt32 uLow = 0;
    OpcUa_UInt32 uHigh = (OpcUa_UInt32)iCount;
    while (uLow < uHigh)
    {
        const OpcUa_UInt32 uMiddle = uLow + (uHigh - uLow) / 2;
        const OpcUa_EncodeableTypeTableEntry* pEntry = &pEntries[uMiddle];
        const int iOrder = Order(uTypeId, sNamespaceUri, pEntry);
        if (iOrder == 0)
        {
            *ppType = pEntry->Type;
            if (piFound != OpcUa_Null)
            {
                *piFound = (OpcUa_Int32)uMiddle;
            }
            return OpcUa_Good;
        }
        if (iOrder < 0)
        {
            uHigh = uMiddle;
        }
        else
        {
            uLow = uMiddle + 1;
        }
    }
    return OpcUa_GoodNoData;
}

/* Look-ups without the table's lock.
 *
 * An addition (AddTypes, AddUnknownTypeMapping) builds the table's entry array
 * anew as one block: this header, then the entries. The block is complete
 * before it becomes the table's Entries (a release store) and never changes
 * after; a look-up that loads Entries (acquire) and knows the block is one of
 * the additions' reads the count from its header and searches without the
 * lock. It knows by the block's address being listed in g_published; nothing
 * in front of an array is read before that, since a table may be filled by
 * other code from arrays of its own (the structured field codec fills a
 * zeroed table from vectors). An array not listed (filled otherwise, or the
 * list full, or being replaced right now) is searched under the lock, as
 * every table was before. The table's record keeps its layout.
 *
 * Nothing an addition replaces is freed before the table is deleted: the
 * entry array before it (a look-up that loaded it may still be reading) and
 * the type records before it (a caller keeps the record it found: a decoded
 * object its type, the endpoint its request's). Counting the readers would
 * free the old arrays sooner, but not the records, which callers hold as long
 * as they like; so every replaced array stays on the table's retired list,
 * at most two per addition. Additions are rare (the stack's own types at
 * start, an application's few of its own, once each), so the list stays
 * short.
 *
 * Locks: the table's Mutex serialises its additions and guards the look-ups
 * of an array not listed; g_tablesLock guards g_tables and the writes of
 * g_published, and is taken only by additions (within the table's Mutex) and
 * by the deletion of a table that has arrays; nothing is taken under it. So
 * the order is the table's Mutex, then g_tablesLock; look-ups of a listed
 * array take neither. */
struct IndexHeader
{
    OpcUa_Int32 Count;
    /* One more than the index of the entry the last look-up of this block
     * found (0: none yet), read and written atomically (relaxed): a
     * decoder asks for the same few types again and again. Only an index
     * the search found is stored, and the block never changes, so an entry
     * at the hint that matches is the one the search finds for that id and
     * URI. The only field of a published block that changes. */
    OpcUa_Int32 LastFound;
};
static_assert(sizeof(IndexHeader) % alignof(OpcUa_EncodeableTypeTableEntry) == 0, "entries follow aligned");

/* What a table's additions made: its current entry block, and the arrays
 * they replaced (freed when the table is deleted). */
struct TableArrays
{
    OpcUa_EncodeableTypeTableEntry* Current = OpcUa_Null;
    std::vector<void*> Retired;
};

/* The entry blocks of the additions that are some table's Entries now, for
 * look-ups to recognise (a slot is null or one block's entries). Room for
 * the few tables that take additions at once; a table beyond is searched
 * under its lock. */
const int kPublishedSlots = 16;
std::atomic<const OpcUa_EncodeableTypeTableEntry*> g_published[kPublishedSlots];
std::mutex g_tablesLock;
std::unordered_map<const OpcUa_EncodeableTypeTable*, TableArrays>* g_tables = OpcUa_Null;

IndexHeader* HeaderOf(const OpcUa_EncodeableTypeTableEntry* pEntries)
{
    return (IndexHeader*)((const char*)pEntries - sizeof(IndexHeader));
}

bool IsPublished(const OpcUa_EncodeableTypeTableEntry* pEntries)
{
    for (int i = 0; i < kPublishedSlots; ++i)
    {
        if (g_published[i].load(std::memory_order_relaxed) == pEntries)
        {
            return true;
        }
    }
    return false;
}

/* Under g_tablesLock: pNew (may be null) listed in place of pOld (may be
 * null or unlisted); pNew stays unlisted when no slot is free. */
void Relist(const OpcUa_EncodeableTypeTableEntry* pOld, const OpcUa_EncodeableTypeTableEntry* pNew)
{
    int iFree = -1;
    for (int i = 0; i < kPublishedSlots; ++i)
    {
        const OpcUa_EncodeableTypeTableEntry* pSlot = g_published[i].load(std::memory_order_relaxed);
        if (pOld != OpcUa_Null && pSlot == pOld)
        {
            g_published[i].store(OpcUa_Null, std::memory_order_relaxed);
            pSlot = OpcUa_Null;
        }
        if (pSlot == OpcUa_Null && iFree < 0)
        {
            iFree = i;
        }
    }
    if (pNew != OpcUa_Null && iFree >= 0)
    {
        g_published[iFree].store(pNew, std::memory_order_relaxed);
    }
}

/* A new entry block with room for uCount entries (none filled yet); its
 * entries, or null when that does not fit or the memory is not there. */
OpcUa_EncodeableTypeTableEntry* NewEntries(OpcUa_UInt64 uCount)
{
    OpcUa_UInt32 uBytes = ArrayBytes(uCount, sizeof(OpcUa_EncodeableTypeTableEntry));
    if ((uCount != 0 && uBytes == 0) || uBytes > 0xFFFFFFFFU - sizeof(IndexHeader))
    {
        return OpcUa_Null;
    }
    IndexHeader* pHeader = (IndexHeader*)OpcUa_Memory_Alloc((OpcUa_UInt32)(sizeof(IndexHeader) + uBytes));
    if (pHeader == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    pHeader->Count = 0;
    pHeader->LastFound = 0;
    return (OpcUa_EncodeableTypeTableEntry*)(pHeader + 1);
}

/* Under the table's mutex: room on the table's retired list for what one
 * more addition replaces, so that the publication cannot fail; false when
 * the memory is not there. */
bool ReserveRetired(const OpcUa_EncodeableTypeTable* pTable)
{
    std::lock_guard<std::mutex> guard(g_tablesLock);
    try
    {
        if (g_tables == OpcUa_Null)
        {
            g_tables = new std::unordered_map<const OpcUa_EncodeableTypeTable*, TableArrays>();
        }
        TableArrays& arrays = (*g_tables)[pTable];
        arrays.Retired.reserve(arrays.Retired.size() + 3);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

/* Under the table's mutex, after ReserveRetired: the complete new arrays
 * become the table's (the entry block's count written before it is
 * published), and what they replace goes on the retired list. */
void Publish(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableType* pTypes, OpcUa_Int32 iTypes,
             OpcUa_EncodeableTypeTableEntry* pEntries, OpcUa_Int32 iEntries)
{
    HeaderOf(pEntries)->Count = iEntries;
    std::lock_guard<std::mutex> guard(g_tablesLock);
    TableArrays& arrays = (*g_tables)[pTable];
    OpcUa_EncodeableTypeTableEntry* pBefore = arrays.Current;
    if (pBefore != OpcUa_Null)
    {
        /* freed by its block's start */
        arrays.Retired.push_back(HeaderOf(pBefore));
    }
    if (pTable->Entries != OpcUa_Null && pTable->Entries != pBefore)
    {
        /* an array the table was filled with otherwise */
        arrays.Retired.push_back(pTable->Entries);
    }
    if (pTypes != pTable->Types && pTable->Types != OpcUa_Null)
    {
        arrays.Retired.push_back(pTable->Types);
    }
    arrays.Current = pEntries;
    /* listed before it is the table's, the one before unlisted after: a
     * look-up that loaded either finds it listed or takes the lock */
    Relist(OpcUa_Null, pEntries);
    pTable->Types = pTypes;
    pTable->TypeCount = iTypes;
    __atomic_store_n(&pTable->EntryCount, iEntries, __ATOMIC_RELAXED);
    __atomic_store_n(&pTable->Entries, pEntries, __ATOMIC_RELEASE);
    Relist(pBefore, OpcUa_Null);
}

} // namespace

OpcUa_StatusCode OpcUa_EncodeableTypeTable_Create(OpcUa_EncodeableTypeTable* pTable)
{
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    memset(pTable, 0, sizeof(*pTable));
    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pTable->Mutex);
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}

OpcUa_Void OpcUa_EncodeableTypeTable_Delete(OpcUa_EncodeableTypeTable* pTable)
{
    if (pTable == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Delete(&pTable->Mutex);
    for (OpcUa_Int32 i = 0; i < pTable->EntryCount; ++i)
    {
        if (pTable->Entries[i].FreeUri)
        {
            OpcUa_Memory_Free(pTable->Entries[i].NamespaceUri);
        }
    }
    /* no look-up runs any more; the URIs the table owns are all in the
     * current entries (each addition carries the earlier ones over) */
    OpcUa_EncodeableTypeTableEntry* pEntries = pTable->Entries;
    /* a table never added to has no arrays listed (its Entries and Types are
     * null, or were set by other code) */
    if (pEntries != OpcUa_Null || pTable->Types != OpcUa_Null)
    {
        std::lock_guard<std::mutex> guard(g_tablesLock);
        if (g_tables != OpcUa_Null)
        {
            auto found = g_tables->find(pTable);
            if (found != g_tables->end())
            {
                OpcUa_EncodeableTypeTableEntry* pCurrent = found->second.Current;
                if (pCurrent != OpcUa_Null)
                {
                    Relist(pCurrent, OpcUa_Null);
                    OpcUa_Memory_Free(HeaderOf(pCurrent));
                    if (pEntries == pCurrent)
                    {
                        pEntries = OpcUa_Null;
                    }
                }
                for (void* pRetired : found->second.Retired)
                {
                    OpcUa_Memory_Free(pRetired);
                }
                g_tables->erase(found);
            }
        }
    }
    OpcUa_Memory_Free(pTable->Types);
    OpcUa_Memory_Free(pEntries);
    memset(pTable, 0, sizeof(*pTable));
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddTypes(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableType** pTypes)
{
    if (pTable == OpcUa_Null || pTypes == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pTable->Mutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Mutex_Lock(pTable->Mutex);

    OpcUa_UInt64 uNewTypes = 0;
    OpcUa_UInt64 uNewEntries = 0;
    for (OpcUa_EncodeableType** ppType = pTypes; *ppType != OpcUa_Null; ++ppType)
    {
        ++uNewTypes;
        uNewEntries += CountIds(*ppType);
    }
    OpcUa_UInt64 uTypeCount = (OpcUa_UInt64)pTable->TypeCount + uNewTypes;
    OpcUa_UInt64 uEntryCount = (OpcUa_UInt64)pTable->EntryCount + uNewEntries;
    if (uNewTypes == 0)
    {
        OpcUa_Mutex_Unlock(pTable->Mutex);
        return OpcUa_Good;
    }
    OpcUa_UInt32 uTypeBytes = ArrayBytes(uTypeCount, sizeof(OpcUa_EncodeableType));

    /* New arrays rather than reallocation: look-ups and callers keep using
     * the old ones (kept, see Publish), and a failure leaves the table
     * unchanged. */
    OpcUa_EncodeableType* pNewTypes =
        uTypeBytes != 0 ? (OpcUa_EncodeableType*)OpcUa_Memory_Alloc(uTypeBytes) : OpcUa_Null;
    OpcUa_EncodeableTypeTableEntry* pNewEntries = pNewTypes != OpcUa_Null ? NewEntries(uEntryCount) : OpcUa_Null;
    if (pNewEntries == OpcUa_Null || !ReserveRetired(pTable))
    {
        if (pNewEntries != OpcUa_Null)
        {
            OpcUa_Memory_Free(HeaderOf(pNewEntries));
        }
        OpcUa_Memory_Free(pNewTypes);
        OpcUa_Mutex_Unlock(pTable->Mutex);
        return OpcUa_BadOutOfMemory;
    }

    if (pTable->TypeCount > 0)
    {
        memcpy(pNewTypes, pTable->Types, (size_t)pTable->TypeCount * sizeof(OpcUa_EncodeableType));
    }
    OpcUa_Int32 iEntries = 0;
    for (OpcUa_Int32 i = 0; i < pTable->EntryCount; ++i)
    {
        OpcUa_EncodeableTypeTableEntry entry = pTable->Entries[i];
        /* entries of earlier additions follow their type into the new array;
         * mappings to records outside the table keep their pointer */
        uintptr_t uType = (uintptr_t)entry.Type;
        uintptr_t uFirst = (uintptr_t)pTable->Types;
        if (uType >= uFirst && uType < uFirst + (uintptr_t)pTable->TypeCount * sizeof(OpcUa_EncodeableType))
        {
            entry.Type = pNewTypes + (uType - uFirst) / sizeof(OpcUa_EncodeableType);
        }
        pNewEntries[iEntries++] = entry;
    }
    OpcUa_Int32 iType = pTable->TypeCount;
    for (OpcUa_EncodeableType** ppType = pTypes; *ppType != OpcUa_Null; ++ppType, ++iType)
    {
        OpcUa_EncodeableType* pCopy = &pNewTypes[iType];
        *pCopy = **ppType;
        AppendEntry(pNewEntries, &iEntries, pCopy->TypeId, pCopy);
        AppendEntry(pNewEntries, &iEntries, pCopy->BinaryEncodingTypeId, pCopy);
        AppendEntry(pNewEntries, &iEntries, pCopy->XmlEncodingTypeId, pCopy);
    }
    if (iEntries > 1)
    {
        OpcUa_QSort(pNewEntries, (OpcUa_UInt32)iEntries, sizeof(OpcUa_EncodeableTypeTableEntry), CompareEntries);
    }

    Publish(pTable, pNewTypes, iType, pNewEntries, iEntries);
    OpcUa_Mutex_Unlock(pTable->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_AddUnknownTypeMapping(OpcUa_EncodeableTypeTable* pTable,
                                                                OpcUa_UInt32 uTypeId,
                                                                const OpcUa_CharA* sNamespaceUri,
                                                                OpcUa_EncodeableType* pType)
{
    if (pTable == OpcUa_Null || pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pTable->Mutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Mutex_Lock(pTable->Mutex);

    OpcUa_StringA sUri = pType->NamespaceUri;
    OpcUa_Boolean bOwnsUri = OpcUa_False;
    if (sNamespaceUri != OpcUa_Null)
    {
        size_t nLength = strlen(sNamespaceUri);
        sUri = nLength < 0xFFFFFFFFU ? (OpcUa_StringA)OpcUa_Memory_Alloc((OpcUa_UInt32)nLength + 1) : OpcUa_Null;
        if (sUri == OpcUa_Null)
        {
            OpcUa_Mutex_Unlock(pTable->Mutex);
            return OpcUa_BadOutOfMemory;
        }
        memcpy(sUri, sNamespaceUri, nLength + 1);
        bOwnsUri = OpcUa_True;
    }
    /* a new block, the old one kept for the look-ups still reading it; a
     * failure keeps the old one, so the table stays as it was */
    OpcUa_EncodeableTypeTableEntry* pEntries = NewEntries((OpcUa_UInt64)pTable->EntryCount + 1);
    if (pEntries == OpcUa_Null || !ReserveRetired(pTable))
    {
        if (pEntries != OpcUa_Null)
        {
            OpcUa_Memory_Free(HeaderOf(pEntries));
        }
        if (bOwnsUri)
        {
            OpcUa_Memory_Free(sUri);
        }
        OpcUa_Mutex_Unlock(pTable->Mutex);
        return OpcUa_BadOutOfMemory;
    }
    if (pTable->EntryCount > 0)
    {
        memcpy(pEntries, pTable->Entries, (size_t)pTable->EntryCount * sizeof(OpcUa_EncodeableTypeTableEntry));
    }
    OpcUa_EncodeableTypeTableEntry* pEntry = &pEntries[pTable->EntryCount];
    pEntry->TypeId = uTypeId;
    pEntry->NamespaceUri = sUri;
    pEntry->FreeUri = bOwnsUri;
    pEntry->Type = pType;
    OpcUa_Int32 iCount = pTable->EntryCount + 1;
    if (iCount > 1)
    {
        OpcUa_QSort(pEntries, (OpcUa_UInt32)iCount, sizeof(OpcUa_EncodeableTypeTableEntry), CompareEntries);
    }
    Publish(pTable, pTable->Types, pTable->TypeCount, pEntries, iCount);
    OpcUa_Mutex_Unlock(pTable->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_EncodeableTypeTable_Find(OpcUa_EncodeableTypeTable* pTable, OpcUa_UInt32 uTypeId,
                                               const OpcUa_CharA* sNamespaceUri, OpcUa_EncodeableType** ppType)
{
    if (pTable == OpcUa_Null || ppType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppType = OpcUa_Null;
    if (pTable->Mutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    /* An entry block of the additions is complete and never changed: an
     * addition on another thread publishes a new one and leaves this one be.
     * Any other array is searched under the lock. An empty table answers Good
     * without a type; a table that holds only mappings is searched like any
     * other. */
    const OpcUa_EncodeableTypeTableEntry* pEntries = __atomic_load_n(&pTable->Entries, __ATOMIC_ACQUIRE);
    if (pEntries != OpcUa_Null && IsPublished(pEntries))
    {
        IndexHeader* pHeader = HeaderOf(pEntries);
        const OpcUa_Int32 iCount = pHeader->Count;
        const OpcUa_Int32 iHint = __atomic_load_n(&pHeader->LastFound, __ATOMIC_RELAXED);
        if (iHint > 0 && iHint <= iCount && Order(uTypeId, sNamespaceUri, &pEntries[iHint - 1]) == 0)
        {
            *ppType = pEntries[iHint - 1].Type;
            return OpcUa_Good;
        }
        OpcUa_Int32 iFound = -1;
        const OpcUa_StatusCode uStatus = Search(pEntries, iCount, uTypeId, sNamespaceUri, ppType, &iFound);
        if (iFound >= 0)
        {
            __atomic_store_n(&pHeader->LastFound, iFound + 1, __ATOMIC_RELAXED);
        }
        return uStatus;
    }
    OpcUa_Mutex_Lock(pTable->Mutex);
    OpcUa_StatusCode uStatus = Search(pTable->Entries, pTable->EntryCount, uTypeId, sNamespaceUri, ppType);
    OpcUa_Mutex_Unlock(pTable->Mutex);
    return uStatus;
}

OpcUa_StatusCode OpcUa_EncodeableObject_Create(OpcUa_EncodeableType* pType, OpcUa_Void** ppObject)
{
    if (pType == OpcUa_Null || ppObject == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppObject = OpcUa_Memory_Alloc(pType->AllocationSize);
    if (*ppObject == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(*ppObject, 0, pType->AllocationSize);
    if (pType->Initialize != OpcUa_Null)
    {
        pType->Initialize(*ppObject);
    }
    return OpcUa_Good;
}

OpcUa_Void OpcUa_EncodeableObject_Delete(OpcUa_EncodeableType* pType, OpcUa_Void** ppObject)
{
    if (ppObject == OpcUa_Null || *ppObject == OpcUa_Null)
    {
        return;
    }
    if (pType != OpcUa_Null && pType->Clear != OpcUa_Null)
    {
        pType->Clear(*ppObject);
    }
    OpcUa_Memory_Free(*ppObject);
    *ppObject = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_EncodeableObject_CreateExtension(OpcUa_EncodeableType* pType, OpcUa_ExtensionObject* pExtension,
                                                       OpcUa_Void** ppObject)
{
    if (pType == OpcUa_Null || pExtension == OpcUa_Null || ppObject == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_ExtensionObject_Initialize(pExtension);
    OpcUa_StatusCode uStatus = OpcUa_EncodeableObject_Create(pType, ppObject);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    pExtension->Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    pExtension->Body.EncodeableObject.Object = *ppObject;
    pExtension->Body.EncodeableObject.Type = pType;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_EncodeableObject_ParseExtension(OpcUa_ExtensionObject* pExtension,
                                                      OpcUa_MessageContext* pContext, OpcUa_EncodeableType* pType,
                                                      OpcUa_Void** ppObject)
{
    if (pExtension == OpcUa_Null || pContext == OpcUa_Null || ppObject == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppObject = OpcUa_Null;
    if (pExtension->Encoding != OpcUa_ExtensionObjectEncoding_Binary)
    {
        return OpcUa_BadNotSupported;
    }
    if (pType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_ByteString& body = pExtension->Body.Binary;
    OpcUa_Decoder* pDecoder = OpcUa_Null;
    OpcUa_InputStream* pStream = OpcUa_Null;
    OpcUa_Handle hInstance = OpcUa_Null;
    OpcUa_Void* pObject = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_BinaryDecoder_Create(&pDecoder);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_MemoryStream_CreateReadable(body.Data, body.Length > 0 ? (OpcUa_UInt32)body.Length : 0,
                                                    &pStream);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = pDecoder->Open(pDecoder, pStream, pContext, &hInstance);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_EncodeableObject_Create(pType, &pObject);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = pDecoder->ReadEncodeable(hInstance, OpcUa_Null, pType, pObject);
    }
    OpcUa_Decoder_Close(pDecoder, &hInstance);
    OpcUa_Decoder_Delete(&pDecoder);
    OpcUa_Stream_Close(pStream);
    OpcUa_Stream_Delete(&pStream);
    if (OpcUa_IsBad(uStatus))
    {
        /* a half-read object is of no use to anyone: it is not handed out */
        OpcUa_EncodeableObject_Delete(pType, &pObject);
        return uStatus;
    }
    *ppObject = pObject;
    return uStatus & 0xFFFF0000U;
}
