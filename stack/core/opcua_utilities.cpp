#include "opcua_utilities.h"

#include "opcua_proxystub.h"

OpcUa_StatusCode OpcUa_QSort(OpcUa_Void* pElements, OpcUa_UInt32 nElementCount, OpcUa_UInt32 nElementSize,
                             OpcUa_P_QSort_Compare* pfnCompare)
{
    if (pElements == OpcUa_Null || pfnCompare == OpcUa_Null || nElementCount == 0 || nElementSize == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    pTable->QSort(pElements, nElementCount, nElementSize, pfnCompare);
    return OpcUa_Good;
}

OpcUa_Int32 OpcUa_StringA_vsnprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount, const OpcUa_CharA* sFormat,
                                    va_list argptr)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (sDest == OpcUa_Null || uCount == 0 || sFormat == OpcUa_Null || pTable == OpcUa_Null)
    {
        return -1;
    }
    return pTable->StrVsnPrintf(sDest, uCount, sFormat, argptr);
}

OpcUa_Int32 OpcUa_StringA_snprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount, const OpcUa_CharA* sFormat, ...)
{
    va_list argptr;
    va_start(argptr, sFormat);
    OpcUa_Int32 iResult = OpcUa_StringA_vsnprintf(sDest, uCount, sFormat, argptr);
    va_end(argptr);
    return iResult;
}
