/* The session's part of the Publish pipeline: its counts, the queued
 * acknowledgements, the suspension of its requests and the list of its
 * subscriptions. The adapter sends the requests and brings their answers
 * back (foundationstack_clientpublish.cpp). */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <vector>

#include "core/client/clientsessioninternal.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_scheduler.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

tagEnumStatusCode QxClientSession::beginPublish() {
    /* The state is checked and the request sent under one hold of this
     * lock, which the change to Disconnecting waits for: checked alone, a
     * disconnect could close the session between the check and the send, and
     * the server would get the Publish after the CloseSession. */
    SyncLock sending(m_publishSendLock);
    std::vector<OpcUa_SubscriptionAcknowledgement> acknowledgements;
    std::deque<std::pair<unsigned int, unsigned int>> taken;
    {
        SyncLock guard(m_lock);
        if (m_publishSuspensions > 0) return QxStatus(OpcUa_Bad);
        if (m_actualState != SessionStateConnected) {
            SESSION_LOG(Debug, "Session " << m_name << " is not connected: no Publish request sent");
            return QxStatus(OpcUa_BadInvalidState);
        }
        taken.swap(m_pendingAcknowledgements);
    }
    for (const auto& entry : taken) {
        OpcUa_SubscriptionAcknowledgement acknowledgement;
        OpcUa_SubscriptionAcknowledgement_Initialize(&acknowledgement);
        acknowledgement.SequenceNumber = entry.first;
        acknowledgement.SubscriptionId = entry.second;
        acknowledgements.push_back(acknowledgement);
    }
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    const tagEnumStatusCode status =
        stack.isNull() ? QxStatus(OpcUa_BadInvalidState)
                       : stack->clientBeginPublish(this, static_cast<int>(acknowledgements.size()),
                                                   acknowledgements.empty() ? nullptr : acknowledgements.data());
    if (QxStatusIsBad(status) && !taken.empty()) {
        // Not sent: they go with the next request, ahead of what came meanwhile.
        SyncLock guard(m_lock);
        taken.insert(taken.end(), m_pendingAcknowledgements.begin(), m_pendingAcknowledgements.end());
        while (taken.size() > m_maxPendingAcknowledgements) taken.pop_front();
        m_pendingAcknowledgements.swap(taken);
    }
    return status;
}

void QxClientSession::fillupPipedPublishRequests() {
    for (;;) {
        bool probe = false;
        {
            SyncLock guard(m_lock);
            if (m_actualState != SessionStateConnected || m_connectedSubscriptions.empty() ||
                m_outstandingPublishRequests >= static_cast<long long>(m_maxPipedPublishRequests))
                return;
            if (m_publishBackOff != 0) {
                // Backing off: one request to try the server again, once the period has passed.
                if (m_outstandingPublishRequests > 0 ||
                    NaltoUtil::Timer::tickDifference(NaltoUtil::Timer::currentTickCount(), m_publishBackOffUntil) < 0)
                    return;
                probe = true;
            }
            ++m_outstandingPublishRequests;
        }
        if (QxStatusIsBad(beginPublish())) {
            changeOutstandingPublishRequests(-1);
            return;
        }
        if (probe) return;
    }
}

bool QxClientSession::notePublishFailure() {
    // The cap is the keep-up period over the connected subscriptions, at most cMaxPublishBackOff.
    const unsigned int cap = std::max(cFirstPublishBackOff, std::min(cMaxPublishBackOff, computeKeepUpPeriod()));
    SyncLock guard(m_lock);
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    if (m_publishBackOff != 0 && NaltoUtil::Timer::tickDifference(now, m_publishBackOffUntil) < 0) return false;
    m_publishBackOff = m_publishBackOff == 0 ? cFirstPublishBackOff : std::min(cap, m_publishBackOff * 2);
    m_publishBackOffUntil = now + m_publishBackOff;
    SESSION_LOG(Info, "Session " << m_name << ": a Publish failed, the next one in " << m_publishBackOff << " ms");
    return true;
}

bool QxClientSession::notePublishSuccess() {
    SyncLock guard(m_lock);
    if (m_publishBackOff == 0) return false;
    SESSION_LOG(Info, "Session " << m_name << ": a Publish succeeded after " << m_publishBackOff
                                 << " ms of back-off, the pipeline is filled again");
    m_publishBackOff = 0;
    return true;
}

