/* The server's record of one OPC UA session.
 *
 * The stack adapter creates it on CreateSession, fills it on CreateSession and
 * ActivateSession and resolves it for every later request. It keeps what the
 * client told about itself, the session's security and user, its timeout,
 * its subscriptions, the continuation points that Browse, HistoryRead and
 * Query leave behind, the nodes the client registered, the requests that are
 * still open and the queues of the Publish machinery.
 *
 * SessionTimeoutAction checks the inactivity on "Qx:Global Scheduler";
 * SessionCloseWorkItem starts the deletion of an expired session on
 * "Qx:Global Worker Thread".
 *
 * Locks: the session lock (descriptive fields, endpoint, subscriptions,
 * registered nodes, removal mark), the continuation point lock (taken after
 * the session lock) and the open-request lock (taken after the session lock
 * and s_LifeTimeSemaphore). Calls into the application are made after this
 * object released its own hold on the session lock. */
#ifndef QXSERVERSESSION_H_
#define QXSERVERSESSION_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/server/qxfilterelementbudget.h"
#include "core/server/qxnotificationbudget.h"
#include "nalto_peerrecordgate.h"
#include "core/server/qxservercontinuationpoint.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/useridentitytokenstruct.h"
#include "nalto_sync.h"
#include "nalto_timerthread.h"
#include "nalto_workitem.h"
#include "ostrik_export.h"
#include "qx_types.h"

class NotificationMessageRetransmissionQueue;
class PublishRequestQueue;
class ServerNotificationMessage;
class ServerPublishRequest;
class QxServerEndpoint;
class QxServerSubscription;
class QxServerSession;
class ServerEndpointContext;
class QxServerDeleteSessionTransaction;
class QxSessionRequestCounts;

class OSTRIK_EXPORT SessionTimeoutAction : public NaltoUtil::ScheduledAction {
public:
    // Periodic; start and due tick are the current tick.
    explicit SessionTimeoutAction(QxServerSession* session);
    ~SessionTimeoutAction() override;

    /* Below the timeout the next check moves to last activity + timeout (or
     * to the activation deadline of a session not activated yet, when that
     * comes first). At either, a SessionClose work item is queued and the
     * action stops; when the item cannot be queued the action stays and
     * tries again later. */
    void execute() override;

    // While a queued close is refused, the action retries at least this often.
    static constexpr unsigned int RetryInterval = 1000;

protected:
    // Hands the item to the server's worker; Good means the worker owns it.
    virtual tagEnumStatusCode pushWorkItem(NaltoUtil::WorkItem* item);

private:
    QxServerSession* m_session;
};

class OSTRIK_EXPORT SessionCloseWorkItem : public NaltoUtil::WorkItem {
public:
    /* Named "SessionClose"; holds the session. lastActivity and activated are
     * what the timeout's check read (without the session's lock) when it
     * decided to close the session. */
    SessionCloseWorkItem(QxServerSession* session, unsigned int lastActivity, bool activated);
    ~SessionCloseWorkItem() override;

    /* Unless a deletion is already under way: reports the timeout, logs it
     * and starts a DeleteSession transaction for the session. A session that
     * was activated after the check, or (activated before it) reached by a
     * request since (both were answered Good), or that serves a request
     * now, stays: its timeout's check starts again instead. */
    void execute() override;

private:
    KwCmnPointer<QxServerSession> m_session;
    unsigned int m_lastActivity;
    bool m_activated;
};

class OSTRIK_EXPORT QxServerSession : public ApiObject {
public:
    // The largest session timeout in milliseconds (0x7FFF0000).
    static constexpr double MaxTimeout = 2147418112.0;

    QxServerSession();
    explicit QxServerSession(void* twinHandle);
    ~QxServerSession() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;
    /* The last release takes the timeout action out of the scheduler before
     * the session goes, so that a check never meets a dying session; a check
     * that took a reference meanwhile keeps the session alive. */
    void releaseMemory() const override;
    // Sessions alive in the process.
    static long long getInstanceCount() { return s_instanceCount.load(); }

    void init();
    /* Releases the subscriptions, answers parked Publish requests with
     * BadNoSubscription and drops both queues. */
    void clear();

