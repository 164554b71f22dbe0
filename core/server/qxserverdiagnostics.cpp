#include "qxserverdiagnostics.h"

#include <mutex>
#include <new>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/nodeidstruct.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"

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

void QxServerDiagnostics::getSummary(ServerDiagnosticsSummaryDataTypeStruct& summary) const {
    summary.clear();
    summary.m_currentSessionCount = m_sessionCount.load();
    summary.m_cumulatedSessionCount = m_cumulatedSessionCount.load();
    summary.m_sessionTimeoutCount = m_sessionTimeoutCount.load();
    summary.m_sessionAbortCount = m_abortedSessionCount.load();
    summary.m_cumulatedSubscriptionCount = m_cumulatedSubscriptionCount.load();
    summary.m_securityRejectedRequestsCount = m_securityRejectedRequestCount.load();
    summary.m_rejectedRequestsCount = m_failedRequestCount.load();
    std::lock_guard<std::mutex> guard(m_countersMutex);
    summary.m_currentSubscriptionCount = static_cast<unsigned int>(m_subscriptions.size());
}

namespace {

// Writes the value into the Server object's variable of that number, when it exists.
void WriteServerVariable(QxServerAddressSpaceRoot& root, unsigned int number, DataValueStruct& value) {
    const NodeIdStruct id(static_cast<tagEnumNumericNodeId>(number));
    KwCmnPointer<QxServerBaseNode> node = root.getNodeInternal(&id);
    QxServerVariable* variable = node.isNull() || node->getNodeClass_API() != QxServerVariable::cNodeClass
                                     ? nullptr
                                     : dynamic_cast<QxServerVariable*>(node.get());
    if (variable != nullptr) variable->setDataValue_API(&value);
}

}  // namespace

void QxServerDiagnostics::updateNodes() {
    ++m_nodeUpdateCount;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return;
    ServerDiagnosticsSummaryDataTypeStruct summary;
    getSummary(summary);
    DataValueStruct value;
    value.m_statusCode = QxStatus(OpcUa_Good);
    value.m_sourceTimestamp = DateTimeStruct::utcNow();
    value.m_serverTimestamp = value.m_sourceTimestamp;
    if (!QxStatusIsBad(value.m_value.setServerDiagnosticsSummaryDataType(summary)))
        WriteServerVariable(*root, 2275, value);
    // Its counters, each a variable of its own.
    const struct {
        unsigned int number;
        unsigned int count;
    } counters[] = {{2276, summary.m_serverViewCount},
                    {2277, summary.m_currentSessionCount},
                    {2278, summary.m_cumulatedSessionCount},
                    {2279, summary.m_securityRejectedSessionCount},
                    {3705, summary.m_rejectedSessionCount},
                    {2281, summary.m_sessionTimeoutCount},
                    {2282, summary.m_sessionAbortCount},
                    {2284, summary.m_publishingIntervalCount},
                    {2285, summary.m_currentSubscriptionCount},
                    {2286, summary.m_cumulatedSubscriptionCount},
                    {2287, summary.m_securityRejectedRequestsCount},
                    {2288, summary.m_rejectedRequestsCount}};
    for (const auto& counter : counters) {
        value.m_value.setUInt32(counter.count);
        WriteServerVariable(*root, counter.number, value);
    }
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
        auto known = m_subscriptions.find(subscriptionId);
        if (known != m_subscriptions.end() && known->second.monitoredItemCount > 0) --known->second.monitoredItemCount;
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
    ++m_cumulatedSessionCount;
}

void QxServerDiagnostics::onSessionClosed(const NodeIdStruct& sessionId) {
    {
        // The session's counters go with it.
        std::lock_guard<std::mutex> guard(m_countersMutex);
        m_requestCounts.erase(sessionId);
    }
    unsigned int count = m_sessionCount.load();
    while (count > 0 && !m_sessionCount.compare_exchange_weak(count, count - 1)) {
    }
}

void QxServerDiagnostics::onSessionTimedOut(const NodeIdStruct&) { ++m_sessionTimeoutCount; }

