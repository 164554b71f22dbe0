/*
 * Keeps a growable array of string records in which an entry's position is its index. Additions
 * first make room, then fill the slots past Count, and raise Count only once all of them are
 * filled, so a failure leaves the earlier entries in place. Each record's flags decide whether
 * clearing frees its text or merely forgets it. Lookups search linearly from text to index, or go
 * from an index to a borrowed view. Initialize must come first, since the other calls read the
 * fields.
 */
#include "opcua_stringtable.h"

#include <string.h>

#include "opcua_memory.h"

namespace {

/* Room kept beyond what an addition needs, so that small additions do not
 * reallocate every time. */
const OpcUa_UInt32 kSpareEntries = 10;

} // namespace

OpcUa_Void OpcUa_StringTable_Initialize(OpcUa_StringTable* pTable)
{
    if (pTable != OpcUa_Null)
    {
        memset(pTable, 0, sizeof(*pTable));
    }
}

OpcUa_Void OpcUa_StringTable_Clear(OpcUa_StringTable* pTable)
{
    if (pTable == OpcUa_Null)
    {
        return;
    }
    // Slots past Count need no clearing, because a failed addition has already released what it
    // put there.
    for (OpcUa_UInt32 i = 0; i < pTable->Count; ++i)
    {
        OpcUa_String_Clear(&pTable->Values[i]);
    }
    OpcUa_Memory_Free(pTable->Values);
    memset(pTable, 0, sizeof(*pTable));
}

