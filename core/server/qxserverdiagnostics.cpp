#include "qxserverdiagnostics.h"

#include <mutex>
#include <new>

#include "core/application/qxapplication.h"
#include "core/types/nodeidstruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::s_instance;

namespace {
std::mutex g_instanceMutex;  // concurrent first calls make one singleton
}  // namespace

QxServerDiagnostics::QxServerDiagnostics()
    : m_updateInterval(QxApplication::m_instance.isNull()
                           ? QxApplication::cDefaultDiagnosticsUpdateInterval
                           : QxApplication::m_instance->getDefaultDiagnosticsUpdateInterval_API()) {}

QxServerDiagnostics::~QxServerDiagnostics() {}

KwCmnPointer<QxServerDiagnostics> QxServerDiagnostics::instance() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    if (s_instance.isNull()) s_instance = new (std::nothrow) QxServerDiagnostics();
    return s_instance;
}

tagEnumStatusCode QxServerDiagnostics::onServerStarted() {
    ++m_startedCount;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDiagnostics::onServerStopped() {
    ++m_stoppedCount;
    return QxStatus(OpcUa_Good);
}

void QxServerDiagnostics::onMonitoredItemEnabled(const NodeIdStruct&, unsigned int subscriptionId, bool enabled) {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    unsigned int& disabled = m_disabledItems[subscriptionId];
    if (!enabled)
        ++disabled;
    else if (disabled > 0)
        --disabled;
}

unsigned int QxServerDiagnostics::getDisabledMonitoredItemCount(unsigned int subscriptionId) const {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_disabledItems.find(subscriptionId);
    return found == m_disabledItems.end() ? 0 : found->second;
}

void QxServerDiagnostics::onMonitoredItemRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 bool enabled) {
    {
        std::lock_guard<std::mutex> guard(m_countersMutex);
        ++m_removedItems[subscriptionId];
        if (!enabled) {
            unsigned int& disabled = m_disabledItems[subscriptionId];
            if (disabled > 0) --disabled;
        }
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core,
              "Removed MonitoredItem from Subscription " << subscriptionId << " in session " << sessionId.toString());
}

unsigned int QxServerDiagnostics::getRemovedMonitoredItemCount(unsigned int subscriptionId) const {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_removedItems.find(subscriptionId);
    return found == m_removedItems.end() ? 0 : found->second;
}

void QxServerDiagnostics::createOstrikSpecificVariables() { ++m_specificVariablesRequests; }

void QxServerDiagnostics::onMonitoringQueueOverflow(const NodeIdStruct&, unsigned int subscriptionId) {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    ++m_queueOverflows[subscriptionId];
}

unsigned int QxServerDiagnostics::getMonitoringQueueOverflowCount(unsigned int subscriptionId) const {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_queueOverflows.find(subscriptionId);
    return found == m_queueOverflows.end() ? 0 : found->second;
}

void QxServerDiagnostics::onSessionCreated(const NodeIdStruct&, const std::string&, const ApplicationDescriptionStruct&,
                                           const std::string&, const std::string&, double, unsigned int,
                                           const std::string&, const std::string&, unsigned int, const std::string&,
                                           const ByteStringStruct&, unsigned int) {
    ++m_sessionCount;
}

void QxServerDiagnostics::onSessionClosed(const NodeIdStruct&) {
    unsigned int count = m_sessionCount.load();
    while (count > 0 && !m_sessionCount.compare_exchange_weak(count, count - 1)) {
    }
}

void QxServerDiagnostics::onSessionTimedOut(const NodeIdStruct&) { ++m_sessionTimeoutCount; }

void QxServerDiagnostics::onSubscriptionCreated(const NodeIdStruct&, unsigned int, unsigned char, unsigned int,
                                                unsigned int, double, unsigned int, bool) {}

void QxServerDiagnostics::onSubscriptionRemoved(const NodeIdStruct&, unsigned int subscriptionId) {
    // The subscription's item counters go with it, so that the maps stay as small as the live subscriptions.
    std::lock_guard<std::mutex> guard(m_countersMutex);
    m_disabledItems.erase(subscriptionId);
    m_queueOverflows.erase(subscriptionId);
}

void QxServerDiagnostics::onRequestFailed(const NodeIdStruct&, tagEnumServiceType serviceType,
                                          tagEnumStatusCode status) {
    ++m_sessionFailedRequestCount;
    onRequestFailed(serviceType, status);
}

void QxServerDiagnostics::onRequestFailed(tagEnumServiceType, tagEnumStatusCode) { ++m_failedRequestCount; }

// Until the session diagnostics nodes exist, the publishing notices change nothing.
void QxServerDiagnostics::onPublishRequestEnqueued(const NodeIdStruct&) {}
void QxServerDiagnostics::onPublishRequestDequeued(const NodeIdStruct&) {}
void QxServerDiagnostics::onSubscriptionIsLate(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageEnqueuedInRetransmissionQueue(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageDequeuedFromRetransmissionQueue(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageDiscardedFromRetransmissionQueue(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageRepublished(const NodeIdStruct&, unsigned int, bool) {}
