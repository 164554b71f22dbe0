/* Counting semaphores over process-private POSIX semaphores. Failures other
 * than time-outs print one line to standard error and answer BadInternalError. */
#ifndef OPCUA_P_SEMAPHORE_H_
#define OPCUA_P_SEMAPHORE_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* A semaphore handle: the address of a heap-allocated system semaphore. */
typedef OpcUa_Void* OpcUa_Semaphore;

/* The maximum is only checked against the initial count, never enforced.
 * BadInvalidArgument for a null out, a maximum of 0 or below the initial count. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue,
                                                       OpcUa_UInt32 uMaxRange);
/* Destroys, frees and nulls the handle; null pointer or handle do nothing. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Semaphore_Delete(OpcUa_Semaphore* phSemaphore);
/* Waits without limit; an interrupted wait is restarted. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Semaphore_Wait(OpcUa_Semaphore hSemaphore);
/* Good when taken, GoodNonCriticalTimeout when the time ran out (0 polls),
 * 0xFFFFFFFF waits without limit. The deadline runs on the monotonic clock. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout);
/* Releases uReleaseCount times; 0 gives BadInvalidArgument. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount);

OPCUA_END_EXTERN_C

#endif