void QxServerDiagnostics::onSubscriptionCreated(const NodeIdStruct&, unsigned int subscriptionId,
                                                unsigned char priority, unsigned int maxKeepAliveCount,
                                                unsigned int maxLifetimeCount, double publishingInterval,
                                                unsigned int maxNotificationsPerPublish, bool publishingEnabled) {
    SubscriptionCounters counters;
    counters.priority = priority;
    counters.publishingInterval = publishingInterval;
    counters.maxKeepAliveCount = maxKeepAliveCount;
    counters.maxLifetimeCount = maxLifetimeCount;
    counters.maxNotificationsPerPublish = maxNotificationsPerPublish;
    counters.publishingEnabled = publishingEnabled;
    ++m_cumulatedSubscriptionCount;
    std::lock_guard<std::mutex> guard(m_countersMutex);
    m_subscriptions[subscriptionId] = counters;
}

void QxServerDiagnostics::onSubscriptionRemoved(const NodeIdStruct&, unsigned int subscriptionId) {
    // The subscription's item counters go with it, so that the maps stay as small as the live subscriptions.
    std::lock_guard<std::mutex> guard(m_countersMutex);
    m_disabledItems.erase(subscriptionId);
    m_queueOverflows.erase(subscriptionId);
    m_subscriptions.erase(subscriptionId);
}

bool QxServerDiagnostics::getSubscriptionCounters(unsigned int subscriptionId, SubscriptionCounters& counters) const {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_subscriptions.find(subscriptionId);
    if (found == m_subscriptions.end()) return false;
    counters = found->second;
    return true;
}

void QxServerDiagnostics::onSubscriptionModified(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 unsigned char priority, double publishingInterval,
                                                 unsigned int maxKeepAliveCount, unsigned int maxLifetimeCount,
                                                 unsigned int maxNotificationsPerPublish) {
    {
        std::lock_guard<std::mutex> guard(m_countersMutex);
        auto found = m_subscriptions.find(subscriptionId);
        if (found == m_subscriptions.end()) return;
        SubscriptionCounters& counters = found->second;
        counters.priority = priority;
        counters.publishingInterval = publishingInterval;
        counters.maxKeepAliveCount = maxKeepAliveCount;
        counters.maxLifetimeCount = maxLifetimeCount;
        counters.maxNotificationsPerPublish = maxNotificationsPerPublish;
        ++counters.modifyCount;
    }
    NALTO_LOG(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core,
              "Modified subscription " << subscriptionId << " in session " << sessionId.toString() << ": priority "
                                       << static_cast<unsigned int>(priority) << ", publishing interval "
                                       << publishingInterval << ", max keep-alive count " << maxKeepAliveCount
                                       << ", max lifetime count " << maxLifetimeCount
                                       << ", max notifications per publish " << maxNotificationsPerPublish);
}

void QxServerDiagnostics::onSubscriptionPublishingEnabled(const NodeIdStruct&, unsigned int subscriptionId,
                                                          bool enabled) {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_subscriptions.find(subscriptionId);
    if (found != m_subscriptions.end()) found->second.publishingEnabled = enabled;
}

void QxServerDiagnostics::onSubscriptionKeepAliveCounterUpdated(const NodeIdStruct&, unsigned int subscriptionId,
                                                                unsigned int count) {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_subscriptions.find(subscriptionId);
    if (found != m_subscriptions.end()) found->second.currentKeepAliveCount = count;
}

void QxServerDiagnostics::onSubscriptionLifetimeCounterUpdated(const NodeIdStruct&, unsigned int subscriptionId,
                                                               unsigned int count) {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_subscriptions.find(subscriptionId);
    if (found != m_subscriptions.end()) found->second.currentLifetimeCount = count;
}

void QxServerDiagnostics::onMonitoredItemAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                               bool enabled) {
    onMonitoredItemsAdded(sessionId, subscriptionId, enabled ? 1 : 0, enabled ? 0 : 1);
}

void QxServerDiagnostics::onMonitoredItemsAdded(const NodeIdStruct&, unsigned int subscriptionId, unsigned int enabled,
                                                unsigned int disabled) {
    if (enabled == 0 && disabled == 0) return;
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto found = m_subscriptions.find(subscriptionId);
    if (found == m_subscriptions.end()) return;
    found->second.monitoredItemCount += enabled + disabled;
    if (disabled != 0) m_disabledItems[subscriptionId] += disabled;
}

