/* The server's diagnostics: a process-wide singleton that keeps the server's
 * diagnostic counters in memory - the server summary, one session record and
 * one session security record per session, and one subscription record per
 * subscription - and the bookkeeping that tells the update of the
 * diagnostics nodes which sessions and subscriptions came or went since its
 * last run.
 *
 * The switches (setEnabled_API, setUpdateInterval_API, the server's start
 * and stop) start and stop the update of the diagnostics nodes, which is in
 * qxserverupdatediagnostics.h.
 *
 * The server's sessions, subscriptions and monitored items and the server
 * side of the stack adapter call the hooks below from whatever thread they
 * run on. A hook changes a few counters under the object's lock and never
 * touches the address space. Its log record is written after the lock is
 * released, so that no trace callback of the application runs under it.
 *
 * Locks: the object's lock (m_sync) comes after s_LifeTimeSemaphore and
 * s_structAccessSync; onSessionActivated and onSubscriptionCreated take those
 * two first, in that order. Under the object's lock only records are copied,
 * counted and looked up; nothing else is locked or called. The switches and
 * the node update take m_updateSync first, before s_LifeTimeSemaphore (see
 * core/LOCK_ORDER.md and qxserverupdatediagnostics.h).
 *
 * Counts never fall below 0, and CurrentSessionCount and
 * CurrentSubscriptionCount are always the numbers of sessions and
 * subscriptions in the current maps: a second close of a session or removal
 * of a subscription, or an unbalanced dequeue or item removal, changes
 * nothing instead of wrapping a count. */
#ifndef QXSERVERDIAGNOSTICS_H_
#define QXSERVERDIAGNOSTICS_H_

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/application/qxservicetypes.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/nodeidstruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

namespace NaltoUtil {
class ScheduledAction;
}
class ApplicationDescriptionStruct;
class QxServerBaseNode;
class QxServerVariable;
class ByteStringStruct;

class QxServerSession;

/* One session's request counts (its total, each service's own count and the
 * ticks its last contact moved on by), counted by the session's requests
 * without the diagnostics' lock. The session owns the block from its making
 * (QxServerSession::getRequestCounts); the diagnostics' record of the session
 * shares it once attached (attachRequestCounts), and every reader of the
 * record adds what the block counted (under the diagnostics' lock, as the
 * record itself is read). Each count is an atomic of its own: a reader may
 * see a request in the total before it sees it in the service's count, never
 * a count torn or lost. */
class OSTRIK_EXPORT QxSessionRequestCounts {
public:
    static constexpr unsigned int cServiceCount = ServiceType_UnregisterNodes - ServiceType_Read + 1;
    QxSessionRequestCounts();
    QxSessionRequestCounts(const QxSessionRequestCounts&) = delete;
    QxSessionRequestCounts& operator=(const QxSessionRequestCounts&) = delete;

    // One request of the session at tick; any thread, no lock.
    void count(tagEnumServiceType serviceType, unsigned int tick);
    // Whether a record of the diagnostics shares the block (requests then count here).
    bool isAttached() const { return m_attached.load(std::memory_order_acquire); }

    unsigned int total() const { return m_total.load(std::memory_order_relaxed); }
    // The service's count; 0 for a service without a counter of its own.
    unsigned int ofService(tagEnumServiceType serviceType) const;
    unsigned long long elapsedTicks() const { return m_elapsedTicks.load(std::memory_order_relaxed); }

private:
    friend class QxServerDiagnostics;
    // Under the diagnostics' lock, when a record takes the block: every count 0, the last request at tick.
    void restart(unsigned int tick);
    // Under the diagnostics' lock: the counts (not the contact time) back to 0, as the record's are reset.
    void resetCounts();

