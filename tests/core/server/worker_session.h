/* A server session whose worker items (Publish responses, subscription
 * deletions) wait for the test to run them, on whichever thread it likes,
 * or are refused. Items may be queued from any thread. */
#ifndef TESTS_CORE_SERVER_WORKER_SESSION_H_
#define TESTS_CORE_SERVER_WORKER_SESSION_H_

#include <atomic>
#include <mutex>
#include <vector>

#include "core/server/qxserversession.h"
#include "nalto_workitem.h"

class WorkerSession : public QxServerSession {
public:
    std::atomic<bool> refuse{false};
    ~WorkerSession() override { run(); }
    // Runs what is queued, oldest first; answers whether there was anything.
    bool run() {
        std::vector<NaltoUtil::WorkItem*> now;
        {
            std::lock_guard<std::mutex> guard(m_itemsMutex);
            now.swap(m_items);
        }
        for (NaltoUtil::WorkItem* item : now) {
            item->execute();
            delete item;
        }
        return !now.empty();
    }
    size_t pendingDeletions() {
        std::lock_guard<std::mutex> guard(m_itemsMutex);
        size_t count = 0;
        for (NaltoUtil::WorkItem* item : m_items) count += item->getName() == "SubscriptionDelete" ? 1 : 0;
        return count;
    }

protected:
    bool hasWorkItemProcessor() override { return true; }
    tagEnumStatusCode addWorkItem(NaltoUtil::WorkItem* item) override {
        if (refuse) return QxStatus(OpcUa_BadInternalError);
        std::lock_guard<std::mutex> guard(m_itemsMutex);
        m_items.push_back(item);
        return QxStatus(OpcUa_Good);
    }

private:
    std::mutex m_itemsMutex;
    std::vector<NaltoUtil::WorkItem*> m_items;
};

#endif
