#include "opcua_timer.h"

#include "opcua_proxystub.h"

OpcUa_StatusCode OpcUa_Timer_Create(OpcUa_Timer* phTimer, OpcUa_UInt32 msecInterval,
                                    OpcUa_Timer_Callback* fpTimerCallback, OpcUa_Timer_Callback* fpKillCallback,
                                    OpcUa_Void* pvCallbackData)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null
               ? pTable->TimerCreate(phTimer, msecInterval, fpTimerCallback, fpKillCallback, pvCallbackData)
               : OpcUa_BadInvalidState;
}

OpcUa_StatusCode OpcUa_Timer_Delete(OpcUa_Timer* phTimer)
{
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return pTable != OpcUa_Null ? pTable->TimerDelete(phTimer) : OpcUa_BadInvalidState;
}
