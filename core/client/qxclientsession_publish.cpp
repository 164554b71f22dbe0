/* The session's part of the Publish pipeline: its counts, the queued
 * acknowledgements, the suspension of its requests and the list of its
 * subscriptions. The adapter sends the requests and brings their answers
 * back (foundationstack_clientpublish.cpp). */
#include <algorithm>
#include <vector>

#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

using NaltoUtil::SyncLock;

tagEnumStatusCode QxClientSession::beginPublish() {
    std::vector<OpcUa_SubscriptionAcknowledgement> acknowledgements;
    std::deque<std::pair<unsigned int, unsigned int>> taken;
    {
        SyncLock guard(m_lock);
        if (m_publishSuspensions > 0) return QxStatus(OpcUa_Bad);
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
        {
            SyncLock guard(m_lock);
            if (m_actualState != SessionStateConnected || m_connectedSubscriptions.empty() ||
                m_outstandingPublishRequests >= static_cast<long long>(m_maxPipedPublishRequests))
                return;
            ++m_outstandingPublishRequests;
        }
        if (QxStatusIsBad(beginPublish())) {
            changeOutstandingPublishRequests(-1);
            return;
        }
    }
}

void QxClientSession::enablePublishRequests(bool enable) {
    {
        SyncLock guard(m_lock);
        if (!enable) {
            ++m_publishSuspensions;
            return;
        }
        if (m_publishSuspensions == 0) return;
        if (--m_publishSuspensions > 0) return;
    }
    fillupPipedPublishRequests();
}

bool QxClientSession::publishRequestsEnabled() {
    SyncLock guard(m_lock);
    return m_publishSuspensions == 0;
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

std::vector<std::pair<unsigned int, unsigned int>> QxClientSession::getPendingAcknowledgements() {
    SyncLock guard(m_lock);
    return std::vector<std::pair<unsigned int, unsigned int>>(m_pendingAcknowledgements.begin(),
                                                              m_pendingAcknowledgements.end());
}

void QxClientSession::handlePublishResponse(tagEnumStatusCode status, bool republished,
                                            ServerNotificationMessage& message, unsigned int availableCount,
                                            unsigned int* /*availableSequenceNumbers*/) {
    PublishResponseRecord record;
    record.status = static_cast<unsigned int>(status);
    record.republished = republished;
    record.subscriptionId = message.m_subscriptionId;
    record.sequenceNumber = message.m_sequenceNumber;
    record.keepAlive = message.m_messageType == ServerNotificationMessage::KeepAlive;
    record.availableCount = availableCount;
    SyncLock guard(m_lock);
    if (m_publishResponses.size() >= cMaxRecordedPublishResponses) m_publishResponses.pop_front();
    m_publishResponses.push_back(record);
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
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientSession",
                      "addSubscription: the subscription is null or belongs to a session already");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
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
