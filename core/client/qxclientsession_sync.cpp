/* Target-state synchronisation: subscriptions and monitored items that fell
 * out of step with the targets the application set are collected from their
 * out-of-sync reports, and while the session reconnects on its own a
 * periodic timer brings them back, subscriptions first, then items.
 *
 * Threads and locks: the timer's expiry runs on "Qx:Global Scheduler" under
 * the scheduler's lock and only counts and queues a work item; the run is
 * that work item, on the session's own processor, or for a plain session on
 * its round-trip thread (addRoundTripWorkItem): never on the global worker
 * that plain sessions share, as its calls wait for the server's answers and
 * a server that stopped answering would hold up every other session's
 * completions, pings and monitoring there. A run holds the state
 * lock only to take the collections out and to end the timer, never over
 * its round trips: the session's monitoring and keep-alive work items and
 * its out-of-sync events take that lock on threads every session shares,
 * and must not wait for a server that stopped answering. One run at a time
 * is kept by the queued-run count. The collections are under m_lock, which
 * a run holds only to take them out. The timer is made and deleted under
 * the state lock, which comes before the scheduler's lock, which comes
 * before m_lock. */
#include <new>
#include <string>
#include <vector>

#include "core/client/clientinternal.h"
#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_thread.h"
#include "opcua_statuscodes.h"
#include "qx_enumeration_tables.h"
#include "nalto_workitem.h"
#include "qx_scheduler.h"

using NaltoUtil::SyncLock;

namespace {

const unsigned int cDisabled = 0;
const unsigned int cSampling = 1;
const unsigned int cReporting = 2;

using ClientInternal::StatusName;

}  // namespace

// The timer: periodic, holds a reference on its session.
class ClientSynchronizeTargetStatesAction : public NaltoUtil::ScheduledAction {
public:
    explicit ClientSynchronizeTargetStatesAction(QxClientSession* session)
        : ScheduledAction(true, 0), m_session(session) {}
    void execute() override { m_session->onSynchronizeActionDue(); }

private:
    KwCmnPointer<QxClientSession> m_session;
};

class ClientSynchronizeTargetStatesWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSynchronizeTargetStatesWorkItem(QxClientSession* session) : m_session(session) {
        setName("ClientSynchronizeTargetStates");
    }
    void execute() override { m_session->executeSynchronizeTargetStates(); }

private:
    KwCmnPointer<QxClientSession> m_session;
};

NaltoUtil::ScheduledAction* QxClientSession::synchronizeTargetStatesAction() {
    SyncLock machine(m_stateLock);
    return m_synchronizeAction;
}

void QxClientSession::removeSynchronizeAction() {
    SyncLock machine(m_stateLock);
    NaltoUtil::ScheduledAction* action = m_synchronizeAction;
    m_synchronizeAction = nullptr;
    {
        SyncLock guard(m_lock);
        m_synchronizing = false;
    }
    if (action == nullptr) return;
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler != nullptr) scheduler->removeAction(action);
    // Its reference on the session goes with it; the caller still holds one.
    delete action;
}

