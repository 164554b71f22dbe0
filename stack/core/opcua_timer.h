/* The stack's periodic timers over the platform call table. */
#ifndef OPCUA_TIMER_H_
#define OPCUA_TIMER_H_

#include "opcua_platformdefs.h"
#include "opcua_p_timer.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_P_Timer_Callback OpcUa_Timer_Callback;

/* BadInvalidState before the stack is initialised; else the platform's answer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Timer_Create(OpcUa_Timer* phTimer, OpcUa_UInt32 msecInterval,
                                                 OpcUa_Timer_Callback* fpTimerCallback,
                                                 OpcUa_Timer_Callback* fpKillCallback, OpcUa_Void* pvCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Timer_Delete(OpcUa_Timer* phTimer);

OPCUA_END_EXTERN_C

#endif
