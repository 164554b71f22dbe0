/*
 * Serves the heap, string and GUID calls straight from the C library and OpenSSL's RAND_bytes.
 * Only the copy checks its arguments; the string functions pass theirs on unchecked and need
 * valid, zero-terminated text.
 */
#include "opcua_p_interim_platform.h"

#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>

OPCUA_BEGIN_EXTERN_C

OpcUa_Void* OpcUa_P_Memory_Alloc(OpcUa_UInt32 nSize)
{
    return malloc(nSize);
}

OpcUa_Void OpcUa_P_Memory_Free(OpcUa_Void* pvMemory)
{
    free(pvMemory);
}

OpcUa_StatusCode OpcUa_P_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes, OpcUa_Void* pSource,
                                       OpcUa_UInt32 nCount)
{
    if (pBuffer == OpcUa_Null || pSource == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    if (nSizeInBytes < nCount) {
        return OpcUa_BadOutOfRange;
    }
    // The two ranges must not overlap, as memcpy demands.
    memcpy(pBuffer, pSource, nCount);
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_P_String_strlen(const OpcUa_CharA* pCString)
{
    return (OpcUa_UInt32)strlen(pCString);
}

OpcUa_Int32 OpcUa_P_String_strncmp(const OpcUa_CharA* string1, const OpcUa_CharA* string2, OpcUa_UInt32 count)
{
    return strncmp(string1, string2, count);
}

OpcUa_Guid* OpcUa_P_Guid_Create(OpcUa_Guid* guid)
{
    // RAND_bytes answers 1 only on success, so 0 and -1 both count as failure.
    if (RAND_bytes((unsigned char*)guid, (int)sizeof(OpcUa_Guid)) != 1) {
        return OpcUa_Null;
    }
    // Keeps 12 random bits below the version digit: 0x1234 becomes 0x4234.
    guid->Data3 = (OpcUa_UInt16)((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = (OpcUa_Byte)((guid->Data4[0] & 0x3F) | 0x80);
    return guid;
}

OPCUA_END_EXTERN_C