    // ---- description and accessors
    void setName(const std::string& name);
    std::string getName();
    std::string getName_API();
    void setClientPeerInfo(const std::string& info);
    std::string getClientPeerInfo_API();
    void setPreferredLocales(const std::vector<std::string>& locales);
    /* A copy of the locales; a session without any (most clients send none)
     * answers the empty list without the session lock, so that a response
     * built on another thread takes no lock for them. */
    std::vector<std::string> getPreferredLocales();
    /* Zero-terminated copies in an array, all from the library allocator; no
     * locales: count 0, no array, Good. BadOutOfMemory frees what was taken. */
    tagEnumStatusCode getPreferredLocales_API(unsigned int& count, char**& array);
    // The user name of a user name token, otherwise the empty text.
    std::string getUserClientId_API();
    unsigned int getUserGroupIndex_API() const { return m_userGroupIndex.load(); }
    void setUserGroupIndex(unsigned int index) { m_userGroupIndex = index; }
    unsigned int getMessageSecurityMode_API() const { return m_messageSecurityMode.load(); }
    void setMessageSecurityMode(unsigned int mode) { m_messageSecurityMode = mode; }
    std::string getSecurityPolicy_API();
    void setSecurityPolicy(const std::string& uri);

    /* Only while revision is enabled (the application's CreateSession
     * callback), else BadInvalidState: the next whole millisecond, negative
     * as 0, 2147418112 or more (and NaN) as 2147418112. */
    tagEnumStatusCode setTimeout_API(double milliseconds);
    double getTimeout() const { return m_timeout.load(); }
    /* CreateSession's first timeout: the request raised to the application's
     * minimum, lowered to its maximum, then rounded and capped as above. */
    double reviseInitialTimeout(double requested);
    void enableRevisionOfParameters(bool enabled) { m_revisionOfParametersEnabled = enabled; }
    bool isScheduledForRemoval() const { return m_scheduledForRemoval.load(); }
    void setScheduledForRemoval(bool scheduled) { m_scheduledForRemoval = scheduled; }
    bool isActivated() const { return m_activated.load(); }
    void setActivated(bool activated) { m_activated = activated; }
    /* Until its first activation the session lives at most this many
     * milliseconds from createdTick (0: only its timeout applies), so that
     * sessions nobody activates do not hold their places for long. */
    void setActivationDeadline(unsigned int milliseconds, unsigned int createdTick) {
        m_createdTick = createdTick;
        m_activationDeadline = milliseconds;
    }
    unsigned int getActivationDeadline() const { return m_activationDeadline.load(); }
    unsigned int getCreatedTick() const { return m_createdTick.load(); }

