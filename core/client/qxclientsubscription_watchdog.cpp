/* Two background duties of a client subscription, both run as work items on
 * its work-item processor (normally the session's work-item thread):
 *
 * - the watchdog notices a server that stopped publishing: no Good Publish
 *   answer for the subscription's timeout (its revised lifetime) ends the
 *   connected state with BadTimeout, and the session's synchronisation
 *   brings the subscription back;
 * - the clean-up of unknown items deletes the items the server holds for
 *   this subscription but the client does not know (they show up as
 *   notifications for unknown client handles): it asks the server for the
 *   subscription's items with GetMonitoredItems and deletes the strangers.
 *
 * The work items go to the subscription's processor, or, for a plain
 * session without one, the session's road (the global worker).
 *
 * Locks: the action runs on the scheduler's thread under the scheduler's
 * lock and takes m_aliveSync, m_processorSync or the session's lock (and the
 * processor's) to queue its check; the check
 * takes the session's lock, then m_sync. The action is added and removed
 * under m_monitorSync with neither of those held, so that the scheduler's
 * thread, which takes session locks for the session's own actions, never
 * waits for a thread that waits for it. */
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/client/clientinternal.h"
#include "core/application/qxapplication.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/nodeidstruct.h"
#include "core/types/valuestruct.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "nalto_timerthread.h"
#include "nalto_workitem.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

using ClientInternal::MaxItemsPerService;
using ClientInternal::StatusName;

// The Server object and its GetMonitoredItems method.
const unsigned int cServerObjectId = 2253;
const unsigned int cGetMonitoredItemsId = 11492;
// A removal that takes this long is reported as a Warning.
const unsigned int cSlowRemovalMilliseconds = 500;

class ClientSubscriptionMonitorAction : public NaltoUtil::ScheduledAction {
public:
    ClientSubscriptionMonitorAction(QxClientSubscription* subscription, unsigned int period)
        : ScheduledAction(true, period), m_subscription(subscription) {}
    // The subscription removes the action before it goes.
    void execute() override { m_subscription->onMonitorActionDue(); }

private:
    QxClientSubscription* m_subscription;
};

class ClientSubscriptionMonitorWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSubscriptionMonitorWorkItem(KwCmnPointer<QxClientSubscription> subscription)
        : m_subscription(std::move(subscription)) {
        setName("ClientSubscriptionMonitor");
    }
    void execute() override { m_subscription->executeMonitor(); }

private:
    KwCmnPointer<QxClientSubscription> m_subscription;
};

/* The clean-up's two work items: whichever ends the clean-up (the
 * collection that hands nothing on, or the removal), also unrun, lets the
 * next one start. */
class ClientSubscriptionCollectUnknownMIWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSubscriptionCollectUnknownMIWorkItem(QxClientSubscription* subscription)
        : m_subscription(subscription) {
        setName("ClientSubscriptionCollectUnknownMI");
    }
    ~ClientSubscriptionCollectUnknownMIWorkItem() override {
        if (!m_handedOn) m_subscription->endUnknownItemCleanup();
    }
    void execute() override { m_handedOn = m_subscription->collectUnknownMonitoredItems(); }

private:
    KwCmnPointer<QxClientSubscription> m_subscription;
    bool m_handedOn = false;
};

class ClientSubscriptionRemoveMonitoredItemsWorkItem : public NaltoUtil::WorkItem {
public:
    ClientSubscriptionRemoveMonitoredItemsWorkItem(QxClientSubscription* subscription, std::vector<unsigned int> ids)
        : m_subscription(subscription), m_ids(std::move(ids)) {
        setName("ClientSubscriptionRemoveMonitored");
    }
    ~ClientSubscriptionRemoveMonitoredItemsWorkItem() override { m_subscription->endUnknownItemCleanup(); }
    void execute() override {
        const uint32_t start = NaltoUtil::Timer::currentTickCount();
        m_subscription->removeUnknownMonitoredItems(m_ids);
        const uint32_t took = NaltoUtil::Timer::currentTickCount() - start;
        if (took < cSlowRemovalMilliseconds)
            SUBSCRIPTION_LOG(Info, "WorkItem " << getName() << " took " << took << "ms");
        else
            SUBSCRIPTION_LOG(Warning, "WorkItem " << getName() << " took " << took << "ms");
    }

private:
    KwCmnPointer<QxClientSubscription> m_subscription;
    std::vector<unsigned int> m_ids;
};

