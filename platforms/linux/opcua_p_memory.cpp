/*
 * Passes heap requests straight to the C library and puts pointer and capacity checks before the
 * copy.
 */
#include "opcua_p_memory.h"

#include <stdlib.h>
#include <string.h>

OpcUa_Void* OpcUa_P_Memory_Alloc(OpcUa_UInt32 nSize)
{
    return malloc(nSize);
}

OpcUa_Void* OpcUa_P_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize)
{
    return realloc(pBuffer, nSize);
}

OpcUa_Void OpcUa_P_Memory_Free(OpcUa_Void* pBuffer)
{
    free(pBuffer);
}

OpcUa_StatusCode OpcUa_P_Memory_MemCpy(OpcUa_Void* pDestination, OpcUa_UInt32 nDestSize,
                                       const OpcUa_Void* pSource, OpcUa_UInt32 nCount)
{
    if (pDestination == OpcUa_Null || pSource == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Equal sizes pass: 8 bytes fit a capacity of 8, while 9 are refused before a byte is written.
    if (nDestSize < nCount)
    {
        return OpcUa_BadOutOfRange;
    }
    /* memmove: overlapping ranges must not corrupt the copy */
    memmove(pDestination, pSource, nCount);
    return OpcUa_Good;
}
