/*
 * Runs callbacks repeatedly, at their own intervals, from one thread that serves a fixed table of
 * slots. Initialization must come first; creating a timer then fills a free slot and posts the
 * semaphore, and the thread scans the table, fires what is due and sleeps until the next due time
 * or a post. One mutex guards the table and the stop flag. It stays held while callbacks run, so a
 * slow callback delays the other timers, and calls from a callback back into these functions need
 * a mutex that its own thread can lock again. Cleanup stops the thread before deleting the
 * remaining timers.
 */
#include "opcua_p_timer.h"

#include <atomic>
#include <string.h>

#include "opcua_p_datetime.h"

OpcUa_P_InternalTimer g_OpcUa_P_Timer_Timers[OPCUA_P_TIMER_NO_OF_TIMERS];
OpcUa_Mutex g_OpcUa_P_Timer_pTimers_Mutex = OpcUa_Null;
OpcUa_Semaphore g_hTimerAddedSemaphore = OpcUa_Null;
OpcUa_Boolean g_bStopTimerThread = OpcUa_False;
OpcUa_RawThread g_pTimerThread = OpcUa_Null;

namespace {

// Longest sleep between two scans in milliseconds, also used when no timer is active.
const OpcUa_UInt32 kMaxWait = 1000;

// Atomic because the source can be replaced while the timer thread reads it.
std::atomic<OpcUa_P_Timer_TickSource*> s_pfnTickSource{OpcUa_P_GetTickCount};

OpcUa_UInt32 Now()
{
    return s_pfnTickSource.load()();
}

/* The slot a handle names, or null when it is none of the table's slots. */
OpcUa_P_InternalTimer* SlotOf(OpcUa_Timer hTimer)
{
    // Compares addresses only, so a foreign or stale pointer can be tested without reading through
    // it.
    for (OpcUa_UInt32 i = 0; i < OPCUA_P_TIMER_NO_OF_TIMERS; ++i)
    {
        if (hTimer == &g_OpcUa_P_Timer_Timers[i])
        {
            return &g_OpcUa_P_Timer_Timers[i];
        }
    }
    return OpcUa_Null;
}

} // namespace

OpcUa_Void OpcUa_P_Timer_SetTickSource(OpcUa_P_Timer_TickSource* pfnTickSource)
{
    // Timers already running keep a LastFired from the earlier source, so a switch between sources
    // with different counts distorts their next elapsed time.
    s_pfnTickSource.store(pfnTickSource != OpcUa_Null ? pfnTickSource : OpcUa_P_GetTickCount);
}