namespace {
// The refusals that concern the security of the server rather than the request's content.
bool SecurityRelated(tagEnumStatusCode status) {
    switch (static_cast<unsigned int>(status) & 0xFFFF0000u) {
        case OpcUa_BadSecurityChecksFailed:
        case OpcUa_BadUserAccessDenied:
        case OpcUa_BadIdentityTokenInvalid:
        case OpcUa_BadIdentityTokenRejected:
        case OpcUa_BadSecureChannelIdInvalid:
        case OpcUa_BadCertificateInvalid:
        case OpcUa_BadCertificateUntrusted:
        case OpcUa_BadCertificateTimeInvalid:
        case OpcUa_BadCertificateRevoked:
        case OpcUa_BadCertificateUriInvalid:
        case OpcUa_BadCertificateUseNotAllowed:
        case OpcUa_BadSecurityPolicyRejected:
            return true;
        default:
            return false;
    }
}

const char* NameOr(const char* name) { return name != nullptr ? name : " -- null char* string -- "; }
}  // namespace

void QxServerDiagnostics::countFailedRequest(const std::string& sessionText, tagEnumServiceType serviceType,
                                             tagEnumStatusCode status) {
    ++m_failedRequestCount;
    if (SecurityRelated(status)) {
        ++m_securityRejectedRequestCount;
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Core, "QxServerDiagnostics",
                      "Service call " << NameOr(QxGetEnumServiceTypeString(serviceType)) << " in session "
                                      << sessionText << " failed for security reasons: "
                                      << NameOr(QxGetEnumStatusCodeString(status)));
    } else {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "QxServerDiagnostics",
                      "Service call " << NameOr(QxGetEnumServiceTypeString(serviceType)) << " in session "
                                      << sessionText << " failed: " << NameOr(QxGetEnumStatusCodeString(status)));
    }
}

void QxServerDiagnostics::onRequestFailed(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                          tagEnumStatusCode status) {
    ++m_sessionFailedRequestCount;
    countFailedRequest(sessionId.toString(), serviceType, status);
}

void QxServerDiagnostics::onRequestFailed(tagEnumServiceType serviceType, tagEnumStatusCode status) {
    countFailedRequest(std::string(), serviceType, status);
}

void QxServerDiagnostics::onRequestReceived(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                            unsigned int tick) {
    (void)tick;
    std::lock_guard<std::mutex> guard(m_countersMutex);
    ++m_requestCounts[sessionId][static_cast<unsigned int>(serviceType)];
}

unsigned int QxServerDiagnostics::getRequestCount(const NodeIdStruct& sessionId, tagEnumServiceType serviceType) const {
    std::lock_guard<std::mutex> guard(m_countersMutex);
    auto session = m_requestCounts.find(sessionId);
    if (session == m_requestCounts.end()) return 0;
    auto service = session->second.find(static_cast<unsigned int>(serviceType));
    return service == session->second.end() ? 0 : service->second;
}

void QxServerDiagnostics::onSessionAborted(const NodeIdStruct& sessionId) {
    ++m_abortedSessionCount;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "QxServerDiagnostics",
                  "Aborted session " << sessionId.toString());
}

// Until the session diagnostics nodes exist, only counted; the user's name stays out of the log.
void QxServerDiagnostics::onSessionActivated(const NodeIdStruct& sessionId, const std::vector<std::string>&,
                                             const std::string& userTokenType, const std::string&) {
    ++m_activatedSessionCount;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, "QxServerDiagnostics",
                  "Activated session " << sessionId.toString() << " (" << userTokenType << ")");
}

// Until the session diagnostics nodes exist, the publishing notices change nothing.
void QxServerDiagnostics::onPublishRequestEnqueued(const NodeIdStruct&) {}
void QxServerDiagnostics::onPublishRequestDequeued(const NodeIdStruct&) {}
void QxServerDiagnostics::onSubscriptionIsLate(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageEnqueuedInRetransmissionQueue(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageDequeuedFromRetransmissionQueue(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageDiscardedFromRetransmissionQueue(const NodeIdStruct&, unsigned int) {}
void QxServerDiagnostics::onNotificationMessageRepublished(const NodeIdStruct&, unsigned int, bool) {}
void QxServerDiagnostics::onNotificationMessagePublished(const NodeIdStruct&, unsigned int, unsigned long long,
                                                         unsigned long long, unsigned int) {}
