/*
 * Runs queued jobs on a fixed set of threads. AddJob reserves a slot by raising CurrentJobs under
 * the pool mutex, appends a record to the list under the list's own lock and posts JobSemaphore;
 * WorkerLoop takes records from the front, calls them, then lowers the count through
 * ReleaseJobSlot, which may wake an adder waiting on SlotSemaphore. Clear sets the stop flag,
 * wakes the workers, joins them and then deletes what they shared. Initialize must have succeeded
 * before jobs are added, and when a later step of it fails it cleans up through Clear.
 */
#include "opcua_threadpool.h"

#include <string.h>

#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_semaphore.h"

namespace {

/* How long an idle worker waits before it looks at the stop flag again. */
const OpcUa_UInt32 kIdleWaitMs = 500;

bool StopRequested(OpcUa_ThreadPool* pPool)
{
    OpcUa_Mutex_Lock(pPool->Mutex);
    bool bStop = pPool->Stop != OpcUa_False;
    OpcUa_Mutex_Unlock(pPool->Mutex);
    return bStop;
}

OpcUa_ThreadPoolJob* TakeJob(OpcUa_ThreadPool* pPool)
{
    OpcUa_List_Enter(&pPool->Jobs);
    OpcUa_ThreadPoolJob* pJob = (OpcUa_ThreadPoolJob*)OpcUa_List_RemoveFirstElement(&pPool->Jobs);
    OpcUa_List_Leave(&pPool->Jobs);
    return pJob;
}

/* One job fewer; a pool that was full wakes one blocked AddJob. */
void ReleaseJobSlot(OpcUa_ThreadPool* pPool)
{
    // Full is judged before the count drops: with MaxJobs 2, going from 2 to 1 posts, going from 1
    // to 0 does not.
    OpcUa_Mutex_Lock(pPool->Mutex);
    bool bWasFull = pPool->CurrentJobs >= pPool->MaxJobs;
    --pPool->CurrentJobs;
    if (bWasFull)
    {
        OpcUa_Semaphore_Post(pPool->SlotSemaphore, 1);
    }
    OpcUa_Mutex_Unlock(pPool->Mutex);
}

OpcUa_Void WorkerLoop(OpcUa_Void* pArgument)
{
    OpcUa_ThreadPool* pPool = (OpcUa_ThreadPool*)pArgument;
    for (;;)
    {
        OpcUa_ThreadPoolJob* pJob = TakeJob(pPool);
        // The flag is looked at after a job was taken and before it runs, so a job picked up
        // during a stop is freed unrun.
        if (StopRequested(pPool))
        {
            OpcUa_Memory_Free(pJob);
            return;
        }
        if (pJob != OpcUa_Null)
        {
            if (pJob->JobMain != OpcUa_Null)
            {
                pJob->JobMain(pJob->Argument);
            }
            // The slot is returned after the job function ends, so MaxJobs limits running jobs as
            // well as waiting ones.
            ReleaseJobSlot(pPool);
            OpcUa_Memory_Free(pJob);
            // Goes back to the list without waiting, so the worker keeps draining it even when the
            // semaphore counted fewer posts than there are jobs.
            continue;
        }
        // A timeout is not a failure: the loop runs again and checks the stop flag, at the latest
        // after 500 ms of idling.
        OpcUa_StatusCode uStatus = OpcUa_Semaphore_TimedWait(pPool->JobSemaphore, kIdleWaitMs);
        if (OpcUa_IsBad(uStatus))
        {
            return;
        }
    }
}

} // namespace