void QxClientSession::synchronizeTargetStates(bool start) {
    KwCmnPointer<QxClientSession> self(getRefCount() > 0 ? this : nullptr);
    SyncLock machine(m_stateLock);
    if (!start) {
        removeSynchronizeAction();
        clearSynchronizationSets();
        SESSION_LOG(Debug, "Removed SynchronizeTargetStates action");
        return;
    }
    unsigned int interval;
    {
        SyncLock guard(m_lock);
        if (m_actualState != SessionStateConnected || m_autoReconnectInterval == 0 || m_synchronizeAction != nullptr)
            return;
        interval = m_autoReconnectInterval;
    }
    ClientSynchronizeTargetStatesAction* action = new (std::nothrow) ClientSynchronizeTargetStatesAction(this);
    if (action == nullptr) {
        SESSION_LOG(Error, "Failed to create SynchronizeTargetStates action");
        return;
    }
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    action->setStartTick(now);
    action->setDueTick(now + interval);
    action->setPeriodic(true);
    Scheduler::Ref scheduler = Scheduler::acquire();
    const tagEnumStatusCode added =
        scheduler != nullptr ? scheduler->addAction(action) : QxStatus(OpcUa_BadInvalidState);
    if (QxStatusIsBad(added)) {
        /* Not kept: a timer that never runs would hold the session and stop
         * every later report from starting one. The next report tries again. */
        SESSION_LOG(Error, "Failed to schedule SynchronizeTargetStates action: " << StatusName(added));
        delete action;
    } else {
        m_synchronizeAction = action;
        SyncLock guard(m_lock);
        m_synchronizing = true;
    }
    SESSION_LOG(Debug, "Added SynchronizeTargetStates action");
}

void QxClientSession::onSynchronizeActionDue() {
    // One run at a time: a run queued or running keeps the count above 0.
    if (m_queuedSynchronizeWorkItems.fetch_add(1) + 1 > 1) {
        m_queuedSynchronizeWorkItems.fetch_sub(1);
        return;
    }
    ClientSynchronizeTargetStatesWorkItem* item = new (std::nothrow) ClientSynchronizeTargetStatesWorkItem(this);
    if (item == nullptr) {
        SESSION_LOG(Error, "Failed to handle 'reconnect subscription' action: Failed to allocate work item.");
        m_queuedSynchronizeWorkItems.fetch_sub(1);
        return;
    }
    const tagEnumStatusCode queued = addRoundTripWorkItem(item);
    if (QxStatusIsBad(queued)) {
        SESSION_LOG(Error, "Failed to enqueue 'synchronize target states' action: " << StatusName(queued));
        delete item;
        m_queuedSynchronizeWorkItems.fetch_sub(1);
    }
}

void QxClientSession::executeSynchronizeTargetStates() {
    const unsigned long long started = NaltoUtil::Timer::currentTickCount64();
    // Let go after the state lock: a last reference may end its object.
    SubscriptionSet subscriptions;
    ItemMap items;
    bool run = false;
    {
        SyncLock machine(m_stateLock);
        bool empty, connected;
        {
            SyncLock guard(m_lock);
            empty = m_subscriptionsToSync.empty() && m_monitoredItemsToSync.empty();
            connected = m_actualState == SessionStateConnected;
            if (!empty && connected) {
                subscriptions.swap(m_subscriptionsToSync);
                items.swap(m_monitoredItemsToSync);
            }
        }
        if (empty) {
            SESSION_LOG(Debug, "Target state synchronization: Completed");
            /* Nothing is dropped here: a report that came in since the look
             * above finds no timer and starts a new one. */
            removeSynchronizeAction();
            SESSION_LOG(Debug, "Removed SynchronizeTargetStates action");
        }
        run = !empty && connected;
    }
    if (run) {
        // The round trips, with the state lock let go.
        SESSION_LOG(Debug, "Target state synchronization: In progress");
        synchronizeSubscriptions(subscriptions);
        synchronizeMonitoredItems(items);
    }
    const unsigned long long took = NaltoUtil::Timer::currentTickCount64() - started;
    if (took > 499)
        SESSION_LOG(Warning, "WorkItem 109 took " << static_cast<unsigned int>(took) << "ms");
    else
        SESSION_LOG(Info, "WorkItem 109 took " << static_cast<unsigned int>(took) << "ms");
    // The run ends here, its record written: only now may the next one start.
    m_queuedSynchronizeWorkItems.fetch_sub(1);
}