OpcUa_StatusCode OpcUa_StringTable_EnsureCapacity(OpcUa_StringTable* pTable, OpcUa_UInt32 uLength)
{
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The subtraction relies on Count not exceeding Length. With Count 4, Length 6 and uLength 5,
    // only 2 slots are free, so the array grows to 4 + 5 = 9.
    if (pTable->Length - pTable->Count >= uLength)
    {
        return OpcUa_Good;
    }
    OpcUa_UInt64 uNewLength = (OpcUa_UInt64)pTable->Count + uLength;
    OpcUa_UInt64 uBytes = uNewLength * sizeof(OpcUa_String);
    // The size is computed in 64 bits so that one too large for the 32-bit argument is refused
    // instead of wrapping to a small allocation.
    if (uBytes > 0xFFFFFFFFULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_String* pValues = (OpcUa_String*)OpcUa_Memory_ReAlloc(pTable->Values, (OpcUa_UInt32)uBytes);
    if (pValues == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // Zeroed slots count as records (first byte 0) that own nothing, so attaching to one or
    // clearing it releases no stray pointer.
    for (OpcUa_UInt64 i = pTable->Length; i < uNewLength; ++i)
    {
        memset(&pValues[i], 0, sizeof(OpcUa_String));
    }
    pTable->Values = pValues;
    pTable->Length = (OpcUa_UInt32)uNewLength;
    return OpcUa_Good;
}

namespace {

/* Clears the entries past the count after a failed addition. */
void ClearUnused(OpcUa_StringTable* pTable)
{
    for (OpcUa_UInt32 j = pTable->Count; j < pTable->Length; ++j)
    {
        OpcUa_String_Clear(&pTable->Values[j]);
    }
}

/* Room for uAdding more entries and the spare ones. */
OpcUa_StatusCode MakeRoom(OpcUa_StringTable* pTable, OpcUa_UInt32 uAdding)
{
    if (uAdding > 0xFFFFFFFFU - pTable->Count - kSpareEntries)
    {
        return OpcUa_BadOutOfMemory;
    }
    // EnsureCapacity counts its argument from Count, so Count enters twice: with 5 entries and 3
    // to add, 18 free slots are requested and a growing array gets 23.
    return OpcUa_StringTable_EnsureCapacity(pTable, uAdding + pTable->Count + kSpareEntries);
}

} // namespace

OpcUa_StatusCode OpcUa_StringTable_AddStringList(OpcUa_StringTable* pTable, const OpcUa_CharA** pStrings)
{
    if (pTable == OpcUa_Null || pStrings == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 uCount = 0;
    while (pStrings[uCount] != OpcUa_Null)
    {
        ++uCount;
    }
    OpcUa_StatusCode uStatus = MakeRoom(pTable, uCount);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    for (OpcUa_UInt32 i = 0; i < uCount; ++i)
    {
        uStatus = OpcUa_String_AttachReadOnly(&pTable->Values[pTable->Count + i], pStrings[i]);
        if (OpcUa_IsBad(uStatus))
        {
            ClearUnused(pTable);
            return uStatus;
        }
    }
    pTable->Count += uCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_StringTable_AddStrings(OpcUa_StringTable* pTable, const OpcUa_String* pStrings,
                                             OpcUa_UInt32 uCount)
{
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (uCount == 0 || pStrings == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    // Growing may move the array, so pStrings must not point into this table's own Values.
    OpcUa_StatusCode uStatus = MakeRoom(pTable, uCount);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    for (OpcUa_UInt32 i = 0; i < uCount; ++i)
    {
        OpcUa_String* pEntry = &pTable->Values[pTable->Count + i];
        // StrnCpy accepts only a record as destination. A null source string still takes a slot,
        // as a null entry.
        OpcUa_String_Initialize(pEntry);
        uStatus = OpcUa_String_StrnCpy(pEntry, &pStrings[i], 0xFFFFFFFFU);
        if (OpcUa_IsBad(uStatus))
        {
            ClearUnused(pTable);
            return uStatus;
        }
    }
    pTable->Count += uCount;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_StringTable_FindIndex(OpcUa_StringTable* pTable, const OpcUa_String* pString,
                                            OpcUa_Int32* pIndex)
{
    if (pTable == OpcUa_Null || pString == OpcUa_Null || pIndex == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pIndex = -1;
    const OpcUa_CharA* pCharacters = OpcUa_String_GetRawString(pString);
    const OpcUa_UInt32 uSize = OpcUa_String_StrSize(pString);
    /* namespace URIs match whole: equal length and equal bytes */
    for (OpcUa_UInt32 i = 0; i < pTable->Count && i <= 0x7FFFFFFFU; ++i)
    {
        const OpcUa_String* pEntry = &pTable->Values[i];
        if (OpcUa_String_StrSize(pEntry) != uSize)
        {
            continue;
        }
        const OpcUa_CharA* pEntryCharacters = OpcUa_String_GetRawString(pEntry);
        // Null and empty both have size 0 but do not match: a null search string passes over an
        // empty entry and stops at a null one.
        if ((pEntryCharacters == OpcUa_Null) != (pCharacters == OpcUa_Null))
        {
            continue;
        }
        if (uSize == 0 || memcmp(pEntryCharacters, pCharacters, uSize) == 0)
        {
            *pIndex = (OpcUa_Int32)i;
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

OpcUa_StatusCode OpcUa_StringTable_FindString(OpcUa_StringTable* pTable, OpcUa_Int32 iIndex, OpcUa_String* pString)
{
    if (pTable == OpcUa_Null || pString == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The out record is overwritten, not cleared, so any text it owned must be released before the
    // call.
    OpcUa_String_Initialize(pString);
    if (iIndex < 0 || (OpcUa_UInt32)iIndex >= pTable->Count)
    {
        return OpcUa_GoodNoData;
    }
    const OpcUa_String* pEntry = &pTable->Values[iIndex];
    // A null entry is answered here because AttachToString refuses a null text.
    if (OpcUa_String_IsNull(pEntry))
    {
        return OpcUa_Good;
    }
    // The borrowed characters stay put when the array grows, but owned ones are freed by
    // OpcUa_StringTable_Clear.
    OpcUa_StatusCode uStatus = OpcUa_String_AttachToString(pEntry->strContent, pEntry->uLength, 0, OpcUa_False,
                                                           OpcUa_False, pString);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_String_Clear(pString);
    }
    return uStatus;
}