OpcUa_StatusCode OpcUa_ThreadPool_Initialize(OpcUa_ThreadPool* pPool, OpcUa_UInt32 uMinThreads,
                                             OpcUa_UInt32 uMaxThreads, OpcUa_Int32 iMaxJobs,
                                             OpcUa_Boolean bBlockOnAdd, OpcUa_UInt32 uTimeout)
{
    if (pPool == OpcUa_Null || uMinThreads == 0 || uMinThreads != uMaxThreads)
    {
        return OpcUa_BadInvalidArgument;
    }
    memset(pPool, 0, sizeof(*pPool));
    pPool->WorkerCount = uMaxThreads;
    pPool->MaxJobs = iMaxJobs;
    pPool->BlockOnAdd = bBlockOnAdd;
    pPool->BlockTimeout = uTimeout;

    OpcUa_StatusCode uStatus = OpcUa_Good;
    // Computed in 64 bits, since the allocation size is cast to 32: with 8-byte pointers
    // 0x20000000 workers need 0x100000000 bytes, which is over the limit and ends as
    // BadOutOfMemory.
    const OpcUa_UInt64 uArrayBytes = (OpcUa_UInt64)uMaxThreads * sizeof(OpcUa_Thread*);
    pPool->Workers = uArrayBytes <= 0xFFFFFFFFULL ? (OpcUa_Thread**)OpcUa_Memory_Alloc((OpcUa_UInt32)uArrayBytes)
                                                  : (OpcUa_Thread**)OpcUa_Null;
    if (pPool->Workers == OpcUa_Null)
    {
        uStatus = OpcUa_BadOutOfMemory;
    }
    else
    {
        // Null entries let Clear walk the whole array when a later step fails: waiting for and
        // deleting a null thread both return at once.
        memset(pPool->Workers, 0, (size_t)uArrayBytes);
        uStatus = OpcUa_List_Initialize(&pPool->Jobs);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Semaphore_Create(&pPool->JobSemaphore, 0, uMaxThreads);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Semaphore_Create(&pPool->SlotSemaphore, 0, 1);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_Mutex_Create(&pPool->Mutex);
    }
    if (OpcUa_IsGood(uStatus))
    {
        // Workers already started are held in StopRequested until this lock is released, so none
        // gets past its first check while the array is still being filled.
        OpcUa_Mutex_Lock(pPool->Mutex);
        for (OpcUa_UInt32 i = 0; i < uMaxThreads && OpcUa_IsGood(uStatus); ++i)
        {
            uStatus = OpcUa_Thread_Create(&pPool->Workers[i], WorkerLoop, pPool);
            if (OpcUa_IsGood(uStatus))
            {
                uStatus = OpcUa_Thread_Start(pPool->Workers[i]);
            }
        }
        OpcUa_Mutex_Unlock(pPool->Mutex);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_ThreadPool_Clear(pPool);
        return uStatus;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ThreadPool_Create(OpcUa_ThreadPool** ppPool, OpcUa_UInt32 uMinThreads, OpcUa_UInt32 uMaxThreads,
                                         OpcUa_Int32 iMaxJobs, OpcUa_Boolean bBlockOnAdd, OpcUa_UInt32 uTimeout)
{
    if (ppPool == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppPool = OpcUa_Null;
    OpcUa_ThreadPool* pPool = (OpcUa_ThreadPool*)OpcUa_Memory_Alloc(sizeof(OpcUa_ThreadPool));
    if (pPool == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus =
        OpcUa_ThreadPool_Initialize(pPool, uMinThreads, uMaxThreads, iMaxJobs, bBlockOnAdd, uTimeout);
    if (OpcUa_IsBad(uStatus))
    {
        // Initialize has either left the memory untouched or cleared it again, so just the block
        // itself remains to be freed.
        OpcUa_Memory_Free(pPool);
        return uStatus;
    }
    *ppPool = pPool;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_ThreadPool_AddJob(OpcUa_ThreadPool* pPool, OpcUa_PfnThreadPoolJobMain* pfnJob,
                                         OpcUa_Void* pArgument)
{
    if (pPool == OpcUa_Null || pfnJob == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pPool->Mutex);
    // Checked again after each wake-up, because another AddJob can take the freed slot first. A
    // MaxJobs of 0 or less counts as full from the start.
    while (pPool->CurrentJobs >= pPool->MaxJobs)
    {
        // The mutex is let go before waiting; ReleaseJobSlot needs it to free a slot.
        OpcUa_Mutex_Unlock(pPool->Mutex);
        if (!pPool->BlockOnAdd)
        {
            return OpcUa_BadWouldBlock;
        }
        OpcUa_StatusCode uStatus = OpcUa_Semaphore_TimedWait(pPool->SlotSemaphore, pPool->BlockTimeout);
        if (uStatus == OpcUa_GoodNonCriticalTimeout)
        {
            return OpcUa_BadTimeout;
        }
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        OpcUa_Mutex_Lock(pPool->Mutex);
    }
    OpcUa_ThreadPoolJob* pJob = (OpcUa_ThreadPoolJob*)OpcUa_Memory_Alloc(sizeof(OpcUa_ThreadPoolJob));
    if (pJob == OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pPool->Mutex);
        return OpcUa_BadOutOfMemory;
    }
    // Reserved before the record is queued, so the worker's decrement cannot come ahead of this
    // increment.
    ++pPool->CurrentJobs;
    pJob->Pool = pPool;
    pJob->JobMain = pfnJob;
    pJob->Argument = pArgument;
    OpcUa_Mutex_Unlock(pPool->Mutex);

    OpcUa_List_Enter(&pPool->Jobs);
    OpcUa_StatusCode uStatus = OpcUa_List_AddElementToEnd(&pPool->Jobs, pJob);
    OpcUa_List_Leave(&pPool->Jobs);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pJob);
        /* the slot was never used: give it back */
        ReleaseJobSlot(pPool);
        return uStatus;
    }
    OpcUa_Semaphore_Post(pPool->JobSemaphore, 1);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_ThreadPool_Clear(OpcUa_ThreadPool* pPool)
{
    if (pPool == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Lock(pPool->Mutex);
    pPool->Stop = OpcUa_True;
    if (pPool->WorkerCount > 0 && pPool->JobSemaphore != OpcUa_Null)
    {
        OpcUa_Semaphore_Post(pPool->JobSemaphore, pPool->WorkerCount);
    }
    OpcUa_Mutex_Unlock(pPool->Mutex);

    if (pPool->Workers != OpcUa_Null)
    {
        // Joins before the shared objects are deleted: a running job is waited for without limit,
        // and its worker still uses the mutex, the semaphores and the list.
        for (OpcUa_UInt32 i = 0; i < pPool->WorkerCount; ++i)
        {
            OpcUa_Thread_WaitForShutdown(pPool->Workers[i], 0xFFFFFFFFU);
            OpcUa_Thread_Delete(&pPool->Workers[i]);
        }
        OpcUa_Memory_Free(pPool->Workers);
    }
    OpcUa_Mutex_Delete(&pPool->Mutex);
    OpcUa_Semaphore_Delete(&pPool->JobSemaphore);
    OpcUa_Semaphore_Delete(&pPool->SlotSemaphore);
    /* jobs still queued are dropped without running */
    for (OpcUa_ThreadPoolJob* pJob = TakeJob(pPool); pJob != OpcUa_Null; pJob = TakeJob(pPool))
    {
        OpcUa_Memory_Free(pJob);
    }
    OpcUa_List_Clear(&pPool->Jobs);
    memset(pPool, 0, sizeof(*pPool));
}

OpcUa_Void OpcUa_ThreadPool_Delete(OpcUa_ThreadPool** ppPool)
{
    if (ppPool == OpcUa_Null || *ppPool == OpcUa_Null)
    {
        return;
    }
    OpcUa_ThreadPool_Clear(*ppPool);
    OpcUa_Memory_Free(*ppPool);
    *ppPool = OpcUa_Null;
}