// Both outputs UInt32 arrays of one length (empty and null arrays count as no handles).
bool TwoHandleArrays(unsigned int count, const ValueStruct* outputs) {
    if (count != 2 || outputs == nullptr) return false;
    for (unsigned int i = 0; i < 2; ++i)
        if (outputs[i].getArrayType() != ValueStruct::ArrayTypeArray ||
            outputs[i].getDataType() != ValueStruct::DataTypeUInt32)
            return false;
    return outputs[0].getArrayLength() == outputs[1].getArrayLength();
}

}  // namespace

// ---------------------------------------------------------------- the work-item road

tagEnumStatusCode QxClientSubscription::queueWorkItem(NaltoUtil::WorkItem* item, bool roundTrip) {
    {
        SyncLock guard(m_processorSync);
        if (m_workItemProcessor != nullptr) return m_workItemProcessor->addWorkItem(item);
    }
    /* A plain session has no processor of its own: its work runs on the
     * global worker, and so does the subscription's. */
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull() || !ServerWorkItemProcessor::exists()) return QxStatus(OpcUa_BadNotFound);
    return roundTrip ? session->addRoundTripWorkItem(item) : session->addWorkItem(item);
}

// ---------------------------------------------------------------- the watchdog

unsigned int QxClientSubscription::watchdogTimeout(double revisedInterval, unsigned int revisedLifeTimeCount,
                                                   unsigned int revisedMaxKeepAliveCount) {
    if (!isfinite(revisedInterval) || !(revisedInterval > 0.0)) return 0;
    const uint64_t count = std::max<uint64_t>(revisedLifeTimeCount, 3ull * revisedMaxKeepAliveCount);
    if (count == 0) return 0;
    const uint64_t cap = 0x7FFFFFFFu;
    // Whole milliseconds; an interval at or above the cap needs no product.
    if (revisedInterval >= static_cast<double>(cap)) return static_cast<unsigned int>(cap);
    const uint64_t interval = revisedInterval < 1.0 ? 1u : static_cast<uint64_t>(revisedInterval);
    const uint64_t product = std::max<uint64_t>(interval * count, cMinWatchdogTimeout);
    return static_cast<unsigned int>(std::min(product, cap));
}

void QxClientSubscription::releaseMemory() const {
    {
        SyncLock alive(m_aliveSync);
        m_dying = true;
        // A watchdog run took a reference before the last release got here: its release ends the object.
        if (getRefCount() != 0) return;
    }
    Refcounted::releaseMemory();
}

void QxClientSubscription::enableMonitorAction() {
    SyncLock monitor(m_monitorSync);
    disableMonitorAction();
    unsigned int timeout;
    {
        SyncLock guard(m_sync);
        m_monitorTimeout = timeout =
            watchdogTimeout(m_revisedPublishingInterval, m_revisedLifeTimeCount, m_revisedMaxKeepAliveCount);
        m_lastPublishResponseTick = NaltoUtil::Timer::currentTickCount();
        if (timeout == 0)
            SUBSCRIPTION_LOG(Warning, "Subscription " << m_subscriptionId << " runs without a watchdog: revised interval "
                                                      << m_revisedPublishingInterval << " ms, lifetime count "
                                                      << m_revisedLifeTimeCount);
    }
    if (timeout == 0) return;
    // The application's life cycle makes the scheduler; without one there is no watchdog.
    Scheduler::Ref scheduler = Scheduler::acquire();
    ClientSubscriptionMonitorAction* action =
        scheduler != nullptr ? new (std::nothrow) ClientSubscriptionMonitorAction(this, timeout) : nullptr;
    if (action == nullptr) {
        SUBSCRIPTION_LOG(Fatal, "Failed to schedule subscription monitor action: "
                                    << StatusName(QxStatus(scheduler == nullptr ? OpcUa_BadInvalidState
                                                                                : OpcUa_BadOutOfMemory)));
        return;
    }
    const tagEnumStatusCode added = scheduler->addAction(action);
    if (QxStatusIsBad(added)) {
        SUBSCRIPTION_LOG(Fatal, "Failed to schedule subscription monitor action: " << StatusName(added));
        delete action;
        return;
    }
    m_monitorAction = action;
}

