/*
 * Forwards timer creation and deletion to the platform's call table and hands back its status;
 * without a table both answer BadInvalidState, and no timer state is kept here.
 */
#include "opcua_timer.h"

#include "opcua_platform_access.h"

OpcUa_StatusCode OpcUa_Timer_Create(OpcUa_Timer* phTimer, OpcUa_UInt32 msecInterval,
                                    OpcUa_Timer_Callback* fpTimerCallback, OpcUa_Timer_Callback* fpKillCallback,
                                    OpcUa_Void* pvCallbackData)
{
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.TimerCreate(phTimer, msecInterval, fpTimerCallback, fpKillCallback, pvCallbackData);
    });
}

OpcUa_StatusCode OpcUa_Timer_Delete(OpcUa_Timer* phTimer)
{
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) { return t.TimerDelete(phTimer); });
}
