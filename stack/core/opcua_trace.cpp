/*
 * Keeps the configuration's trace switches up to date under a lock that Initialize makes and Clear
 * deletes. Toggle and ChangeTraceLevel go through SetUnderTraceLock, which picks the field by
 * member pointer, so before Initialize and after Clear they change nothing. The two printing
 * functions ignore their arguments.
 */
#include "opcua_trace.h"

#include "opcua_mutex.h"
#include "opcua_platform_access.h"

OpcUa_Mutex OpcUa_Trace_s_pLock = OpcUa_Null;

OpcUa_StatusCode OpcUa_Trace_Initialize(OpcUa_Void)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    // A second Initialize keeps the existing lock and just calls the platform again; the lock also
    // stays when TraceInitialize fails.
    if (OpcUa_Trace_s_pLock == OpcUa_Null)
    {
        OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&OpcUa_Trace_s_pLock);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
    }
    return pTable->TraceInitialize();
}

OpcUa_StatusCode OpcUa_Trace_Clear(OpcUa_Void)
{
    OpcUa_Mutex_Delete(&OpcUa_Trace_s_pLock);
    OpcUaPlatform::run([](OpcUa_Port_CallTable& t) { t.TraceClear(); });
    // Good whatever happened above; neither step passes a status on to the caller.
    return OpcUa_Good;
}

namespace {

/* Writes one trace field of the configuration under the trace lock; nothing
 * while there is no lock. */
template <typename Field>
void SetUnderTraceLock(Field OpcUa_ProxyStubConfiguration::*field, Field value)
{
    if (OpcUa_Trace_s_pLock == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Lock(OpcUa_Trace_s_pLock);
    OpcUa_ProxyStub_g_Configuration.*field = value;
    OpcUa_Mutex_Unlock(OpcUa_Trace_s_pLock);
}

} // namespace

OpcUa_Void OpcUa_Trace_Toggle(OpcUa_Boolean bTraceOn)
{
    SetUnderTraceLock(&OpcUa_ProxyStubConfiguration::TraceEnabled, bTraceOn);
}

OpcUa_Void OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uTracelevel)
{
    SetUnderTraceLock(&OpcUa_ProxyStubConfiguration::TraceLevel, uTracelevel);
}

OpcUa_Int32 OpcUa_Trace_Imp(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, ...)
{
    (void)uTraceLevel;
    (void)sFormat;
    return 0;
}

OpcUa_Int32 OpcUa_Trace_Nop(OpcUa_UInt32 uTraceLevel, const OpcUa_CharA* sFormat, ...)
{
    (void)uTraceLevel;
    (void)sFormat;
    return 0;
}