unsigned int QxClientSession::getPublishBackOff() {
    SyncLock guard(m_lock);
    return m_publishBackOff;
}

void QxClientSession::enablePublishRequests(bool enable) {
    bool fill = false;
    {
        SyncLock guard(m_lock);
        long long count;
        if (!enable) {
            count = ++m_publishSuspensions;
        } else if (m_publishSuspensions == 0) {
            // An end without a beginning: the count stays at 0.
            SESSION_LOG(Warning, "Disable publish request underflow");
            count = -1;
        } else {
            count = --m_publishSuspensions;
            fill = count == 0;
        }
        SESSION_LOG(Info, "Session " << m_name << " enablePublishRequests: " << (enable ? "enabled" : "disabled")
                                     << ", new disabled count " << count);
    }
    if (fill) fillupPipedPublishRequests();
}

bool QxClientSession::publishRequestsEnabled() {
    SyncLock guard(m_lock);
    return m_publishSuspensions == 0;
}

unsigned int QxClientSession::getPublishSuspensions() {
    SyncLock guard(m_lock);
    return m_publishSuspensions;
}

void QxClientSession::addAcknowledgeableNotification(unsigned int sequenceNumber, unsigned int subscriptionId) {
    if (sequenceNumber == 0 || subscriptionId == 0) return;
    SyncLock guard(m_lock);
    // An acknowledgement not sent only lets the server keep its copy longer.
    while (m_pendingAcknowledgements.size() >= m_maxPendingAcknowledgements) m_pendingAcknowledgements.pop_front();
    m_pendingAcknowledgements.emplace_back(sequenceNumber, subscriptionId);
}

void QxClientSession::setMaxPendingAcknowledgements(size_t maximum) {
    SyncLock guard(m_lock);
    m_maxPendingAcknowledgements = maximum > 0 ? maximum : 1;
    while (m_pendingAcknowledgements.size() > m_maxPendingAcknowledgements) m_pendingAcknowledgements.pop_front();
}

void QxClientSession::dropPublishAnswers(unsigned int count) {
    SyncLock guard(m_lock);
    m_publishAnswersToDrop = count;
}

std::vector<std::pair<unsigned int, unsigned int>> QxClientSession::getPendingAcknowledgements() {
    SyncLock guard(m_lock);
    return std::vector<std::pair<unsigned int, unsigned int>>(m_pendingAcknowledgements.begin(),
                                                              m_pendingAcknowledgements.end());
}

