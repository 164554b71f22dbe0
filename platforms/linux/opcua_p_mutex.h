/* Recursive mutexes over POSIX threads: the owner may lock again and must
 * unlock as often as it locked. */
#ifndef OPCUA_P_MUTEX_H_
#define OPCUA_P_MUTEX_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* A mutex handle: the address of a heap-allocated system mutex. */
typedef OpcUa_Void* OpcUa_Mutex;

/* Sets up the system mutex at the given place as recursive; Bad on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Mutex_Initialize(OpcUa_Mutex hMutex);
/* Destroys the system mutex at the given place; null does nothing. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Mutex_Clear(OpcUa_Mutex hMutex);

/* BadInvalidArgument for a null out, BadOutOfMemory, or the set-up failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Mutex_CreateImp(OpcUa_Mutex* phMutex);
/* Destroys, frees and nulls the handle; null pointer or handle do nothing. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Mutex_DeleteImp(OpcUa_Mutex* phMutex);
/* A null handle does nothing. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Mutex_LockImp(OpcUa_Mutex hMutex);
OPCUA_EXPORT OpcUa_Void OpcUa_P_Mutex_UnlockImp(OpcUa_Mutex hMutex);

OPCUA_END_EXTERN_C

#endif
