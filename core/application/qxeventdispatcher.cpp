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

std::atomic<unsigned int> s_maxQueuedEvents{QxEventDispatcher::cDefaultMaxQueuedEvents};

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
    : m_pQueueFront(nullptr),
      m_pQueueBack(nullptr),
      m_queueCount(0),
      m_overflowing(false),
      m_episodeLostOther(false),
      m_episodeCoalesced(0),
      m_episodeDropped(0),
      m_coalescedCount(0),
      m_droppedCount(0),
      m_running(false),
      m_users(0) {}

unsigned int QxEventDispatcher::getMaxQueuedEvents() { return s_maxQueuedEvents.load(std::memory_order_relaxed); }

void QxEventDispatcher::setMaxQueuedEvents(unsigned int count) {
    s_maxQueuedEvents.store(count, std::memory_order_relaxed);
}

bool QxEventDispatcher::isErrorEvent(uint32_t typeCode) {
    return typeCode == 100 || typeCode == 200 || typeCode == 300;
}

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
    bool warn = false, lost = false;  // the episode's records, written after the lock
    uint64_t queued = 0;
    const uint64_t bound = getMaxQueuedEvents();
    const bool error = isErrorEvent(event->m_typeCode);
    const ErrorKey key(event->getEventReceiver(), event->m_typeCode, event->m_argument1);
    tagEnumStatusCode refused = QxStatus(OpcUa_BadInvalidState);
    bool coalesced = false;
    {
        NaltoUtil::SyncLock guard(m_lock);
        // Errors up to the bound; the other events have a reserve of as many places again.
        const bool full = bound != 0 && m_queueCount >= (error ? bound : 2 * bound);
        if (m_running && full) {
            queued = m_queueCount;
            warn = !m_overflowing;
            m_overflowing = true;
            if (error && m_queuedErrors.count(key) != 0) {
                coalesced = true;
                ++m_episodeCoalesced;
                ++m_coalescedCount;
            } else {
                lost = !error && !m_episodeLostOther;
                if (!error) m_episodeLostOther = true;
                ++m_episodeDropped;
                ++m_droppedCount;
                refused = QxStatus(OpcUa_BadResourceUnavailable);
            }
        } else if (m_running) {
            if (error) {
                // Without memory for the index the report is queued all the same, only never coalesced.
                try {
                    ++m_queuedErrors[key];
                } catch (const std::bad_alloc&) {
                }
            }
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
    if (warn)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, cSourceEventDispatcher,
                      "The event queue is full (" << queued << " events, MaxQueuedEvents = " << bound
                                                  << ", QxApplication::setMaxQueuedEvents_API): error reports equal "
                                                     "to a queued one are counted, other ones dropped, until it "
                                                     "has drained to half");
    if (lost)
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceEventDispatcher,
                      "The event queue is beyond its reserve (twice MaxQueuedEvents = " << bound
                                                                                        << "): an event of type "
                                                                                        << event->m_typeCode
                                                                                        << " is dropped");
    if (coalesced) {
        // Folded into the queued one: the dispatcher owned it and lets it go.
        QxEvent::destroyEvent(event);
        return QxStatus(OpcUa_Good);
    }
    if (static_cast<unsigned int>(refused) == OpcUa_BadInvalidState)
        logFailureEventDispatcher("Could not enqueue event: ", OpcUa_BadInvalidState);
    return refused;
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

uint64_t QxEventDispatcher::getCoalescedCount() {
    NaltoUtil::SyncLock guard(m_lock);
    return m_coalescedCount;
}

uint64_t QxEventDispatcher::getDroppedCount() {
    NaltoUtil::SyncLock guard(m_lock);
    return m_droppedCount;
}

// The overflow episode is over: its counts go to the caller's report, under m_lock.
void QxEventDispatcher::endEpisodeLocked(EpisodeEnd& end) {
    end.ended = true;
    end.coalesced = m_episodeCoalesced;
    end.dropped = m_episodeDropped;
    m_overflowing = false;
    m_episodeLostOther = false;
    m_episodeCoalesced = m_episodeDropped = 0;
}

QxEvent* QxEventDispatcher::popFront(EpisodeEnd& end) {
    NaltoUtil::SyncLock guard(m_lock);
    QxEvent* event = m_pQueueFront;
    if (event == nullptr) {
        // Drained: whatever the bound is now, the episode is over.
        if (m_overflowing) endEpisodeLocked(end);
        return nullptr;
    }
    if (isErrorEvent(event->m_typeCode)) {
        const auto entry = m_queuedErrors.find(ErrorKey(event->getEventReceiver(), event->m_typeCode, event->m_argument1));
        if (entry != m_queuedErrors.end() && --entry->second == 0) m_queuedErrors.erase(entry);
    }
    m_pQueueFront = event->m_pNext;
    if (m_pQueueFront != nullptr)
        m_pQueueFront->m_pPrevious = nullptr;
    else
        m_pQueueBack = nullptr;
    --m_queueCount;
    if (m_overflowing && m_queueCount <= getMaxQueuedEvents() / 2) endEpisodeLocked(end);
    event->m_pNext = nullptr;
    event->m_pPrevious = nullptr;
    return event;
}

void QxEventDispatcher::runLoop() {
    for (;;) {
        m_wakeUp.waitFor(NaltoUtil::Event::Infinite);
        // Delivered without the lock: a receiver may post from processEvent.
        for (;;) {
            EpisodeEnd end;
            QxEvent* event = popFront(end);
            if (end.ended)
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceEventDispatcher,
                              "The event queue has drained: " << end.coalesced << " error reports were coalesced, "
                                                              << end.dropped << " events dropped while it was full");
            if (event == nullptr) break;
            IEventReceiver* receiver = event->getEventReceiver();
            if (receiver != nullptr) receiver->processEvent(event);
            QxEvent::destroyEvent(event);
        }
        NaltoUtil::SyncLock guard(m_lock);
        if (!m_running && m_pQueueFront == nullptr) return;
    }
}