    std::atomic<bool> m_attached;
    std::atomic<unsigned int> m_lastTick;
    std::atomic<unsigned long long> m_elapsedTicks;
    std::atomic<unsigned int> m_total;
    std::atomic<unsigned int> m_services[cServiceCount];
    /* CurrentPublishRequestsInQueue of the record while attached: the
     * record's own count moves here at the attach (it is not restarted), and
     * readers add this one to the record's (then 0). Parks and takes of the
     * session's Publish requests count here without the lock; a take never
     * brings it below 0. */
    std::atomic<unsigned int> m_publishRequestsInQueue{0};

public:
    void publishRequestEnqueued() { m_publishRequestsInQueue.fetch_add(1, std::memory_order_relaxed); }
    void publishRequestDequeued();
    unsigned int publishRequestsInQueue() const { return m_publishRequestsInQueue.load(std::memory_order_relaxed); }
};

/* One subscription's publishing counters, counted by the subscription and
 * its session's Publish path without the diagnostics' lock. The diagnostics
 * make the block when the subscription's record is made and the
 * subscription shares it (QxServerDiagnostics::attachPublishCounts); while
 * attached, the block holds these fields of the record and every reader of
 * the record copies them from here (under the diagnostics' lock, as the
 * record itself is read). A record that goes (the subscription or its
 * session removed, the record replaced) detaches its block: the hooks then
 * find the record, or none, under the lock as before.
 *
 * Each counter is an atomic of its own: a reader may see a message in the
 * data change count before it sees it in the publish request count, never a
 * count torn or lost. NotificationsCount is not stored but given as the sum
 * of the data change and event counts (and what the record held before the
 * attach), so that a copy always shows it equal to their sum. The keep-alive
 * and lifetime counts are written by the subscription under the lifetime
 * lock, so their stores keep the subscription's order. */
class OSTRIK_EXPORT QxSubscriptionPublishCounts {
public:
    QxSubscriptionPublishCounts() = default;
    QxSubscriptionPublishCounts(const QxSubscriptionPublishCounts&) = delete;
    QxSubscriptionPublishCounts& operator=(const QxSubscriptionPublishCounts&) = delete;

    bool isAttached() const { return m_attached.load(std::memory_order_acquire); }
    void setKeepAliveCount(unsigned int count) { m_keepAlive.store(count, std::memory_order_relaxed); }
    void setLifetimeCount(unsigned int count) { m_lifetime.store(count, std::memory_order_relaxed); }
    // A Publish response went out with a message of that sequence number.
    void published(unsigned long long dataChangeCount, unsigned long long eventCount, unsigned int sequenceNumber);
    void enqueuedForRetransmission() { m_unacknowledged.fetch_add(1, std::memory_order_relaxed); }
    // Never below 0.
    void dequeuedFromRetransmission();

private:
    friend class QxServerDiagnostics;
    // Under the diagnostics' lock, at the attach: the block takes the record's values of its fields.
    void takeFrom(const SubscriptionDiagnosticsDataTypeStruct& record);
    // Under the diagnostics' lock: a copy of the record gets the block's values of its fields.
    void giveTo(SubscriptionDiagnosticsDataTypeStruct& record) const;

    std::atomic<bool> m_attached{false};
    std::atomic<unsigned int> m_keepAlive{0};
    std::atomic<unsigned int> m_lifetime{0};
    std::atomic<unsigned int> m_publishRequests{0};
    std::atomic<unsigned int> m_dataChanges{0};
    std::atomic<unsigned int> m_events{0};
    std::atomic<unsigned int> m_nextSequenceNumber{0};
    std::atomic<unsigned int> m_unacknowledged{0};
    // NotificationsCount less the data change and event counts at the attach (written before the attach's release).
    unsigned int m_otherNotifications = 0;
};

class OSTRIK_EXPORT QxServerDiagnostics : public ApiObject {
public:
    // A subscription: its session's NodeId and its id.
    using SubscriptionKey = std::pair<NodeIdStruct, unsigned int>;
    struct SubscriptionKeyLess {
        bool operator()(const SubscriptionKey& a, const SubscriptionKey& b) const {
            NodeIdStruct_less less;
            if (less(a.first, b.first)) return true;
            if (less(b.first, a.first)) return false;
            return a.second < b.second;
        }
    };
    using SessionSet = std::set<NodeIdStruct, NodeIdStruct_less>;
    using SubscriptionSet = std::set<SubscriptionKey, SubscriptionKeyLess>;
    using SubscriptionList = std::vector<SubscriptionDiagnosticsDataTypeStruct>;