void QxClientSession::handlePublishResponse(tagEnumStatusCode status, bool republished,
                                            ServerNotificationMessage& message, unsigned int availableCount,
                                            unsigned int* availableSequenceNumbers) {
    const unsigned int id = message.m_subscriptionId;
    const unsigned int sequenceNumber = message.m_sequenceNumber;
    const unsigned int code = static_cast<unsigned int>(status);
    const bool keepAlive = message.m_messageType == ServerNotificationMessage::KeepAlive;
    if (!republished && !keepAlive && sequenceNumber != 0 && (code & 0xC0000000u) == 0) {
        bool drop = false;
        {
            SyncLock guard(m_lock);
            if (m_publishAnswersToDrop > 0) {
                --m_publishAnswersToDrop;
                drop = true;
            }
        }
        if (drop) {
            SESSION_LOG(Warning, "Session " << getName() << " dropped publish response " << sequenceNumber
                                            << " of subscription " << id << " (test hook)");
            return;
        }
    }
    {
        PublishResponseRecord record;
        record.status = code;
        record.republished = republished;
        record.subscriptionId = id;
        record.sequenceNumber = sequenceNumber;
        record.keepAlive = keepAlive;
        record.availableCount = availableCount;
        SyncLock guard(m_lock);
        if (m_publishResponses.size() >= cMaxRecordedPublishResponses) m_publishResponses.pop_front();
        m_publishResponses.push_back(record);
    }
    SESSION_LOG(Debug, "Handling publish request (subscription id, sequence number, status): " << id << ","
                                                                                              << sequenceNumber << ","
                                                                                              << code);
    KwCmnPointer<QxClientSubscription> subscription = getConnectedSubscription(id);
    if (subscription.isNull() && republished && id != 0) {
        /* A Republish answer goes to the subscription that asked, connected or
         * not (its deletion may be under way): only it knows whether its
         * republish still runs and holds a suspension of the Publish
         * requests; one that ended let its suspension go already. */
        SyncLock guard(m_lock);
        for (const KwCmnPointer<QxClientSubscription>& known : m_subscriptions)
            if (known->getId_API() == id) subscription = known;
    }
    if (!subscription.isNull()) {
        subscription->handleNotificationMessage(status, republished, message, availableCount, availableSequenceNumbers);
    } else {
        if (republished)
            SESSION_LOG(Error, "Session " << getName() << " got a republish response for not connected subscription "
                                          << id);
        KwCmnPointer<QxClientSubscription> owner;  // a member that has this id but is not connected now
        unsigned int lastRemoval;
        {
            SyncLock guard(m_lock);
            if (id != 0)
                for (const KwCmnPointer<QxClientSubscription>& known : m_subscriptions)
                    if (known->getId_API() == id) owner = known;
            lastRemoval = m_lastRemoveSubscriptionTick;
        }
        /* Acknowledged, so that the server can let the message go, unless a
         * member that repairs its gaps by Republish still means to be connected
         * (the watchdog gave it up, the connection is being made again): when
         * the server kept the subscription, the reconnection takes it over with
         * its last sequence number, and the gap check fetches this message back
         * by Republish - an acknowledged one would be gone for good. */
        const bool keptForRepublish =
            !owner.isNull() && owner->getRepublishingEnabled() &&
            owner->getConnectionStateTarget() == static_cast<unsigned int>(QxClientSubscription::StateConnected);
        if (!keepAlive && !keptForRepublish) addAcknowledgeableNotification(sequenceNumber, id);
        SESSION_LOG(Warning, "No open subscription available for ID = " << id
                                                                        << (keepAlive || !keptForRepublish
                                                                                ? ""
                                                                                : " (not acknowledged: kept on the server "
                                                                                  "for a Republish after the reconnection)"));
        if ((code & 0xC0000000u) == 0 && id != 0) {
            const bool registered = !owner.isNull();
            /* Within the grace period after a removal the application's own
             * deletion may still be on its way; after it the server holds a
             * subscription nobody here owns. */
            if (!registered && NaltoUtil::Timer::currentTickCount() - lastRemoval > cOrphanGracePeriod)
                deleteOrphanedSubscription(id);
        }
    }
    if (isSessionLossStatus(code)) onPublishLostTheSession(status, republished);
}

bool QxClientSession::isSessionLossStatus(unsigned int code) { return code == OpcUa_BadSessionIdInvalid; }

void QxClientSession::onPublishLostTheSession(tagEnumStatusCode status, bool republished) {
    const std::string name = QxGetEnumStatusCodeString(status);
    unsigned int state;
    {
        SyncLock guard(m_lock);
        state = m_actualState;
    }
    /* A Publish sent before the disconnect can reach the server after its
     * CloseSession and be refused for it: that is the session's own end. Told
     * as a loss, it would be taken for the channel's close the disconnect
     * waits for and turn the disconnect's Good into this status. The state
     * is Disconnecting before the CloseSession leaves. */
    if (state != SessionStateConnected) {
        SESSION_LOG(Info, "Session " << getName() << " received a " << (republished ? "republish" : "publish")
                                     << " response with " << name << " while "
                                     << QxGetEnumObjectStateString(static_cast<tagEnumObjectState>(state))
                                     << ": not a loss");
        return;
    }
    SESSION_LOG(Error, "Session " << getName() << " received a " << (republished ? "republish" : "publish")
                                  << " response with " << name);
    // The server lost this session: handled as a lost connection.
    noteLossReason(std::string("a ") + (republished ? "Republish" : "Publish") + " was answered " + name +
                   ": the server no longer knows the session");
    onClientConnectionChanged(2, status);
}

// ---------------------------------------------------------------- orphaned subscriptions

