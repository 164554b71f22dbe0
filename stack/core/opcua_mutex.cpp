#include "opcua_mutex.h"

#include "opcua_proxystub.h"

OpcUa_StatusCode OpcUa_Mutex_Create(OpcUa_Mutex* phNewMutex)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->MutexCreate(phNewMutex) : OpcUa_BadInvalidState;
}

OpcUa_Void OpcUa_Mutex_Delete(OpcUa_Mutex* phMutex)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        pTable->MutexDelete(phMutex);
    }
}

OpcUa_Void OpcUa_Mutex_Lock(OpcUa_Mutex hMutex)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        pTable->MutexLock(hMutex);
    }
}

OpcUa_Void OpcUa_Mutex_Unlock(OpcUa_Mutex hMutex)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        pTable->MutexUnlock(hMutex);
    }
}
