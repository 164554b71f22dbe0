#include "qx_scheduler.h"

#include <new>

#include "core/stackadapter/foundationstack.h"
#include "qx_statics.h"

// Owners of actions ask for the scheduler from any thread.
NaltoUtil::ThreadSingleton<Scheduler> Scheduler::s_instance;

/* The lifetime lock once the statics are up; before that (or after they are
 * down) the timer thread's own lock, so that the schedule is never read and
 * changed unlocked by the pass and an owner at once. */
NaltoUtil::Sync* Scheduler::MyTimerThread::getSyncObject() {
    NaltoUtil::Sync* lifetime = s_LifeTimeSemaphore;
    return lifetime != nullptr ? lifetime : NaltoUtil::TimerThread::getSyncObject();
}

Scheduler::Scheduler() {
    m_timerThread.setName("Qx:Global Scheduler");
    // In place before any start, so that no end of the thread can miss it.
    m_timerThread.setCleanupHandler(QxCleanupThreadInternal);
}

Scheduler::~Scheduler() {
    /* Joined here, while the object is still whole: a pass that ran during the
     * base's join would find the lifetime lock replaced by the timer thread's
     * own lock. Destroyed on its own thread, the join is refused, not hung. */
    m_timerThread.stop();
    m_timerThread.wait(NaltoUtil::Event::Infinite);
}

Scheduler* Scheduler::instance(bool create) {
    return s_instance.get(create, [] { return new (std::nothrow) Scheduler(); });
}

Scheduler::Ref Scheduler::acquire() { return s_instance.acquire(); }

Scheduler::Ref Scheduler::acquireOrCreate() {
    instance(true);
    return s_instance.acquire();
}

void Scheduler::destroy() {
    // An action that asks for the scheduler during the join still gets it.
    s_instance.destroy([](Scheduler* scheduler) {
        scheduler->stop();
        scheduler->wait(NaltoUtil::Event::Infinite);
    });
}

tagEnumStatusCode Scheduler::start() {
    return QxStatus(m_timerThread.start() ? OpcUa_Good : OpcUa_BadInternalError);
}

tagEnumStatusCode Scheduler::stop() {
    return QxStatus(m_timerThread.stop() ? OpcUa_Good : OpcUa_BadInternalError);
}

tagEnumStatusCode Scheduler::wait(unsigned int milliseconds) {
    return QxStatus(m_timerThread.wait(milliseconds) ? OpcUa_Good : OpcUa_BadTimeout);
}

bool Scheduler::isRunning() { return m_timerThread.isRunning(); }

tagEnumStatusCode Scheduler::addAction(NaltoUtil::ScheduledAction* action) {
    m_timerThread.addAction(action);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode Scheduler::removeAction(NaltoUtil::ScheduledAction* action) {
    return QxStatus(m_timerThread.removeAction(action) ? OpcUa_Good : OpcUa_BadInternalError);
}
