/*
 * Runs one function on a platform thread and lets other threads wait for its end. Create builds a
 * stopped object; Start takes the single count of ShutdownSemaphore, sets IsRunning and hands
 * RunThread to the platform; RunThread calls the function, then clears the flag and posts the
 * count back. WaitForShutdown takes that count with a time limit and returns it. IsRunning is read
 * and written under the object's mutex, and an object must have stopped before Delete frees it.
 */
#include "opcua_thread.h"

#include <string.h>

#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_platform_access.h"
#include "opcua_semaphore.h"

namespace {

OpcUa_Void RunThread(OpcUa_Void* pArgument)
{
    OpcUa_Thread* pThread = (OpcUa_Thread*)pArgument;
    pThread->ThreadMain(pThread->ThreadArgument);
    // Flag and post change under one hold of the mutex, so whoever reads IsRunning as false finds
    // the count already given back.
    OpcUa_Mutex_Lock(pThread->Mutex);
    pThread->IsRunning = OpcUa_False;
    OpcUa_Semaphore_Post(pThread->ShutdownSemaphore, 1);
    OpcUa_Mutex_Unlock(pThread->Mutex);
}

/* Releases the platform resources and the object (never a running one). */
void FreeThread(OpcUa_Thread* pThread)
{
    OpcUa_Semaphore_Delete(&pThread->ShutdownSemaphore);
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.ThreadDelete(&pThread->RawThread); });
    OpcUa_Mutex_Delete(&pThread->Mutex);
    OpcUa_Memory_Free(pThread);
}

} // namespace

OpcUa_Void OpcUa_Thread_Sleep(OpcUa_UInt32 msecTimeout)
{
    OpcUaPlatform::run([&](OpcUa_Port_CallTable& t) { t.ThreadSleep(msecTimeout); });
}

OpcUa_UInt64 OpcUa_Thread_GetCurrentThreadId(OpcUa_Void)
{
    return OpcUaPlatform::call<OpcUa_UInt64>(0, [](OpcUa_Port_CallTable& t) { return t.ThreadGetCurrentId(); });
}

OpcUa_StatusCode OpcUa_Thread_Create(OpcUa_Thread** ppThread, OpcUa_PfnThreadMain* pfnThreadMain,
                                     OpcUa_Void* pThreadArgument)
{
    if (ppThread == OpcUa_Null || pfnThreadMain == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppThread = OpcUa_Null;
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_Thread* pThread = (OpcUa_Thread*)OpcUa_Memory_Alloc(sizeof(OpcUa_Thread));
    if (pThread == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pThread, 0, sizeof(*pThread));
    pThread->ThreadMain = pfnThreadMain;
    pThread->ThreadArgument = pThreadArgument;
    OpcUa_StatusCode uStatus = pTable->ThreadCreate(&pThread->RawThread);
    // Each step runs only if the one before it succeeded; the zero fill leaves handles that were
    // not reached null when FreeThread gets the object.
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Semaphore_Create(&pThread->ShutdownSemaphore, 1, 1);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Mutex_Create(&pThread->Mutex);
    }
    if (OpcUa_IsBad(uStatus))
    {
        FreeThread(pThread);
        return uStatus;
    }
    *ppThread = pThread;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Thread_Start(OpcUa_Thread* pThread)
{
    if (pThread == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Port_CallTable* pTable = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    if (pTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    // Held until the platform has answered: a function that ends at once makes RunThread wait for
    // this mutex, so its clearing of IsRunning cannot be overwritten by the assignment below.
    OpcUa_Mutex_Lock(pThread->Mutex);
    if (pThread->IsRunning)
    {
        OpcUa_Mutex_Unlock(pThread->Mutex);
        return OpcUa_Good;
    }
    // The count is 1 for a stopped object, so this takes it and leaves 0; waiters then block until
    // RunThread posts.
    OpcUa_StatusCode uStatus = OpcUa_Semaphore_Wait(pThread->ShutdownSemaphore);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Mutex_Unlock(pThread->Mutex);
        return uStatus;
    }
    pThread->IsRunning = OpcUa_True;
    uStatus = pTable->ThreadStart(pThread->RawThread, RunThread, pThread);
    if (OpcUa_IsBad(uStatus))
    {
        pThread->IsRunning = OpcUa_False;
        /* give the semaphore back: without it every later wait or start
         * would block for good */
        OpcUa_Semaphore_Post(pThread->ShutdownSemaphore, 1);
        OpcUa_Mutex_Unlock(pThread->Mutex);
        return OpcUa_BadInternalError;
    }
    OpcUa_Mutex_Unlock(pThread->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Thread_WaitForShutdown(OpcUa_Thread* pThread, OpcUa_UInt32 msecTimeout)
{
    if (pThread == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // A thread never started or already ended is answered without touching the semaphore, even
    // with a time of 0.
    if (!OpcUa_Thread_IsRunning(pThread))
    {
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_Semaphore_TimedWait(pThread->ShutdownSemaphore, msecTimeout);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // A timeout is a good status code, so the IsBad test above lets it through and it is told
    // apart here.
    if (uStatus == OpcUa_GoodNonCriticalTimeout || OpcUa_Thread_IsRunning(pThread))
    {
        return OpcUa_GoodNonCriticalTimeout;
    }
    /* let later waits pass at once */
    OpcUa_Semaphore_Post(pThread->ShutdownSemaphore, 1);
    return OpcUa_Good;
}

OpcUa_Boolean OpcUa_Thread_IsRunning(OpcUa_Thread* pThread)
{
    if (pThread == OpcUa_Null)
    {
        return OpcUa_False;
    }
    OpcUa_Mutex_Lock(pThread->Mutex);
    OpcUa_Boolean bRunning = pThread->IsRunning;
    OpcUa_Mutex_Unlock(pThread->Mutex);
    return bRunning;
}

OpcUa_Void OpcUa_Thread_Delete(OpcUa_Thread** ppThread)
{
    // A running object is left in place, pointer included, since RunThread still uses its mutex
    // and semaphore; wait for its shutdown first.
    if (ppThread == OpcUa_Null || *ppThread == OpcUa_Null || OpcUa_Thread_IsRunning(*ppThread))
    {
        return;
    }
    FreeThread(*ppThread);
    *ppThread = OpcUa_Null;
}
