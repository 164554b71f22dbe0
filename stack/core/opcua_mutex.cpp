/*
 * Passes creation, deletion, locking and unlocking to the platform call table. Only creation
 * returns a status, so a caller of the others cannot tell when they did nothing for want of a
 * table.
 */
#include "opcua_mutex.h"

#include "opcua_platform_access.h"

OpcUa_StatusCode OpcUa_Mutex_Create(OpcUa_Mutex* phNewMutex)
{
    return OpcUaPlatform::call(OpcUa_BadInvalidState,
                               [&](OpcUa_Port_CallTable& t) { return t.MutexCreate(phNewMutex); });
}

OpcUa_Void OpcUa_Mutex_Delete(OpcUa_Mutex* phMutex)
{
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.MutexDelete(phMutex); });
}

OpcUa_Void OpcUa_Mutex_Lock(OpcUa_Mutex hMutex)
{
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.MutexLock(hMutex); });
}

OpcUa_Void OpcUa_Mutex_Unlock(OpcUa_Mutex hMutex)
{
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.MutexUnlock(hMutex); });
}