void QxClientSubscription::disableMonitorAction() {
    SyncLock monitor(m_monitorSync);
    if (m_monitorAction == nullptr) return;
    Scheduler::Ref scheduler = Scheduler::acquire();
    // Once removed it neither runs nor runs again: the scheduler's lock is taken for the removal.
    if (scheduler != nullptr) scheduler->removeAction(m_monitorAction);
    delete m_monitorAction;
    m_monitorAction = nullptr;
    SyncLock guard(m_sync);
    m_monitorTimeout = 0;
}

NaltoUtil::ScheduledAction* QxClientSubscription::monitorAction() {
    SyncLock monitor(m_monitorSync);
    return m_monitorAction;
}

unsigned int QxClientSubscription::getMonitorTimeout() {
    SyncLock guard(m_sync);
    return m_monitorTimeout;
}

void QxClientSubscription::onMonitorActionDue() {
    /* The check holds a reference: taken only while the object is not on its
     * way out (the destructor removes this action, waiting for this run). */
    KwCmnPointer<QxClientSubscription> self;
    {
        SyncLock alive(m_aliveSync);
        if (m_dying || getRefCount() == 0) return;
        self = KwCmnPointer<QxClientSubscription>(this);
    }
    // One check queued or running at a time.
    if (++m_monitorPending > 1) {
        --m_monitorPending;
        return;
    }
    ClientSubscriptionMonitorWorkItem* item = new (std::nothrow) ClientSubscriptionMonitorWorkItem(std::move(self));
    if (item == nullptr) {
        SUBSCRIPTION_LOG(Error, "Failed to handle 'monitor subscription' work item: Failed to allocate work item.");
        --m_monitorPending;
        return;
    }
    const tagEnumStatusCode queued = queueWorkItem(item);
    if (static_cast<unsigned int>(queued) == OpcUa_BadNotFound)
        SUBSCRIPTION_LOG(Error, "Failed to add 'monitor subscription' work item: No work item processor available.");
    else if (QxStatusIsBad(queued))
        SUBSCRIPTION_LOG(Error, "Failed to enqueue 'monitor subscription' work item: " << StatusName(queued));
    if (QxStatusIsBad(queued)) {
        delete item;  // lets go of its reference; `self` keeps the subscription
        --m_monitorPending;
    }
}

void QxClientSubscription::executeMonitor() {
    KwCmnPointer<QxClientSession> session(getSession());
    bool lost = false, idle = true;
    unsigned int id = 0;
    if (!session.isNull()) {
        SyncLock sessionGuard(session->getLock());
        SyncLock guard(m_sync);
        const uint32_t silent = NaltoUtil::Timer::currentTickCount() - m_lastPublishResponseTick;
        if (m_connectionStateActual == StateConnected && m_monitorTimeout != 0 && silent > m_monitorTimeout) {
            changeConnectionState(false);
            lost = true;
        }
        idle = m_connectionStateActual != StateConnected;
        id = m_subscriptionId;
    }
    /* Unlisted after the session's lock: the removal may reschedule the
     * session's Publish timer, and the scheduler's thread takes the session's
     * lock for the session's own actions. */
    if (lost) session->removeConnectedSubscription(this);
    if (lost) {
        SUBSCRIPTION_LOG(Error, "Error occurred on subscription " << id << ": " << StatusName(QxStatus(OpcUa_BadTimeout)));
        postOnErrorEvent(QxStatus(OpcUa_BadTimeout));
    }
    --m_monitorPending;
    /* A subscription that is no longer connected (lost here, or by any other
     * road) needs no watchdog until its next connect arms a new one. The
     * state is asked again under m_monitorSync: a connect that armed a new
     * action meanwhile keeps it. */
    if (idle) {
        SyncLock monitor(m_monitorSync);
        if (!isConnected_API()) disableMonitorAction();
    }
}

