/* Work items and the processors that run them.
 *
 * A Processor is a first-in, first-out queue of work items (a WorkItemStore)
 * served by one worker thread: any thread queues items, the worker executes
 * them one at a time in queue order and deletes them. Once queued, an item
 * belongs to the processor; an item that was refused stays with the caller.
 * Stopping does not discard work: the worker runs every queued item, also
 * those queued while it drains, before it ends. */
#ifndef NALTO_WORKITEM_H_
#define NALTO_WORKITEM_H_

#include <atomic>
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

// The queue of a processor; every operation holds the store's lock.
class OSTRIK_EXPORT WorkItemStore {
public:
    WorkItemStore();
    // Deletes the queued items unexecuted.
    ~WorkItemStore();
    WorkItemStore(const WorkItemStore&) = delete;
    WorkItemStore& operator=(const WorkItemStore&) = delete;

    // Appends at the tail; false for null.
    bool push(WorkItem* item);
    // The head item, unlinked; null when empty.
    WorkItem* pop();
    uint64_t size();
    // Deletes every queued item, head to tail, without executing it.
    void clear();

private:
    IntrusiveList<WorkItem> m_items;  // head, tail and count
    Sync m_lock;
};

class OSTRIK_EXPORT WorkerThread : public Thread {
public:
    // An item that runs longer than this is reported.
    static constexpr uint64_t SlowItemMilliseconds = 500;
    // The longest sleep before the worker looks at its flag and store again.
    static constexpr unsigned int IdleWait = 3000;

    WorkerThread(Event* wakeUp, WorkItemStore* store);

    // Sets the run flag, then starts the thread; false while it still runs.
    bool start() override;
    int run() override;
    // Clears the run flag only; the processor wakes the worker.
    virtual bool stop();

    /* Executes and deletes every queued item in order, reporting slow ones.
     * The worker loop calls it after each wake-up. */
    void drain();

private:
    WorkItemStore* m_pStore;
    Event* m_pWakeUp;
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

    /* Makes the wake-up event and the worker on first use, names the worker
     * and starts it. False when either cannot be made, and while the worker
     * of an earlier start still runs (which then keeps running). */
    bool start();
    // Clears the worker's run flag and wakes it; false without a worker.
    bool stop();
    // Joins the worker; false without a worker or when the join fails.
    bool wait(unsigned int milliseconds);
    bool isRunning();
    bool changePriority(bool raise);

    /* Queues the item and wakes the worker. False, queueing nothing, for null
     * and when a maximum is set and already reached (logged). */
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
    Event m_wakeUp;
    WorkItemStore m_store;
    unsigned int m_maxQueuedItems;
    Thread::CleanupHandler m_cleanupHandler;
};

}  // namespace NaltoUtil

#endif
