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
}  // namespace

NaltoUtil::Sync* Scheduler::MyTimerThread::getSyncObject() { return s_LifeTimeSemaphore; }

Scheduler::Scheduler() {
    m_timerThread.setName("Qx:Global Scheduler");
    // In place before any start, so that no end of the thread can miss it.
    m_timerThread.setCleanupHandler(QxCleanupThreadInternal);
}

Scheduler::~Scheduler() {}

Scheduler* Scheduler::instance(bool create) {
    std::lock_guard<std::mutex> guard(g_schedulerInstanceMutex);
    if (m_pInstance == nullptr && create) m_pInstance = new (std::nothrow) Scheduler();
    return m_pInstance;
}

void Scheduler::destroy() {
    std::lock_guard<std::mutex> guard(g_schedulerInstanceMutex);
    delete m_pInstance;
    m_pInstance = nullptr;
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