    /* The session number chosen by the endpoint: the numeric identifier of
     * the session id in the library's own namespace. */
    void setSessionNumber(unsigned int number);
    NodeIdStruct getSessionId();
    unsigned int getSessionNumber();
    /* The same number without the session's lock, for checks made under the
     * lifetime lock (which the session's lock is not taken under). */
    unsigned int getSessionNumberUnlocked() const { return m_sessionNumberView.load(); }
    /* Whether a record this session's requests caused may be logged now,
     * under the application's peer record limits: counted with every other
     * record of the client's address (PeerRecordGates), or on the session's
     * own gate while no address is known. No lock but the gates' own. */
    PeerRecordGate::Verdict admitPeerRecord(PeerRecordGate::Kind kind);
    // Whose records a summary counts: "from <address>" or "of the session <n>".
    std::string peerRecordOrigin() const;
    void setAuthenticationToken(const NodeIdStruct& token);
    NodeIdStruct getAuthenticationToken();
    /* Whether token (as a request carries it) is this session's token; an
     * opaque token, the server's own form, is compared where it lies. */
    bool isAuthenticationToken(const OpcUa_NodeId& token);
    /* The same two for a session found in its endpoint's registry: its
     * number and token were set before it went in and never change after,
     * so they are read without the session lock (a request asks for both). */
    const NodeIdStruct& registeredSessionId() const { return m_sessionId; }
    bool isRegisteredAuthenticationToken(const OpcUa_NodeId& token) const;
    void setClientDescription(const ApplicationDescriptionStruct& description);
    ApplicationDescriptionStruct getClientDescription();
    void setClientCertificate(const ByteStringStruct& certificate);
    // The DER certificate that CreateSession carried; empty without one.
    ByteStringStruct getClientCertificate();
    void setClientNonce(const ByteStringStruct& nonce);
    ByteStringStruct getClientNonce();
    void setServerNonce(const ByteStringStruct& nonce);
    ByteStringStruct getServerNonce();
    void setServerUri(const std::string& uri);
    void setEndpointUrl(const std::string& url);
    void setMaxResponseMessageSize(unsigned int size) { m_maxResponseMessageSize = size; }
    // The client's bound on the body of any response of this session; 0 for none.
    unsigned int getMaxResponseMessageSize() const { return m_maxResponseMessageSize.load(); }
    /* The bytes this session's calls hold for their answers at once, as
     * their transactions charge and give them back
     * (QxServerDataTransaction::chargeHeldBytes); no lock. */
    std::atomic<unsigned long long>& answerBytes() { return m_answerBytes; }
    /* The account of the client's peer address (the stack's, counting the
     * answers waiting to be sent to it and, charged by the transactions, the
     * bytes its sessions' answers hold while built); null before the peer is
     * known or without memory. Taken by the first setClientPeerInfo (the
     * address the session was created from) and held to the session's end;
     * no lock. */
    struct _OpcUa_PeerQueue* peerQueue() const { return m_peerQueue.load(std::memory_order_acquire); }
    unsigned int getSecureChannelId() const { return m_secureChannelId.load(); }
    void setSecureChannelId(unsigned int id) { m_secureChannelId = id; }
    /* The channel on which the stack's listener counts this session as
     * active (0: none). Read and changed only by its endpoint under the
     * endpoint's lock (QxServerEndpoint::countSessionOnChannel, removeSession). */
    unsigned int getCountedChannelId() const { return m_countedChannelId; }
    void setCountedChannelId(unsigned int id) { m_countedChannelId = id; }
    void setUserIdentityToken(const UserIdentityTokenStruct& token);
    // Copies the accepted token into the session; the copy's status.
    tagEnumStatusCode storeUserIdentityToken(const UserIdentityTokenStruct& token);
    UserIdentityTokenStruct getUserIdentityToken();

    // Refreshed by every request that resolves the session (with the tick its service began at, when read).
    void updateLastActivity();
    void updateLastActivity(unsigned int tick) { m_lastActivityTick.store(tick); }
    unsigned int getLastActivityTick() const { return m_lastActivityTick.load(); }
    /* Requests of the session being served (a call's stack context still
     * held, Publish calls left out): the session does not expire while one
     * is, and its silence counts again from the end of its last. Atomics
     * only, no lock, so any lock may be held around them. */
    void beginService() { m_requestsInService.fetch_add(1, std::memory_order_relaxed); }
    void endService() {
        // The stamp first: a check that sees the count drop sees the stamp too.
        updateLastActivity();
        m_requestsInService.fetch_sub(1, std::memory_order_release);
    }
    // The same with the tick its caller read for the answer.
    void endService(unsigned int tick) {
        updateLastActivity(tick);
        m_requestsInService.fetch_sub(1, std::memory_order_release);
    }
    unsigned int getRequestsInService() const { return m_requestsInService.load(std::memory_order_acquire); }

    // Takes only the endpoint link's own lock (a leaf), so any lock may be held around it.
    KwCmnPointer<QxServerEndpoint> getEndpoint();
    /* Whether the session is attached to an endpoint, with no reference
     * taken: a caller that holds the session lock (which every change of the
     * link holds) reads the link without its own lock; any other takes it,
     * as getEndpoint does. */
    bool hasEndpoint();
    /* Attaches the session to an endpoint (or detaches it with none): the
     * activity tick becomes now; a first attachment reports the session as
     * created to the diagnostics, a detachment as closed. */
    void setEndpoint(QxServerEndpoint* endpoint);

    /* The library's own deletion of the session (its other calls end with
     * BadSessionClosed, its subscriptions go, the application is handed the
     * deletion, and the session leaves its endpoint once the application
     * has completed it), started unless one is under way already or, with
     * onlyIfNeverActivated, the session has been activated. Both are read under the session's lock, under which
     * ActivateSession sets the flag once it found no deletion under way: a
     * session either is refused its activation or stays. True when a
     * deletion started. */
    bool closeInternally(bool onlyIfNeverActivated);

    SessionTimeoutAction* getTimeoutAction() { return m_timeoutAction; }
    /* Arms the timeout action (start now, due now + timeout) and adds it to
     * the global scheduler. */
    tagEnumStatusCode startTimeoutAction();

