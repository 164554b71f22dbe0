#include "nalto_workitem.h"

#include <errno.h>
#include <time.h>

#include <new>

#include "nalto_log.h"
#include "nalto_monotoniccondition.h"

namespace NaltoUtil {

namespace {

// The store whose worker the calling thread is (null on every other thread); set once by the worker itself.
thread_local const WorkItemStore* t_workerStore = nullptr;

}  // namespace

// ---------------------------------------------------------------- WorkItem

WorkItem::WorkItem() : m_pNext(nullptr), m_pPrevious(nullptr) {}

WorkItem::~WorkItem() {}

void WorkItem::finished() { delete this; }

// ---------------------------------------------------------------- WorkItemStore

WorkItemStore::WorkItemStore() : m_waiting(0), m_workerWaiting(false), m_woken(false) {
    pthread_mutex_init(&m_mutex, nullptr);
    InitMonotonicCondition(&m_condition);
}

WorkItemStore::~WorkItemStore() {
    clear();
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

bool WorkItemStore::push(WorkItem* item) { return pushBounded(item, 0); }

bool WorkItemStore::pushBounded(WorkItem* item, uint64_t maximum) {
    if (item == nullptr) return false;
    pthread_mutex_lock(&m_mutex);
    if (maximum != 0 && m_waiting.load(std::memory_order_acquire) >= maximum) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    m_items.append(item);
    m_waiting.fetch_add(1, std::memory_order_acq_rel);
    // Signalled within the hold: the worker cannot be between its look at
    // the queue and its wait, since it does both holding the mutex.
    if (m_workerWaiting) pthread_cond_signal(&m_condition);
    pthread_mutex_unlock(&m_mutex);
    return true;
}

WorkItem* WorkItemStore::pop() {
    pthread_mutex_lock(&m_mutex);
    WorkItem* item = m_items.popFront();
    if (item != nullptr) m_waiting.fetch_sub(1, std::memory_order_acq_rel);
    pthread_mutex_unlock(&m_mutex);
    return item;
}

void WorkItemStore::clear() {
    IntrusiveList<WorkItem> taken;
    takeAll(taken, 0);
    // Finished outside the mutex: an item's finish may queue or log.
    while (WorkItem* item = taken.popFront()) {
        started();
        item->finished();
    }
}

void WorkItemStore::takeAll(IntrusiveList<WorkItem>& batch, unsigned int milliseconds) {
    pthread_mutex_lock(&m_mutex);
    if (m_items.empty() && !m_woken && milliseconds != 0) {
        const struct timespec deadline = MonotonicDeadline(milliseconds);
        m_workerWaiting = true;
        while (m_items.empty() && !m_woken) {
            if (pthread_cond_timedwait(&m_condition, &m_mutex, &deadline) == ETIMEDOUT) break;
        }
        m_workerWaiting = false;
    }
    // A wake is for the worker's wait: a take that would not wait leaves it.
    if (milliseconds != 0) m_woken = false;
    while (WorkItem* item = m_items.popFront()) batch.append(item);
    pthread_mutex_unlock(&m_mutex);
}

void WorkItemStore::wake() {
    pthread_mutex_lock(&m_mutex);
    m_woken = true;
    pthread_cond_signal(&m_condition);
    pthread_mutex_unlock(&m_mutex);
}

// ---------------------------------------------------------------- WorkerThread

WorkerThread::WorkerThread(WorkItemStore* store) : m_pStore(store), m_runFlag(0) {}

bool WorkerThread::start() {
    interlockedSet(&m_runFlag, 1);
    return Thread::start();
}

bool WorkerThread::stop() {
    interlockedSet(&m_runFlag, 0);
    return true;
}

void WorkerThread::runBatch(IntrusiveList<WorkItem>& batch) {
    while (WorkItem* item = batch.popFront()) {
        m_pStore->started();
        const uint64_t started = Timer::currentTickCount64();
        item->execute();
        const uint64_t used = Timer::currentTickCount64() - started;
        if (used > SlowItemMilliseconds) {
            NALTO_LOG_AT(TraceLevel::Warning, TraceGroup::Core, "WorkerThread", 56,
                         "WorkItem " << item->getName() << " used " << used << " ms for execution");
        }
        item->finished();
    }
}

void WorkerThread::drain() {
    IntrusiveList<WorkItem> batch;
    for (;;) {
        m_pStore->takeAll(batch, 0);
        if (batch.empty()) return;
        runBatch(batch);
    }
}

int WorkerThread::run() {
    if (m_pStore == nullptr) return 0;
    t_workerStore = m_pStore;
    IntrusiveList<WorkItem> batch;
    for (;;) {
        // Read before the take: a stop after it has woken the take, or will
        // find it before its wait (the wake is kept), so none is missed.
        const bool running = interlockedGet(&m_runFlag) != 0;
        // Waits only while running and nothing is queued; stopped, it takes
        // what is left and ends once a take finds nothing.
        m_pStore->takeAll(batch, running ? IdleWait : 0);
        if (batch.empty()) {
            if (!running) return 0;
            continue;
        }
        runBatch(batch);
    }
}

// ---------------------------------------------------------------- Processor

Processor::Processor() : m_pWorker(nullptr), m_maxQueuedItems(0), m_cleanupHandler(nullptr) {}

Processor::~Processor() {
    WorkerThread* worker = m_pWorker.load();
    if (worker != nullptr && worker->isRunning()) {
        stop();
        worker->wait(Event::Infinite);
    }
    delete worker;
}

bool Processor::start() {
    WorkerThread* worker = m_pWorker.load();
    const bool made = worker == nullptr;
    if (made) {
        worker = new (std::nothrow) WorkerThread(&m_store);
        if (worker == nullptr) return false;
    }
    worker->setName(m_threadName);
    if (m_cleanupHandler != nullptr) worker->setCleanupHandler(m_cleanupHandler);
    // Set up before it is published: isRunning() may look at it at once.
    if (made) m_pWorker.store(worker);
    return worker->start();
}

bool Processor::stop() {
    WorkerThread* worker = m_pWorker.load();
    if (worker == nullptr) return false;
    worker->stop();
    m_store.wake();
    return true;
}

bool Processor::wait(unsigned int milliseconds) {
    WorkerThread* worker = m_pWorker.load();
    if (worker == nullptr) return false;
    return worker->wait(milliseconds);
}

bool Processor::isWorkerThread() const { return t_workerStore == &m_store; }

bool Processor::isRunning() {
    WorkerThread* worker = m_pWorker.load();
    return worker != nullptr && worker->isRunning();
}

bool Processor::changePriority(bool raise) {
    WorkerThread* worker = m_pWorker.load();
    return worker != nullptr && worker->changePriority(raise);
}

bool Processor::addItem(WorkItem* item) {
    if (item == nullptr) return false;
    if (!m_store.pushBounded(item, m_maxQueuedItems)) {
        NALTO_LOG_AT(TraceLevel::Error, TraceGroup::Core, "Processor", 93,
                     "Maximum number of workitems has been reached for the workitem processor. Max = "
                         << m_maxQueuedItems);
        return false;
    }
    return true;
}

}  // namespace NaltoUtil
