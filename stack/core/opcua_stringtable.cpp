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
    if (pTable->Length - pTable->Count >= uLength)
    {
        return OpcUa_Good;
    }
    OpcUa_UInt64 uNewLength = (OpcUa_UInt64)pTable->Count + uLength;
    OpcUa_UInt64 uBytes = uNewLength * sizeof(OpcUa_String);
    if (uBytes > 0xFFFFFFFFULL)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_String* pValues = (OpcUa_String*)OpcUa_Memory_ReAlloc(pTable->Values, (OpcUa_UInt32)uBytes);
    if (pValues == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    for (OpcUa_UInt64 i = pTable->Length; i < uNewLength; ++i)
    {
        memset(&pValues[i], 0, sizeof(OpcUa_String));
    }
    pTable->Values = pValues;
    pTable->Length = (OpcUa_UInt32)uNewLength;
    return OpcUa_Good;
}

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
    if (uCount > 0xFFFFFFFFU - pTable->Count - kSpareEntries)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_StringTable_EnsureCapacity(pTable, uCount + pTable->Count + kSpareEntries);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    for (OpcUa_UInt32 i = 0; i < uCount; ++i)
    {
        uStatus = OpcUa_String_AttachReadOnly(&pTable->Values[pTable->Count + i], pStrings[i]);
        if (OpcUa_IsBad(uStatus))
        {
            for (OpcUa_UInt32 j = pTable->Count; j < pTable->Length; ++j)
            {
                OpcUa_String_Clear(&pTable->Values[j]);
            }
            return uStatus;
        }
    }
    pTable->Count += uCount;
    return OpcUa_Good;
}
