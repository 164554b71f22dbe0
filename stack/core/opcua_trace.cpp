#include "opcua_trace.h"

#include "opcua_mutex.h"
#include "opcua_proxystub.h"

OpcUa_Mutex OpcUa_Trace_s_pLock = OpcUa_Null;

OpcUa_StatusCode OpcUa_Trace_Initialize(OpcUa_Void)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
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
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        pTable->TraceClear();
    }
    return OpcUa_Good;
}

OpcUa_Void OpcUa_Trace_Toggle(OpcUa_Boolean bTraceOn)
{
    if (OpcUa_Trace_s_pLock == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Lock(OpcUa_Trace_s_pLock);
    OpcUa_ProxyStub_g_Configuration.TraceEnabled = bTraceOn;
    OpcUa_Mutex_Unlock(OpcUa_Trace_s_pLock);
}

OpcUa_Void OpcUa_Trace_ChangeTraceLevel(OpcUa_UInt32 uTracelevel)
{
    if (OpcUa_Trace_s_pLock == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Lock(OpcUa_Trace_s_pLock);
    OpcUa_ProxyStub_g_Configuration.TraceLevel = uTracelevel;
    OpcUa_Mutex_Unlock(OpcUa_Trace_s_pLock);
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
