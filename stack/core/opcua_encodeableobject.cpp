#include "opcua_encodeableobject.h"

#include <stdint.h>
#include <string.h>

#include "opcua_binarydecoder.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_mutex.h"
#include "opcua_utilities.h"

namespace {

/* Index order: id as unsigned, then namespace URI with null first. */
int CompareEntries(const void* pLeft, const void* pRight)
{
    const OpcUa_EncodeableTypeTableEntry* pA = (const OpcUa_EncodeableTypeTableEntry*)pLeft;
    const OpcUa_EncodeableTypeTableEntry* pB = (const OpcUa_EncodeableTypeTableEntry*)pRight;
    if (pA->TypeId != pB->TypeId)
    {
        return pA->TypeId < pB->TypeId ? -1 : 1;
    }
    if (pA->NamespaceUri == pB->NamespaceUri)
    {
        return 0;
    }
    if (pA->NamespaceUri == OpcUa_Null)
    {
        return -1;
    }
    if (pB->NamespaceUri == OpcUa_Null)
    {
        return 1;
    }
    return strcmp(pA->NamespaceUri, pB->NamespaceUri);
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

/* The table's Entries point into a block that begins with this record: the
 * index is published whole, by one store of the Entries pointer, and never
 * changed after that; an addition publishes a new block. Look-ups load the
 * pointer (acquire) and read the count from the block, so they take no lock
 * and see the count and the entries of the same index. The index a new one
 * replaces, and the type records replaced with it, are chained here and stay
 * until the table is deleted: a look-up may still be reading them, and callers
 * keep the records they found. Additions are rare (the stack's own types at
 * start, an application's few), so the chain stays short. The Mutex only
 * serialises the additions; EntryCount is the writers' copy of the count. */
struct TypeIndex
{
    TypeIndex* Older;
    OpcUa_EncodeableType* OlderTypes;
    OpcUa_Int32 Count;
    /* the entries follow, aligned as the record is */
};

TypeIndex* IndexOf(OpcUa_EncodeableTypeTableEntry* pEntries)
{
    return pEntries != OpcUa_Null ? reinterpret_cast<TypeIndex*>(pEntries) - 1 : OpcUa_Null;
}

/* A new index with room for uCount entries (none filled yet); its entries, or
 * null when that does not fit or the memory is not there. */
OpcUa_EncodeableTypeTableEntry* NewIndex(OpcUa_UInt64 uCount)
{
    static_assert(sizeof(TypeIndex) % alignof(OpcUa_EncodeableTypeTableEntry) == 0, "entries follow aligned");
    OpcUa_UInt32 uBytes = ArrayBytes(uCount, sizeof(OpcUa_EncodeableTypeTableEntry));
    if ((uCount != 0 && uBytes == 0) || uBytes > 0xFFFFFFFFU - sizeof(TypeIndex))
    {
        return OpcUa_Null;
    }
    TypeIndex* pIndex = (TypeIndex*)OpcUa_Memory_Alloc((OpcUa_UInt32)sizeof(TypeIndex) + uBytes);
    if (pIndex == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    pIndex->Older = OpcUa_Null;
    pIndex->OlderTypes = OpcUa_Null;
    pIndex->Count = 0;
    return reinterpret_cast<OpcUa_EncodeableTypeTableEntry*>(pIndex + 1);
}

/* Makes the complete index of iCount entries the one look-ups read (under the
 * table's mutex); the one it replaces, and pOldTypes when the type records
 * moved, are chained to it. */
void PublishIndex(OpcUa_EncodeableTypeTable* pTable, OpcUa_EncodeableTypeTableEntry* pEntries, OpcUa_Int32 iCount,
                  OpcUa_EncodeableType* pOldTypes)
{
    TypeIndex* pIndex = IndexOf(pEntries);
    pIndex->Older = IndexOf(pTable->Entries);
    pIndex->OlderTypes = pOldTypes;
    pIndex->Count = iCount;
    pTable->EntryCount = iCount;
    __atomic_store_n(&pTable->Entries, pEntries, __ATOMIC_RELEASE);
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
    /* every index holds the entries of the ones before it, so the URIs the
     * table owns are all in the newest; no look-up runs any more */
    for (OpcUa_Int32 i = 0; i < pTable->EntryCount; ++i)
    {
        if (pTable->Entries[i].FreeUri)
        {
            OpcUa_Memory_Free(pTable->Entries[i].NamespaceUri);
        }
    }
    TypeIndex* pIndex = IndexOf(pTable->Entries);
    while (pIndex != OpcUa_Null)
    {
        TypeIndex* pOlder = pIndex->Older;
        OpcUa_Memory_Free(pIndex->OlderTypes);
        OpcUa_Memory_Free(pIndex);
        pIndex = pOlder;
    }
    OpcUa_Memory_Free(pTable->Types);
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

    /* New arrays rather than reallocation: look-ups keep reading the old ones
     * (which stay, see PublishIndex), and a failure leaves the table unchanged. */
    OpcUa_EncodeableType* pNewTypes =
        uTypeBytes != 0 ? (OpcUa_EncodeableType*)OpcUa_Memory_Alloc(uTypeBytes) : OpcUa_Null;
    OpcUa_EncodeableTypeTableEntry* pNewEntries = pNewTypes != OpcUa_Null ? NewIndex(uEntryCount) : OpcUa_Null;
    if (pNewEntries == OpcUa_Null)
    {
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

    OpcUa_EncodeableType* pOldTypes = pTable->Types;
    pTable->Types = pNewTypes;
    pTable->TypeCount = iType;
    PublishIndex(pTable, pNewEntries, iEntries, pOldTypes);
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
    /* a new index, the old one kept for the look-ups still reading it; a
     * failure keeps the old index, so the table stays as it was */
    OpcUa_EncodeableTypeTableEntry* pEntries = NewIndex((OpcUa_UInt64)pTable->EntryCount + 1);
    if (pEntries == OpcUa_Null)
    {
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
    PublishIndex(pTable, pEntries, iCount, OpcUa_Null);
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
    /* the published index is complete and never changed, so no lock: an
     * addition on another thread publishes a new one and leaves this one be.
     * An empty table answers Good without a type; a table that holds only
     * mappings is searched like any other */
    OpcUa_EncodeableTypeTableEntry* pEntries = __atomic_load_n(&pTable->Entries, __ATOMIC_ACQUIRE);
    const TypeIndex* pIndex = IndexOf(pEntries);
    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (pIndex != OpcUa_Null && pIndex->Count > 0)
    {
        OpcUa_EncodeableTypeTableEntry key;
        key.TypeId = uTypeId;
        key.NamespaceUri = (OpcUa_StringA)sNamespaceUri;
        key.FreeUri = OpcUa_False;
        key.Type = OpcUa_Null;
        const OpcUa_EncodeableTypeTableEntry* pFound = (const OpcUa_EncodeableTypeTableEntry*)OpcUa_BSearch(
            &key, pEntries, (OpcUa_UInt32)pIndex->Count, sizeof(OpcUa_EncodeableTypeTableEntry),
            CompareEntries);
        if (pFound != OpcUa_Null)
        {
            *ppType = pFound->Type;
        }
        else
        {
            uStatus = OpcUa_GoodNoData;
        }
    }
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
