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
 * while an event is delivered, so a receiver may post from processEvent.
 *
 * The queue has a bound (setMaxQueuedEvents, the application's
 * MaxQueuedEvents; 0: none). One thread serves every session of the
 * process, and a peer decides how often a session or subscription reports an
 * error: at the bound an error report (isErrorEvent) is not queued. One equal
 * to a queued one (same receiver, kind and status) is counted as coalesced
 * into it and the post answers Good; any other is dropped and the post
 * answers BadResourceUnavailable. The other events (state changes and
 * out-of-sync reports, whose loss would leave an application or the
 * synchronisation with a wrong picture) have a reserve of as many places
 * again and are refused only beyond twice the bound. Each overflow episode
 * writes one Warning record naming the setting when it begins and one record
 * with its counts when the queue has drained to half the bound. */
#ifndef QXEVENTDISPATCHER_H_
#define QXEVENTDISPATCHER_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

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
    // The error reports not queued at the bound since the dispatcher was made: folded into an equal one, and dropped.
    uint64_t getCoalescedCount();
    uint64_t getDroppedCount();

    /* The bound of every dispatcher of the process (the application's
     * MaxQueuedEvents setting); 0: no bound. A lower bound leaves what is
     * queued already. */
    static constexpr unsigned int cDefaultMaxQueuedEvents = 10000;
    static unsigned int getMaxQueuedEvents();
    static void setMaxQueuedEvents(unsigned int count);
    /* Whether the kind is an error report of a client object (the onError of
     * a subscription, 100; of a monitored item, 200; of a session, 300). */
    static bool isErrorEvent(uint32_t typeCode);

    static QxEventDispatcher* s_pInstance;

private:
    // The installed dispatcher with its user count raised, or null; releaseInstance lowers it.
    static QxEventDispatcher* acquireInstance();
    static void releaseInstance(QxEventDispatcher* dispatcher);

    // An overflow episode that ended: its counts, for the record written after the lock.
    struct EpisodeEnd {
        bool ended = false;
        uint64_t coalesced = 0, dropped = 0;
    };
    // An error report's identity for coalescing: receiver, kind, status.
    typedef std::tuple<const void*, uint32_t, uint64_t> ErrorKey;

    void runLoop();
    // Unlinks the oldest queued event; null when the queue is empty. Under the lock.
    QxEvent* popFront(EpisodeEnd& end);
    void endEpisodeLocked(EpisodeEnd& end);

    QxEventDispatcherThread m_thread;
    NaltoUtil::Event m_wakeUp;
    QxEvent* m_pQueueFront;
    QxEvent* m_pQueueBack;
    uint64_t m_queueCount;
    // The queued error reports by identity, with how many of each are queued (under m_lock).
    std::map<ErrorKey, uint64_t> m_queuedErrors;
    // The current overflow episode and its counts, and the totals (under m_lock).
    bool m_overflowing;
    bool m_episodeLostOther;  // an event other than an error report was dropped in it (one Error record)
    uint64_t m_episodeCoalesced, m_episodeDropped;
    uint64_t m_coalescedCount, m_droppedCount;
    NaltoUtil::Sync m_lock;  // the queue, the running flag and the wake-up event's arming
    bool m_running;
    std::mutex m_controlLock;  // one start or stop at a time
    unsigned int m_users;      // posters and stoppers holding it, under the singleton's mutex
};

#endif
