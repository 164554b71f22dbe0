/* The stack's recursive mutexes over the platform call table. Before the
 * stack is initialised creation answers BadInvalidState and the others do
 * nothing. */
#ifndef OPCUA_MUTEX_H_
#define OPCUA_MUTEX_H_

#include "opcua_platformdefs.h"
#include "opcua_p_mutex.h"

OPCUA_BEGIN_EXTERN_C

OPCUA_EXPORT OpcUa_StatusCode OpcUa_Mutex_Create(OpcUa_Mutex* phNewMutex);
OPCUA_EXPORT OpcUa_Void OpcUa_Mutex_Delete(OpcUa_Mutex* phMutex);
OPCUA_EXPORT OpcUa_Void OpcUa_Mutex_Lock(OpcUa_Mutex hMutex);
OPCUA_EXPORT OpcUa_Void OpcUa_Mutex_Unlock(OpcUa_Mutex hMutex);

OPCUA_END_EXTERN_C

#endif