    // ---- subscriptions
    /* BadInternalError (logged) when the id is filed already. With
     * placeReserved the entry takes over the place the caller reserved
     * (below); the caller keeps it when the add fails. */
    tagEnumStatusCode addSubscription(QxServerSubscription* subscription, bool placeReserved = false);
    /* The session's bound on its subscriptions, checked and counted in one
     * step under the session lock: a place is one filed subscription or one
     * reserved by a creation under way. Two CreateSubscription calls of one
     * session may run at once (a request read on the old channel while the
     * session is activated on a new one, each served by its own connection's
     * thread), and a count read before the creation and an add after it let
     * both pass. False at limit; a reservation that is not filed is given
     * back with releaseSubscriptionPlace. */
    bool reserveSubscriptionPlace(unsigned int limit);
    void releaseSubscriptionPlace();
    KwCmnPointer<QxServerSubscription> getSubscription(unsigned int id);
    // Every subscription in id order, each with one reference for the receiver; the array from the library allocator.
    tagEnumStatusCode getSubscriptions_API(unsigned int& count, QxServerSubscription**& array);
    size_t getSubscriptionCount();
    /* Stops each subscription's publishing, detaches it, reports its removal,
     * then forgets them all. */
    void releaseAllSubscriptions();

    // ---- continuation points
    /* Files the point under its client id, dropping the oldest idle points of
     * its kind to make room (BadNoContinuationPoints when that is not
     * enough); each dropped point is reported to the application. Room is
     * counted in points (the kind's MaxXxxContinuationPoints) and, for the
     * Browse and HistoryRead kinds, in the bytes the points hold
     * (MaxBrowseContinuationPointBytesPerSession and
     * MaxHistoryContinuationPointBytesPerSession, an estimate per point by
     * getHeldBytes): a point that needs more than the idle points could free
     * is refused without dropping any (a Warning record), and so is one
     * larger than the whole budget. */
    tagEnumStatusCode addContinuationPoint(QxServerContinuationPoint* point);
    /* The same, leaving the report of the dropped points to the caller
     * (onContinuationPointRemoved for each), which makes it once it holds no
     * lock of the core: a request attaching a point holds the session lock
     * and the transaction lock. */
    tagEnumStatusCode addContinuationPoint(QxServerContinuationPoint* point,
                                           std::vector<KwCmnPointer<QxServerContinuationPoint>>& evicted);
    /* A fresh id for a filed point at the end of its group; its charge is
     * measured again (the application may have changed the context), never
     * refused here: what the application keeps counts against the points
     * filed after it. */
    tagEnumStatusCode updateContinuationPoint(QxServerContinuationPoint* point);
    tagEnumStatusCode removeContinuationPoint(QxServerContinuationPoint* point, bool notify);
    tagEnumStatusCode removeContinuationPoint(QxServerContinuationPoint* point) {
        return removeContinuationPoint(point, true);
    }
    KwCmnPointer<QxServerContinuationPoint> findContinuationPoint(unsigned int kind, unsigned int clientId);
    void removeAllContinuationPoints(std::vector<KwCmnPointer<QxServerContinuationPoint>>& removed);
    // Browse and HistoryRead points: slot 9, then the twin is let go. Query points: nothing.
    void onContinuationPointRemoved(QxServerContinuationPoint* point);
    // The number of points filed in the group of the kind (0 for an unknown kind).
    size_t getContinuationPointCount(unsigned int kind);
    // The bytes charged for the points filed in the group of the kind (0 for an unknown kind).
    unsigned long long getContinuationPointBytes(unsigned int kind);

    // ---- registered nodes
    /* Registers the ids that name existing nodes (the output repeats every
     * id; the caller clears and frees it with QxFreeMemory) and reports the
     * new registrations through slot 10. */
    tagEnumStatusCode registerNodes(unsigned int count, const NodeIdStruct* nodeIds, NodeIdStruct*& registered);
    // Ends registrations whose count reaches 0 and reports them through slot 11.
    tagEnumStatusCode unregisterNodes(unsigned int count, const NodeIdStruct* nodeIds);
    // The distinct registered nodes.
    size_t getRegisteredNodeCount();
    // The registrations held, repeats included (what the session's limit counts).
    unsigned long long getRegistrationCount();

