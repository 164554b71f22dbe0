/* Work items and the processors that run them.
 *
 * A Processor is a first-in, first-out queue of work items (a WorkItemStore)
 * served by one worker thread: any thread queues items, the worker executes
 * them one at a time in queue order and then hands each back through its
 * finished(), which deletes it unless the item's owner keeps it for reuse.
 * Once queued, an item belongs to the processor until finished(); an item that
 * was refused stays with the caller. Stopping does not discard work: the
 * worker runs every queued item, also those queued while it drains, before it
 * ends.
 *
 * A hand-off takes one lock operation on each side: the poster queues and
 * wakes the worker in one hold of the store's mutex, and the worker takes
 * everything queued in one hold (waiting on the store's condition within it
 * when nothing is queued). */
#ifndef NALTO_WORKITEM_H_
#define NALTO_WORKITEM_H_

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include <string>

#include "nalto_intrusivelist.h"
#include "nalto_sync.h"
#include "nalto_thread.h"
#include "ostrik_export.h"

namespace NaltoUtil {

class WorkItemStore;

class OSTRIK_EXPORT WorkItem {
public:
    WorkItem();
    virtual ~WorkItem();
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    virtual void execute() = 0;
    /* Called once the processor is done with the item: after execute(), or
     * instead of it when the queue is cleared unexecuted. The item is not
     * touched by the processor afterwards. The default deletes the item; an
     * item that its owner keeps for reuse overrides it to give itself back. */
    virtual void finished();

    // The kind of item ("ClientSessionPing"); used in log records.
    const std::string& getName() const { return m_name; }

protected:
    void setName(const std::string& name) { m_name = name; }

private:
    template <class>
    friend class IntrusiveList;

    WorkItem* m_pNext;
    WorkItem* m_pPrevious;
    std::string m_name;
};

/* The queue of a processor. Posters push from any thread; one worker takes
 * the queued items with takeAll(). Every operation holds the store's mutex
 * once; size() holds nothing.
 *
 * The mutex is a leaf: no item runs, is finished or logs while it is held. */
class OSTRIK_EXPORT WorkItemStore {
public:
    WorkItemStore();
    // Finishes the queued items unexecuted.
    ~WorkItemStore();
    WorkItemStore(const WorkItemStore&) = delete;
    WorkItemStore& operator=(const WorkItemStore&) = delete;

    // Appends at the tail and wakes a waiting worker; false for null.
    bool push(WorkItem* item);
    /* As push, but refuses (false, queueing nothing) when maximum is not 0
     * and maximum items are already waiting (queued, or taken by the worker
     * and not yet started). The check and the append are one hold. */
    bool pushBounded(WorkItem* item, uint64_t maximum);
    // The head item, unlinked (counted as started); null when empty.
    WorkItem* pop();
    /* The items waiting to be run: queued, or taken by the worker and not yet
     * started. Read without the lock: a moment's value. */
    uint64_t size() const { return m_waiting.load(std::memory_order_acquire); }
    // Finishes every queued item, head to tail, without executing it.
    void clear();

    /* The worker's side. Moves every queued item, in order, to the end of
     * batch in one hold. When nothing is queued it first waits within that
     * hold, up to milliseconds (0: not at all), for a push or a wake(); a
     * wake() given while the worker was not waiting is kept for the next take
     * that may wait, which then does not.
     * The worker calls started() before it runs each item it took. */
    void takeAll(IntrusiveList<WorkItem>& batch, unsigned int milliseconds);
    void started() { m_waiting.fetch_sub(1, std::memory_order_acq_rel); }
    // Ends the worker's current or next wait early (a stop).
    void wake();

private:
    IntrusiveList<WorkItem> m_items;  // under m_mutex
    /* Written under m_mutex by push (+1) and lock-free by the worker's
     * started() (-1); read lock-free by size() and under m_mutex by
     * pushBounded, which may see a count that is already one lower: the
     * limit is then checked against the items really still waiting. */
    std::atomic<uint64_t> m_waiting;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;  // monotonic clock; signalled by push and wake
    bool m_workerWaiting;        // under m_mutex: only then does a push signal
    bool m_woken;                // under m_mutex: a wake() not yet seen by the worker
};

class OSTRIK_EXPORT WorkerThread : public Thread {
public:
    // An item that runs longer than this is reported.
    static constexpr uint64_t SlowItemMilliseconds = 500;
    // The longest sleep before the worker looks at its flag and store again.
    static constexpr unsigned int IdleWait = 3000;

    explicit WorkerThread(WorkItemStore* store);

    // Sets the run flag, then starts the thread; false while it still runs.
    bool start() override;
    int run() override;
    // Clears the run flag only; the processor wakes the worker.
    virtual bool stop();

    /* Executes and finishes every queued item in order, reporting slow ones,
     * until the store is empty. The worker loop runs each batch it takes the
     * same way. */
    void drain();

private:
    // Runs and finishes the items of batch, head to tail; batch ends empty.
    void runBatch(IntrusiveList<WorkItem>& batch);

    WorkItemStore* m_pStore;
    long m_runFlag;  // interlocked only
};

class OSTRIK_EXPORT Processor {
public:
    Processor();
    /* Deletes the worker and the queued items, unexecuted. The owner stops and
     * joins the worker first; a worker still running is stopped and joined
     * here (after it has run what is queued) rather than cut off mid-item. */
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    /* Makes the worker on first use, names it and starts it. False when it
     * cannot be made, and while the worker of an earlier start still runs
     * (which then keeps running). */
    bool start();
    // Clears the worker's run flag and wakes it; false without a worker.
    bool stop();
    // Joins the worker; false without a worker or when the join fails.
    bool wait(unsigned int milliseconds);
    bool isRunning();
    bool changePriority(bool raise);
    /* Whether the calling thread is this processor's worker: a caller that
     * is must not wait for an item it queues here, which only it would run. */
    bool isWorkerThread() const;

    /* Queues the item and wakes the worker (one hold of the store). False,
     * queueing nothing, for null and when a maximum is set and already
     * reached (logged). */
    bool addItem(WorkItem* item);

    WorkItemStore& getStore() { return m_store; }
    // The cleanup handler the worker gets at every start, before its thread runs.
    void setCleanupHandler(Thread::CleanupHandler handler) { m_cleanupHandler = handler; }
    // The name the worker gets at the next start.
    void setThreadName(const std::string& name) { m_threadName = name; }
    const std::string& getThreadName() const { return m_threadName; }
    // 0: no limit.
    void setMaxQueuedItems(unsigned int maximum) { m_maxQueuedItems = maximum; }
    unsigned int getMaxQueuedItems() const { return m_maxQueuedItems; }
    // The worker, once the first start made it; null before.
    WorkerThread* getWorker() { return m_pWorker.load(); }

private:
    /* Published once, whole, by start(): posters on other threads (a
     * scheduled action queueing work while the application starts) ask
     * isRunning() without the starter's lock. */
    std::atomic<WorkerThread*> m_pWorker;
    std::string m_threadName;
    WorkItemStore m_store;
    unsigned int m_maxQueuedItems;
    Thread::CleanupHandler m_cleanupHandler;
};

}  // namespace NaltoUtil

#endif
