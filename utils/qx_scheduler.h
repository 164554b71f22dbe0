/* The global scheduler: the one timer thread of the core, "Qx:Global
 * Scheduler". Every timed activity of the core is an action on it. Its passes
 * run under s_LifeTimeSemaphore, so every action runs holding the lifetime
 * lock, and adding or removing an action takes it. */
#ifndef QX_SCHEDULER_H_
#define QX_SCHEDULER_H_

#include "nalto_threadsingleton.h"
#include "nalto_timerthread.h"
#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

class OSTRIK_EXPORT Scheduler {
public:
    using Ref = NaltoUtil::ThreadSingleton<Scheduler>::Ref;

    /* For the application's life cycle (and tests): the singleton; with
     * create, made on first use. Null when none exists and create is false,
     * when memory is exhausted or while it is being destroyed. */
    static Scheduler* instance(bool create);
    /* For every other user: the scheduler held until the Ref goes, or an
     * empty Ref when there is none (none is made here). */
    static Ref acquire();
    // The life cycle's acquire: makes the scheduler first when there is none.
    static Ref acquireOrCreate();
    /* Stops and joins the thread, waits for the users that hold it, then
     * deletes the singleton. Actions may ask for the scheduler until the
     * thread has ended. */
    static void destroy();

    // Stops and joins the thread when it still runs.
    virtual ~Scheduler();

    // Good, or BadInternalError when the thread cannot be started.
    tagEnumStatusCode start();
    // Ends the thread without waiting for it: Good or BadInternalError.
    tagEnumStatusCode stop();
    // Joins the thread: Good, or BadTimeout when there was none to join.
    tagEnumStatusCode wait(unsigned int milliseconds);
    bool isRunning();
    // Always Good.
    tagEnumStatusCode addAction(NaltoUtil::ScheduledAction* action);
    // Good when removed; BadInternalError when not scheduled or null.
    tagEnumStatusCode removeAction(NaltoUtil::ScheduledAction* action);

    // The timer thread itself, for the core's tests and diagnostics.
    NaltoUtil::TimerThread& timerThread() { return m_timerThread; }

    class MyTimerThread : public NaltoUtil::TimerThread {
    public:
        // s_LifeTimeSemaphore, read at every call; the timer thread's own lock while the statics are down.
        NaltoUtil::Sync* getSyncObject() override;
    };

private:
    Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    MyTimerThread m_timerThread;

    static NaltoUtil::ThreadSingleton<Scheduler> s_instance;
};

#endif