    // ---- monitored items of all the session's subscriptions
    // Kept by the subscriptions as items enter and leave their tables, under the lifetime lock.
    size_t getMonitoredItemCount() const { return m_monitoredItemCount.load(std::memory_order_relaxed); }
    void addToMonitoredItemCount(long long delta) {
        m_monitoredItemCount.fetch_add(static_cast<size_t>(delta), std::memory_order_relaxed);
    }

    // ---- open requests, cancel and close
    /* Links a context that is not listed yet at the head of the list of open
     * requests (the newest first) and counts it, under the list's lock; a
     * listed or null context changes nothing. */
    void onStartAsyncRequestProcessing(ServerEndpointContext* context);
    /* Unlinks a listed context (its neighbours, head and tail fixed, the count
     * lowered), under the list's lock; an unlisted one changes nothing. Its
     * destructor calls this. */
    void onEndAsyncRequestProcessing(ServerEndpointContext* context);
    /* A Publish call's context is listed apart, under the session lock
     * instead of the list's: its begin and its answer hold that lock anyway,
     * and every walker of the open requests holds it too. The caller holds
     * the session lock. Lists a context that is in neither list at the head
     * (the newest); the walkers merge both lists in the order the calls
     * entered them. */
    void listPublishCall(ServerEndpointContext* context);
    /* Unlinks a context listed by listPublishCall; the caller holds the
     * session lock. The context's mark is cleared last, so a holder that
     * reads it clear (ServerEndpointContext::isListedUnderSessionLock) knows
     * that no walker touches the context any more. */
    void unlistPublishCall(ServerEndpointContext* context);
    unsigned long long getOpenRequestCount();
    /* The requests of the session answered later than their begin (listed
     * by onStartAsyncRequestProcessing; Publish calls not among them), read
     * without a lock: the bound of open requests per session compares it. */
    unsigned long long getOpenCallCount() const { return m_openRequestCount.load(std::memory_order_relaxed); }
    // True the first time only: the bound of open requests logs once per session.
    bool firstOpenRequestsRefusal() { return !m_openRequestsWarned.exchange(true); }
    unsigned int getAsyncRequestCount() { return static_cast<unsigned int>(getOpenRequestCount()); }
    // The newest open request; read it under the list's lock (getOpenRequestLock).
    ServerEndpointContext* getFirstAsyncRequest() const { return m_firstOpenRequest; }
    /* Answers every open request with that request handle whose call is still
     * attached with BadRequestCancelledByClient; Good, the number answered in count. */
    tagEnumStatusCode cancelRequests(unsigned int requestHandle, unsigned int& count);
    // Passes a Cancel's outcome to slot 12 when it is set.
    void onTransactionCancelled(tagEnumStatusCode status, unsigned int requestHandle, const std::string& auditEntryId);
    // Detaches and unlinks every open request but the one given; attached ones get BadSessionClosed.
    void abortOpenRequests(ServerEndpointContext* except);
    /* Ends registrations and continuation points (telling the application),
     * aborts the open requests except the closing one, clears and
     * deactivates the session. */
    void close(ServerEndpointContext* closingRequest);

    // ---- publishing
    /* A Publish request: its acknowledgements applied, then a late message,
     * a ready subscription or parking. A bad status leaves the request with
     * the caller, who answers it with a fault; otherwise the session owns
     * it. Takes the session lock, then s_LifeTimeSemaphore. */
    tagEnumStatusCode publish(ServerPublishRequest* request);
    /* Fills the request's acknowledgement results; acknowledgements of
     * unknown subscriptions are logged once per request. */
    void acknowledgeSequenceNumbers(ServerPublishRequest* request);
    // The ready subscription of highest priority, then oldest publish, then lowest id.
    KwCmnPointer<QxServerSubscription> findSubscriptionReadyToPublish();
    tagEnumStatusCode publishLateSubscription(QxServerSubscription* subscription, ServerPublishRequest* request);
    /* Keeps a data message for Republish, lists the available numbers and
     * hands message and request to the worker. Good once the request has
     * left the caller's hands (sent or destroyed). */
    tagEnumStatusCode endPublishRequest(ServerNotificationMessage* message, ServerPublishRequest* request);
    // A fault for the request on the worker; the caller keeps the request when this is bad.
    tagEnumStatusCode endPublishRequestWithFault(ServerPublishRequest* request, tagEnumStatusCode status);
    // A publishing timer tick of one of the session's subscriptions; takes the session lock, then s_LifeTimeSemaphore.
    tagEnumStatusCode publishingTimerExpired(QxServerSubscription* subscription);
    // The kept message for a Republish; the subscription's lifetime restarts.
    tagEnumStatusCode republish(unsigned int subscriptionId, unsigned int sequenceNumber,
                                KwCmnPointer<ServerNotificationMessage>& message);
    /* Takes the subscription out of the session with its kept messages; the
     * last one's going answers the parked requests. BadInvalidArgument for
     * an unknown id. */
    tagEnumStatusCode removeSubscription(unsigned int subscriptionId);
    size_t getLateMessageCount();

