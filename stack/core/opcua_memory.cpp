#include "opcua_memory.h"

#include "opcua_proxystub.h"

OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->MemAlloc(nSize) : OpcUa_Null;
}

OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->MemReAlloc(pBuffer, nSize) : OpcUa_Null;
}

OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* pBuffer)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pBuffer != OpcUa_Null && pTable != OpcUa_Null)
    {
        pTable->MemFree(pBuffer);
    }
}

OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes, const OpcUa_Void* pSource,
                                     OpcUa_UInt32 nCount)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->MemCpy(pBuffer, nSizeInBytes, pSource, nCount) : OpcUa_BadInvalidState;
}