// ---------------------------------------------------------------- unknown items

void QxClientSubscription::updateLastDeleteMIRequestTimeStamp() {
    SyncLock guard(m_sync);
    m_lastDeleteMIRequestTick = NaltoUtil::Timer::currentTickCount();
    m_deletedItems = true;
}

void QxClientSubscription::requestUnknownItemCleanup() {
    const unsigned long long count = ++m_unknownItemCleanupRequests;
    SUBSCRIPTION_LOG(Debug, "Subscription " << getId_API() << ": clean-up of unknown monitored items requested ("
                                            << count << ")");
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return;
    if (!session->serverHasGetMonitoredItemsMethod()) {
        SUBSCRIPTION_LOG(Warning, "Unable to remove unknown MonitoredItems, because the server has no getMonitoredItems method.");
        return;
    }
    {
        SyncLock guard(m_sync);
        // Notifications for items the client itself deleted a moment ago may still be on their way.
        if (m_deletedItems && NaltoUtil::Timer::currentTickCount() - m_lastDeleteMIRequestTick <= cUnknownItemQuietTime)
            return;
    }
    // One clean-up at a time, however many messages name unknown items meanwhile.
    bool idle = false;
    if (!m_unknownItemCleanupPending.compare_exchange_strong(idle, true)) return;
    // Queued with no lock held: the session's road takes the session's lock.
    ClientSubscriptionCollectUnknownMIWorkItem* item = new (std::nothrow) ClientSubscriptionCollectUnknownMIWorkItem(this);
    if (item == nullptr) {
        endUnknownItemCleanup();
        SUBSCRIPTION_LOG(Warning, "Failed to add CollectUnknownMIWorkItem to WorkItemProcessor");
    } else if (QxStatusIsBad(queueWorkItem(item, true))) {
        SUBSCRIPTION_LOG(Warning, "Failed to add CollectUnknownMIWorkItem to WorkItemProcessor");
        delete item;  // ends the clean-up
    }
}

void QxClientSubscription::endUnknownItemCleanup() { m_unknownItemCleanupPending = false; }