    PublishRequestQueue* getPublishRequestQueue() { return m_publishRequestQueue; }
    NotificationMessageRetransmissionQueue* getRetransmissionQueue() { return m_retransmissionQueue; }

    NaltoUtil::Sync& getSessionLock() { return m_sessionSync; }
    // The session lock (recursive), as the service transactions take it.
    NaltoUtil::Sync* getLock() { return &m_sessionSync; }
    NaltoUtil::Sync& getOpenRequestLock() { return m_openRequestSync; }
    /* One ActivateSession of this session at a time. Held across the whole
     * activation, the application's authentication included; taken before
     * the endpoint's lock and never while any other lock is held. */
    NaltoUtil::Sync& getActivationLock() { return m_activationSync; }
    /* The session's request counts, which its record of the diagnostics
     * shares once attached; made with the session, never replaced, so any
     * thread holding the session reads them without a lock. */
    QxSessionRequestCounts* getRequestCounts() const { return m_requestCounts.get(); }
    std::shared_ptr<QxSessionRequestCounts> shareRequestCounts() const { return m_requestCounts; }
    // The content filter elements this session's filters hold; never null.
    std::shared_ptr<QxFilterElementBudget> getFilterElementBudget() const { return m_filterElementBudget; }
    // The notifications the queues of this session's items hold; never null.
    std::shared_ptr<QxNotificationBudget> getNotificationBudget() const { return m_notificationBudget; }

protected:
    // Whether a worker exists to take publish work items.
    virtual bool hasWorkItemProcessor();
    // Good: the worker owns the item; otherwise the caller keeps it.
    virtual tagEnumStatusCode addWorkItem(NaltoUtil::WorkItem* item);

private:
    void dropLateMessages();

    struct ContinuationPointGroup {
        std::map<unsigned int, KwCmnPointer<QxServerContinuationPoint>> points;
        QxServerContinuationPoint* first = nullptr;
        QxServerContinuationPoint* last = nullptr;
        unsigned long long count = 0;
        unsigned long long bytes = 0;  // the points' m_chargedBytes
    };

    void construct();
    ContinuationPointGroup* groupOf(unsigned int kind);
    static unsigned int limitOf(unsigned int kind);
    // The budget in bytes of the kind's group; 0: none.
    static unsigned long long byteLimitOf(unsigned int kind);
    static void appendToGroup(ContinuationPointGroup& group, QxServerContinuationPoint* point);
    static void unlinkFromGroup(ContinuationPointGroup& group, QxServerContinuationPoint* point);
    bool hasNode(const NodeIdStruct& id);

    ContinuationPointGroup m_browsePoints;
    ContinuationPointGroup m_historyPoints;
    ContinuationPointGroup m_queryPoints;
    NaltoUtil::Sync m_continuationPointSync;

