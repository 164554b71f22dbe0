/* Threads that run one function and free OpenSSL's per-thread state when
 * they end. */
#ifndef OPCUA_P_THREAD_H_
#define OPCUA_P_THREAD_H_

#include <pthread.h>

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void (OpcUa_PfnInternalThreadMain)(OpcUa_Void* pArgument);

/* A thread handle: the address of its record. */
typedef OpcUa_Void* OpcUa_RawThread;

typedef struct _OpcUa_P_ThreadArg
{
    pthread_t hThread;
    OpcUa_PfnInternalThreadMain* ThreadMain;
    OpcUa_Void* ThreadArgs;
    /* set while a system thread was started and not yet joined */
    OpcUa_Boolean bStarted;
} OpcUa_P_ThreadArg;

/* Attributes for every thread that OpcUa_P_Thread_Start creates; null means
 * the system defaults. Nothing in the library sets it; an application may,
 * before the stack starts. */
OPCUA_EXPORT extern pthread_attr_t* opcua_p_thread_attr;

OPCUA_EXPORT OpcUa_Void OpcUa_P_Thread_Initialize(OpcUa_P_ThreadArg* pThread);
OPCUA_EXPORT OpcUa_Void OpcUa_P_Thread_Clear(OpcUa_P_ThreadArg* pThread);

/* A record with every field 0; BadOutOfMemory leaves the out null. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Thread_Create(OpcUa_RawThread* pRawThread);
/* Joins the thread if it was started, frees the record and nulls the handle.
 * Called on the thread itself it detaches instead of joining. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Thread_Delete(OpcUa_RawThread* pRawThread);
/* BadInvalidArgument for a null thread or function, BadInvalidState when the
 * record already runs a thread, BadResourceUnavailable when the system lacks
 * resources, BadInternalError for any other refusal. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Thread_Start(OpcUa_RawThread pThread, OpcUa_PfnInternalThreadMain* pfnStartFunction,
                                                   OpcUa_Void* pArguments);
OPCUA_EXPORT OpcUa_Void OpcUa_P_Thread_Sleep(OpcUa_UInt32 msecTimeout);
OPCUA_EXPORT OpcUa_UInt64 OpcUa_P_Thread_GetCurrentThreadId(OpcUa_Void);

OPCUA_END_EXTERN_C

#endif
