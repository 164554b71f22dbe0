#include "qx_scheduler.h"

#include <mutex>
#include <new>

#include "core/stackadapter/foundationstack.h"
#include "qx_statics.h"

Scheduler* Scheduler::m_pInstance = nullptr;

namespace {
// Owners of actions ask for the scheduler from any thread: the first ones must
// not make two of it.
std::mutex g_schedulerInstanceMutex;
// Serialises destroy calls, so that one thread at a time joins the thread.
std::mutex g_schedulerDestroyMutex;
}  // namespace

NaltoUtil::Sync* Scheduler::MyTimerThread::getSyncObject() { return s_LifeTimeSemaphore; }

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
    std::lock_guard<std::mutex> guard(g_schedulerInstanceMutex);
    if (m_pInstance == nullptr && create) m_pInstance = new (std::nothrow) Scheduler();
    return m_pInstance;
}

void Scheduler::destroy() {
    /* The thread is stopped and joined while the singleton is still in place
     * and its lock is free: an action that asks for the scheduler meanwhile
     * gets it instead of waiting for this call for ever. */
    std::lock_guard<std::mutex> serialised(g_schedulerDestroyMutex);
    Scheduler* scheduler = instance(false);
    if (scheduler == nullptr) return;
    scheduler->stop();
    scheduler->wait(NaltoUtil::Event::Infinite);
    {
        std::lock_guard<std::mutex> guard(g_schedulerInstanceMutex);
        m_pInstance = nullptr;
    }
    delete scheduler;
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