namespace {

/* The blocking DeleteSubscriptions of a subscription the server holds for
 * nobody here; on the session's round-trip thread (addRoundTripWorkItem), as
 * it waits for that server's answer. */
class ClientSessionDisconnectSubscriptionWorkItem : public NaltoUtil::WorkItem {
public:
    ClientSessionDisconnectSubscriptionWorkItem(QxClientSession* session, unsigned int id)
        : m_session(session), m_id(id) {
        setName("ClientSessionDisconnectSubscription");
    }
    void execute() override {
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
        if (!stack.isNull()) {
            OpcUa_ResponseHeader header;
            OpcUa_ResponseHeader_Initialize(&header);
            int resultCount = 0, infoCount = 0;
            OpcUa_StatusCode* results = nullptr;
            OpcUa_DiagnosticInfo* infos = nullptr;
            const tagEnumStatusCode status = stack->clientDeleteSubscription(m_session.get(), 1, &m_id, header,
                                                                             resultCount, results, infoCount, infos);
            if (QxStatusIsBad(status))
                SESSION_LOG(Warning, "Failed to delete subscriptions. Service result: " << QxGetEnumStatusCodeString(status));
            else if (OpcUa_IsBad(header.ServiceResult))
                SESSION_LOG(Warning, "Failed to delete subscriptions. Service result: "
                                         << QxGetEnumStatusCodeString(QxStatus(header.ServiceResult)));
            for (int i = 0; infos != nullptr && i < infoCount; ++i) OpcUa_DiagnosticInfo_Clear(&infos[i]);
            OpcUa_Memory_Free(infos);
            OpcUa_Memory_Free(results);
            OpcUa_ResponseHeader_Clear(&header);
        }
        m_session->orphanDeletionDone(m_id);
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start).count();
        if (took > 499)
            SESSION_LOG(Warning, "WorkItem 110 took " << took << "ms");
        else
            SESSION_LOG(Info, "WorkItem 110 took " << took << "ms");
    }

private:
    KwCmnPointer<QxClientSession> m_session;
    unsigned int m_id;
};

class ClientSessionPublishWorkItem : public NaltoUtil::WorkItem {
public:
    explicit ClientSessionPublishWorkItem(QxClientSession* session) : m_session(session) {
        setName("ClientSessionPublish");
    }
    void execute() override { m_session->runKeepUpPublish(); }

private:
    KwCmnPointer<QxClientSession> m_session;
};

}  // namespace

void QxClientSession::deleteOrphanedSubscription(unsigned int id) {
    {
        SyncLock guard(m_lock);
        // One deletion per id, and a bounded number at once: a server naming many ids cannot flood the queue.
        if (m_orphanDeletions.count(id) != 0 || m_orphanDeletions.size() >= m_maxOrphanDeletions) return;
        m_orphanDeletions.insert(id);
    }
    ClientSessionDisconnectSubscriptionWorkItem* item = new (std::nothrow) ClientSessionDisconnectSubscriptionWorkItem(this, id);
    if (item == nullptr || QxStatusIsBad(addRoundTripWorkItem(item))) {
        SESSION_LOG(Warning, "Failed to add DisconnectSubscriptionWorkItem to WorkItemProcessor of Session");
        delete item;
        orphanDeletionDone(id);
    }
}

void QxClientSession::orphanDeletionDone(unsigned int id) {
    SyncLock guard(m_lock);
    m_orphanDeletions.erase(id);
}

void QxClientSession::setMaxOrphanDeletions(size_t maximum) {
    SyncLock guard(m_lock);
    m_maxOrphanDeletions = maximum > 0 ? maximum : 1;
}

size_t QxClientSession::getMaxOrphanDeletions() {
    SyncLock guard(m_lock);
    return m_maxOrphanDeletions;
}

size_t QxClientSession::getQueuedOrphanDeletions() {
    SyncLock guard(m_lock);
    return m_orphanDeletions.size();
}

// ---------------------------------------------------------------- the keep-up timer

unsigned int QxClientSession::keepUpPeriod(const std::vector<std::pair<double, unsigned int>>& revised) {
    unsigned int period = cMaxKeepUpPeriod;
    for (const std::pair<double, unsigned int>& entry : revised) {
        // A server's value that is no finite positive interval, or a count of 0, says nothing usable.
        if (!std::isfinite(entry.first) || entry.first <= 0 || entry.second == 0) continue;
        const double product = std::trunc(entry.first * static_cast<double>(entry.second));
        const unsigned int value =
            product >= static_cast<double>(cMaxKeepUpPeriod) ? cMaxKeepUpPeriod
            : product <= static_cast<double>(cMinKeepUpPeriod) ? cMinKeepUpPeriod
                                                                 : static_cast<unsigned int>(product);
        period = std::min(period, value);
    }
    return period;
}

unsigned int QxClientSession::computeKeepUpPeriod() {
    std::vector<std::pair<double, unsigned int>> revised;
    SyncLock guard(m_lock);
    for (const KwCmnPointer<QxClientSubscription>& s : m_connectedSubscriptions)
        revised.emplace_back(s->getRevisedPublishingInterval(), s->getRevisedMaxKeepAliveCount_API());
    return keepUpPeriod(revised);
}

