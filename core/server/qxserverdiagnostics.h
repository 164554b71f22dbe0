/* The server's diagnostics: a process-wide singleton with the server's
 * counters, updated periodically into the standard diagnostics nodes. What
 * exists of it so far is the singleton and the start and stop notices of the
 * application, which are counted. */
#ifndef QXSERVERDIAGNOSTICS_H_
#define QXSERVERDIAGNOSTICS_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/qxservicetypes.h"
#include "core/types/nodeidstruct.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class NodeIdStruct;
class ApplicationDescriptionStruct;
class ServerDiagnosticsSummaryDataTypeStruct;
class ByteStringStruct;

class OSTRIK_EXPORT QxServerDiagnostics : public Refcounted {
public:
    /* Reference count 0 and empty counters. Takes its update interval from
     * the application object, which therefore exists first (the default
     * interval when there is none). */
    QxServerDiagnostics();
    ~QxServerDiagnostics() override;

    // The singleton, made on first use; null only when memory is exhausted.
    static KwCmnPointer<QxServerDiagnostics> instance();

    unsigned int getUpdateInterval() const { return m_updateInterval; }

    /* The server started: the diagnostic variables become readable and the
     * periodic update begins. Good. */
    virtual tagEnumStatusCode onServerStarted();
    // The server stopped: the periodic update ends. Good.
    virtual tagEnumStatusCode onServerStopped();
    // How often each notice arrived.
    unsigned int getServerStartedCount() const { return m_startedCount.load(); }
    unsigned int getServerStoppedCount() const { return m_stoppedCount.load(); }

    /* A monitored item of the subscription was enabled or disabled: the
     * subscription's count of disabled items follows. */
    virtual void onMonitoredItemEnabled(const NodeIdStruct& sessionId, unsigned int subscriptionId, bool enabled);
    /* A monitored item left the subscription (enabled: its mode was not
     * Disabled): the removed items are counted and a disabled one leaves the
     * subscription's count of disabled items. */
    virtual void onMonitoredItemRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId, bool enabled);
    unsigned int getRemovedMonitoredItemCount(unsigned int subscriptionId) const;
    // An endpoint opened: the library's own diagnostic variables are made (counted until they exist).
    virtual void createOstrikSpecificVariables();
    unsigned int getSpecificVariablesRequestCount() const { return m_specificVariablesRequests.load(); }
    // One monitoring queue of the subscription discarded a value.
    virtual void onMonitoringQueueOverflow(const NodeIdStruct& sessionId, unsigned int subscriptionId);
    unsigned int getMonitoringQueueOverflowCount(unsigned int subscriptionId) const;
    // The subscription's count of disabled monitored items (never below 0).
    unsigned int getDisabledMonitoredItemCount(unsigned int subscriptionId) const;
    /* A session's and its subscriptions' diagnostics entries. Until the
     * diagnostics nodes exist they are only counted. */
    virtual void onSessionCreated(const NodeIdStruct& sessionId, const std::string& name,
                                  const ApplicationDescriptionStruct& client, const std::string& serverUri,
                                  const std::string& endpointUrl, double timeout, unsigned int maxResponseMessageSize,
                                  const std::string& encoding, const std::string& transport, unsigned int securityMode,
                                  const std::string& securityPolicyUri, const ByteStringStruct& clientCertificate,
                                  unsigned int tick);
    virtual void onSessionClosed(const NodeIdStruct& sessionId);
    virtual void onSessionTimedOut(const NodeIdStruct& sessionId);
    virtual void onSubscriptionCreated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                       unsigned char priority, unsigned int maxKeepAliveCount,
                                       unsigned int maxLifetimeCount, double publishingInterval,
                                       unsigned int maxNotificationsPerPublish, bool publishingEnabled);
    virtual void onSubscriptionRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId);
    /* What the diagnostics keep of a subscription between its creation and
     * removal notices; the notices below change only known subscriptions. */
    struct SubscriptionCounters {
        unsigned char priority = 0;
        double publishingInterval = 0;
        unsigned int maxKeepAliveCount = 0;
        unsigned int maxLifetimeCount = 0;
        unsigned int maxNotificationsPerPublish = 0;
        bool publishingEnabled = false;
        unsigned int currentKeepAliveCount = 0;
        unsigned int currentLifetimeCount = 0;
        unsigned int monitoredItemCount = 0;
        unsigned int modifyCount = 0;
    };
    // False when the subscription is not known.
    bool getSubscriptionCounters(unsigned int subscriptionId, SubscriptionCounters& counters) const;
    // New parameters of a subscription: stored and logged ("Modified subscription ").
    virtual void onSubscriptionModified(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                        unsigned char priority, double publishingInterval,
                                        unsigned int maxKeepAliveCount, unsigned int maxLifetimeCount,
                                        unsigned int maxNotificationsPerPublish);
    virtual void onSubscriptionPublishingEnabled(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 bool enabled);
    virtual void onSubscriptionKeepAliveCounterUpdated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                       unsigned int count);
    virtual void onSubscriptionLifetimeCounterUpdated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                      unsigned int count);
    // An item joined the subscription (enabled: its mode is not Disabled).
    virtual void onMonitoredItemAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId, bool enabled);
    // Items that joined the subscription in one call, counted at once.
    virtual void onMonitoredItemsAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                       unsigned int enabled, unsigned int disabled);
    // Publishing of a session: parked requests, late subscriptions, kept and republished messages.
    virtual void onPublishRequestEnqueued(const NodeIdStruct& sessionId);
    virtual void onPublishRequestDequeued(const NodeIdStruct& sessionId);
    virtual void onSubscriptionIsLate(const NodeIdStruct& sessionId, unsigned int subscriptionId);
    virtual void onNotificationMessageEnqueuedInRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                    unsigned int subscriptionId);
    virtual void onNotificationMessageDequeuedFromRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                      unsigned int subscriptionId);
    virtual void onNotificationMessageDiscardedFromRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                       unsigned int subscriptionId);
    virtual void onNotificationMessageRepublished(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                  bool found);
    // A Publish response went out with the message of that sequence number.
    virtual void onNotificationMessagePublished(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                unsigned long long dataChangeCount, unsigned long long eventCount,
                                                unsigned int sequenceNumber);
    unsigned int getCurrentSessionCount() const { return m_sessionCount.load(); }
    unsigned int getSessionTimeoutCount() const { return m_sessionTimeoutCount.load(); }
    /* A service call failed (timed out or faulted): one more failed request
     * of the session and of the server. */
    virtual void onRequestFailed(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                 tagEnumStatusCode status);
    virtual void onRequestFailed(tagEnumServiceType serviceType, tagEnumStatusCode status);
    // Failed requests counted so far: of the server, and of those with a session.
    unsigned int getFailedRequestCount() const { return m_failedRequestCount.load(); }
    unsigned int getSessionFailedRequestCount() const { return m_sessionFailedRequestCount.load(); }
    unsigned int getSecurityRejectedRequestCount() const { return m_securityRejectedRequestCount.load(); }
    /* A request of a known session was admitted as far as its session: the
     * session's counter of the service grows. */
    virtual void onRequestReceived(const NodeIdStruct& sessionId, tagEnumServiceType serviceType, unsigned int tick);
    unsigned int getRequestCount(const NodeIdStruct& sessionId, tagEnumServiceType serviceType) const;
    // A session deleted because of a request it was not ready for: "Aborted session ", counted.
    virtual void onSessionAborted(const NodeIdStruct& sessionId);
    unsigned int getAbortedSessionCount() const { return m_abortedSessionCount.load(); }
    /* A session was activated: its locales, authentication mechanism and
     * user are kept for the session's diagnostics ("Activated session "). */
    virtual void onSessionActivated(const NodeIdStruct& sessionId, const std::vector<std::string>& locales,
                                    const std::string& userTokenType, const std::string& clientUserId);
    unsigned int getActivatedSessionCount() const { return m_activatedSessionCount.load(); }
    /* Brings the diagnostics nodes up to date at once, on the calling thread
     * (a request is about to read them): the Server object's
     * ServerDiagnosticsSummary and its counters. Counts every refresh; a
     * node that does not exist is left out. Call it with no lock held: it
     * writes node values. */
    virtual void updateNodes();
    /* The summary's counters known here: current and cumulated sessions and
     * subscriptions, timed-out and aborted sessions, failed and
     * security-rejected requests; the others 0. */
    void getSummary(ServerDiagnosticsSummaryDataTypeStruct& summary) const;
    unsigned int getNodeUpdateCount() const { return m_nodeUpdateCount.load(); }

    static KwCmnPointer<QxServerDiagnostics> s_instance;

