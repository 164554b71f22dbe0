/*
 * Provides counting semaphores on top of POSIX sem_t, which lives in memory taken from the
 * platform allocator and is passed around as an opaque handle. Create allocates and initialises
 * it, the waits take one count each, Post adds counts, and Delete destroys and frees it. Waits
 * interrupted by a signal are resumed, so callers do not see the interruption. Unexpected system
 * errors in the waits and in Delete are also printed to stderr.
 */
#include "opcua_p_semaphore.h"

#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "opcua_p_memory.h"

namespace {

// The error number is a parameter, so the caller's errno is captured before any library call in
// here can change it.
void PrintFailure(const char* sFunction, const char* sOperation, int iError)
{
    char text[128];
    /* the GNU strerror_r answers the text it chose */
    const char* sError = strerror_r(iError, text, sizeof(text));
    fprintf(stderr, "%s: %s failure: %s\n", sFunction, sOperation, sError);
}

OpcUa_StatusCode WaitWithoutLimit(sem_t* pSemaphore, const char* sFunction)
{
    int iResult;
    do
    {
        iResult = sem_wait(pSemaphore);
    } while (iResult != 0 && errno == EINTR);
    if (iResult == 0 || errno == 0)
    {
        return OpcUa_Good;
    }
    PrintFailure(sFunction, "sem_wait failed", errno);
    return OpcUa_BadInternalError;
}

} // namespace

OpcUa_StatusCode OpcUa_P_Semaphore_Create(OpcUa_Semaphore* phSemaphore, OpcUa_UInt32 uInitalValue,
                                          OpcUa_UInt32 uMaxRange)
{
    // An initial value of 0 is fine and makes the first wait block until a post; 2 with a range of
    // 1 is refused.
    if (phSemaphore == OpcUa_Null || uMaxRange == 0 || uMaxRange < uInitalValue)
    {
        return OpcUa_BadInvalidArgument;
    }
    *phSemaphore = OpcUa_Null;
    sem_t* pSemaphore = (sem_t*)OpcUa_P_Memory_Alloc(sizeof(sem_t));
    if (pSemaphore == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    // The 0 keeps the semaphore to the threads of this process. The handle is handed out after
    // this call succeeds, so on failure the caller is left with null.
    if (sem_init(pSemaphore, 0, uInitalValue) != 0)
    {
        OpcUa_P_Memory_Free(pSemaphore);
        return OpcUa_BadInternalError;
    }
    *phSemaphore = pSemaphore;
    return OpcUa_Good;
}

// No thread may still be waiting on the semaphore, since its memory is freed here even if the
// destroy fails. The handle is set to null afterwards, so a second call with the same variable
// does nothing.
OpcUa_Void OpcUa_P_Semaphore_Delete(OpcUa_Semaphore* phSemaphore)
{
    if (phSemaphore == OpcUa_Null || *phSemaphore == OpcUa_Null)
    {
        return;
    }
    if (sem_destroy((sem_t*)*phSemaphore) != 0)
    {
        PrintFailure("OpcUa_P_Semaphore_Delete", "sem_destroy", errno);
    }
    OpcUa_P_Memory_Free(*phSemaphore);
    *phSemaphore = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_P_Semaphore_Wait(OpcUa_Semaphore hSemaphore)
{
    if (hSemaphore == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return WaitWithoutLimit((sem_t*)hSemaphore, "OpcUa_P_Semaphore_Wait");
}

OpcUa_StatusCode OpcUa_P_Semaphore_TimedWait(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 msecTimeout)
{
    if (hSemaphore == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    sem_t* pSemaphore = (sem_t*)hSemaphore;
    // The largest value stands for no limit and does not become a deadline.
    if (msecTimeout == 0xFFFFFFFFU)
    {
        return WaitWithoutLimit(pSemaphore, "OpcUa_P_Semaphore_TimedWait");
    }
    /* A deadline on the monotonic clock: a step of the wall clock must not
     * stretch or cut the wait. */
    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0)
    {
        if (errno != 0)
        {
            PrintFailure("OpcUa_P_Semaphore_TimedWait", "clock_gettime failed", errno);
        }
        return OpcUa_BadInternalError;
    }
    deadline.tv_sec += msecTimeout / 1000;
    deadline.tv_nsec += (long)(msecTimeout % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough. At 10.5 s a timeout of 2700 ms
    // first gives 12 s and 1200000000 ns, then 13 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int iResult;
    do
    {
        // The deadline is absolute, so a restart after a signal needs no new calculation. With a
        // timeout of 0 an available count is still taken.
        iResult = sem_clockwait(pSemaphore, CLOCK_MONOTONIC, &deadline);
    } while (iResult != 0 && errno == EINTR);
    if (iResult == 0)
    {
        return OpcUa_Good;
    }
    if (errno == ETIMEDOUT)
    {
        // A timeout is a good status, so a test for bad codes does not notice it; callers must
        // compare with this code to know that no count was taken.
        return OpcUa_GoodNonCriticalTimeout;
    }
    if (errno == 0)
    {
        return OpcUa_Good;
    }
    PrintFailure("OpcUa_P_Semaphore_TimedWait", "sem_timedwait failed", errno);
    return OpcUa_BadInternalError;
}

OpcUa_StatusCode OpcUa_P_Semaphore_Post(OpcUa_Semaphore hSemaphore, OpcUa_UInt32 uReleaseCount)
{
    if (hSemaphore == OpcUa_Null || uReleaseCount == 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Each sem_post adds one count and can release one waiter. If a later one fails, the counts
    // already added stay: a failure on the third of three leaves two posted.
    for (OpcUa_UInt32 i = 0; i < uReleaseCount; ++i)
    {
        if (sem_post((sem_t*)hSemaphore) != 0)
        {
            return OpcUa_BadInternalError;
        }
    }
    return OpcUa_Good;
}
