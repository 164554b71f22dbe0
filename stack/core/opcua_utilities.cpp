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

OpcUa_Void* OpcUa_BSearch(const OpcUa_Void* pKey, const OpcUa_Void* pElements, OpcUa_UInt32 nElementCount,
                          OpcUa_UInt32 nElementSize, OpcUa_P_QSort_Compare* pfnCompare)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pKey == OpcUa_Null || pElements == OpcUa_Null || pfnCompare == OpcUa_Null || nElementCount == 0 ||
        nElementSize == 0 || pTable == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    return pTable->BSearch(pKey, pElements, nElementCount, nElementSize, pfnCompare);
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

OpcUa_UInt32 OpcUa_GetLastError(OpcUa_Void)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->GetLastError() : 0;
}

OpcUa_UInt32 OpcUa_GetTickCount(OpcUa_Void)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->GetTickCount() : 0;
}

OpcUa_UInt32 OpcUa_Utility_GetTickCount(OpcUa_Void)
{
    return OpcUa_GetTickCount();
}

OpcUa_Void OpcUa_ThreadCleanupOpenSSL(OpcUa_Void)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null && pTable->OpenSSLThreadCleanup != OpcUa_Null)
    {
        pTable->OpenSSLThreadCleanup();
    }
}

OpcUa_StatusCode OpcUa_OpenSSLSeedPRNG(OpcUa_Byte* pSeed, OpcUa_Int iBytes)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null || pTable->OpenSSLSeedPRNG == OpcUa_Null)
    {
        return OpcUa_BadNotImplemented;
    }
    return pTable->OpenSSLSeedPRNG(pSeed, iBytes);
}

OpcUa_StatusCode OpcUa_CryptoProvider_Create(OpcUa_StringA sSecurityPolicyUri, OpcUa_CryptoProvider* pProvider)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->CreateCryptoProvider(sSecurityPolicyUri, pProvider) : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->DeleteCryptoProvider(pProvider) : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* pCertificateStoreConfig, OpcUa_PKIProvider* pProvider)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->CreatePKIProvider(pCertificateStoreConfig, pProvider) : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->DeletePKIProvider(pProvider) : OpcUa_BadInvalidState;
}
