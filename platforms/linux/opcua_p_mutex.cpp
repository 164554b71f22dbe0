/*
 * Wraps a recursive pthread mutex behind an opaque handle. Creation allocates the room and then
 * sets the mutex up in it; deletion goes the other way. Lock and unlock also report to HeldLocks,
 * nested locks included, so its count stays right only if both go through these functions.
 */
#include "opcua_p_mutex.h"

#include <pthread.h>

#include "nalto_heldlocks.h"
#include "opcua_p_memory.h"

// Works in storage the caller supplies, which must be large enough and aligned for a
// pthread_mutex_t.
OpcUa_StatusCode OpcUa_P_Mutex_Initialize(OpcUa_Mutex hMutex)
{
    if (hMutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
    {
        return OpcUa_Bad;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0 ||
        pthread_mutex_init((pthread_mutex_t*)hMutex, &attributes) != 0)
    {
        uStatus = OpcUa_Bad;
    }
    // pthread_mutex_init is done with the attributes once it returns, so they go on success and
    // failure alike.
    pthread_mutexattr_destroy(&attributes);
    return uStatus;
}

OpcUa_Void OpcUa_P_Mutex_Clear(OpcUa_Mutex hMutex)
{
    if (hMutex != OpcUa_Null)
    {
        pthread_mutex_destroy((pthread_mutex_t*)hMutex);
    }
}

OpcUa_StatusCode OpcUa_P_Mutex_CreateImp(OpcUa_Mutex* phMutex)
{
    if (phMutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex hMutex = OpcUa_P_Memory_Alloc(sizeof(pthread_mutex_t));
    if (hMutex == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_P_Mutex_Initialize(hMutex);
    if (OpcUa_IsBad(uStatus))
    {
        // The set-up failed, so only the memory is released; there is no mutex to destroy.
        OpcUa_P_Memory_Free(hMutex);
        return uStatus;
    }
    *phMutex = hMutex;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_Mutex_DeleteImp(OpcUa_Mutex* phMutex)
{
    if (phMutex == OpcUa_Null || *phMutex == OpcUa_Null)
    {
        return;
    }
    // Nobody may hold the mutex now: POSIX leaves destroying a locked one undefined.
    OpcUa_P_Mutex_Clear(*phMutex);
    OpcUa_P_Memory_Free(*phMutex);
    *phMutex = OpcUa_Null;
}

OpcUa_Void OpcUa_P_Mutex_LockImp(OpcUa_Mutex hMutex)
{
    if (hMutex != OpcUa_Null)
    {
        pthread_mutex_lock((pthread_mutex_t*)hMutex);
        /* Counted with the library's own locks: the application's trace
         * callback waits until this thread holds none of them. */
        NaltoUtil::HeldLocks::acquired();
    }
}

OpcUa_Void OpcUa_P_Mutex_UnlockImp(OpcUa_Mutex hMutex)
{
    if (hMutex != OpcUa_Null)
    {
        // A recursive mutex refuses an unlock by a thread that does not own it; the count then
        // stays as it is.
        if (pthread_mutex_unlock((pthread_mutex_t*)hMutex) == 0) NaltoUtil::HeldLocks::released();
    }
}