    /* Reference count 0, empty records, all counters 0, disabled. Takes its
     * update interval from the application object, which therefore exists
     * first (the default interval when there is none). */
    QxServerDiagnostics();
    ~QxServerDiagnostics() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDiagnostics; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerDiagnostics; }

    /* The installed singleton. Every request reads it, so it is read without a
     * lock: the handle is an atomic pointer that holds one reference of the
     * installed object, and a reader counts itself in (an atomic count of
     * readers between their load of the pointer and their own reference)
     * while it takes its reference. setInstance publishes the new object,
     * then waits until no reader is between its load and its reference, and
     * only then lets the old object's reference go: a reader has either its
     * own reference of the old object by then or loads the new one. A reader
     * never blocks; the setter waits only for readers' few instructions.
     *
     * instance() makes one on first use (null only when memory is
     * exhausted); installedInstance() makes none. setInstance (QxInit,
     * QxClear, tests) takes a reference of the new object (null uninstalls).
     * Call it with no lock held that a reader might hold while it reads
     * (none does): the old object may be destroyed in it, outside every lock.
     * Lock order: the handle's mutex (the setter and the first making, one
     * at a time) is taken with no other lock held, and nothing is locked
     * under it but the making's allocation. */
    static KwCmnPointer<QxServerDiagnostics> instance();
    static KwCmnPointer<QxServerDiagnostics> installedInstance();
    static void setInstance(QxServerDiagnostics* diagnostics);

    using NodeList = std::vector<KwCmnPointer<QxServerBaseNode>>;
    // The shortest age of the last run before a request-driven refresh runs again (ms).
    static constexpr unsigned int cDefaultMinimumRefreshAge = 100;

    unsigned int getUpdateInterval() const { return getUpdateInterval_API(); }
    unsigned int getUpdateInterval_API() const;
    // Diagnostics are switched on: sessions and subscriptions that come and go are noted for the node update.
    bool isEnabled_API() const;
    bool isServerStarted() const;

    /* Switches diagnostics on or off. The same value: Good, nothing done.
     * Before the server started (or after it stopped) the wish is only
     * stored. On: every current session and subscription gets its nodes, the
     * sessions' request counters are reset (the summary is not), the update
     * action is scheduled at the update interval, the standard diagnostics
     * variables become readable and one update runs at once. Off: the action
     * goes, a last update runs, every per-session and per-subscription node
     * is removed (after the locks are released) and the standard variables
     * become unreadable. The EnabledFlag variable shows the new state.
     * BadInternalError when the scheduler refused or lost the action. */
    virtual tagEnumStatusCode setEnabled_API(bool enabled);
    /* The update interval in ms, within the application's range (both bounds
     * allowed), else BadInvalidArgument and nothing changes. While updating
     * runs the next run is due one new interval after the change
     * (BadInternalError when the scheduler fails). The UpdateInterval
     * variable shows the interval held afterwards. */
    virtual tagEnumStatusCode setUpdateInterval_API(unsigned int interval);
    /* Whether clients may write the UpdateInterval variable: stored, and
     * applied to the variable's AccessLevel when it exists (BadInternalError
     * when the address space or the variable is missing). */
    virtual tagEnumStatusCode setUpdateIntervalWritable_API(bool writable);
    /* A request-driven refresh (updateNodes) runs only when sessions or
     * subscriptions came or went, or when the last run is at least this old:
     * clients that read the diagnostics nodes in a loop cannot make the
     * server rebuild every session's values for every request. 0: always. */
    void setMinimumRefreshAge_API(unsigned int milliseconds) { m_minimumRefreshAge.store(milliseconds); }
    unsigned int getMinimumRefreshAge_API() const { return m_minimumRefreshAge.load(); }
    /* A client's switch through the EnabledFlag variable. Switching on
     * resets every session's counters and rebuilds every session's nodes, so
     * a client may switch on at most once per this many ms (0: no limit);
     * a switch-on sooner is answered BadTooManyOperations and changes
     * nothing. Writing the state the diagnostics already have, and switching
     * off, are not limited. The application's own setEnabled_API is not
     * limited either. */
    static constexpr unsigned int cDefaultMinimumClientSwitchOnInterval = 10000;
    void setMinimumClientSwitchOnInterval_API(unsigned int milliseconds) {
        m_minimumClientSwitchOnInterval.store(milliseconds);
    }
    unsigned int getMinimumClientSwitchOnInterval_API() const { return m_minimumClientSwitchOnInterval.load(); }
    tagEnumStatusCode setEnabledByClient(bool enabled);
    /* Whether the user of a session may read the Value of a node that holds
     * session security diagnostics (a variable of DataType ns=0;i=868, such
     * as a session's SessionSecurityDiagnostics or the server's
     * SessionSecurityDiagnosticsArray): a session (by its number, 0 for
     * none) its own record; every
     * other such node only a user whose group the application granted write
     * access to the EnabledFlag variable (i=2294, through an access group
     * on that variable); otherwise BadUserAccessDenied. Good for every other
     * node. Called by the Read, the monitored items and the Query with the
     * lifetime lock held; takes no lock of the diagnostics. */
    static tagEnumStatusCode checkSecurityDiagnosticsRead(QxServerBaseNode* node, unsigned int sessionNumber,
                                                          unsigned int userGroupIndex);
    // Whether the user group is granted write access to the EnabledFlag variable (a diagnostics administrator).
    static bool isDiagnosticsAdministrator(unsigned int userGroupIndex);

    /* The server started: updating starts when enabled, otherwise the
     * standard diagnostics variables are made unreadable. */
    virtual tagEnumStatusCode onServerStarted();
    // The server stopped: updating stops; the enabled flag is kept for the next start.
    virtual tagEnumStatusCode onServerStopped();
    // How often each notice arrived.
    unsigned int getServerStartedCount() const { return m_startedCount.load(); }
    unsigned int getServerStoppedCount() const { return m_stoppedCount.load(); }
    /* An endpoint opened: the UpdateInterval property of the ServerDiagnostics
     * object (ns=0;i=2274) is made once, in the library's namespace. */
    virtual void createOstrikSpecificVariables();
    unsigned int getSpecificVariablesRequestCount() const { return m_specificVariablesRequests.load(); }
    /* Brings the diagnostics nodes up to date at once, on the calling thread
     * (a request is about to read them), when diagnostics are enabled (see
     * setMinimumRefreshAge_API). Call it with no lock held: it writes node
     * values and removes nodes. */
    virtual void updateNodes();
    // Calls of updateNodes, whether or not they ran.
    unsigned int getNodeUpdateCount() const { return m_nodeUpdateCount.load(); }
    // Runs of the node update, periodic, switched or request-driven.
    unsigned int getRunCount() const { return m_runCount.load(); }

    // AccessLevel 1 (readable) or 0 for the standard diagnostics variables; SamplingIntervalDiagnosticsArray always 0.
    static void setDiagnosticVariablesReadable(bool readable);
    /* remove_API(false) on each node, then remove_API(true) on each tree;
     * then the conditions fed by variables that the runs wrote are told.
     * Call it with no lock held. */
    void removeOutdatedDiagnosticNodes(NodeList& nodes, NodeList& trees);
    // Clears TotalRequestCount, UnauthorizedRequestCount and the 28 service counters.
    static void resetCounters(SessionDiagnosticsDataTypeStruct& record);

    /* One run of the node update (see qxserverupdatediagnostics.h): makes
     * the nodes of new sessions and subscriptions, writes every value and
     * collects the nodes of gone ones into the lists, which the caller
     * removes after it released its locks. Nothing when disabled. */
    void runUpdate(NodeList& nodes, NodeList& trees);

    // ---- for tests and the update
    // The scheduled update action, or null while updating does not run.
    NaltoUtil::ScheduledAction* getUpdateAction() const;
    // The NodeIds of the nodes made for a session or a subscription; false when there are none.
    bool getSessionVariableIds(const NodeIdStruct& sessionId, NodeIdStruct& diagnostics,
                               NodeIdStruct& security) const;
    bool getSubscriptionVariableId(unsigned int subscriptionId, NodeIdStruct& variable) const;

    // ---- hooks of the sessions

    /* A session was attached to its endpoint: "Created session ..." logged,
     * new session and security records (replacing older ones), an empty
     * subscription list, the tick kept as the session's last request tick. */
    virtual void onSessionCreated(const NodeIdStruct& sessionId, const std::string& name,
                                  const ApplicationDescriptionStruct& client, const std::string& serverUri,
                                  const std::string& endpointUrl, double timeout, unsigned int maxResponseMessageSize,
                                  const std::string& encoding, const std::string& transport, unsigned int securityMode,
                                  const std::string& securityPolicyUri, const ByteStringStruct& clientCertificate,
                                  unsigned int tick);
    /* A session was activated (also again): its locales, its user (the
     * history keeps the latest five) and the authentication mechanism. */
    virtual void onSessionActivated(const NodeIdStruct& sessionId, const std::vector<std::string>& localeIds,
                                    const std::string& clientUserId, const std::string& authenticationMechanism);
    // The session left its endpoint: its records and subscription list go.
    virtual void onSessionClosed(const NodeIdStruct& sessionId);
    // A session deleted because of a request it was not ready for: "Aborted session ", counted.
    virtual void onSessionAborted(const NodeIdStruct& sessionId);
    virtual void onSessionTimedOut(const NodeIdStruct& sessionId);

    // ---- hooks of the requests

    /* A request named an existing session, counted before the service's
     * checks: the session's total and the service's own counter (Read to
     * UnregisterNodes); the session's last contact moves on by the ticks
     * since its last request. */
    virtual void onRequestReceived(const NodeIdStruct& sessionId, tagEnumServiceType serviceType, unsigned int tick);
    /* The same for a session at hand, as every request counts: into the
     * session's own counts, without the lock, when they are attached to a
     * record of this object and this object is a QxServerDiagnostics itself;
     * otherwise (a derived class may watch the hook above) through
     * onRequestReceived. */
    void countRequest(QxServerSession& session, tagEnumServiceType serviceType, unsigned int tick);
    /* The session's record (made by onSessionCreated) shares the session's
     * counts from now on, restarted at the record's last request tick;
     * nothing when there is no record. Called by the session after
     * onSessionCreated. */
    void attachRequestCounts(const NodeIdStruct& sessionId, const std::shared_ptr<QxSessionRequestCounts>& counts);
    /* A service call failed: the server's rejected requests (and rejected
     * sessions for CreateSession and ActivateSession), the security ones
     * apart, and the session's error counters when it has a record. */
    virtual void onRequestFailed(const NodeIdStruct& sessionId, tagEnumServiceType serviceType,
                                 tagEnumStatusCode status);
    virtual void onRequestFailed(tagEnumServiceType serviceType, tagEnumStatusCode status);
    // The failures that count as refused for security reasons.
    static bool isSecurityFailure(tagEnumStatusCode status);

    // ---- hooks of the subscriptions

    virtual void onSubscriptionCreated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                       unsigned char priority, double publishingInterval,
                                       unsigned int maxKeepAliveCount, unsigned int maxLifetimeCount,
                                       unsigned int maxNotificationsPerPublish, bool publishingEnabled);
    // New parameters of a subscription: stored and logged ("Modified subscription ").
    virtual void onSubscriptionModified(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                        unsigned char priority, double publishingInterval,
                                        unsigned int maxKeepAliveCount, unsigned int maxLifetimeCount,
                                        unsigned int maxNotificationsPerPublish);
    virtual void onSubscriptionPublishingEnabled(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                 bool enabled);
    virtual void onSubscriptionRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId);
    virtual void onSubscriptionIsLate(const NodeIdStruct& sessionId, unsigned int subscriptionId);
    virtual void onSubscriptionKeepAliveCounterUpdated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                       unsigned int count);
    virtual void onSubscriptionLifetimeCounterUpdated(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                      unsigned int count);

    // ---- hooks of publishing

    // A Publish request was parked / left the park queue.
    virtual void onPublishRequestEnqueued(const NodeIdStruct& sessionId);
    virtual void onPublishRequestDequeued(const NodeIdStruct& sessionId);

    /* The publishing counts as the server's sessions and subscriptions count
     * them: into the session's or subscription's own block, without the
     * lock, when it is attached to a record of this object and this object
     * is a QxServerDiagnostics itself; otherwise (no block, detached, or a
     * derived class that may watch the hooks) through the hook, under the
     * lock as before. counts may be null. */
    void publishRequestEnqueued(QxServerSession& session);
    void publishRequestDequeued(QxServerSession& session);
    void keepAliveCounterUpdated(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                 unsigned int subscriptionId, unsigned int count);
    void lifetimeCounterUpdated(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                unsigned int subscriptionId, unsigned int count);
    void notificationMessagePublished(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                      unsigned int subscriptionId, unsigned long long dataChangeCount,
                                      unsigned long long eventCount, unsigned int sequenceNumber);
    void notificationMessageEnqueued(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                     unsigned int subscriptionId);
    void notificationMessageDequeued(QxSubscriptionPublishCounts* counts, const NodeIdStruct& sessionId,
                                     unsigned int subscriptionId);
    /* The subscription's record (made by onSubscriptionCreated) gets a block
     * of publishing counts, which the subscription keeps and counts into
     * (see QxSubscriptionPublishCounts); null when there is no record, no
     * memory, or this object is of a derived class (its hooks are called
     * then). Called by the session after onSubscriptionCreated. */
    std::shared_ptr<QxSubscriptionPublishCounts> attachPublishCounts(const NodeIdStruct& sessionId,
                                                                     unsigned int subscriptionId);
    // A Publish response went out with the message of that sequence number.
    virtual void onNotificationMessagePublished(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                unsigned long long dataChangeCount, unsigned long long eventCount,
                                                unsigned int sequenceNumber);
    virtual void onNotificationMessageRepublished(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                                  bool found);
    virtual void onNotificationMessageEnqueuedInRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                    unsigned int subscriptionId);
    virtual void onNotificationMessageDequeuedFromRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                      unsigned int subscriptionId);
    virtual void onNotificationMessageDiscardedFromRetransmissionQueue(const NodeIdStruct& sessionId,
                                                                       unsigned int subscriptionId);

    // ---- hooks of the monitored items

    // An item joined the subscription (enabled: its mode is not Disabled).
    virtual void onMonitoredItemAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId, bool enabled);
    /* Items that joined the subscription in one call, counted at once: the
     * same counts and log records as one onMonitoredItemAdded per item, for
     * one lock. */
    virtual void onMonitoredItemsAdded(const NodeIdStruct& sessionId, unsigned int subscriptionId,
                                       unsigned int enabled, unsigned int disabled);
    /* A monitored item left the subscription (enabled: its mode was not
     * Disabled): the reverse of onMonitoredItemAdded. */
    virtual void onMonitoredItemRemoved(const NodeIdStruct& sessionId, unsigned int subscriptionId, bool enabled);
    // A monitored item of the subscription was enabled or disabled.
    virtual void onMonitoredItemEnabled(const NodeIdStruct& sessionId, unsigned int subscriptionId, bool enabled);
    // One monitoring queue of the subscription discarded a value.
    virtual void onMonitoringQueueOverflow(const NodeIdStruct& sessionId, unsigned int subscriptionId);

    // ---- readers: copies taken under the object's lock

    void getSummary(ServerDiagnosticsSummaryDataTypeStruct& summary) const;
    // False when the session has no record.
    bool getSessionRecord(const NodeIdStruct& sessionId, SessionDiagnosticsDataTypeStruct& record) const;
    bool getSecurityRecord(const NodeIdStruct& sessionId, SessionSecurityDiagnosticsDataTypeStruct& record) const;
    // The session's subscription records in the order of their creation; false when it has no list.
    bool getSubscriptionRecords(const NodeIdStruct& sessionId, SubscriptionList& records) const;
    // The first record with that id in any session's list (ids are unique within the server).
    bool findSubscriptionRecord(unsigned int subscriptionId, SubscriptionDiagnosticsDataTypeStruct& record) const;
    // Sessions and subscriptions whose nodes are still to be made or removed.
    struct PendingWork {
        SessionSet addedSessions, removedSessions;
        SubscriptionSet addedSubscriptions, removedSubscriptions;
    };
    void getPendingWork(PendingWork& work) const;
    void getCurrent(SessionSet& sessions, SubscriptionSet& subscriptions) const;

    /* The object's lock, for the node update, which holds it while it reads
     * the records through the references below (valid only while held). */
    NaltoUtil::Sync& getSync() const { return m_sync; }
    const ServerDiagnosticsSummaryDataTypeStruct& summaryLocked() const { return m_summary; }

    // ---- the counts as the server's parts tested them before the records existed
    unsigned int getCurrentSessionCount() const;
    unsigned int getSessionTimeoutCount() const;
    unsigned int getAbortedSessionCount() const;
    // RejectedRequestsCount and SecurityRejectedRequestsCount of the summary.
    unsigned int getFailedRequestCount() const;
    unsigned int getSecurityRejectedRequestCount() const;
    // Failed requests reported with a session NodeId, whether or not the session has a record.
    unsigned int getSessionFailedRequestCount() const;
    // TotalCount of the session's counter of the service (Read to UnregisterNodes); 0 for the others.
    unsigned int getRequestCount(const NodeIdStruct& sessionId, tagEnumServiceType serviceType) const;
    // Fields of the subscription's record, found by its id alone (0 when there is none).
    unsigned int getDisabledMonitoredItemCount(unsigned int subscriptionId) const;
    unsigned int getMonitoringQueueOverflowCount(unsigned int subscriptionId) const;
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
    // False when the subscription has no record.
    bool getSubscriptionCounters(unsigned int subscriptionId, SubscriptionCounters& counters) const;