void QxClientSession::synchronizeSubscriptions(const SubscriptionSet& subscriptions) {
    for (const KwCmnPointer<QxClientSubscription>& subscription : subscriptions) {
        if (subscription.isNull()) continue;
        const unsigned int id = subscription->getId_API();
        if (subscription->getConnectionStateTarget() == QxClientSubscription::StateConnected &&
            subscription->getConnectionStateActual() != QxClientSubscription::StateConnected) {
            SESSION_LOG(Debug, "Target state synchronization: (Re-)connecting subscription (ID " << id << ")");
            subscription->connect_API(true, true, false);
        }
        const bool requested = subscription->getPublishingEnabled_API();
        if (requested != subscription->getPublishingEnabledActual()) {
            SESSION_LOG(Debug, "Target state synchronization: Enable publishing on subscription (ID "
                                   << subscription->getId_API() << ")");
            subscription->enablePublishing(requested);
        }
        if (subscription->getConnectionStateTarget() != QxClientSubscription::StateConnected &&
            subscription->getConnectionStateActual() == QxClientSubscription::StateConnected) {
            SESSION_LOG(Debug, "Target state synchronization: Disconnecting subscription (ID "
                                   << subscription->getId_API() << ")");
            subscription->disconnect_API(false, false);
        }
    }
}

void QxClientSession::synchronizeMonitoredItems(const ItemMap& items) {
    for (const auto& entry : items) {
        const KwCmnPointer<QxClientSubscription>& subscription = entry.first;
        if (subscription.isNull()) continue;
        std::vector<QxClientMonitoredItem*> connect, disconnect, reporting, sampling, disabled, links;
        for (const KwCmnPointer<QxClientMonitoredItem>& item : entry.second) {
            if (item.isNull()) continue;
            const bool targetConnected =
                static_cast<unsigned int>(item->getConnectionStateTarget()) == QxClientMonitoredItem::StateConnected;
            const bool actualConnected =
                static_cast<unsigned int>(item->getConnectionStateActual()) == QxClientMonitoredItem::StateConnected;
            if (targetConnected && !actualConnected) connect.push_back(item.get());
            if (!targetConnected && actualConnected) disconnect.push_back(item.get());
            // A connected item whose triggering links differ from the server's sends them again.
            if (targetConnected && actualConnected && !item->linksInStep()) links.push_back(item.get());
            const unsigned int requested = static_cast<unsigned int>(item->getMonitoringMode_API());
            const unsigned int actual = static_cast<unsigned int>(item->getMonitoringModeActual());
            if (requested == actual) continue;
            if (requested == cReporting) reporting.push_back(item.get());
            if (requested == cSampling) sampling.push_back(item.get());
            if (requested == cDisabled) disabled.push_back(item.get());
        }
        const unsigned int id = subscription->getId_API();
        if (!connect.empty()) {
            SESSION_LOG(Debug, "Target state synchronization: Connecting monitored items of subscription " << id);
            std::vector<tagEnumStatusCode> results;  // an item that stays out of step reports itself again
            subscription->connectMonitoredItems(connect.size(), connect.data(), results);
        }
        const struct {
            std::vector<QxClientMonitoredItem*>& list;
            unsigned int mode;
            const char* name;
        } modes[] = {{reporting, cReporting, "Reporting"}, {sampling, cSampling, "Sampling"},
                     {disabled, cDisabled, "Disabled"}};
        for (const auto& mode : modes) {
            if (mode.list.empty()) continue;
            SESSION_LOG(Debug, "Target state synchronization: Setting monitoring mode of items of subscription "
                                   << id << " to '" << mode.name << "'");
            subscription->setMonitoredItemsMonitoringMode_API(mode.list.size(), mode.list.data(),
                                                              static_cast<tagEnumMonitoringMode>(mode.mode));
        }
        for (QxClientMonitoredItem* item : links) item->updateItemsToReport();
        if (!disconnect.empty()) {
            SESSION_LOG(Debug, "Target state synchronization: Disconnecting monitored items of subscription " << id);
            subscription->disconnectMonitoredItems_API(disconnect.size(), disconnect.data());
        }
    }
}
