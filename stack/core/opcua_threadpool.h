/* A fixed-size pool of worker threads that run queued jobs in queue order. */
#ifndef OPCUA_THREADPOOL_H_
#define OPCUA_THREADPOOL_H_

#include "opcua_platformdefs.h"
#include "opcua_list.h"
#include "opcua_thread.h"

OPCUA_BEGIN_EXTERN_C

typedef OpcUa_Void (OpcUa_PfnThreadPoolJobMain)(OpcUa_Void* pArgument);

typedef struct _OpcUa_ThreadPool
{
    OpcUa_Mutex Mutex;
    OpcUa_Thread** Workers;
    OpcUa_UInt32 WorkerCount;
    /* jobs queued or running at once */
    OpcUa_Int32 MaxJobs;
    OpcUa_Int32 CurrentJobs;
    /* posted once per queued job */
    OpcUa_Semaphore JobSemaphore;
    /* of OpcUa_ThreadPoolJob records, under the list's own lock */
    OpcUa_List Jobs;
    OpcUa_Boolean Stop;
    OpcUa_Boolean BlockOnAdd;
    /* posted when a job ends while the pool was full */
    OpcUa_Semaphore SlotSemaphore;
    OpcUa_UInt32 BlockTimeout;
} OpcUa_ThreadPool;

typedef struct _OpcUa_ThreadPoolJob
{
    OpcUa_ThreadPool* Pool;
    OpcUa_PfnThreadPoolJobMain* JobMain;
    OpcUa_Void* Argument;
} OpcUa_ThreadPoolJob;

/* Starts uMaxThreads workers. Only fixed-size pools exist: BadInvalidArgument
 * for a null pool, a minimum of 0 or a minimum other than the maximum. Any
 * failure clears the pool again and answers its status. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ThreadPool_Initialize(OpcUa_ThreadPool* pPool, OpcUa_UInt32 uMinThreads,
                                                          OpcUa_UInt32 uMaxThreads, OpcUa_Int32 iMaxJobs,
                                                          OpcUa_Boolean bBlockOnAdd, OpcUa_UInt32 uTimeout);
/* Allocates and initialises a pool; *ppPool stays null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ThreadPool_Create(OpcUa_ThreadPool** ppPool, OpcUa_UInt32 uMinThreads,
                                                      OpcUa_UInt32 uMaxThreads, OpcUa_Int32 iMaxJobs,
                                                      OpcUa_Boolean bBlockOnAdd, OpcUa_UInt32 uTimeout);

/* Queues a job. With every job slot taken: BadWouldBlock, or with
 * block-on-add a wait of at most the pool's timeout for a free slot
 * (BadTimeout). BadInvalidArgument for a null pool or function. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ThreadPool_AddJob(OpcUa_ThreadPool* pPool, OpcUa_PfnThreadPoolJobMain* pfnJob,
                                                      OpcUa_Void* pArgument);

/* Stops the workers, waiting for running jobs to end; queued jobs are
 * dropped without running. Not to be called from one of the pool's jobs. */
OPCUA_EXPORT OpcUa_Void OpcUa_ThreadPool_Clear(OpcUa_ThreadPool* pPool);
OPCUA_EXPORT OpcUa_Void OpcUa_ThreadPool_Delete(OpcUa_ThreadPool** ppPool);

OPCUA_END_EXTERN_C

#endif