void QxClientSession::restartKeepUpTimer() {
    unsigned int period = computeKeepUpPeriod();
    {
        // While backing off the timer tries the server again at the end of each back-off period.
        SyncLock guard(m_lock);
        if (m_publishBackOff != 0) period = std::min(period, m_publishBackOff);
    }
    // One rescheduling at a time: two would add the action twice.
    SyncLock keepUp(m_keepUpTimerLock);
    Scheduler::Ref scheduler = Scheduler::acquire();
    if (scheduler == nullptr) return;
    scheduler->removeAction(&m_publishRequestAction);
    const unsigned int now = NaltoUtil::Timer::currentTickCount();
    m_publishRequestAction.setStartTick(now);
    m_publishRequestAction.setDueTick(now + period);
    const tagEnumStatusCode status = scheduler->addAction(&m_publishRequestAction);
    if (QxStatusIsBad(status))
        SESSION_LOG(Fatal, "Failed to schedule cyclic keep alive publish action: " << QxGetEnumStatusCodeString(status));
}

void ClientSessionPublishRequestAction::execute() {
    if (m_session == nullptr) {
        SESSION_LOG(Error, "No session in publish request action.");
        return;
    }
    m_session->queueKeepUpPublish();
}

void QxClientSession::queueKeepUpPublish() {
    // One fill-up waiting is enough: a slow work-item thread does not collect more.
    if (m_keepUpQueued.exchange(true)) return;
    WorkItemProcessor* processor = m_keepUpProcessor.load();
    ClientSessionPublishWorkItem* item = new (std::nothrow) ClientSessionPublishWorkItem(this);
    if (item == nullptr) {
        SESSION_LOG(Error, "Failed to handle publish request: Failed to alloc workitem.");
        m_keepUpQueued.store(false);
        return;
    }
    tagEnumStatusCode status = QxStatus(OpcUa_Bad);
    if (processor != nullptr) {
        status = processor->addWorkItem(item);
    } else {
        ServerWorkItemProcessor::Ref global = ServerWorkItemProcessor::acquire(false);
        if (global != nullptr) status = global->addWorkItem(item);
    }
    if (QxStatusIsBad(status)) {
        SESSION_LOG(Error, "Failed to queue the publish work item: " << QxGetEnumStatusCodeString(status));
        delete item;
        m_keepUpQueued.store(false);
    }
}

void QxClientSession::runKeepUpPublish() {
    m_keepUpQueued.store(false);
    if (getActualState() == SessionStateConnected) fillupPipedPublishRequests();
}

// ---------------------------------------------------------------- the subscription list

KwCmnPointer<QxClientSubscription> QxClientSession::getConnectedSubscription(unsigned int id) {
    SyncLock guard(m_lock);
    for (const KwCmnPointer<QxClientSubscription>& s : m_connectedSubscriptions)
        if (s->getId_API() == id) return s;
    return KwCmnPointer<QxClientSubscription>();
}

