/*
 * Wraps a POSIX thread in a heap record that carries its function, its argument and whether it was
 * started. Create allocates the record, Start launches pthread_start on it, and Delete waits for
 * the thread and frees the record. The bStarted flag decides whether Delete has a thread to join,
 * so it must match what pthread_create really did.
 */
#include "opcua_p_thread.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "opcua_p_memory.h"
#include "opcua_p_openssl.h"

pthread_attr_t* opcua_p_thread_attr = OpcUa_Null;

namespace {

void* pthread_start(void* pArgument)
{
    OpcUa_P_ThreadArg* pThread = (OpcUa_P_ThreadArg*)pArgument;
    if (pThread == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    /* the record may be gone once the function returns (a thread that deletes
     * its own record), so nothing of it is read afterwards */
    OpcUa_PfnInternalThreadMain* pfnMain = pThread->ThreadMain;
    OpcUa_Void* pMainArgument = pThread->ThreadArgs;
    pfnMain(pMainArgument);
    // Runs on the ending thread itself, because the OpenSSL state to free belongs to the calling
    // thread.
    OpcUa_P_OpenSSL_Thread_Cleanup();
    return OpcUa_Null;
}

} // namespace

OpcUa_Void OpcUa_P_Thread_Initialize(OpcUa_P_ThreadArg* pThread)
{
    if (pThread != OpcUa_Null)
    {
        memset(pThread, 0, sizeof(*pThread));
    }
}

// Forgets the thread without joining it and keeps ThreadMain and ThreadArgs. A later Delete then
// only frees the record.
OpcUa_Void OpcUa_P_Thread_Clear(OpcUa_P_ThreadArg* pThread)
{
    if (pThread != OpcUa_Null)
    {
        memset(&pThread->hThread, 0, sizeof(pThread->hThread));
        pThread->bStarted = OpcUa_False;
    }
}

OpcUa_StatusCode OpcUa_P_Thread_Create(OpcUa_RawThread* pRawThread)
{
    if (pRawThread == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pRawThread = OpcUa_Null;
    OpcUa_P_ThreadArg* pThread = (OpcUa_P_ThreadArg*)OpcUa_P_Memory_Alloc(sizeof(OpcUa_P_ThreadArg));
    if (pThread == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_P_Thread_Initialize(pThread);
    *pRawThread = pThread;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_Thread_Delete(OpcUa_RawThread* pRawThread)
{
    if (pRawThread == OpcUa_Null || *pRawThread == OpcUa_Null)
    {
        return;
    }
    OpcUa_P_ThreadArg* pThread = (OpcUa_P_ThreadArg*)*pRawThread;
    // The flag stays set after the thread's function returns, so a finished thread is still joined
    // and its resources are released.
    if (pThread->bStarted)
    {
        if (pthread_equal(pThread->hThread, pthread_self()))
        {
            /* joining itself would deadlock: let the system reclaim it at its end */
            pthread_detach(pThread->hThread);
        }
        else
        {
            // Blocks until the thread ends, so the record is not freed while pthread_start may
            // still need it. The caller must hold no lock that the thread needs in order to
            // finish.
            pthread_join(pThread->hThread, OpcUa_Null);
        }
    }
    OpcUa_P_Memory_Free(pThread);
    *pRawThread = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_P_Thread_Start(OpcUa_RawThread pThread, OpcUa_PfnInternalThreadMain* pfnStartFunction,
                                      OpcUa_Void* pArguments)
{
    OpcUa_P_ThreadArg* pRecord = (OpcUa_P_ThreadArg*)pThread;
    if (pRecord == OpcUa_Null || pfnStartFunction == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pRecord->bStarted)
    {
        /* a second start would lose the first thread, which could never be joined */
        return OpcUa_BadInvalidState;
    }
    // Filled in before pthread_create, since the new thread may read both fields at once.
    pRecord->ThreadMain = pfnStartFunction;
    pRecord->ThreadArgs = pArguments;
    /* marked before the thread exists: the new thread may delete its own record */
    pRecord->bStarted = OpcUa_True;
    int iResult = pthread_create(&pRecord->hThread, opcua_p_thread_attr, pthread_start, pRecord);
    if (iResult != 0)
    {
        // No thread exists here, so the record is still the caller's and can be started again.
        // After a success it is not touched, as the new thread may have freed it.
        pRecord->bStarted = OpcUa_False;
        return iResult == EAGAIN ? OpcUa_BadResourceUnavailable : OpcUa_BadInternalError;
    }
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_Thread_Sleep(OpcUa_UInt32 msecTimeout)
{
    struct timespec remaining;
    remaining.tv_sec = msecTimeout / 1000;
    // The remainder keeps tv_nsec below one second, as nanosleep demands: 2500 ms becomes 2 s and
    // 500000000 ns.
    remaining.tv_nsec = (long)(msecTimeout % 1000) * 1000000L;
    // A signal handler can cut the sleep short; nanosleep then stores the time left in the same
    // struct, and the loop sleeps just that.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

OpcUa_UInt64 OpcUa_P_Thread_GetCurrentThreadId(OpcUa_Void)
{
    // This is the pthread handle, not the kernel's thread number, and the system may reuse it once
    // a thread has ended.
    return (OpcUa_UInt64)pthread_self();
}
