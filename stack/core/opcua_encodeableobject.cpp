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
    OpcUa_Memory_Free(pTable->Types);
    OpcUa_Memory_Free(pTable->Entries);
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
    OpcUa_UInt32 uEntryBytes = ArrayBytes(uEntryCount, sizeof(OpcUa_EncodeableTypeTableEntry));

    /* New arrays rather than reallocation: the old ones stay valid until the
     * entries have been moved over, and a failure leaves the table unchanged. */
    OpcUa_EncodeableType* pNewTypes =
        uTypeBytes != 0 ? (OpcUa_EncodeableType*)OpcUa_Memory_Alloc(uTypeBytes) : OpcUa_Null;
    OpcUa_EncodeableTypeTableEntry* pNewEntries =
        uEntryBytes != 0 ? (OpcUa_EncodeableTypeTableEntry*)OpcUa_Memory_Alloc(uEntryBytes) : OpcUa_Null;
    if (pNewTypes == OpcUa_Null || (uEntryCount != 0 && pNewEntries == OpcUa_Null))
    {
        OpcUa_Memory_Free(pNewTypes);
        OpcUa_Memory_Free(pNewEntries);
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

    OpcUa_Memory_Free(pTable->Types);
    OpcUa_Memory_Free(pTable->Entries);
    pTable->Types = pNewTypes;
    pTable->TypeCount = iType;
    pTable->Entries = pNewEntries;
    pTable->EntryCount = iEntries;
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
    /* a failed reallocation keeps the old index, so the table stays as it was */
    OpcUa_UInt32 uEntryBytes = ArrayBytes((OpcUa_UInt64)pTable->EntryCount + 1, sizeof(OpcUa_EncodeableTypeTableEntry));
    OpcUa_EncodeableTypeTableEntry* pEntries =
        uEntryBytes != 0 ? (OpcUa_EncodeableTypeTableEntry*)OpcUa_Memory_ReAlloc(pTable->Entries, uEntryBytes)
                         : OpcUa_Null;
    if (pEntries == OpcUa_Null)
    {
        if (bOwnsUri)
        {
            OpcUa_Memory_Free(sUri);
        }
        OpcUa_Mutex_Unlock(pTable->Mutex);
        return OpcUa_BadOutOfMemory;
    }
    pTable->Entries = pEntries;
    OpcUa_EncodeableTypeTableEntry* pEntry = &pEntries[pTable->EntryCount];
    pEntry->TypeId = uTypeId;
    pEntry->NamespaceUri = sUri;
    pEntry->FreeUri = bOwnsUri;
    pEntry->Type = pType;
    ++pTable->EntryCount;
    if (pTable->EntryCount > 1)
    {
        OpcUa_QSort(pEntries, (OpcUa_UInt32)pTable->EntryCount, sizeof(OpcUa_EncodeableTypeTableEntry), CompareEntries);
    }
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
    OpcUa_Mutex_Lock(pTable->Mutex);
    /* an empty table answers Good without a type; a table that holds only
     * mappings is searched like any other */
    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (pTable->EntryCount > 0)
    {
        OpcUa_EncodeableTypeTableEntry key;
        key.TypeId = uTypeId;
        key.NamespaceUri = (OpcUa_StringA)sNamespaceUri;
        key.FreeUri = OpcUa_False;
        key.Type = OpcUa_Null;
        OpcUa_EncodeableTypeTableEntry* pFound = (OpcUa_EncodeableTypeTableEntry*)OpcUa_BSearch(
            &key, pTable->Entries, (OpcUa_UInt32)pTable->EntryCount, sizeof(OpcUa_EncodeableTypeTableEntry),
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
