#include "core/application/qxeventdispatcher.h"

#include <condition_variable>
#include <new>

#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"

namespace {

const char* const cSourceEventDispatcher = "QxEventDispatcher";
const char* const cThreadName = "Qx:Event Dispatcher";

// Guards the singleton pointer and every dispatcher's user count; never held while a dispatcher stops.
std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Signalled when a dispatcher's user count falls to 0 (destroy waits for it).
std::condition_variable& usersGone() {
    static std::condition_variable condition;
    return condition;
}

void logFailureEventDispatcher(const char* what, unsigned int status) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceEventDispatcher,
                  what << QxGetEnumStatusCodeString(QxStatus(status)));
}

}  // namespace

QxEventDispatcher* QxEventDispatcher::s_pInstance = nullptr;

QxEventDispatcher::QxEventDispatcherThread::~QxEventDispatcherThread() {}

int QxEventDispatcher::QxEventDispatcherThread::run() {
    if (m_pDispatcher != nullptr) m_pDispatcher->runLoop();
    return 0;
}

QxEventDispatcher::QxEventDispatcher()
    : m_pQueueFront(nullptr), m_pQueueBack(nullptr), m_queueCount(0), m_running(false), m_users(0) {}

QxEventDispatcher::~QxEventDispatcher() {
    // Ending a running thread abruptly would lose the queue and any lock it holds.
    if (isRunning()) stop(NaltoUtil::Event::Infinite);
}

QxEventDispatcher* QxEventDispatcher::instance() {
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (s_pInstance == nullptr) s_pInstance = new QxEventDispatcher();
    return s_pInstance;
}

QxEventDispatcher* QxEventDispatcher::acquireInstance() {
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (s_pInstance != nullptr) ++s_pInstance->m_users;
    return s_pInstance;
}

void QxEventDispatcher::releaseInstance(QxEventDispatcher* dispatcher) {
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (--dispatcher->m_users == 0) usersGone().notify_all();
}

void QxEventDispatcher::destroy() {
    QxEventDispatcher* dispatcher;
    {
        std::lock_guard<std::mutex> guard(instanceMutex());
        dispatcher = s_pInstance;
        if (dispatcher != nullptr) ++dispatcher->m_users;
    }
    if (dispatcher == nullptr) return;
    // Stopped while still installed: a receiver that posts meanwhile is
    // refused by this dispatcher instead of finding none.
    if (dispatcher->isRunning()) dispatcher->stop(NaltoUtil::Event::Infinite);
    {
        std::unique_lock<std::mutex> guard(instanceMutex());
        if (s_pInstance == dispatcher) s_pInstance = nullptr;
        --dispatcher->m_users;
        // Posters that took the dispatcher before it left the singleton finish with it first.
        usersGone().wait(guard, [dispatcher] { return dispatcher->m_users == 0; });
    }
    delete dispatcher;
}

tagEnumStatusCode QxEventDispatcher::stopInstance() {
    QxEventDispatcher* dispatcher = acquireInstance();
    if (dispatcher == nullptr) return QxStatus(OpcUa_Good);
    tagEnumStatusCode stopped = QxStatus(OpcUa_Good);
    if (dispatcher->isRunning()) stopped = dispatcher->stop(0xFFFFFFFFu);
    releaseInstance(dispatcher);
    return stopped;
}