OpcUa_StatusCode OpcUa_P_InitializeTimers(OpcUa_Void)
{
    // The mutex doubles as the mark that the timers are set up; creating, deleting and cleanup
    // test it too.
    if (g_OpcUa_P_Timer_pTimers_Mutex != OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_StatusCode uStatus = OpcUa_P_Mutex_CreateImp(&g_OpcUa_P_Timer_pTimers_Mutex);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    memset(g_OpcUa_P_Timer_Timers, 0, sizeof(g_OpcUa_P_Timer_Timers));
    uStatus = OpcUa_P_Semaphore_Create(&g_hTimerAddedSemaphore, 0, 1);
    if (OpcUa_IsGood(uStatus))
    {
        g_bStopTimerThread = OpcUa_False;
        uStatus = OpcUa_P_Thread_Create(&g_pTimerThread);
        if (OpcUa_IsGood(uStatus))
        {
            // The table, the semaphore and the stop flag are ready by now, because the new thread
            // scans at once. A failure here or earlier undoes the completed steps in reverse
            // order.
            uStatus = OpcUa_P_Thread_Start(g_pTimerThread, OpcUa_P_Timer_Thread, OpcUa_Null);
            if (OpcUa_IsGood(uStatus))
            {
                return OpcUa_Good;
            }
            OpcUa_P_Thread_Delete(&g_pTimerThread);
        }
        OpcUa_P_Semaphore_Delete(&g_hTimerAddedSemaphore);
    }
    OpcUa_P_Mutex_DeleteImp(&g_OpcUa_P_Timer_pTimers_Mutex);
    return uStatus;
}

OpcUa_StatusCode OpcUa_P_Timer_Create(OpcUa_Timer* phTimer, OpcUa_UInt32 msecInterval,
                                      OpcUa_P_Timer_Callback* fpTimerCallback, OpcUa_P_Timer_Callback* fpKillCallback,
                                      OpcUa_Void* pvCallbackData)
{
    if (phTimer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *phTimer = OpcUa_Null;
    if (g_OpcUa_P_Timer_pTimers_Mutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_P_Mutex_LockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    // Once cleanup has begun, no new timer may enter the table.
    if (g_bStopTimerThread)
    {
        OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
        return OpcUa_BadInvalidState;
    }
    OpcUa_P_InternalTimer* pTimer = OpcUa_Null;
    for (OpcUa_UInt32 i = 0; i < OPCUA_P_TIMER_NO_OF_TIMERS && pTimer == OpcUa_Null; ++i)
    {
        if (!g_OpcUa_P_Timer_Timers[i].bUsed)
        {
            pTimer = &g_OpcUa_P_Timer_Timers[i];
        }
    }
    if (pTimer == OpcUa_Null)
    {
        OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
        return OpcUa_BadResourceUnavailable;
    }
    if (msecInterval == 0)
    {
        OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 now = Now();
    pTimer->msecInterval = msecInterval;
    pTimer->TimerCallback = fpTimerCallback;
    pTimer->KillCallback = fpKillCallback;
    pTimer->CallbackData = pvCallbackData;
    pTimer->LastFired = now;
    // May wrap past the 32-bit limit, which the unsigned differences in
    // OpcUa_P_Timer_ProcessTimers allow for.
    pTimer->DueTime = now + msecInterval;
    pTimer->bUsed = OpcUa_True;
    // The thread may be asleep for up to kMaxWait; without the post, a new 50 ms timer could fire
    // far too late. The thread still waits for the mutex, so the handle is stored before the first
    // callback can run.
    OpcUa_P_Semaphore_Post(g_hTimerAddedSemaphore, 1);
    *phTimer = pTimer;
    OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_Timer_Delete(OpcUa_Timer* phTimer)
{
    if (phTimer == OpcUa_Null || *phTimer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* a handle that is no slot is never dereferenced */
    OpcUa_P_InternalTimer* pTimer = SlotOf(*phTimer);
    if (pTimer == OpcUa_Null || g_OpcUa_P_Timer_pTimers_Mutex == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_P_Mutex_LockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    // An already freed slot is refused, and so is a second delete made from inside the timer's own
    // kill callback.
    if (!pTimer->bUsed || pTimer->bKilling)
    {
        OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
        return OpcUa_BadInvalidArgument;
    }
    /* the kill callback runs first and the slot is freed after it: a timer
     * the callback creates must not be handed this very slot */
    if (pTimer->KillCallback != OpcUa_Null)
    {
        pTimer->bKilling = OpcUa_True;
        pTimer->KillCallback(pTimer->CallbackData, pTimer, Now() - pTimer->LastFired);
    }
    // Clears bUsed and bKilling together, which returns the slot to OpcUa_P_Timer_Create.
    memset(pTimer, 0, sizeof(*pTimer));
    OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    *phTimer = OpcUa_Null;
    return OpcUa_Good;
}

// Answers the milliseconds to sleep before the next scan, from 1 to kMaxWait, or 0 when the thread
// must end.
OpcUa_UInt32 OpcUa_P_Timer_ProcessTimers(OpcUa_Void)
{
    OpcUa_P_Mutex_LockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    if (g_bStopTimerThread)
    {
        OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
        return 0;
    }
    OpcUa_UInt32 scanStart = Now();
    OpcUa_UInt32 wait = kMaxWait;
    for (OpcUa_UInt32 i = 0; i < OPCUA_P_TIMER_NO_OF_TIMERS; ++i)
    {
        OpcUa_P_InternalTimer* pTimer = &g_OpcUa_P_Timer_Timers[i];
        if (!pTimer->bUsed)
        {
            continue;
        }
        OpcUa_UInt32 now = Now();
        /* unsigned difference: harmless when the tick wraps */
        if (now - pTimer->LastFired >= pTimer->msecInterval)
        {
            OpcUa_UInt32 previous = pTimer->LastFired;
            // Counts from the actual firing, so lateness shifts later firings and missed periods
            // are not made up. With interval 100 and LastFired 1000, a scan at 1130 passes 130 to
            // the callback and sets the next due time to 1230. It is set before the callback so
            // that a delete made there measures from this firing.
            pTimer->LastFired = now;
            if (pTimer->TimerCallback != OpcUa_Null)
            {
                pTimer->TimerCallback(pTimer->CallbackData, pTimer, now - previous);
            }
            if (!pTimer->bUsed)
            {
                /* the callback deleted its own timer */
                continue;
            }
            // If the callback deleted the timer and a new one took the slot, this yields the new
            // timer's own due time again.
            pTimer->DueTime = pTimer->LastFired + pTimer->msecInterval;
        }
        // Measured from the start of the scan, since a later reading could already be past the due
        // time and wrap. A 10 ms timer fired at 1000 whose callback takes 50 ms is due at 1010:
        // from 1000 that leaves 10, from 1050 it would be a huge number.
        OpcUa_UInt32 remaining = pTimer->DueTime - scanStart;
        // 0 is reserved as the stop signal, so the shortest wait is 1.
        if (remaining == 0)
        {
            remaining = 1;
        }
        if (remaining < wait)
        {
            wait = remaining;
        }
    }
    OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    return wait;
}

OpcUa_Void OpcUa_P_Timer_Thread(OpcUa_Void* pArguments)
{
    (void)pArguments;
    for (;;)
    {
        OpcUa_UInt32 wait = OpcUa_P_Timer_ProcessTimers();
        if (wait == 0)
        {
            break;
        }
        // A post and a timeout are treated alike: either way the next scan works out what is due.
        OpcUa_P_Semaphore_TimedWait(g_hTimerAddedSemaphore, wait);
    }
}

OpcUa_Void OpcUa_P_Timer_CleanupTimers(OpcUa_Void)
{
    if (g_OpcUa_P_Timer_pTimers_Mutex == OpcUa_Null)
    {
        return;
    }
    OpcUa_P_Mutex_LockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    g_bStopTimerThread = OpcUa_True;
    OpcUa_P_Mutex_UnlockImp(g_OpcUa_P_Timer_pTimers_Mutex);
    // Wakes the thread so that it sees the flag without sleeping out its wait. The mutex is
    // released first, because the join below waits for a thread that needs it for its last scan.
    OpcUa_P_Semaphore_Post(g_hTimerAddedSemaphore, 1);
    OpcUa_P_Thread_Delete(&g_pTimerThread);

    // The stop flag is still set, so a kill callback run from here cannot create a timer in a slot
    // the loop has passed.
    for (OpcUa_UInt32 i = 0; i < OPCUA_P_TIMER_NO_OF_TIMERS; ++i)
    {
        if (g_OpcUa_P_Timer_Timers[i].bUsed)
        {
            OpcUa_Timer hTimer = &g_OpcUa_P_Timer_Timers[i];
            OpcUa_P_Timer_Delete(&hTimer);
        }
    }
    // Comes after the loop, since OpcUa_P_Timer_Delete locks this mutex and refuses to work
    // without it.
    OpcUa_P_Mutex_DeleteImp(&g_OpcUa_P_Timer_pTimers_Mutex);
    OpcUa_P_Semaphore_Delete(&g_hTimerAddedSemaphore);
}