private:
    // Counts a failed request and writes its line; security refusals at Warning.
    void countFailedRequest(const std::string& sessionText, tagEnumServiceType serviceType, tagEnumStatusCode status);

    unsigned int m_updateInterval;
    std::atomic<unsigned int> m_startedCount{0};
    std::atomic<unsigned int> m_nodeUpdateCount{0};
    std::atomic<unsigned int> m_stoppedCount{0};
    mutable std::mutex m_countersMutex;
    std::map<unsigned int, unsigned int> m_disabledItems;  // by subscription id
    std::map<unsigned int, unsigned int> m_queueOverflows;  // by subscription id
    std::map<unsigned int, unsigned int> m_removedItems;    // by subscription id
    std::map<unsigned int, SubscriptionCounters> m_subscriptions;  // by subscription id
    std::atomic<unsigned int> m_specificVariablesRequests{0};
    std::atomic<unsigned int> m_sessionCount{0};
    std::atomic<unsigned int> m_cumulatedSessionCount{0};
    std::atomic<unsigned int> m_cumulatedSubscriptionCount{0};
    std::atomic<unsigned int> m_sessionTimeoutCount{0};
    std::atomic<unsigned int> m_failedRequestCount{0};
    std::atomic<unsigned int> m_sessionFailedRequestCount{0};
    std::atomic<unsigned int> m_securityRejectedRequestCount{0};
    std::atomic<unsigned int> m_abortedSessionCount{0};
    std::atomic<unsigned int> m_activatedSessionCount{0};
    // Requests per session and service.
    std::map<NodeIdStruct, std::map<unsigned int, unsigned int>, NodeIdStruct_less> m_requestCounts;
};

#endif