tagEnumStatusCode QxEventDispatcher::startInstance() {
    QxEventDispatcher* dispatcher;
    {
        std::lock_guard<std::mutex> guard(instanceMutex());
        if (s_pInstance == nullptr) s_pInstance = new (std::nothrow) QxEventDispatcher();
        dispatcher = s_pInstance;
        if (dispatcher != nullptr) ++dispatcher->m_users;
    }
    if (dispatcher == nullptr) {
        logFailureEventDispatcher("Could not start the event dispatcher: ", OpcUa_BadOutOfMemory);
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    const tagEnumStatusCode started = dispatcher->start();
    releaseInstance(dispatcher);
    return started;
}

tagEnumStatusCode QxEventDispatcher::start() {
    std::lock_guard<std::mutex> control(m_controlLock);
    {
        NaltoUtil::SyncLock guard(m_lock);
        if (m_running) {
            logFailureEventDispatcher("Could not start the event dispatcher: ", OpcUa_BadInvalidState);
            return QxStatus(OpcUa_BadInvalidState);
        }
        if (!m_wakeUp.create(false, false)) {
            logFailureEventDispatcher("Could not start the event dispatcher: ", OpcUa_BadInternalError);
            return QxStatus(OpcUa_BadInternalError);
        }
    }
    m_thread.m_pDispatcher = this;
    m_thread.setName(cThreadName);
    // The thread waits for its first signal, so it may start before posts are
    // accepted; accepting them only once it runs leaves no event behind when it cannot start.
    if (!m_thread.start()) {
        NaltoUtil::SyncLock guard(m_lock);
        m_wakeUp.clear();
        logFailureEventDispatcher("Could not start the event dispatcher: ", OpcUa_BadInternalError);
        return QxStatus(OpcUa_BadInternalError);
    }
    NaltoUtil::SyncLock guard(m_lock);
    m_running = true;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxEventDispatcher::stop(uint32_t milliseconds) {
    std::lock_guard<std::mutex> control(m_controlLock);
    {
        NaltoUtil::SyncLock guard(m_lock);
        if (!m_running) {
            logFailureEventDispatcher("Could not stop the event dispatcher: ", OpcUa_BadInvalidState);
            return QxStatus(OpcUa_BadInvalidState);
        }
        m_running = false;
        m_wakeUp.signal();
    }
    if (!m_thread.wait(static_cast<long>(milliseconds)))
        logFailureEventDispatcher("Could not join the event dispatcher thread: ", OpcUa_Good);
    // Posters touch the event only under the lock and only while running.
    NaltoUtil::SyncLock guard(m_lock);
    m_wakeUp.clear();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxEventDispatcher::postEvent(QxEvent* event) {
    if (event == nullptr) {
        logFailureEventDispatcher("Could not enqueue event: ", OpcUa_BadInvalidArgument);
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    {
        NaltoUtil::SyncLock guard(m_lock);
        if (m_running) {
            event->m_pNext = nullptr;
            event->m_pPrevious = m_pQueueBack;
            if (m_pQueueBack != nullptr)
                m_pQueueBack->m_pNext = event;
            else
                m_pQueueFront = event;
            m_pQueueBack = event;
            ++m_queueCount;
            /* Signalled under the lock: stop disarms the event under the same
             * lock, so a post can never signal an event being disarmed or
             * re-armed by the next start. */
            m_wakeUp.signal();
            return QxStatus(OpcUa_Good);
        }
    }
    logFailureEventDispatcher("Could not enqueue event: ", OpcUa_BadInvalidState);
    return QxStatus(OpcUa_BadInvalidState);
}

tagEnumStatusCode QxEventDispatcher::postOrDestroy(QxEvent* event) {
    /* The dispatcher is held through its user count across the post, so a
     * destroy on another thread waits for it. With no dispatcher (before the
     * application starts one or after it was destroyed) the post is refused:
     * making one here would leave a dispatcher that nothing starts or deletes. */
    tagEnumStatusCode status;
    QxEventDispatcher* dispatcher = acquireInstance();
    if (dispatcher == nullptr) {
        status = QxStatus(OpcUa_BadInvalidState);
        logFailureEventDispatcher("Could not enqueue event, there is no event dispatcher: ", OpcUa_BadInvalidState);
    } else {
        status = dispatcher->postEvent(event);
        releaseInstance(dispatcher);
    }
    if (QxStatusIsBad(status) && event != nullptr) QxEvent::destroyEvent(event);
    return status;
}

bool QxEventDispatcher::isRunning() {
    NaltoUtil::SyncLock guard(m_lock);
    return m_running;
}

uint64_t QxEventDispatcher::getQueuedCount() {
    NaltoUtil::SyncLock guard(m_lock);
    return m_queueCount;
}

QxEvent* QxEventDispatcher::popFront() {
    NaltoUtil::SyncLock guard(m_lock);
    QxEvent* event = m_pQueueFront;
    if (event == nullptr) return nullptr;
    m_pQueueFront = event->m_pNext;
    if (m_pQueueFront != nullptr)
        m_pQueueFront->m_pPrevious = nullptr;
    else
        m_pQueueBack = nullptr;
    --m_queueCount;
    event->m_pNext = nullptr;
    event->m_pPrevious = nullptr;
    return event;
}

void QxEventDispatcher::runLoop() {
    for (;;) {
        m_wakeUp.waitFor(NaltoUtil::Event::Infinite);
        // Delivered without the lock: a receiver may post from processEvent.
        while (QxEvent* event = popFront()) {
            IEventReceiver* receiver = event->getEventReceiver();
            if (receiver != nullptr) receiver->processEvent(event);
            QxEvent::destroyEvent(event);
        }
        NaltoUtil::SyncLock guard(m_lock);
        if (!m_running && m_pQueueFront == nullptr) return;
    }
}
