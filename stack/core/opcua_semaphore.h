/* The stack's counting semaphores over the platform call table. Before the
 * stack is initialised every operation answers BadInvalidState (Delete does
 * nothing). */
#ifndef OPCUA_SEMAPHORE_H_
#define OPCUA_SEMAPHORE_H_

#include "opcua_platformdefs.h"
#include "opcua_p_semaphore.h"

OPCUA_BEGIN_EXTERN_C

OPCUA_EXPORT OpcUa_StatusCode OpcUa_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue,
                                                     OpcUa_UInt32 uMaxRange);
OPCUA_EXPORT OpcUa_Void OpcUa_Semaphore_Delete(OpcUa_Semaphore* phSemaphore);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Semaphore_Wait(OpcUa_Semaphore hSemaphore);
/* GoodNonCriticalTimeout when the time ran out; 0xFFFFFFFF waits without limit. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount);

OPCUA_END_EXTERN_C

#endif