tagEnumStatusCode QxClientSession::removeSubscription_API(QxClientSubscription* subscription) {
    if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSubscription> held(subscription);
    if (subscription->getSession() != this) return QxStatus(OpcUa_BadInvalidArgument);
    /* The deletion on the server runs without the session's lock: its answer
     * comes back through the work-item thread, which takes that lock. */
    if (subscription->isConnected_API()) subscription->disconnect_API(false, true);
    {
        SyncLock guard(m_lock);
        m_subscriptions.erase(std::remove_if(m_subscriptions.begin(), m_subscriptions.end(),
                                             [subscription](const KwCmnPointer<QxClientSubscription>& s) {
                                                 return s.get() == subscription;
                                             }),
                              m_subscriptions.end());
        m_lastRemoveSubscriptionTick = NaltoUtil::Timer::currentTickCount();
    }
    subscription->unregisterWorkItemProcessor();
    subscription->clear();
    if (subscription->getApiObject() != nullptr) subscription->unregisterApiObject();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSession::getSubscriptions_API(unsigned int* count, void*** subscriptions) {
    if (count == nullptr || subscriptions == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *count = 0;
    *subscriptions = nullptr;
    SyncLock guard(m_lock);
    if (m_subscriptions.empty()) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(m_subscriptions.size() * sizeof(void*)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (size_t i = 0; i < m_subscriptions.size(); ++i) {
        m_subscriptions[i]->addRef();
        array[i] = m_subscriptions[i].get();
    }
    *count = static_cast<unsigned int>(m_subscriptions.size());
    *subscriptions = array;
    return QxStatus(OpcUa_Good);
}

void QxClientSession::connectAllSubscriptions(bool deep, bool reconnect) {
    // A copy with references: others may add or remove subscriptions while these connect.
    const std::vector<KwCmnPointer<QxClientSubscription>> subscriptions = getSubscriptions();
    for (const KwCmnPointer<QxClientSubscription>& subscription : subscriptions) {
        if (subscription->isConnected_API()) continue;
        const tagEnumStatusCode status = subscription->connect_API(deep, reconnect, false);
        if (QxStatusIsBad(status))
            SESSION_LOG(Error, "Failed to connect subscription, id = " << subscription->getId_API()
                                                                       << ", error = " << QxGetEnumStatusCodeString(status));
    }
}

unsigned int QxClientSession::getLastRemoveSubscriptionTick() {
    SyncLock guard(m_lock);
    return m_lastRemoveSubscriptionTick;
}

void QxClientSession::setLastRemoveSubscriptionTick(unsigned int tick) {
    SyncLock guard(m_lock);
    m_lastRemoveSubscriptionTick = tick;
}

std::vector<QxClientSession::PublishResponseRecord> QxClientSession::getPublishResponses() {
    SyncLock guard(m_lock);
    return std::vector<PublishResponseRecord>(m_publishResponses.begin(), m_publishResponses.end());
}

long long QxClientSession::getOutstandingPublishRequests() {
    SyncLock guard(m_lock);
    return m_outstandingPublishRequests;
}

long long QxClientSession::changeOutstandingPublishRequests(long long delta) {
    SyncLock guard(m_lock);
    m_outstandingPublishRequests = std::max(0LL, m_outstandingPublishRequests + delta);
    /* Only a request still out can bring an expected BadNoSubscription: one
     * answered otherwise (a keep-alive the server sent before it deleted the
     * subscription, a time-out) takes its expectation along. A stale one would
     * hide the next real loss of every subscription. */
    m_expectedNoSubscriptionAnswers = std::min(m_expectedNoSubscriptionAnswers, m_outstandingPublishRequests);
    return m_outstandingPublishRequests;
}

void QxClientSession::setMaxPipedPublishRequests(unsigned int maximum) {
    SyncLock guard(m_lock);
    m_maxPipedPublishRequests = maximum > 0 ? maximum : 1;
}

unsigned int QxClientSession::lowerMaxPipedPublishRequests() {
    SyncLock guard(m_lock);
    if (m_maxPipedPublishRequests > 1) --m_maxPipedPublishRequests;
    return m_maxPipedPublishRequests;
}

long long QxClientSession::getExpectedNoSubscriptionAnswers() {
    SyncLock guard(m_lock);
    return m_expectedNoSubscriptionAnswers;
}

bool QxClientSession::takeExpectedNoSubscriptionAnswer() {
    SyncLock guard(m_lock);
    if (m_expectedNoSubscriptionAnswers <= 0) return false;
    --m_expectedNoSubscriptionAnswers;
    return true;
}

tagEnumStatusCode QxClientSession::addSubscription_API(QxClientSubscription* subscription) {
    if (subscription == nullptr || subscription->getSession() != nullptr) {
        SESSION_LOG(Error, "Session " << getName() << " (" << static_cast<const void*>(this)
                                      << ") add subscription failed: " << static_cast<const void*>(subscription));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    SESSION_LOG(Info, "Session " << getName() << " (" << static_cast<const void*>(this)
                                 << ") add subscription: " << static_cast<const void*>(subscription));
    WorkItemProcessor* processor;
    {
        SyncLock guard(m_lock);
        m_subscriptions.push_back(KwCmnPointer<QxClientSubscription>(subscription));
        processor = m_workItemProcessor;
    }
    subscription->setSession(this);
    subscription->registerWorkItemProcessor(processor);
    return QxStatus(OpcUa_Good);
}

std::vector<KwCmnPointer<QxClientSubscription>> QxClientSession::getSubscriptions() {
    SyncLock guard(m_lock);
    return m_subscriptions;
}