protected:
    // One session's records, made and erased together.
    struct SessionEntry {
        SessionDiagnosticsDataTypeStruct diagnostics;
        SessionSecurityDiagnosticsDataTypeStruct security;
        unsigned int lastRequestTick = 0;
        // The session's own counts once attached; the record's counts and contact time add them.
        std::shared_ptr<QxSessionRequestCounts> counts;
    };
    // Under m_sync: what the entry's attached counts add to a copy of its record.
    static void addRequestCounts(const SessionEntry& entry, SessionDiagnosticsDataTypeStruct& record);
    using SessionMap = std::map<NodeIdStruct, SessionEntry, NodeIdStruct_less>;
    using SubscriptionListMap = std::map<NodeIdStruct, SubscriptionList, NodeIdStruct_less>;
    using PublishCountsMap =
        std::map<SubscriptionKey, std::shared_ptr<QxSubscriptionPublishCounts>, SubscriptionKeyLess>;
    using PublishCountsList = std::vector<std::shared_ptr<QxSubscriptionPublishCounts>>;

    // Under m_sync: the subscription's attached block, or null.
    QxSubscriptionPublishCounts* findPublishCountsLocked(const NodeIdStruct& sessionId,
                                                         unsigned int subscriptionId) const;
    // Under m_sync: a copy of a record of the session's list gets what its block counted.
    void addPublishCountsLocked(SubscriptionDiagnosticsDataTypeStruct& record) const;
    /* Under m_sync: the blocks of the subscription (or of every subscription
     * of the session) are detached and moved to gone, to be let go after
     * the lock. */
    void detachPublishCountsLocked(const NodeIdStruct& sessionId, unsigned int subscriptionId, PublishCountsList& gone);
    void detachSessionPublishCountsLocked(const NodeIdStruct& sessionId, PublishCountsList& gone);

    // Under m_sync: the first record with that id in the session's list, or null.
    SubscriptionDiagnosticsDataTypeStruct* findSubscriptionLocked(const NodeIdStruct& sessionId,
                                                                   unsigned int subscriptionId);
    const SubscriptionDiagnosticsDataTypeStruct* findSubscriptionByIdLocked(unsigned int subscriptionId) const;
    // Under m_sync: the session's entry, or null.
    SessionEntry* findSessionLocked(const NodeIdStruct& sessionId);
    // Under m_sync: counts one failed request; true when it failed for security reasons.
    bool countFailedRequestLocked(const NodeIdStruct* sessionId, tagEnumServiceType serviceType,
                                  tagEnumStatusCode status);
    void logFailedRequest(const NodeIdStruct& sessionId, tagEnumServiceType serviceType, tagEnumStatusCode status,
                          bool security) const;

    /* One switch or node update at a time; taken before s_LifeTimeSemaphore.
     * It also guards the variable id maps and the update action pointer. */
    mutable NaltoUtil::Sync m_updateSync;
    NaltoUtil::ScheduledAction* m_updateAction = nullptr;
    std::map<NodeIdStruct, NodeIdStruct, NodeIdStruct_less> m_sessionVariableIds;
    std::map<NodeIdStruct, NodeIdStruct, NodeIdStruct_less> m_securityVariableIds;
    std::map<unsigned int, NodeIdStruct> m_subscriptionVariableIds;
    // Written variables that feed conditions, told with no lock held.
    std::vector<KwCmnPointer<QxServerVariable>> m_conditionNotices;
    /* The last run of a stop: it makes no nodes (sessions and subscriptions
     * that came after the stop collected the current ones would keep theirs)
     * and runs whether or not the server still counts as started. */
    bool m_finalRun = false;
    std::atomic<unsigned int> m_lastRunTick{0};
    std::atomic<bool> m_hasRun{false};

    /* Under m_updateSync (not the lifetime lock: the run they make takes it
     * per session): the two steps of the switches. */
    tagEnumStatusCode startUpdatingDiagnostics(NodeList& nodes, NodeList& trees);
    tagEnumStatusCode stopUpdatingDiagnostics(NodeList& nodes, NodeList& trees);
    // Under m_updateSync: the state written to EnabledFlag (ns=0;i=2294), and the interval to UpdateInterval.
    void writeEnabledFlag(bool enabled);
    void writeUpdateInterval(unsigned int interval);

    mutable NaltoUtil::Sync m_sync;  // guards every member below
    bool m_enabled = false;
    bool m_serverStarted = false;
    unsigned int m_updateInterval;
    bool m_updateIntervalWritable = false;
    bool m_extraVariablesCreated = false;
    // The current sessions are the keys of m_sessions: a session is current exactly while it has its records.
    SubscriptionSet m_currentSubscriptions;
    ServerDiagnosticsSummaryDataTypeStruct m_summary;
    SessionMap m_sessions;
    SubscriptionListMap m_subscriptionLists;
    // The attached publishing counts of the records in m_subscriptionLists.
    PublishCountsMap m_publishCounts;
    SessionSet m_addedSessions;
    SubscriptionSet m_addedSubscriptions;
    SessionSet m_removedSessions;
    SubscriptionSet m_removedSubscriptions;
    unsigned int m_sessionFailedRequests = 0;

private:
    std::atomic<unsigned int> m_startedCount{0};
    std::atomic<unsigned int> m_nodeUpdateCount{0};
    std::atomic<unsigned int> m_stoppedCount{0};
    std::atomic<unsigned int> m_specificVariablesRequests{0};
    std::atomic<unsigned int> m_runCount{0};
    std::atomic<unsigned int> m_minimumRefreshAge{cDefaultMinimumRefreshAge};
    std::atomic<unsigned int> m_minimumClientSwitchOnInterval{cDefaultMinimumClientSwitchOnInterval};
    // The tick of the last client switch-on that was let through (0: none yet).
    std::atomic<unsigned long long> m_lastClientSwitchOn{0};

    friend class QxServerUpdateDiagnosticsWorkItem;
};

#endif
