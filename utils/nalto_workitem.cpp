#include "nalto_workitem.h"

#include <new>

#include "nalto_log.h"

namespace NaltoUtil {

// ---------------------------------------------------------------- WorkItem

WorkItem::WorkItem() : m_pNext(nullptr), m_pPrevious(nullptr) {}

WorkItem::~WorkItem() {}

// ---------------------------------------------------------------- WorkItemStore

WorkItemStore::WorkItemStore() {}

WorkItemStore::~WorkItemStore() { clear(); }

bool WorkItemStore::push(WorkItem* item) {
    if (item == nullptr) return false;
    SyncLock guard(m_lock);
    m_items.append(item);
    return true;
}

WorkItem* WorkItemStore::pop() {
    SyncLock guard(m_lock);
    return m_items.popFront();
}

uint64_t WorkItemStore::size() {
    SyncLock guard(m_lock);
    return m_items.count();
}

void WorkItemStore::clear() {
    SyncLock guard(m_lock);
    while (WorkItem* item = m_items.popFront()) delete item;
}

// ---------------------------------------------------------------- WorkerThread

WorkerThread::WorkerThread(Event* wakeUp, WorkItemStore* store) : m_pStore(store), m_pWakeUp(wakeUp), m_runFlag(0) {}

bool WorkerThread::start() {
    interlockedSet(&m_runFlag, 1);
    return Thread::start();
}

bool WorkerThread::stop() {
    interlockedSet(&m_runFlag, 0);
    return true;
}

void WorkerThread::drain() {
    while (m_pStore->size() != 0) {
        WorkItem* item = m_pStore->pop();
        if (item == nullptr) continue;
        const uint64_t started = Timer::currentTickCount64();
        item->execute();
        const uint64_t used = Timer::currentTickCount64() - started;
        if (used > SlowItemMilliseconds) {
            NALTO_LOG_AT(TraceLevel::Warning, TraceGroup::Core, "WorkerThread", 56,
                         "WorkItem " << item->getName() << " used " << used << " ms for execution");
        }
        delete item;
    }
}

int WorkerThread::run() {
    if (m_pStore == nullptr || m_pWakeUp == nullptr) return 0;
    while (interlockedGet(&m_runFlag) != 0 || m_pStore->size() != 0) {
        if (!m_pWakeUp->waitFor(IdleWait)) continue;
        drain();
    }
    return 0;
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
    if (!m_wakeUp.isInit() && !m_wakeUp.create(false, true)) return false;
    WorkerThread* worker = m_pWorker.load();
    const bool made = worker == nullptr;
    if (made) {
        worker = new (std::nothrow) WorkerThread(&m_wakeUp, &m_store);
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
    m_wakeUp.signal();
    return true;
}

bool Processor::wait(unsigned int milliseconds) {
    WorkerThread* worker = m_pWorker.load();
    if (worker == nullptr) return false;
    return worker->wait(milliseconds);
}

bool Processor::isRunning() {
    WorkerThread* worker = m_pWorker.load();
    return worker != nullptr && worker->isRunning();
}

bool Processor::changePriority(bool raise) {
    WorkerThread* worker = m_pWorker.load();
    return worker != nullptr && worker->changePriority(raise);
}

bool Processor::addItem(WorkItem* item) {
    if (m_maxQueuedItems != 0 && m_store.size() >= m_maxQueuedItems) {
        NALTO_LOG_AT(TraceLevel::Error, TraceGroup::Core, "Processor", 93,
                     "Maximum number of workitems has been reached for the workitem processor. Max = "
                         << m_maxQueuedItems);
        return false;
    }
    if (!m_store.push(item)) return false;
    m_wakeUp.signal();
    return true;
}

}  // namespace NaltoUtil
