/* The stack's threads: the platform's sleep and thread id, and a thread
 * object that runs one function and can be waited for. */
#ifndef OPCUA_THREAD_H_
#define OPCUA_THREAD_H_

#include "opcua_platformdefs.h"
#include "opcua_p_mutex.h"
#include "opcua_p_semaphore.h"
#include "opcua_p_thread.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void (OpcUa_PfnThreadMain)(OpcUa_Void* pArgument);

/* The shutdown semaphore is taken while the thread runs, so a waiter takes
 * it once the thread function has returned. */
typedef struct _OpcUa_Thread
{
    OpcUa_RawThread RawThread;
    OpcUa_Mutex Mutex;
    OpcUa_Semaphore ShutdownSemaphore;
    OpcUa_Boolean IsRunning;
    OpcUa_PfnThreadMain* ThreadMain;
    OpcUa_Void* ThreadArgument;
} OpcUa_Thread;

/* Nothing before the stack is initialised. */
OPCUA_EXPORT OpcUa_Void OpcUa_Thread_Sleep(OpcUa_UInt32 msecTimeout);
/* 0 before the stack is initialised. */
OPCUA_EXPORT OpcUa_UInt64 OpcUa_Thread_GetCurrentThreadId(OpcUa_Void);

/* A stopped thread object for the function and its argument.
 * BadInvalidArgument for a null out or function, BadOutOfMemory, or the
 * failure of a platform resource; *ppThread stays null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Thread_Create(OpcUa_Thread** ppThread, OpcUa_PfnThreadMain* pfnThreadMain,
                                                  OpcUa_Void* pThreadArgument);

/* Runs the function on a new thread; Good at once when it runs already.
 * BadInvalidArgument for null, BadInternalError when the platform cannot
 * start it (the object then stays stopped and startable). A thread object
 * runs its function once. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Thread_Start(OpcUa_Thread* pThread);

/* Good when the thread is not running or ended within the time (0xFFFFFFFF
 * waits without limit); GoodNonCriticalTimeout when it still runs. Repeated
 * waits for an ended thread answer Good at once. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Thread_WaitForShutdown(OpcUa_Thread* pThread, OpcUa_UInt32 msecTimeout);

OPCUA_EXPORT OpcUa_Boolean OpcUa_Thread_IsRunning(OpcUa_Thread* pThread);

/* Frees a stopped thread object and nulls the pointer; a running one is left
 * alone. */
OPCUA_EXPORT OpcUa_Void OpcUa_Thread_Delete(OpcUa_Thread** ppThread);

OPCUA_END_EXTERN_C

#endif
