/* The event dispatcher: one thread, "Qx:Event Dispatcher", that delivers the
 * client side's errors, state changes and out-of-sync reports to their
 * receivers, away from the thread where they arose.
 *
 * A poster takes a record (QxEvent::createEvent), fills it and posts it; on
 * Good the dispatcher owns the record, on a bad status the poster destroys
 * it. The thread hands each record, in posting order, to its receiver's
 * processEvent and then returns it to the pool. Every event accepted before
 * stop is delivered before stop returns; none is accepted after it.
 *
 * The dispatcher lock guards the queue and the running flag and is never held
 * while an event is delivered, so a receiver may post from processEvent. */
#ifndef QXEVENTDISPATCHER_H_
#define QXEVENTDISPATCHER_H_

#include <stdint.h>

#include <mutex>

#include "core/application/qxevent.h"
#include "nalto_sync.h"
#include "nalto_thread.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxEventDispatcher {
public:
    class QxEventDispatcherThread : public NaltoUtil::Thread {
    public:
        QxEventDispatcherThread() : m_pDispatcher(nullptr) {}
        ~QxEventDispatcherThread() override;
        int run() override;

        QxEventDispatcher* m_pDispatcher;
    };

    QxEventDispatcher();
    // A dispatcher still running is stopped first, delivering what it holds.
    virtual ~QxEventDispatcher();
    QxEventDispatcher(const QxEventDispatcher&) = delete;
    QxEventDispatcher& operator=(const QxEventDispatcher&) = delete;

    // The dispatcher, created on first use.
    static QxEventDispatcher* instance();
    /* Deletes the dispatcher (stopping it when it still runs) once no poster
     * holds it any more; the next instance() makes a new one. */
    static void destroy();
    /* Stops the installed dispatcher when it runs, holding it meanwhile so
     * that a destroy waits; Good when there is none or it is not running. */
    static tagEnumStatusCode stopInstance();
    /* The life cycle's start: makes the dispatcher when there is none and
     * starts it, holding it meanwhile so that a destroy on another thread
     * waits. Good, BadOutOfMemory, or start's status. */
    static tagEnumStatusCode startInstance();

    // Good; BadInvalidState while running; BadInternalError when the thread cannot start.
    tagEnumStatusCode start();
    /* Refuses further posts, lets the thread deliver every queued event and
     * joins it. Good; BadInvalidState when not running. The time limit is
     * not applied: the thread's join waits until it has ended. */
    tagEnumStatusCode stop(uint32_t milliseconds);
    // Good: queued, the dispatcher owns the record. BadInvalidArgument for null,
    // BadInvalidState while not running: the caller keeps (and destroys) the record.
    tagEnumStatusCode postEvent(QxEvent* event);

    /* The posting protocol's last step on the singleton: Good when queued;
     * otherwise the record is destroyed (running its free function and
     * dropping its receiver's reference) and the status answered. Without an
     * installed dispatcher the post is refused (BadInvalidState) and logged;
     * none is created for it. */
    static tagEnumStatusCode postOrDestroy(QxEvent* event);

    bool isRunning();
    uint64_t getQueuedCount();

    static QxEventDispatcher* s_pInstance;

private:
    // The installed dispatcher with its user count raised, or null; releaseInstance lowers it.
    static QxEventDispatcher* acquireInstance();
    static void releaseInstance(QxEventDispatcher* dispatcher);

    void runLoop();
    // Unlinks the oldest queued event; null when the queue is empty.
    QxEvent* popFront();

    QxEventDispatcherThread m_thread;
    NaltoUtil::Event m_wakeUp;
    QxEvent* m_pQueueFront;
    QxEvent* m_pQueueBack;
    uint64_t m_queueCount;
    NaltoUtil::Sync m_lock;  // the queue, the running flag and the wake-up event's arming
    bool m_running;
    std::mutex m_controlLock;  // one start or stop at a time
    unsigned int m_users;      // posters and stoppers holding it, under the singleton's mutex
};

#endif
