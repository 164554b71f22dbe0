/*
 * Forwards allocation, copying and freeing to the platform call table, each with the answer to
 * give when there is no table. It also keeps one process-wide hook that is told how many held
 * bytes were freed.
 */
#include "opcua_memory.h"

#include "opcua_platform_access.h"

OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 nSize)
{
    return OpcUaPlatform::call<OpcUa_Void*>(OpcUa_Null, [&](OpcUa_Port_CallTable& t) { return t.MemAlloc(nSize); });
}

OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* pBuffer, OpcUa_UInt32 nSize)
{
    return OpcUaPlatform::call<OpcUa_Void*>(OpcUa_Null,
                                            [&](OpcUa_Port_CallTable& t) { return t.MemReAlloc(pBuffer, nSize); });
}

OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* pBuffer)
{
    if (pBuffer != OpcUa_Null)
    {
        OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.MemFree(pBuffer); });
    }
}

OpcUa_StatusCode OpcUa_Memory_MemCpy(OpcUa_Void* pBuffer, OpcUa_UInt32 nSizeInBytes, const OpcUa_Void* pSource,
                                     OpcUa_UInt32 nCount)
{
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.MemCpy(pBuffer, nSizeInBytes, pSource, nCount);
    });
}

namespace
{
OpcUa_Memory_PfnHeldBytesGone g_pfnHeldBytesGone = OpcUa_Null;
}

OpcUa_Void OpcUa_Memory_SetHeldBytesGoneHook(OpcUa_Memory_PfnHeldBytesGone pfnHook)
{
    // The release store pairs with the acquire load in OpcUa_Memory_HeldBytesGone: a thread that
    // sees the new hook also sees what was written before it was set. Null switches the hook off.
    __atomic_store_n(&g_pfnHeldBytesGone, pfnHook, __ATOMIC_RELEASE);
}

OpcUa_Void OpcUa_Memory_HeldBytesGone(OpcUa_UInt64 uBytes)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread changes the hook in between.
    const OpcUa_Memory_PfnHeldBytesGone pfnHook = __atomic_load_n(&g_pfnHeldBytesGone, __ATOMIC_ACQUIRE);
    if (uBytes != 0 && pfnHook != OpcUa_Null)
    {
        pfnHook(uBytes);
    }
}
