/* The stack's periodic timers: a fixed table of 1024 timers served by one
 * timer thread. Callbacks run on the timer thread while the table's
 * (recursive) mutex is held, so a callback may create or delete timers,
 * its own included, but must never wait for a thread that waits to create or
 * delete a timer. */
#ifndef OPCUA_P_TIMER_H_
#define OPCUA_P_TIMER_H_

#include "opcua_platformdefs.h"
#include "opcua_p_mutex.h"
#include "opcua_p_semaphore.h"
#include "opcua_p_thread.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_P_TIMER_NO_OF_TIMERS 1024

/* A timer handle: the address of its slot in g_OpcUa_P_Timer_Timers. */
typedef OpcUa_Void* OpcUa_Timer;

/* Called with the callback data, the timer and the milliseconds since the
 * timer last fired (or was created); the answer is ignored. */
typedef OpcUa_StatusCode (OpcUa_P_Timer_Callback)(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                  OpcUa_UInt32 msecElapsed);

typedef struct _OpcUa_P_InternalTimer
{
    OpcUa_Boolean bUsed;
    /* set while the kill callback runs: the slot is still taken, so a timer
     * the callback creates gets another one, and a second delete of this
     * timer is refused (kept in the padding: the other fields stay put) */
    OpcUa_Boolean bKilling;
    OpcUa_UInt32 msecInterval;
    OpcUa_P_Timer_Callback* TimerCallback;
    OpcUa_P_Timer_Callback* KillCallback;
    OpcUa_Void* CallbackData;
    /* ticks of the platform clock */
    OpcUa_UInt32 LastFired;
    OpcUa_UInt32 DueTime;
} OpcUa_P_InternalTimer;

OPCUA_EXPORT extern OpcUa_P_InternalTimer g_OpcUa_P_Timer_Timers[OPCUA_P_TIMER_NO_OF_TIMERS];
/* Guards the table, its slots and the stop flag. */
OPCUA_EXPORT extern OpcUa_Mutex g_OpcUa_P_Timer_pTimers_Mutex;
/* Wakes the timer thread so that it recomputes its wait. */
OPCUA_EXPORT extern OpcUa_Semaphore g_hTimerAddedSemaphore;
OPCUA_EXPORT extern OpcUa_Boolean g_bStopTimerThread;
OPCUA_EXPORT extern OpcUa_RawThread g_pTimerThread;

/* Creates the table mutex, the wake-up semaphore and the timer thread; each
 * failure undoes the earlier steps. BadInvalidState while the timers run. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_InitializeTimers(OpcUa_Void);

/* Takes the lowest free slot. BadInvalidArgument for a null out or an
 * interval of 0, BadResourceUnavailable when all 1024 are in use,
 * BadInvalidState while the timer service is not running. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Timer_Create(OpcUa_Timer* phTimer, OpcUa_UInt32 msecInterval,
                                                   OpcUa_P_Timer_Callback* fpTimerCallback,
                                                   OpcUa_P_Timer_Callback* fpKillCallback,
                                                   OpcUa_Void* pvCallbackData);

/* Runs the kill callback once, frees the slot and nulls the handle; waits for
 * a running callback of the table to return first. BadInvalidArgument for a
 * null pointer or handle, a handle that is no slot of the table or a slot not
 * in use. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Timer_Delete(OpcUa_Timer* phTimer);

/* Stops and joins the timer thread, deletes every remaining timer (their kill
 * callbacks run on the calling thread) and releases the mutex and semaphore.
 * Does nothing when the timers do not run. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_Timer_CleanupTimers(OpcUa_Void);

/* One scan of the table: fires every due timer at most once and answers the
 * milliseconds until the next is due (1 to 1000), or 0 when the timer thread
 * is asked to end. */
OpcUa_UInt32 OpcUa_P_Timer_ProcessTimers(OpcUa_Void);

/* The timer thread: scans, then waits on the semaphore for the answered time. */
OpcUa_Void OpcUa_P_Timer_Thread(OpcUa_Void* pArguments);

/* The clock the timers read; null restores the platform tick. Lets tests
 * drive the timers with chosen ticks. */
typedef OpcUa_UInt32 (OpcUa_P_Timer_TickSource)(OpcUa_Void);
OpcUa_Void OpcUa_P_Timer_SetTickSource(OpcUa_P_Timer_TickSource* pfnTickSource);

OPCUA_END_EXTERN_C

#endif