    NaltoUtil::Sync m_sessionSync;
    NaltoUtil::Sync m_activationSync;
    ApplicationDescriptionStruct m_clientDescription;
    NodeIdStruct m_authenticationToken;
    std::atomic<bool> m_activated;
    std::atomic<unsigned int> m_activationDeadline{0};
    std::atomic<unsigned int> m_createdTick{0};
    std::atomic<bool> m_scheduledForRemoval;
    std::atomic<bool> m_revisionOfParametersEnabled;
    NodeIdStruct m_sessionId;
    std::atomic<unsigned int> m_sessionNumberView{0};  // m_sessionId's number, written with it
    ByteStringStruct m_clientCertificate;
    ByteStringStruct m_clientNonce;
    ByteStringStruct m_serverNonce;
    std::atomic<double> m_timeout;
    static std::atomic<long long> s_instanceCount;
    KwCmnPointer<QxServerEndpoint> m_endpoint;  // changed under m_sessionSync and m_endpointLock, read under either
    mutable std::mutex m_endpointLock;          // leaf: only m_endpoint is copied or set under it
    std::map<unsigned int, KwCmnPointer<QxServerSubscription>> m_subscriptions;
    size_t m_subscriptionsBeingCreated = 0;  // under m_sessionSync: places reserved and not yet filed
    std::atomic<unsigned int> m_lastActivityTick;
    std::atomic<unsigned int> m_requestsInService{0};
    std::atomic<unsigned int> m_secureChannelId;
    unsigned int m_countedChannelId = 0;  // under the endpoint's m_sync
    SessionTimeoutAction* m_timeoutAction;
    std::string m_securityPolicyUri;
    UserIdentityTokenStruct m_userIdentityToken;
    std::atomic<unsigned int> m_messageSecurityMode;
    std::atomic<unsigned int> m_userGroupIndex;

    ServerEndpointContext* m_firstOpenRequest;
    ServerEndpointContext* m_lastOpenRequest;
    // Changed under m_openRequestSync; read without it by the admission's bound (getOpenCallCount).
    std::atomic<unsigned long long> m_openRequestCount;
    NaltoUtil::Sync m_openRequestSync;
    // Whether the bound of open requests refused one of this session's (and said so): one Warning per session.
    std::atomic<bool> m_openRequestsWarned{false};
    // The Publish calls' list (listPublishCall), under m_sessionSync.
    ServerEndpointContext* m_firstPublishCall = nullptr;
    ServerEndpointContext* m_lastPublishCall = nullptr;
    unsigned long long m_publishCallCount = 0;
    // Each listed context's place in the order of both lists (taken under either list's lock).
    std::atomic<unsigned long long> m_listingOrder{0};

    PublishRequestQueue* m_publishRequestQueue;
    NotificationMessageRetransmissionQueue* m_retransmissionQueue;
    /* Whether the retransmission queue's bound in bytes has dropped messages
     * (and said so): one Warning per session, not one per message of a
     * client that never acknowledges. */
    std::atomic<bool> m_retransmissionBytesWarned{false};
    // Timeout messages of expired subscriptions waiting for the next Publish, oldest first.
    ServerNotificationMessage* m_firstLateMessage = nullptr;
    ServerNotificationMessage* m_lastLateMessage = nullptr;
    size_t m_lateMessageCount = 0;
    std::vector<std::string> m_preferredLocales;
    /* Whether m_preferredLocales is not empty: written with it under the
     * session lock; read without it, a false one stands for the empty list
     * (a change racing the read leaves the list before or after it). */
    std::atomic<bool> m_hasPreferredLocales{false};
    std::string m_name;
    // The client's name as records show it: escaped and cut, made once by setName.
    std::string m_logName;
    PeerRecordGate m_peerRecords;
    std::string m_clientPeerInfo;
    /* The client's address (PeerRecordGates::addressOf), set with the peer
     * text; read without the session's lock by admitPeerRecord. */
    std::shared_ptr<const std::string> m_peerAddress;
    std::atomic<struct _OpcUa_PeerQueue*> m_peerQueue{nullptr};
    std::atomic<unsigned int> m_maxResponseMessageSize;
    std::atomic<unsigned long long> m_answerBytes{0};
    std::string m_serverUri;
    std::string m_endpointUrl;
    std::map<NodeIdStruct, NodeIdStruct, NodeIdStruct_less> m_registeredNodes;
    std::map<NodeIdStruct, unsigned int, NodeIdStruct_less> m_registrationCounts;
    unsigned long long m_registrationCount = 0;  // the sum of m_registrationCounts, under the session lock
    std::atomic<size_t> m_monitoredItemCount{0};
    std::shared_ptr<QxSessionRequestCounts> m_requestCounts;  // made by construct(), never replaced
    const std::shared_ptr<QxFilterElementBudget> m_filterElementBudget = std::make_shared<QxFilterElementBudget>();
    const std::shared_ptr<QxNotificationBudget> m_notificationBudget = std::make_shared<QxNotificationBudget>();
};

#endif
