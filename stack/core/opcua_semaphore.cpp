#include "opcua_semaphore.h"

#include "opcua_proxystub.h"

OpcUa_StatusCode OpcUa_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue,
                                        OpcUa_UInt32 uMaxRange)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SemaphoreCreate(phSemaphore, uInitalValue, uMaxRange)
                                : OpcUa_BadInvalidState;
}

OpcUa_Void OpcUa_Semaphore_Delete(OpcUa_Semaphore* phSemaphore)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable != OpcUa_Null)
    {
        pTable->SemaphoreDelete(phSemaphore);
    }
}

OpcUa_StatusCode OpcUa_Semaphore_Wait(OpcUa_Semaphore hSemaphore)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SemaphoreWait(hSemaphore) : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SemaphoreTimedWait(hSemaphore, msecTimeout) : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->SemaphorePost(hSemaphore, uReleaseCount) : OpcUa_BadInvalidState;
}