bool QxClientSubscription::collectUnknownMonitoredItems() {
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return false;
    bool handedOn = false;
    const unsigned int id = getId_API();
    NodeIdStruct object, method;
    object.setNumeric_API(0, cServerObjectId);
    method.setNumeric_API(0, cGetMonitoredItemsId);
    ValueStruct input;
    input.setUInt32(id);
    unsigned int outputCount = 0, inputResultCount = 0, inputDiagnosticsCount = 0;
    ValueStruct* outputs = nullptr;
    tagEnumStatusCode* inputResults = nullptr;
    tagEnumStatusCode methodStatus = QxStatus(OpcUa_Good);
    tagEnumStatusCode status =
        session->callMethod_API(0, &object, &method, 1, &input, nullptr, nullptr, &outputCount, &outputs,
                                &inputResultCount, &inputResults, &inputDiagnosticsCount, nullptr, nullptr,
                                &methodStatus, 0);
    if (!QxStatusIsBad(status) && QxStatusIsBad(methodStatus)) {
        // A server without the method is not asked again.
        if (static_cast<unsigned int>(methodStatus) == OpcUa_BadNodeIdUnknown)
            session->setServerHasGetMonitoredItemsMethod(false);
        status = methodStatus;
    }
    for (unsigned int i = 0; !QxStatusIsBad(status) && inputResults != nullptr && i < inputResultCount; ++i)
        if (QxStatusIsBad(inputResults[i])) status = inputResults[i];
    if (!QxStatusIsBad(status) && !TwoHandleArrays(outputCount, outputs)) status = QxStatus(OpcUa_BadInternalError);

    if (QxStatusIsBad(status)) {
        SUBSCRIPTION_LOG(Warning, "Failed to get the monitoredItems of the subscription " << id << ": "
                                                                                          << StatusName(status));
    } else if (outputs[0].getArrayLength() > 0) {
        const int length = outputs[0].getArrayLength();
        const unsigned int* serverHandles = static_cast<const unsigned int*>(outputs[0].getElements());
        const unsigned int* clientHandles = static_cast<const unsigned int*>(outputs[1].getElements());
        std::vector<unsigned int> unknown;
        if (serverHandles != nullptr && clientHandles != nullptr) {
            SyncLock guard(m_sync);
            for (int i = 0; i < length; ++i)
                if (m_monitoredItems.find(clientHandles[i]) == m_monitoredItems.end())
                    unknown.push_back(serverHandles[i]);
        }
        SUBSCRIPTION_LOG(Info, "Subscription " << id << " has " << length << " Monitored Items where "
                                               << unknown.size() << " are unknown to this client.");
        ClientSubscriptionRemoveMonitoredItemsWorkItem* item =
            new (std::nothrow) ClientSubscriptionRemoveMonitoredItemsWorkItem(this, std::move(unknown));
        /* Handed on before it is queued: the removal ends the clean-up, also
         * when it is refused (its deletion ends it then). */
        handedOn = item != nullptr;
        if (item == nullptr || QxStatusIsBad(queueWorkItem(item, true))) {
            SUBSCRIPTION_LOG(Warning, "Failed to add RemoveMonitoredItemsWorkItem to WorkItemProcessor");
            delete item;
        }
    }
    for (unsigned int i = 0; outputs != nullptr && i < outputCount; ++i) outputs[i].~ValueStruct();
    QxFreeMemory(outputs);
    QxFreeMemory(inputResults);
    return handedOn;
}

void QxClientSubscription::removeUnknownMonitoredItems(const std::vector<unsigned int>& ids) {
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return;
    const unsigned int id = getId_API();
    SUBSCRIPTION_LOG(Info, "Removing " << ids.size() << " unknown MonitoredItems from Subscription " << id);
    if (ids.empty()) return;
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) {
        SUBSCRIPTION_LOG(Warning, "Failed to remove unknown MonitoredItems from Subscription "
                                      << id << ": " << StatusName(QxStatus(OpcUa_BadInvalidState)));
        return;
    }
    // No more per request than the application sends of its own items.
    const size_t max = MaxItemsPerService();
    std::vector<unsigned int> chunk;
    for (size_t first = 0; first < ids.size(); first += max) {
        const size_t n = std::min(max, ids.size() - first);
        chunk.assign(ids.begin() + static_cast<std::ptrdiff_t>(first),
                     ids.begin() + static_cast<std::ptrdiff_t>(first + n));
        std::vector<tagEnumStatusCode> results;
        const tagEnumStatusCode status =
            stack->clientDeleteMonitoredItems(session.get(), id, static_cast<int>(n), chunk.data(), results);
        if (QxStatusIsBad(status)) {
            SUBSCRIPTION_LOG(Warning, "Failed to remove unknown MonitoredItems from Subscription " << id << ": "
                                                                                              << StatusName(status));
            continue;
        }
        for (size_t i = 0; i < n && i < results.size(); ++i)
            if (QxStatusIsBad(results[i]))
                SUBSCRIPTION_LOG(Warning, "Failed to remove unknown MonitoredItem " << chunk[i] << " from Subscription "
                                                                                    << id);
    }
}
