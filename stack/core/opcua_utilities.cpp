/*
 * Passes general services to the platform's call table through call, which gets a fallback answer
 * for the time no table is set, or run, which needs none. Sorting, searching and formatting check
 * their arguments first, so the platform functions get non-null pointers and sizes above 0. The
 * provider functions hand their arguments on unchecked. No state is kept here.
 */
#include "opcua_utilities.h"

#include "opcua_platform_access.h"

using OpcUaPlatform::call;

OpcUa_StatusCode OpcUa_QSort(OpcUa_Void* pElements, OpcUa_UInt32 nElementCount, OpcUa_UInt32 nElementSize,
                             OpcUa_P_QSort_Compare* pfnCompare)
{
    if (pElements == OpcUa_Null || pfnCompare == OpcUa_Null || nElementCount == 0 || nElementSize == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The lambda answers Good itself, whatever the platform's sort did, so the one failure left at
    // this point is the missing table.
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        t.QSort(pElements, nElementCount, nElementSize, pfnCompare);
        return OpcUa_Good;
    });
}

// The array must already be sorted by the same comparison. Null stands for no match as well as for
// refused arguments, so a caller cannot tell them apart.
OpcUa_Void* OpcUa_BSearch(const OpcUa_Void* pKey, const OpcUa_Void* pElements, OpcUa_UInt32 nElementCount,
                          OpcUa_UInt32 nElementSize, OpcUa_P_QSort_Compare* pfnCompare)
{
    if (pKey == OpcUa_Null || pElements == OpcUa_Null || pfnCompare == OpcUa_Null || nElementCount == 0 ||
        nElementSize == 0)
    {
        return OpcUa_Null;
    }
    return call<OpcUa_Void*>(OpcUa_Null, [&](OpcUa_Port_CallTable& t) {
        return t.BSearch(pKey, pElements, nElementCount, nElementSize, pfnCompare);
    });
}

OpcUa_Int32 OpcUa_StringA_vsnprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount, const OpcUa_CharA* sFormat,
                                    va_list argptr)
{
    if (sDest == OpcUa_Null || uCount == 0 || sFormat == OpcUa_Null)
    {
        return -1;
    }
    return call(-1, [&](OpcUa_Port_CallTable& t) { return t.StrVsnPrintf(sDest, uCount, sFormat, argptr); });
}

OpcUa_Int32 OpcUa_StringA_snprintf(OpcUa_StringA sDest, OpcUa_UInt32 uCount, const OpcUa_CharA* sFormat, ...)
{
    va_list argptr;
    va_start(argptr, sFormat);
    // Leaves the checks to the va_list form, so va_end runs for refused arguments too.
    OpcUa_Int32 iResult = OpcUa_StringA_vsnprintf(sDest, uCount, sFormat, argptr);
    va_end(argptr);
    return iResult;
}

OpcUa_UInt32 OpcUa_GetLastError(OpcUa_Void)
{
    return call(0U, [](OpcUa_Port_CallTable& t) { return t.GetLastError(); });
}

OpcUa_UInt32 OpcUa_GetTickCount(OpcUa_Void)
{
    return call(0U, [](OpcUa_Port_CallTable& t) { return t.GetTickCount(); });
}

OpcUa_UInt32 OpcUa_Utility_GetTickCount(OpcUa_Void)
{
    return OpcUa_GetTickCount();
}

OpcUa_Void OpcUa_ThreadCleanupOpenSSL(OpcUa_Void)
{
    OpcUaPlatform::run([](OpcUa_Port_CallTable& t) {
        // This hook is optional in the table, unlike the entries called without a check.
        if (t.OpenSSLThreadCleanup != OpcUa_Null)
        {
            t.OpenSSLThreadCleanup();
        }
    });
}

OpcUa_StatusCode OpcUa_OpenSSLSeedPRNG(OpcUa_Byte* pSeed, OpcUa_Int iBytes)
{
    // A missing table and a table without the seeding hook give the same answer, so
    // BadNotImplemented does not tell which one it was.
    return call(OpcUa_BadNotImplemented, [&](OpcUa_Port_CallTable& t) {
        return t.OpenSSLSeedPRNG != OpcUa_Null ? t.OpenSSLSeedPRNG(pSeed, iBytes) : OpcUa_BadNotImplemented;
    });
}

OpcUa_StatusCode OpcUa_CryptoProvider_Create(OpcUa_StringA sSecurityPolicyUri, OpcUa_CryptoProvider* pProvider)
{
    return call(OpcUa_BadInvalidState,
                [&](OpcUa_Port_CallTable& t) { return t.CreateCryptoProvider(sSecurityPolicyUri, pProvider); });
}

OpcUa_StatusCode OpcUa_CryptoProvider_Delete(OpcUa_CryptoProvider* pProvider)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) { return t.DeleteCryptoProvider(pProvider); });
}

OpcUa_StatusCode OpcUa_PKIProvider_Create(OpcUa_Void* pCertificateStoreConfig, OpcUa_PKIProvider* pProvider)
{
    return call(OpcUa_BadInvalidState,
                [&](OpcUa_Port_CallTable& t) { return t.CreatePKIProvider(pCertificateStoreConfig, pProvider); });
}

OpcUa_StatusCode OpcUa_PKIProvider_Delete(OpcUa_PKIProvider* pProvider)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) { return t.DeletePKIProvider(pProvider); });
}
