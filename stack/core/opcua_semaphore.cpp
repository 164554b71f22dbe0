/*
 * Forwards the counting-semaphore operations to the platform's call table, where the actual
 * waiting and counting happen. The wrappers hold no state and hand handles, counts and timeouts
 * over unchanged, so range checks on them are left to the platform.
 */
#include "opcua_semaphore.h"

#include "opcua_platform_access.h"

using OpcUaPlatform::call;

OpcUa_StatusCode OpcUa_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue,
                                        OpcUa_UInt32 uMaxRange)
{
    // The first argument is the answer for when no call table is installed; otherwise the
    // platform's own status is returned as it is.
    return call(OpcUa_BadInvalidState,
                [&](OpcUa_Port_CallTable& t) { return t.SemaphoreCreate(phSemaphore, uInitalValue, uMaxRange); });
}

OpcUa_Void OpcUa_Semaphore_Delete(OpcUa_Semaphore* phSemaphore)
{
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.SemaphoreDelete(phSemaphore); });
}

OpcUa_StatusCode OpcUa_Semaphore_Wait(OpcUa_Semaphore hSemaphore)
{
    return call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) { return t.SemaphoreWait(hSemaphore); });
}

OpcUa_StatusCode OpcUa_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout)
{
    return call(OpcUa_BadInvalidState,
                [&](OpcUa_Port_CallTable& t) { return t.SemaphoreTimedWait(hSemaphore, msecTimeout); });
}

OpcUa_StatusCode OpcUa_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount)
{
    return call(OpcUa_BadInvalidState,
                [&](OpcUa_Port_CallTable& t) { return t.SemaphorePost(hSemaphore, uReleaseCount); });
}
