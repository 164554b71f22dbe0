/* A client session. What exists of it so far is its part in the event
 * dispatcher: it posts its own errors and connection state changes, and it
 * receives the out-of-sync reports of its subscriptions and monitored items,
 * which it collects for re-synchronisation while it is meant to be connected
 * and reconnects on its own. The connect machinery and the services arrive
 * with the rest of the client. */
#ifndef QXCLIENTSESSION_H_
#define QXCLIENTSESSION_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/application/qxevent.h"
#include "core/application/qxservicetypes.h"
#include "core/stackadapter/asyncagentresponse.h"
#include "core/types/bytestringstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxdictionary.h"
#include "nalto_sync.h"
#include "nalto_timerthread.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

class QxClientSubscription;
class QxClientSession;
class ServerNotificationMessage;
class DataValueStruct;
class ReadValueIdStruct;
class BrowseResultStruct;
class ContentFilterResultStruct;
class DiagnosticInfoStruct;
class HistoryReadResultStruct;
class ParsingResultStruct;
class QueryDataSetStruct;
class SecureChannel;
class QxClientMonitoredItem;
struct RequestDescr;
class UserIdentityTokenStruct;
class UserAuthenticationTokenStruct;
class QxStringTable;
class WriteValueStruct;
class HistoryReadDetailsStruct;
class HistoryReadValueIdStruct;
class ReadRawModifiedDetailsStruct;
class ReadProcessedDetailsStruct;
class ReadEventDetailsStruct;
class ViewDescriptionStruct;
class BrowseDescriptionStruct;
class NodeTypeDescriptionStruct;
class ContentFilterStruct;
class CallMethodRequestStruct;
class CallMethodResultStruct;
class ValueStruct;
class IClientSessionCallback;
class BrowsePathStruct;
class BrowsePathResultStruct;
class ReferenceDescriptionStruct;
class WorkItemProcessor;
namespace NaltoUtil {
class WorkItem;
}

/* An event that carries the status of what it signals: Good when made (and
 * armed, manual reset), the status given to signalStatus afterwards. */
class OSTRIK_EXPORT EventWithStatus : public NaltoUtil::Event {
public:
    EventWithStatus();
    // Stores the status, then signals.
    void signalStatus(tagEnumStatusCode status);
    tagEnumStatusCode getStatus();

private:
    std::mutex m_statusLock;
    tagEnumStatusCode m_status;
};

// The timers a session keeps on the global scheduler; what they do arrives with the session's timers.
class OSTRIK_EXPORT ClientSessionTimerAction : public NaltoUtil::ScheduledAction {
public:
    ClientSessionTimerAction(bool periodic, unsigned int interval) : ScheduledAction(periodic, interval) {}
    void execute() override {}
};

class QxClientSession;
class ClientStepsInPlace;

/* The session's own timers. Each runs on "Qx:Global Scheduler" under the
 * scheduler's lock and only queues a work item on the session's processor;
 * it holds a plain pointer, the work item a reference. */
class OSTRIK_EXPORT ClientSessionReconnectAction : public ClientSessionTimerAction {
public:
    explicit ClientSessionReconnectAction(QxClientSession* session)
        : ClientSessionTimerAction(true, 0), m_session(session) {}
    void execute() override;

private:
    QxClientSession* m_session;
};

class OSTRIK_EXPORT ClientSessionMonitorAction : public ClientSessionTimerAction {
public:
    explicit ClientSessionMonitorAction(QxClientSession* session)
        : ClientSessionTimerAction(true, 0), m_session(session) {}
    void execute() override;

private:
    QxClientSession* m_session;
};

class OSTRIK_EXPORT ClientSessionPingAction : public ClientSessionTimerAction {
public:
    explicit ClientSessionPingAction(QxClientSession* session)
        : ClientSessionTimerAction(false, 0), m_session(session) {}
    void execute() override;

private:
    QxClientSession* m_session;
};

/* The keep-up timer of the Publish pipeline: each expiry queues one fill-up
 * of the pipeline on the session's work-item thread, never more than one at
 * a time. It takes no lock of the session (it runs under the scheduler's). */
class OSTRIK_EXPORT ClientSessionPublishRequestAction : public NaltoUtil::ScheduledAction {
public:
    explicit ClientSessionPublishRequestAction(QxClientSession* session) : ScheduledAction(true, 0), m_session(session) {}
    void execute() override;

private:
    QxClientSession* m_session;
};

class OSTRIK_EXPORT QxClientSession : public ApiObject, public IEventReceiver {
public:
    // The session states of the target and the actual state.
    enum : unsigned int {
        SessionStateDisconnected = 0,
        SessionStateConnected = 1,
        SessionStateConnecting = 2,
        SessionStateDisconnecting = 3
    };

    /* ---- Connecting and disconnecting.
     *
     * Every change of the connection is an action in one queue: connect,
     * disconnect and (through registerServer) register server. Only the
     * first action runs; its steps are driven by the answers of the server
     * and the channel events, on whichever thread delivers them, each under
     * the session's lock. A finished action is handed back on the session's
     * work-item thread: the log line "Sending response to agent: {status}",
     * the callback, then the waiter. */
    // The steps of the connect and disconnect machine; the number names what has just been answered.
    enum tagSessionState : unsigned int {
        INIT = 0,
        INSECURE_CHANNEL_OPENED = 1,
        GETENDPOINTS_DONE = 2,
        INSECURE_CHANNEL_CLOSED = 3,
        SECURE_CHANNEL_OPENED = 4,
        REGISTER_DONE = 5,
        TRYACTIVATESESSION_DONE = 6,
        CREATESESSION_DONE = 7,
        ACTIVATESESSION_DONE = 8,
        NAMESPACETABLE_READ = 9,
        CLOSESESSION_DONE = 12,
        SECURE_CHANNEL_CLOSED = 13
    };
    // "INIT" and so on; "Invalid" for a number that is no step.
    static const char* stateToString(unsigned int state);
    // What the current channel is for: it decides which step a channel event enters.
    enum ChannelUsage : unsigned int { USAGE_REGISTERSERVER = 0, USAGE_GETENDPOINTS = 1, USAGE_SESSION = 2 };
    enum tagActionType : unsigned int { ActionType_RegisterServer = 1, ActionType_Connect = 2, ActionType_Disconnect = 3 };
    // The service types of the answers made from channel events: opened and closed.
    enum : unsigned int { ChannelEventOpened = 0, ChannelEventClosed = 1 };
    // The service types of the action results handed to the callback.
    enum : unsigned int { ActionResultDisconnect = 1, ActionResultRegisterServer = 3, ActionResultConnect = 6 };
    // At most this many actions wait in the queue (the running one included).
    static constexpr unsigned int cMaxPendingActions = 3;

    /* One queued connection change. Owned by the queue, then by the work
     * item that hands it back; deleting it deletes its response and lets the
     * requester go. */
    struct OSTRIK_EXPORT AsyncAction {
        /* Null for a null requester, for neither callback nor waiter, and
         * when memory is exhausted. Holds one reference on the requester. */
        static AsyncAction* createAsyncAction(Refcounted* requester, unsigned int value, tagActionType type,
                                              AsyncAgentCallback callback, void* data, EventWithStatus* waiter);
        /* The same with a plain event in place of the waiter (the register
         * server action's callers): signalled, without a status. */
        static AsyncAction* createWithEvent(Refcounted* requester, unsigned int value, tagActionType type,
                                            AsyncAgentCallback callback, NaltoUtil::Event* event);
        ~AsyncAction();
        AsyncAction(const AsyncAction&) = delete;
        AsyncAction& operator=(const AsyncAction&) = delete;

        tagActionType type;
        Refcounted* requester;
        unsigned int value;
        AsyncAgentCallback callback;
        void* data;
        AsyncAgentResponse* response;  // the result; made when the action is queued
        bool online;
        EventWithStatus* waiter;  // not owned
        NaltoUtil::Event* event;  // not owned; signalled after the waiter
        bool started;             // its step 0 has run: it is never started twice
        /* A disconnect's CloseSession was answered Good: the session is gone
         * as asked, and the channel's close that follows reports how the
         * connection ended, not whether the disconnect did. */
        bool sessionClosed;
        /* Its number in the session's queue (under m_lock): a step that let
         * the machine's lock go tells by it that its action still runs. */
        unsigned long long serial = 0;

    private:
        AsyncAction() = default;
    };

    /* Queues a connect. In this order: null requester, or neither callback
     * nor waiter: BadInvalidArgument; three actions queued ("connectAsync:
     * Too many actions (session: {address})", Warning) or a waiter of
     * waitForPendingActions set: BadTooManyOperations; setTarget makes the
     * target Connected, else a target other than Connected is
     * BadInvalidState; Connected already: BadInvalidState. The first action
     * of an empty queue starts on the caller's thread (Good), later ones
     * wait (GoodCompletesAsynchronously). */
    tagEnumStatusCode connectAsync(Refcounted* requester, AsyncAgentCallback callback, void* data,
                                   EventWithStatus* waiter, unsigned int value, bool setTarget);
    /* Queues a disconnect: the same checks of the arguments and the queue,
     * no check of the state; setTarget makes the target Disconnected and
     * empties the namespace table. */
    tagEnumStatusCode disconnectAsync(Refcounted* requester, AsyncAgentCallback callback, void* data,
                                      EventWithStatus* waiter, unsigned int value, bool setTarget);
    /* The machine: runs the step for the first queued action under the
     * session's lock. Step 0 takes no answer, every other step one. */
    tagEnumStatusCode doConnectDisconnect(unsigned int step, AsyncAgentResponse* answer);
    // The adapter's callback of the machine's requests: the requester is the session, the kind the step.
    static void onConnectDisconnect(Refcounted* session, void* data, unsigned int step, AsyncAgentResponse* answer);
    /* Whether the connect first fetches the server's endpoints (for the
     * server certificate): any mode but None, or None with a user name or
     * issued token that has an encryption algorithm. */
    bool isCertificateNecessary();
    // The channel's news as the machine takes it (on the session's work-item thread).
    tagEnumStatusCode postConnectEvent(tagEnumStatusCode status);
    tagEnumStatusCode postDisconnectEvent(tagEnumStatusCode status);
    void onDisconnectEvent(tagEnumStatusCode status);
    /* Names the cause of a loss about to be reported (postDisconnectEvent or
     * onDisconnectEvent), so that the record of an unexpected loss says why. */
    void noteLossReason(const std::string& reason);
    /* The CreateSession answer: server nonce, signature check, token,
     * revised timeout and session id. The answer's status, or the first failure. */
    tagEnumStatusCode handleCreateSessionResponse(AsyncAgentResponse* answer);
    /* The CreateSession answer against the endpoint the session chose (from
     * the list of GetEndpoints, which came unsecured) and its channel was
     * made with: on a secured mode the answer's certificate must be the
     * channel's (BadCertificateInvalid),
     * and the answer's endpoints must hold the chosen policy and mode, with
     * that certificate on a secured mode unless the entry has none
     * (BadSecurityChecksFailed, also for no list at all on a secured mode). */
    tagEnumStatusCode checkCreateSessionEndpoint(const struct _OpcUa_CreateSessionResponse& response);
    // Detaches the session from its secure channel, if it has one.
    void removeSessionFromSecureChannel();

    unsigned int getChannelUsage();
    bool isChannelEventExpected();
    // The server's NamespaceArray as read at the last connect (index 0 first).
    std::vector<std::string> getNamespaceTable();
    // The session id of the last CreateSession (null without a session on the server).
    tagEnumStatusCode getSessionId(NodeIdStruct& sessionId);
    tagEnumStatusCode setSessionId(const NodeIdStruct& sessionId);
    /* The session's own records by address, for the flat interface's views;
     * both live as long as the session. The identity record mirrors the
     * current identity (an empty anonymous one while none is set) and keeps
     * its address when the identity is set again or impersonated. */
    NodeIdStruct* getSessionIdHandle_API() { return &m_sessionId; }
    // Made on first use; null only when it cannot be allocated.
    UserIdentityTokenStruct* getUserIdentityTokenHandle_API();
    double getRevisedSessionTimeout();
    unsigned int getMaxPipedPublishRequests();
    // The number of connects completed; BadInvalidArgument for null.
    tagEnumStatusCode getDiagnosticInformation(unsigned int* connectCount);
    // The keep-alive, connection monitoring and Publish keep-up timers on the global scheduler.
    NaltoUtil::ScheduledAction& pingAction() { return m_pingAction; }
    NaltoUtil::ScheduledAction& monitorAction() { return m_monitorAction; }
    NaltoUtil::ScheduledAction& publishRequestAction() { return m_publishRequestAction; }

    // Not connected; the auto-reconnect interval is the application's default.
    QxClientSession();
    /* The same with the receiver of the session's callbacks (not owned; it
     * must outlive the session or be taken away with unregisterSubscriber)
     * and the thread its work items run on (null: the global worker). */
    QxClientSession(IClientSessionCallback* observer, WorkItemProcessor* processor);
    // No further callback reaches the observer.
    void unregisterSubscriber();
    ~QxClientSession() override;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    void addRefInterface() const override { addRef(); }
    void releaseInterface() const override { release(); }
    /* On the dispatcher thread: 300 reports an error, 301 a state change;
     * 103 and 202 collect a subscription or monitored items for
     * re-synchronisation, only while auto-reconnect is on and the target
     * state is Connected. Other codes are logged and dropped. */
    void processEvent(QxEvent* event) override;

    // Posts event 300 with the status to the session itself.
    tagEnumStatusCode postOnErrorEvent(tagEnumStatusCode status);
    /* Posts event 301 with whether the actual state is Connected, unless that
     * is what the last such post carried (then Good without a post). */
    tagEnumStatusCode postOnStateChangeEvent();

    // The application's callbacks; called on the dispatcher thread.
    virtual void onError_Callback(tagEnumStatusCode status);
    virtual void onStateChange_Callback(bool connected);
    /* Target-state synchronisation (qxclientsession_sync.cpp).
     *
     * true starts the synchronisation timer when the session is Connected,
     * the auto-reconnect interval is not 0 and no timer runs: periodic at
     * that interval, holding a reference on the session. false removes and
     * deletes the timer and drops what was collected. Callers hold no lock
     * of the session but the state lock (taken here too): the scheduler's
     * lock is taken to add or remove the timer, and comes after the state
     * lock and before m_lock. */
    virtual void synchronizeTargetStates(bool outOfSyncOnly);
    /* The timer's expiry (scheduler thread): queues one synchronisation run
     * unless one is queued or running. */
    void onSynchronizeActionDue();
    /* One synchronisation run (the work item's body, on the session's
     * work-item thread) under the state lock: nothing collected ends the
     * synchronisation; while Connected, what was collected is taken out
     * and the subscriptions, then the monitored items are brought back to
     * their targets; while not Connected everything is kept for a later run.
     * Reports that arrive during a run are kept for the next one. */
    void executeSynchronizeTargetStates();
    // The synchronisation timer (null when none runs); read under the state lock.
    NaltoUtil::ScheduledAction* synchronizeTargetStatesAction();
    long long getQueuedSynchronizeWorkItems() { return m_queuedSynchronizeWorkItems.load(); }

    unsigned int getAutoReconnectInterval_API();
    tagEnumStatusCode setAutoReconnectInterval_API(unsigned int milliseconds);
    unsigned int getTargetState();
    void setTargetState(unsigned int state);
    unsigned int getActualState();
    void setActualState(unsigned int state);
    /* Whether the session ends because its user asked (a disconnect, the
     * application's stop: the target state is Disconnected) or is already
     * closing (Disconnecting): the requests the close cuts short then come
     * back failed by design, which is no fault to record. Takes m_lock. */
    bool isClosingAsAsked();

    // What the out-of-sync reports collected (each entry holds one reference).
    std::vector<QxClientSubscription*> getSubscriptionsToSynchronize();
    std::vector<QxClientMonitoredItem*> getMonitoredItemsToSynchronize(QxClientSubscription* subscription);
    // Drops every collected entry.
    void clearSynchronizationSets();

    /* Teardown as the application's registry drives it. */
    /* Blocking disconnect: BadInvalidState when the target is Disconnected
     * already; waits for the disconnect (cDisconnectWaitMs, then without
     * limit); BadDisconnect counts as Good. Requests still open afterwards
     * are completed with BadDisconnect on the caller's thread. */
    virtual tagEnumStatusCode disconnect_API();
    /* Signals the event at once when no asynchronous action is pending, else
     * when the last pending one ends. The event must outlive that signal; a
     * null event is ignored. */
    void waitForPendingActions(NaltoUtil::Event* event);
    // Counts an asynchronous action in and out; the last end wakes the waiters.
    void beginPendingAction();
    void endPendingAction();
    unsigned int getPendingActionCount();
    // Releases what the session holds: for now the collected re-synchronisation sets.
    virtual void clear();
    // The session's name, for log texts; empty until set.
    std::string getName();
    void setName(const std::string& name);
    // The locales the session asks its server for; at first the application's preferred locales.
    std::vector<std::string> getPreferredLocales();

    /* Connection settings: the server URL, the message security mode and
     * policy, the certificates and key of its secure channel, the network
     * time-out and the service time-outs per time-out group. A new session
     * has None mode, the None policy, neither certificate nor key, and the
     * application's network time-out and service time-outs. */
    static const char* const cSecurityPolicyNone;
    static const char* const cSecurityPolicyBasic128Rsa15;
    static const char* const cSecurityPolicyBasic256;
    static const char* const cSecurityPolicyBasic256Sha256;
    // The constant above that equals uri, null for a policy the client does not support.
    static const char* knownSecurityPolicy(const char* uri);
    // A null URL is stored as empty. Good.
    tagEnumStatusCode setUrl_API(const char* url);
    std::string getUrl_API();
    // 1 None, 2 Sign, 3 SignAndEncrypt; anything else: BadInvalidArgument, no change.
    tagEnumStatusCode setMessageSecurityMode_API(tagEnumMessageSecurityMode mode);
    tagEnumMessageSecurityMode getMessageSecurityMode_API();
    // Exactly one of the four policy URIs above; else (null too) BadInvalidArgument, no change.
    tagEnumStatusCode setSecurityPolicy_API(const char* securityPolicyUri);
    std::string getSecurityPolicy_API();
    // The server certificate (DER) the channel expects; null or length 0 clears it.
    tagEnumStatusCode setServerCertificate_API(unsigned int length, const unsigned char* data);
    // The session's own certificate (DER) and the bytes of its private key; null or length 0 clears.
    tagEnumStatusCode setClientCertificate(unsigned int length, const unsigned char* data);
    tagEnumStatusCode setClientPrivateKey(unsigned int length, const unsigned char* data);
    // Copies into the caller's byte strings; BadOutOfMemory leaves the target empty.
    tagEnumStatusCode getServerCertificate(ByteStringStruct& certificate);
    tagEnumStatusCode getClientCertificate(ByteStringStruct& certificate);
    tagEnumStatusCode getClientPrivateKey(ByteStringStruct& key);
    unsigned int getNetworkTimeout_API();
    // 0 is refused with BadInvalidArgument.
    tagEnumStatusCode setNetworkTimeout_API(unsigned int milliseconds);
    // The time-out of the service's time-out group; 60000 for a group without an entry.
    unsigned int getTimeout(tagEnumServiceType serviceType);
    // Stores the group's time-out; BadInvalidArgument for the invalid group 0.
    tagEnumStatusCode setServiceTimeout_API(tagEnumTimeoutGroup group, unsigned int milliseconds);
    // Whether the session may share its secure channel with other sessions.
    void setChannelSharing(bool enable);
    bool getChannelSharing();
    // The session time-out asked of the server, in ms; 60000 at first.
    double getSessionTimeout_API();
    tagEnumStatusCode setSessionTimeout_API(double milliseconds);
    // The session's lock, for callers that set several settings as one step.
    NaltoUtil::Sync& getLock() { return m_lock; }

    /* Queues the registration of the owner's server with the discovery
     * server at the session's URL: an action of the session's queue, with
     * its limits (three actions, none while someone waits for the queue to
     * run empty; "registerServer: Too many actions (session: {address})").
     * It opens a channel of its own (channel usage register server) with
     * the session's mode and policy and the application's certificate and
     * key, sends RegisterServer with the flag, and closes the channel
     * again. The callback gets the response (service type 3) with the
     * value, then the event is signalled (a plain signal: the outcome is
     * the callback's). BadInvalidArgument without requester or
     * without both callback and event; Good when the action starts at once
     * on the calling thread, GoodCompletesAsynchronously when it waits
     * behind another. */
    virtual tagEnumStatusCode registerServer(Refcounted* owner, AsyncAgentCallback callback, NaltoUtil::Event* event,
                                             unsigned int kind, bool isOnline);
    /* The register server machine: runs the step for the first queued action
     * (a register server action) under the session's lock: 0 starts it, 4
     * takes the channel's opening, 5 the RegisterServer answer, 13 the
     * channel's close. */
    tagEnumStatusCode doRegisterServer(unsigned int step, AsyncAgentResponse* answer);
    // What one RegisterServer action sent: the settings it used and the flag.
    struct RegisterServerCall {
        std::string url;
        unsigned int messageSecurityMode;
        std::string securityPolicyUri;
        unsigned int clientCertificateLength;
        unsigned int serverCertificateLength;
        unsigned int privateKeyLength;
        bool isOnline;
        unsigned int kind;
    };
    std::vector<RegisterServerCall> getRegisterServerCalls();
    /* Stands in for the discovery server from now on: each RegisterServer
     * action answers this status, without any traffic, as a work item on
     * the session's work-item thread (its place in the queue is kept until
     * then). Unless it is set, an action opens a secure channel of its own
     * to the session's URL, sends the registration, waits for the answer (or
     * its time-out) and closes the channel again. */
    void setRegisterServerResult(tagEnumStatusCode status);
    /* The callback of the register machine's requests: the requester is the
     * session, the kind the step that takes the answer. */
    static void onRegisterServer(Refcounted* session, void* data, unsigned int kind, AsyncAgentResponse* response);

    /* The asynchronous requests the adapter sent for the session and whose
     * answers have not been delivered. BadInvalidArgument for null, for a
     * second registration, and for the removal of one that is not open. */
    tagEnumStatusCode registerOpenRequest(RequestDescr* request);
    tagEnumStatusCode unregisterOpenRequest(RequestDescr* request);
    size_t getOpenRequestCount();

    /* The authentication token of the last CreateSession answer (null
     * before); every request header carries a copy. */
    tagEnumStatusCode setAuthenticationToken(const NodeIdStruct& token);
    // A copy into the stack record (initialised by the caller); BadOutOfMemory leaves it null.
    tagEnumStatusCode getAuthenticationToken(OpcUa_NodeId& token);

    /* ---- The session's secure channel. */
    // The stack's serializer of the session's channel: 1, binary.
    unsigned int getSerializerType() { return 1; }
    // The shared channel the session rides (empty without one); under FoundationStack::m_secureChannelSync.
    KwCmnPointer<SecureChannel> getSecureChannel();
    void setSecureChannel(const KwCmnPointer<SecureChannel>& channel);
    /* The channel's news for this session, on the adapter's work-item
     * thread: event 1 connected, 2 disconnected, with the status. The last
     * cMaxConnectionChanges calls are recorded for tests (see below). */
    virtual void onClientConnectionChanged(unsigned int event, tagEnumStatusCode status);
    /* The server nonce of the last CreateSession or ActivateSession answer,
     * which user token secrets are encrypted with. */
    tagEnumStatusCode setServerNonce(const ByteStringStruct& nonce);
    tagEnumStatusCode getServerNonce(ByteStringStruct& nonce);

    /* ---- What the adapter's client services read and write. */
    // Whether the actual state is Connected.
    bool isConnected_API();
    // The server's URI asked for in CreateSession; empty at first.
    std::string getServerUri();
    void setServerUri(const std::string& uri);
    // The response size the session asks of its server: 0, no limit.
    unsigned int getMaxResponseMessageSize() { return 0; }
    /* The nonce of the last CreateSession request (stored before it is
     * sent); user token secrets and signatures use the server's. */
    tagEnumStatusCode setClientNonce(const ByteStringStruct& nonce);
    tagEnumStatusCode getClientNonce(ByteStringStruct& nonce);
    /* The user the session activates with (a deep copy; anonymous at first)
     * and the policy its secret is encrypted under (empty: the session's
     * security policy). */
    tagEnumStatusCode setUserIdentityToken_API(const UserIdentityTokenStruct* token);
    tagEnumStatusCode getUserIdentityToken(UserIdentityTokenStruct& token);
    // Copies the current identity into m_identityView (when made); the caller holds m_lock.
    void mirrorIdentity();
    /* The PolicyId of the server's anonymous user token policy (its
     * CreateSession answer: the endpoint of the session's security policy
     * and mode first, else any endpoint); "" when it offers none. A session
     * without a user token activates with an anonymous token of this id. */
    std::string getAnonymousPolicyId();
    tagEnumStatusCode setUserSecurityPolicy_API(const char* securityPolicyUri);
    std::string getUserSecurityPolicy_API();
    // The tick (ms, 32 bits) of the last request the server answered Good.
    unsigned int getLastServerRequestTick();
    void setLastServerRequestTick(unsigned int tick);

    /* The thread the session's completions run on: the processor given,
     * else the global worker ("Qx:Global Worker Thread"). Once the processor
     * is unregistered, or the session cleared, the session has none:
     * addWorkItem answers Bad then (the work does not move to the global
     * worker behind the owner's back), as when there is no global worker,
     * or the processor's refusal; the item stays with the caller then.
     * registerWorkItemProcessor gives it one again. */
    void registerWorkItemProcessor(WorkItemProcessor* processor);
    void unregisterWorkItemProcessor();
    tagEnumStatusCode addWorkItem(NaltoUtil::WorkItem* item);

    /* ---- Blocking calls on the session's own work-item thread.
     *
     * The connect machine's steps (the channel's news, the answers of its
     * requests, the hand-back of a finished action) run on the session's
     * work-item thread. A blocking connect or disconnect made on that very
     * thread - from a completion, a data change or an event, whose callbacks
     * run there - would wait for steps only the waiting thread can run, and
     * for a plain session that thread is every plain session's. Such a call
     * runs the steps itself instead: between beginStepsInPlace and
     * endStepsInPlace the machine's items of this session (addStepWorkItem)
     * come to the calling thread rather than to the worker's queue, and it
     * runs them in their order while it waits (runStepsInPlace).
     * endStepsInPlace runs what is left and ends the diversion when nothing
     * is; later items go to the worker again. The session's other work keeps
     * its place in the worker's queue and runs after the callback returns.
     * Only the work-item thread diverts; calls may nest (a step's callback
     * that calls again). m_inPlaceMutex is a leaf: items run, and are
     * queued elsewhere, only after it is released. */
    // Whether the calling thread is the one the session's work items run on.
    bool isWorkItemThread();
    void beginStepsInPlace();
    /* Runs the diverted items queued now; when there are none, waits up to
     * milliseconds for one and runs it. True when an item ran. */
    bool runStepsInPlace(unsigned int milliseconds);
    void endStepsInPlace();
    // A machine item: to the diverting thread while one runs the steps in place, else as addWorkItem.
    tagEnumStatusCode addStepWorkItem(NaltoUtil::WorkItem* item);
    // Whether the answers of requests with this callback are the machine's steps.
    static bool isStepCallback(AsyncAgentCallback callback);
    /* After a blocking call's wait ran out: without steps in place, waits
     * without limit (true); in place, waits milliseconds more (0: none) and
     * then lets the action go on without its waiter (logged), answering
     * whether the event was signalled after all. */
    bool waitForTheRest(ClientStepsInPlace& inPlace, EventWithStatus& done, unsigned int milliseconds,
                        const char* what);
    // Takes the waiter away from every action not yet handed back.
    void abandonWaiter(EventWithStatus* waiter);
    /* Where the round trips that the session's own timers start go (the
     * target-state synchronisation, the deletion of orphaned subscriptions):
     * the session's own processor when it was given one; else - a plain
     * session, whose work items share the global worker with every other
     * plain session - a thread of the session's own ("Qx:CS " and the
     * session's address), made at the first such item, so that a server that
     * stops answering holds up that session alone. Refused like addWorkItem
     * once the session has no processor (unregistered or cleared). */
    tagEnumStatusCode addRoundTripWorkItem(NaltoUtil::WorkItem* item);
    /* Stops the session's round-trip thread and joins it (it ends after the
     * round trip under way, at the latest when that times out); called by
     * clear() and the destructor, never with a lock of the session held. The
     * destructor run by that thread itself (its item let the last reference
     * go) leaves the join to the global worker. */
    void stopRoundTrips();
    // Whether the session has a round-trip thread (for tests).
    bool hasRoundTripThread();
    /* Completes every open request itself (each callback gets the status,
     * on the calling thread, with no session lock held) and empties the set;
     * answers that arrive later find their request gone. */
    void completeOpenRequests(tagEnumStatusCode status);

    /* Starts a Read of the nodes on the session's channel, time-out hint the
     * session's Read time-out, and answers at once (the adapter's status:
     * BadInvalidState when not connected or without channel). Its answer
     * reaches onReadComplete once, on the session's work-item thread, with
     * the context and the request handle - also when the session completes
     * the request itself at a disconnect (that status, no values). The
     * state lock is held while the request is handed to the stack (it comes
     * before the channel registry's lock, which the send takes); m_lock is
     * not. */
    tagEnumStatusCode readAsync_API(void* context, double maxAge, tagEnumTimestampsToReturn timestampsToReturn,
                                    unsigned int count, const ReadValueIdStruct* nodesToRead,
                                    unsigned int requestHandle);
    /* The values of an asynchronous Read (valid for the call only), passed
     * on to the observer; without one they go nowhere. */
    virtual void onReadComplete(void* context, unsigned int requestHandle, tagEnumStatusCode status,
                                unsigned int count, DataValueStruct* values);

    /* The answers of the services the session completes itself (Write,
     * Browse, BrowseNext, the three HistoryReads, QueryFirst, QueryNext), on
     * the session's work-item thread: the request's data, the service status
     * and the results (arrays of the installed allocator, zero-filled
     * diagnostic infos sized for at least every result; null where there are
     * none). A Good answer means the session has taken the arrays (it clears
     * each element and frees them); any other leaves them with the caller.
     * Write's status codes and diagnostic infos always stay with the caller.
     * A request the session completes at a disconnect arrives here with that
     * status and no results. Each passes the answer on to the observer's
     * operation of the same name (not the diagnostic infos), then clears and
     * frees what the observer left; without an observer nobody takes the
     * results: BadInvalidState (Write: Good, its arrays are never taken). */
    virtual tagEnumStatusCode onWriteComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                              tagEnumStatusCode* results, DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onBrowseComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                               BrowseResultStruct* results, DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onBrowseNextComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                                   BrowseResultStruct* results, DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onHistoryReadRawComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                                       HistoryReadResultStruct* results,
                                                       DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onHistoryReadProcessedComplete(void* requestData, tagEnumStatusCode status,
                                                             unsigned int count, HistoryReadResultStruct* results,
                                                             DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onHistoryReadEventComplete(void* requestData, tagEnumStatusCode status,
                                                         unsigned int count, HistoryReadResultStruct* results,
                                                         DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onQueryFirstComplete(void* requestData, tagEnumStatusCode status,
                                                   unsigned int dataSetCount, QueryDataSetStruct* dataSets,
                                                   ByteStringStruct* continuationPoint, unsigned int parsingResultCount,
                                                   ParsingResultStruct* parsingResults,
                                                   ContentFilterResultStruct* filterResult,
                                                   DiagnosticInfoStruct* diagnosticInfos);
    virtual tagEnumStatusCode onQueryNextComplete(void* requestData, tagEnumStatusCode status, unsigned int count,
                                                  QueryDataSetStruct* dataSets, ByteStringStruct* continuationPoint);

    /* The subscriptions connected on the server, by which Publish answers
     * are routed; each entry holds a reference. */
    tagEnumStatusCode addConnectedSubscription(QxClientSubscription* subscription);
    tagEnumStatusCode removeConnectedSubscription(QxClientSubscription* subscription);
    std::vector<KwCmnPointer<QxClientSubscription>> getConnectedSubscriptions();
    /* Whether the server is taken to offer GetMonitoredItems on its Server
     * object (the clean-up of unknown items uses it): true until a call of
     * it answered BadNodeIdUnknown. */
    bool serverHasGetMonitoredItemsMethod();
    void setServerHasGetMonitoredItemsMethod(bool has);

    /* ---- Settings and services of a connected session.
     *
     * Settings marked "refused while connecting" answer BadInvalidState
     * and change nothing while the target state is Connected (a connect
     * asked for or done); the others may change at any time. Text getters
     * answer copies. */
    // Refused while connecting; a null name is empty.
    tagEnumStatusCode setName_API(const char* name);
    void getName_API(std::string& name);
    /* Mode and policy as one step (refused while connecting): the policy one
     * of the four known URIs, the None policy only with mode 1 and mode 1
     * only with the None policy; else BadInvalidArgument and no change. */
    tagEnumStatusCode setSecurityConfiguration_API(tagEnumMessageSecurityMode mode, const char* securityPolicyUri);
    /* The user token and its policy from the application's description
     * (refused while connecting). Null: no token and an empty user policy.
     * Kinds 0 to 3 build their token with the description's policy id; a
     * kind 1 to 3 without token data answers that failure and changes
     * nothing; another kind leaves the token (Good). On success the user
     * policy becomes the description's security policy URI, unchecked. */
    tagEnumStatusCode setUserAuthenticationInfo_API(const UserAuthenticationTokenStruct* info);
    // The group's time-out; 60000 for a group without an entry.
    unsigned int getServiceTimeout_API(tagEnumTimeoutGroup group);
    double getRevisedSessionTimeout_API();
    /* A copy of the server certificate from the installed allocator, which
     * the caller frees; null and 0 without one or without memory. */
    void getServerCertificate_API(unsigned int* length, unsigned char** bytes);
    /* The locales as an array of texts from the installed allocator (the
     * caller frees each and the array); none: null. BadOutOfMemory frees
     * what was made and leaves null, with the count. */
    tagEnumStatusCode getPreferredLocales_API(unsigned int* count, char*** locales);
    // Refused while connecting; a null entry is empty, a null array with a count is BadInvalidArgument.
    tagEnumStatusCode setPreferredLocales_API(unsigned int count, const char** locales);
    void setPreferredLocales(const std::vector<std::string>& locales);

    /* The synchronous services: each blocks until the answer is in (or the
     * time-out of its group runs out) and answers the service status. The
     * checks below answer BadInvalidArgument before anything is sent; the
     * adapter refuses a session that is not connected (BadInvalidState,
     * "Session is not connected."). Result and diagnostic arrays come from
     * the installed allocator and belong to the caller; counts are never
     * negative. No lock of the session is held over the round trip. */
    // Result and diagnostics counts must be given, the count at most 0x7FFFFFFF (also for the services below).
    tagEnumStatusCode read_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps, unsigned int count,
                               const ReadValueIdStruct* nodes, double maxAge, QxStringTable* stringTable,
                               DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                               DataValueStruct** results, unsigned int* diagnosticsCount,
                               DiagnosticInfoStruct** diagnostics, unsigned int requestHandle);
    tagEnumStatusCode write_API(unsigned int returnDiagnostics, unsigned int count, const WriteValueStruct* values,
                                QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                unsigned int* resultCount, tagEnumStatusCode** results, unsigned int* diagnosticsCount,
                                DiagnosticInfoStruct** diagnostics, unsigned int requestHandle);
    tagEnumStatusCode historyRead_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                      bool releaseContinuationPoints, const HistoryReadDetailsStruct* details,
                                      unsigned int count, const HistoryReadValueIdStruct* nodes,
                                      QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                      unsigned int* resultCount, HistoryReadResultStruct** results,
                                      unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                      unsigned int requestHandle);
    // The details are lent to the request (kind raw 1, processed 2, event 0), not copied.
    tagEnumStatusCode historyReadRaw_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                         bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details,
                                         unsigned int count, const HistoryReadValueIdStruct* nodes,
                                         QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                         unsigned int* resultCount, HistoryReadResultStruct** results,
                                         unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                         unsigned int requestHandle);
    tagEnumStatusCode historyReadProcessed_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                               bool releaseContinuationPoints, ReadProcessedDetailsStruct* details,
                                               unsigned int count, const HistoryReadValueIdStruct* nodes,
                                               QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                               unsigned int* resultCount, HistoryReadResultStruct** results,
                                               unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                               unsigned int requestHandle);
    tagEnumStatusCode historyReadEvent_API(unsigned int returnDiagnostics, tagEnumTimestampsToReturn timestamps,
                                           bool releaseContinuationPoints, const ReadEventDetailsStruct* details,
                                           unsigned int count, const HistoryReadValueIdStruct* nodes,
                                           QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                           unsigned int* resultCount, HistoryReadResultStruct** results,
                                           unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics,
                                           unsigned int requestHandle);
    // The results array must be given too.
    tagEnumStatusCode browse_API(unsigned int returnDiagnostics, const ViewDescriptionStruct* view, unsigned int count,
                                 const BrowseDescriptionStruct* nodes, unsigned int maxReferencesPerNode,
                                 QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                 unsigned int* resultCount, BrowseResultStruct** results,
                                 unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics);
    tagEnumStatusCode browseNext_API(unsigned int returnDiagnostics, unsigned int count,
                                     const ByteStringStruct* continuationPoints, bool releaseContinuationPoints,
                                     QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                     unsigned int* resultCount, BrowseResultStruct** results,
                                     unsigned int* diagnosticsCount, DiagnosticInfoStruct** diagnostics);
    tagEnumStatusCode queryFirst_API(unsigned int returnDiagnostics, const ViewDescriptionStruct* view,
                                     unsigned int nodeTypeCount, const NodeTypeDescriptionStruct* nodeTypes,
                                     const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
                                     unsigned int maxReferencesToReturn, QxStringTable* stringTable,
                                     DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount,
                                     QueryDataSetStruct** dataSets, ByteStringStruct* continuationPoint,
                                     unsigned int* parsingResultCount, ParsingResultStruct** parsingResults,
                                     ContentFilterResultStruct* filterResult, unsigned int* diagnosticsCount,
                                     DiagnosticInfoStruct** diagnostics, unsigned int requestHandle);
    // The data set count must be given.
    tagEnumStatusCode queryNext_API(unsigned int returnDiagnostics, bool releaseContinuationPoint,
                                    const ByteStringStruct* continuationPoint, QxStringTable* stringTable,
                                    DiagnosticInfoStruct* serviceDiagnostics, unsigned int* dataSetCount,
                                    QueryDataSetStruct** dataSets, ByteStringStruct* revisedContinuationPoint,
                                    unsigned int requestHandle);
    tagEnumStatusCode callMethods_API(unsigned int returnDiagnostics, unsigned int count,
                                      const CallMethodRequestStruct* requests, QxStringTable* stringTable,
                                      DiagnosticInfoStruct* serviceDiagnostics, unsigned int* resultCount,
                                      CallMethodResultStruct** results, unsigned int* diagnosticsCount,
                                      DiagnosticInfoStruct** diagnostics, unsigned int requestHandle);
    /* One method: object and method id, the out-parameters but the two
     * diagnostics given, else BadInvalidArgument. The inputs are lent to the
     * request. The one result is moved into the out-parameters (the input
     * diagnostics only when asked); an answer with any other number of
     * results is BadUnknownResponse with nothing handed out. */
    tagEnumStatusCode callMethod_API(unsigned int returnDiagnostics, const NodeIdStruct* objectId,
                                     const NodeIdStruct* methodId, unsigned int inputCount, ValueStruct* inputs,
                                     QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                     unsigned int* outputCount, ValueStruct** outputs, unsigned int* inputResultCount,
                                     tagEnumStatusCode** inputResults, unsigned int* inputDiagnosticsCount,
                                     DiagnosticInfoStruct** inputDiagnostics, DiagnosticInfoStruct* callDiagnostics,
                                     tagEnumStatusCode* methodStatus, unsigned int requestHandle);
    // Handles 0 and 0xFFFFFFFF are refused; the cancel count must be given.
    tagEnumStatusCode cancelRequest_API(unsigned int returnDiagnostics, unsigned int requestHandle,
                                        QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                        unsigned int* cancelCount);
    /* The registered ids: an array of count records from the installed
     * allocator (the out-parameter must be given); null with an answer of
     * severity Bad (an Uncertain one brings them). */
    tagEnumStatusCode registerNodes_API(unsigned int returnDiagnostics, unsigned int count, const NodeIdStruct* nodes,
                                        QxStringTable* stringTable, DiagnosticInfoStruct* serviceDiagnostics,
                                        NodeIdStruct** registeredNodeIds);
    tagEnumStatusCode unregisterNodes_API(unsigned int returnDiagnostics, unsigned int count,
                                          const NodeIdStruct* nodes, QxStringTable* stringTable,
                                          DiagnosticInfoStruct* serviceDiagnostics);

    /* The asynchronous services: Good when the request left; its answer
     * reaches the observer's operation of the same name once, on the
     * session's work-item thread, with the user data. readAsync_API and
     * callMethodsAsync_API hold the state lock while the request is handed
     * to the stack, not while its answer is awaited. */
    tagEnumStatusCode writeAsync_API(void* userData, unsigned int count, const WriteValueStruct* values,
                                     unsigned int requestHandle);
    tagEnumStatusCode historyReadRawAsync_API(void* userData, tagEnumTimestampsToReturn timestamps,
                                              bool releaseContinuationPoints, ReadRawModifiedDetailsStruct* details,
                                              unsigned int count, const HistoryReadValueIdStruct* nodes,
                                              unsigned int requestHandle);
    tagEnumStatusCode historyReadProcessedAsync_API(void* userData, tagEnumTimestampsToReturn timestamps,
                                                    bool releaseContinuationPoints, ReadProcessedDetailsStruct* details,
                                                    unsigned int count, const HistoryReadValueIdStruct* nodes,
                                                    unsigned int requestHandle);
    tagEnumStatusCode historyReadEventAsync_API(void* userData, tagEnumTimestampsToReturn timestamps,
                                                bool releaseContinuationPoints, const ReadEventDetailsStruct* details,
                                                unsigned int count, const HistoryReadValueIdStruct* nodes,
                                                unsigned int requestHandle);
    tagEnumStatusCode browseAsync_API(void* userData, const ViewDescriptionStruct* view, unsigned int count,
                                      const BrowseDescriptionStruct* nodes, unsigned int maxReferencesPerNode,
                                      unsigned int requestHandle);
    tagEnumStatusCode browseNextAsync_API(void* userData, unsigned int count,
                                          const ByteStringStruct* continuationPoints, bool releaseContinuationPoints,
                                          unsigned int requestHandle);
    tagEnumStatusCode queryFirstAsync_API(void* userData, const ViewDescriptionStruct* view,
                                          unsigned int nodeTypeCount, const NodeTypeDescriptionStruct* nodeTypes,
                                          const ContentFilterStruct* filter, unsigned int maxDataSetsToReturn,
                                          unsigned int maxReferencesToReturn, unsigned int requestHandle);
    tagEnumStatusCode queryNextAsync_API(void* userData, bool releaseContinuationPoint,
                                         const ByteStringStruct* continuationPoint, unsigned int requestHandle);
    tagEnumStatusCode callMethodsAsync_API(void* userData, unsigned int count, const CallMethodRequestStruct* requests,
                                           unsigned int requestHandle);
    // The adapter's callbacks of readAsync_API and callMethodsAsync_API; the owner is the session.
    static void onReadAsyncComplete(Refcounted* owner, void* data, unsigned int requestHandle,
                                    AsyncAgentResponse* response);
    static void onCallMethodsAsyncComplete(Refcounted* owner, void* data, unsigned int requestHandle,
                                           AsyncAgentResponse* response);
    /* Whether the last Read of the session's own (request handle
     * 0xFFFFFFFF: keep-alive and connection monitoring) was answered Good. */
    bool getPingReadAnswered() const { return m_pingReadAnswered.load(); }
    bool getMonitorReadAnswered() const { return m_monitorReadAnswered.load(); }
    void setPingReadAnswered(bool answered) { m_pingReadAnswered.store(answered); }
    void setMonitorReadAnswered(bool answered) { m_monitorReadAnswered.store(answered); }
    /* For tests of the lock rules: the state lock, which the two sends
     * above hold while their request is handed to the stack. */
    NaltoUtil::Sync& getStateLock() { return m_stateLock; }


    /* ---- The Publish pipeline.
     *
     * The session keeps up to its maximum of Publish requests outstanding
     * while it is Connected with connected subscriptions; each carries the
     * acknowledgements queued since the last one. The outstanding count is
     * raised before a request is sent and lowered again when the send fails
     * or the answer brings no follow-up, so that it always equals the
     * requests in flight. All counts are under m_lock; of the session's
     * locks only m_publishSendLock is held while a request is sent. */
    /* At most this many acknowledgements wait for a Publish request (the
     * default; 0 is taken as 1); beyond it the oldest goes, which only lets
     * the server keep that message a while longer. */
    static constexpr size_t cMaxPendingAcknowledgements = 1000;
    void setMaxPendingAcknowledgements(size_t maximum);
    /* Sends one Publish request with the queued acknowledgements (they are
     * kept again when the send fails). Bad while suspended; BadInvalidState,
     * nothing sent, unless Connected; else the adapter's status. */
    virtual tagEnumStatusCode beginPublish();
    /* Sends requests until the maximum is outstanding (only while Connected
     * with connected subscriptions); while backing off (below) one request
     * at most, only when none is out and the back-off period has passed. */
    virtual void fillupPipedPublishRequests();
    /* The back-off after a Publish the server failed (a bad service result,
     * a ServiceFault, an answer naming no subscription or one of another
     * service; the answers the
     * work item handles on their own aside, and failures of the channel,
     * which give no answer). A server that fails every request at once would else
     * get the follow-ups at round-trip speed, each failure logged and
     * reported. The answer gets no follow-up; the keep-up timer runs at the
     * back-off period instead, and each expiry sends one request when none is
     * out. The period starts at cFirstPublishBackOff and doubles with each
     * failure that arrives after it has passed, up to the smaller of
     * cMaxPublishBackOff and the keep-up period; failures within it (the
     * other requests of the pipeline) leave it as it is. The first Good
     * answer naming a subscription ends it, and so does a new connection. */
    static constexpr unsigned int cFirstPublishBackOff = 100;
    static constexpr unsigned int cMaxPublishBackOff = 5000;
    /* A failed answer: true when it began or lengthened the back-off (the
     * caller restarts the keep-up timer, without the session's lock). */
    bool notePublishFailure();
    // A good answer: true when it ended a back-off (the caller restarts the timer and fills the pipeline).
    bool notePublishSuccess();
    // The back-off period in ms; 0 while the session is not backing off.
    unsigned int getPublishBackOff();
    // false suspends the session's own Publish requests (counted); true releases one suspension.
    void enablePublishRequests(bool enable);
    bool publishRequestsEnabled();
    // The suspensions not yet released (0: the session sends its Publish requests).
    unsigned int getPublishSuspensions();
    // Queues an acknowledgement for the next request; 0 in either argument queues nothing.
    void addAcknowledgeableNotification(unsigned int sequenceNumber, unsigned int subscriptionId);
    std::vector<std::pair<unsigned int, unsigned int>> getPendingAcknowledgements();
    /* A Publish or Republish answer, on the session's work-item thread.
     * Each one is recorded for tests (the last cMaxRecordedPublishResponses,
     * see below). */
    virtual void handlePublishResponse(tagEnumStatusCode status, bool republished, ServerNotificationMessage& message,
                                       unsigned int availableCount, unsigned int* availableSequenceNumbers);
    /* Whether a Publish or Republish answered with this code says the server
     * no longer knows the session (BadSessionIdInvalid): every later request
     * would be answered the same. */
    static bool isSessionLossStatus(unsigned int code);
    // Such an answer: handled as a lost connection, named as its cause.
    void onPublishLostTheSession(tagEnumStatusCode status, bool republished);
    // The counts: outstanding requests, the maximum of them, the BadNoSubscription answers expected.
    long long getOutstandingPublishRequests();
    /* Adds delta (may be negative); the count never goes below 0. The new
     * count. The expected BadNoSubscription answers never exceed it. */
    long long changeOutstandingPublishRequests(long long delta);
    void setMaxPipedPublishRequests(unsigned int maximum);
    // Lowers the maximum by one, never below 1; the new maximum.
    unsigned int lowerMaxPipedPublishRequests();
    long long getExpectedNoSubscriptionAnswers();
    // Takes one expected BadNoSubscription answer: false when none was expected.
    bool takeExpectedNoSubscriptionAnswer();
    /* The subscriptions the application added (each entry holds a reference).
     * BadInvalidArgument for null or one that has a session already. */
    tagEnumStatusCode addSubscription_API(QxClientSubscription* subscription);
    std::vector<KwCmnPointer<QxClientSubscription>> getSubscriptions();


    /* ---- Connection events, state reports and the change of user.
     *
     * Thread decision: the application's onError and onStateChange run on
     * "Qx:Event Dispatcher" (events 300 and 301 posted to the session), with
     * no lock of the session held, for every observer - a redundant
     * session's too. On a member session's own work-item thread a redundant
     * session's disconnect would wait for answers only that thread runs. */
    /* Sets the actual state; Connected also lets Publish requests go
     * (no suspension left). Disconnected while a secure channel is still
     * held is logged as an Error. Posts no event: the callers do. */
    void setObjectState(unsigned int state);
    /* The completion of a connect action (on the session's work-item thread):
     * when Connected, the keep-alive ping is due half the revised session
     * timeout from now and one more connect is counted; then the state report
     * and the update of the reconnect and monitoring timers. */
    void onConnectComplete(AsyncAgentResponse* answer);
    /* After onConnectComplete for a connect of the reconnect timer: when
     * Connected each subscription starts its synchronisation, in list order;
     * one pending reconnect less. */
    void onReconnectComplete(AsyncAgentResponse* answer);
    // The callbacks of connect actions: the requester is the session.
    static void onConnectAsyncComplete(Refcounted* session, void* data, unsigned int value,
                                       AsyncAgentResponse* answer);
    static void onReconnectAsyncComplete(Refcounted* session, void* data, unsigned int value,
                                         AsyncAgentResponse* answer);
    /* Brings the reconnect timer in line: scheduled while the auto-reconnect
     * interval is not 0, the target Connected and the actual state
     * Disconnected, removed otherwise. What it does when due belongs to the
     * session's timers. lockHeld: the caller holds the state lock. */
    void updateSessionReconnectAction(bool lockHeld);
    /* Takes the connection monitoring timer off the scheduler; while the
     * session is Connected and the interval is not 0 it runs it once at
     * once and schedules it again every min(interval, 1000) ms. */
    void updateMonitorAction(bool lockHeld);
    NaltoUtil::ScheduledAction& reconnectAction() { return m_reconnectAction; }
    bool isReconnectActionScheduled();
    long long getPendingReconnectWorkItems() { return m_pendingReconnectWorkItems.load(); }
    void addPendingReconnectWorkItem() { m_pendingReconnectWorkItems.fetch_add(1); }

    /* ---- The session's timers: auto-reconnect, connection monitoring and
     * the keep-alive ping (their bodies in qxclientsession_timers.cpp).
     *
     * Each action's execute only queues a work item; the work items run on
     * the session's processor and hold the state lock while they read and
     * change the flags and ticks, never while they report a loss. The
     * scheduler's thread runs the actions under s_LifeTimeSemaphore and takes
     * m_lock and the processor's lock below it: nothing takes the scheduler's
     * lock (adds or removes an action) while it holds m_lock. */
    /* The keep-alive period: half the session timeout (the revised one, or
     * the requested one when the server's is NaN or not above 0), at least
     * cMinPingPeriod and at most cMaxPingPeriod. */
    static constexpr unsigned int cMinPingPeriod = 100;
    static constexpr unsigned int cMaxPingPeriod = 0x7FFFFFFFu;
    static unsigned int pingPeriod(double revisedSessionTimeout, double requestedSessionTimeout);
    // 0 switches monitoring off; 1 to 99 BadInvalidArgument, unchanged.
    unsigned int getConnectionMonitoringInterval_API();
    tagEnumStatusCode setConnectionMonitoringInterval_API(unsigned int milliseconds);
    long long getPendingMonitorWorkItems() { return m_pendingMonitorWorkItems.load(); }
    // The work of the three timers (run by their work items on the session's processor).
    void executeReconnect(const void* workItem);
    void executeMonitor();
    void executePing();
    // What the actions do on the scheduler's thread: count and queue.
    void onReconnectActionDue();
    void onMonitorActionDue();
    void onPingActionDue();

private:
    unsigned int m_connectionMonitoringInterval;                 // under m_lock
    std::atomic<long long> m_pendingMonitorWorkItems{0};
    bool m_monitorReadOutstanding = false;                       // under m_lock
    unsigned long long m_monitorReadSent = 0;                    // under m_lock, 64-bit tick

public:
    /* Changes the user of the session. The policy (null: empty) must be
     * empty or one of the four policy URIs above, else BadInvalidArgument.
     * Connected: the new locales, token and policy, then a blocking
     * ActivateSession (under the change-of-user lock, not the state lock),
     * whose status is answered; when
     * it fails the old identity comes back (keepNewIdentity false) or the
     * session is disconnected with its target left Connected, so that the
     * reconnect timer connects again as the new user (true). Not Connected:
     * BadInvalidState (false), or the new identity is kept for the next
     * connect and GoodCompletesAsynchronously answered (true). */
    tagEnumStatusCode impersonateDifferentUser_API(const UserIdentityTokenStruct* token, const char* userSecurityPolicy,
                                                   unsigned int localeCount, const char* const* locales,
                                                   bool keepNewIdentity);
    // The server's endpoints of a CreateSession answer written to the log (Info, group Core).
    static void logServerEndpoints(int count, const struct _OpcUa_EndpointDescription* endpoints);

private:
    ClientSessionReconnectAction m_reconnectAction{this};
    bool m_reconnectScheduled = false;  // under m_lock
    std::atomic<long long> m_pendingReconnectWorkItems{0};
    bool m_pingReadOutstanding = false;                                // under m_lock

private:
    // Under m_lock: the target state asks for a connection, so the settings it uses are fixed.
    bool refusedWhileConnecting() const { return m_targetState == SessionStateConnected; }
    std::atomic<bool> m_pingReadAnswered{false};
    std::atomic<bool> m_monitorReadAnswered{false};

private:
    /* ---- What tests look at and steer, off the application's surface:
     * ClientSessionTestAccess, defined by the tests only, reaches them. */
    friend struct ClientSessionTestAccess;
    /* The last cMaxConnectionChanges calls of onClientConnectionChanged (a
     * session reconnecting every second to a dead server must not grow
     * without end), oldest first. */
    struct ConnectionChange {
        unsigned int event;
        tagEnumStatusCode status;
        unsigned long threadId;
    };
    static constexpr size_t cMaxConnectionChanges = 64;
    std::vector<ConnectionChange> getConnectionChanges();
    /* Why the session last counted its connection as lost while nobody
     * waited for a channel event (empty until it happens): the cause named by
     * whoever found the loss, and the status the loss was reported with. */
    std::string getLastLossReason();
    // The last cMaxRecordedPublishResponses Publish and Republish answers, oldest first.
    struct PublishResponseRecord {
        unsigned int status;
        bool republished;
        unsigned int subscriptionId;
        unsigned int sequenceNumber;
        bool keepAlive;
        unsigned int availableCount;
    };
    static constexpr size_t cMaxRecordedPublishResponses = 256;
    std::vector<PublishResponseRecord> getPublishResponses();
    /* Off (0) by default: the next `count` Publish answers that carry
     * notifications are dropped as if lost on the way, neither delivered
     * nor acknowledged, so that a test can make a gap the subscription has
     * to find. Republish answers are never dropped. */
    void dropPublishAnswers(unsigned int count);

    // The application's network and service time-outs, read at construction.
    void copyApplicationTimeouts();

    std::string m_url;
    unsigned int m_messageSecurityMode = 1;
    std::string m_securityPolicy = cSecurityPolicyNone;
    ByteStringStruct m_serverCertificate;
    ByteStringStruct m_clientCertificate;
    ByteStringStruct m_clientPrivateKey;
    unsigned int m_networkTimeout = 60000;
    std::map<tagEnumTimeoutGroup, unsigned int> m_serviceTimeouts;
    bool m_channelSharing = true;
    double m_sessionTimeout = 60000;
    tagEnumStatusCode m_registerServerResult;
    std::vector<RegisterServerCall> m_registerServerCalls;
    NodeIdStruct m_authenticationToken;
    ByteStringStruct m_serverNonce;
    KwCmnPointer<SecureChannel> m_secureChannel;  // under FoundationStack::m_secureChannelSync
    std::deque<ConnectionChange> m_connectionChanges;  // under m_lock, at most cMaxConnectionChanges
    std::string m_pendingLossReason;  // under m_lock: named by the finder, taken by onDisconnectEvent
    std::string m_lastLossReason;     // under m_lock
    std::string m_serverUri;
    ByteStringStruct m_clientNonce;
    UserIdentityTokenStruct* m_userIdentityToken = nullptr;  // none: anonymous
    // A copy of the identity at a fixed address, under m_lock; kept by mirrorIdentity.
    std::unique_ptr<UserIdentityTokenStruct> m_identityView;
    std::string m_userSecurityPolicy;
    unsigned int m_lastServerRequestTick = 0;
    WorkItemProcessor* m_workItemProcessor = nullptr;
    bool m_processorGone = false;  // under m_lock: unregistered or cleared, no work is queued
    /* The round-trip thread of a plain session (addRoundTripWorkItem) and
     * the id of its worker, under m_roundTripLock - a leaf: nothing else is
     * taken under it; the thread is stopped and joined after it is released. */
    NaltoUtil::Sync m_roundTripLock;
    WorkItemProcessor* m_roundTripProcessor = nullptr;
    std::atomic<unsigned long> m_roundTripThreadId{0};
    // The machine's items diverted to a blocking call on the work-item thread (see beginStepsInPlace).
    std::mutex m_inPlaceMutex;
    std::condition_variable m_inPlaceWake;
    std::deque<NaltoUtil::WorkItem*> m_inPlaceItems;  // under m_inPlaceMutex
    int m_inPlaceDepth = 0;                           // under m_inPlaceMutex; > 0: items are diverted
    std::vector<KwCmnPointer<QxClientSubscription>> m_connectedSubscriptions;
    bool m_serverHasGetMonitoredItemsMethod = true;  // under m_lock
    // The Publish pipeline, under m_lock.
    std::vector<KwCmnPointer<QxClientSubscription>> m_subscriptions;
    std::deque<std::pair<unsigned int, unsigned int>> m_pendingAcknowledgements;  // sequence number, subscription id
    unsigned int m_publishSuspensions = 0;
    size_t m_maxPendingAcknowledgements = cMaxPendingAcknowledgements;
    std::deque<PublishResponseRecord> m_publishResponses;
    unsigned int m_publishAnswersToDrop = 0;  // the test hook's count

    friend class ClientSessionRegisterStandInItem;
    bool m_registerServerStandIn = false;
    std::set<RequestDescr*> m_openRequests;  // under m_lock

private:
    void collectSubscription(QxEvent* event);
    void collectMonitoredItems(QxEvent* event);
    // Under the state lock: takes the timer off the scheduler and deletes it (collections untouched).
    void removeSynchronizeAction();
    typedef std::set<KwCmnPointer<QxClientSubscription>> SubscriptionSet;
    typedef std::map<KwCmnPointer<QxClientSubscription>, std::set<KwCmnPointer<QxClientMonitoredItem>>> ItemMap;
    void synchronizeSubscriptions(const SubscriptionSet& subscriptions);
    void synchronizeMonitoredItems(const ItemMap& items);
    // The synchronisation timer: made and deleted under the state lock; m_synchronizing mirrors it under m_lock.
    NaltoUtil::ScheduledAction* m_synchronizeAction = nullptr;
    bool m_synchronizing = false;
    std::atomic<long long> m_queuedSynchronizeWorkItems{0};

    NaltoUtil::Sync m_lock;  // the states, the interval and the collected sets
    unsigned int m_autoReconnectInterval;
    unsigned int m_targetState;
    unsigned int m_actualState;
    bool m_lastPostedConnected;
    std::set<KwCmnPointer<QxClientSubscription>> m_subscriptionsToSync;
    std::map<KwCmnPointer<QxClientSubscription>, std::set<KwCmnPointer<QxClientMonitoredItem>>> m_monitoredItemsToSync;

    // Under m_lock: the pending asynchronous actions, who waits for them, the name.
    unsigned int m_pendingActions;
    unsigned long long m_lastActionSerial = 0;  // the serial of the last action queued
    std::vector<NaltoUtil::Event*> m_pendingActionWaiters;
    std::string m_name;
    std::vector<std::string> m_preferredLocales;

    // ---- The connect machine, under m_lock unless said otherwise.
    friend class ClientSessionAsyncResponseWorkItem;
    friend class ClientSessionConnectWorkItem;
    friend class ClientSessionDisconnectWorkItem;
    // The common part of the three entries: the queue's limits, then the queuing itself.
    tagEnumStatusCode checkQueue(const char* entry);
    tagEnumStatusCode queueAction(AsyncAction* action);
    // Starts the first action unless it runs already; with none left, wakes the waiters.
    tagEnumStatusCode performPendingActions();
    /* Takes the finished first action off the queue and hands it to the
     * work-item thread; when that is impossible it is kept for the calling
     * thread, which delivers it once it has let the lock go. */
    tagEnumStatusCode handleAsyncResponse();

public:
    // Outside the lock: delivers what handleAsyncResponse kept, then starts the next action.
    void deliverUndelivered();

private:
    // The log line, the callback, then the waiter.
    static void deliver(AsyncAction* action);
    void signalIdleWaiters();
    // Ending the running action: finish keeps a bad status already set; complete also updates the timers.
    tagEnumStatusCode finishAction(tagEnumStatusCode status);
    tagEnumStatusCode endOnWrongAnswer();
    tagEnumStatusCode completeAction(tagEnumStatusCode status);
    tagEnumStatusCode shutDown();
    void setActionStatus(tagEnumStatusCode status);
    tagEnumStatusCode actionStatus();
    void resetPublishBookkeeping();
    tagEnumStatusCode copyApplicationCredentials(bool failOnError);
    tagEnumStatusCode stepConnect();
    tagEnumStatusCode stepDisconnect();
    tagEnumStatusCode stepRegister();
    tagEnumStatusCode stepGetEndpoints(AsyncAgentResponse* answer);
    tagEnumStatusCode stepActivated(AsyncAgentResponse* answer);
    tagEnumStatusCode stepNamespaceArray(AsyncAgentResponse* answer);
    tagEnumStatusCode sendCloseSessionAfterFailure();
    /* The state Disconnecting, set before a CloseSession leaves, under
     * m_publishSendLock (waiting for a Publish being sent). */
    void enterDisconnecting();
    tagEnumStatusCode closeChannelForStep();
    /* Opens the running action's channel with none of the session's locks
     * held: the caller holds m_stateLock (at any depth), which is let go
     * across the open and taken again after it. The open resolves the
     * server's host name and validates its certificate, both of which may
     * take seconds; meanwhile the session's other callers (a disconnect, a
     * service call, the timers) go on. *stillRunning tells whether the
     * action that asked is still the running one and still waits for the
     * channel's news, so that the caller handles a failed open only then. */
    tagEnumStatusCode openChannelForStep(tagEnumMessageSecurityMode mode, const std::string& policy,
                                         bool* stillRunning);
    // Enters the step that a channel event means for the running action.
    void enterChannelStep(bool opened, tagEnumStatusCode status);

    /* The machine's lock: held by every step and by the queue's changes.
     * Lock order: this one, then FoundationStack::m_secureChannelSync, then
     * m_lock, then the processor's and the application's own locks, and the
     * scheduler's (s_LifeTimeSemaphore) only to add or remove the session's
     * timers. A step calls the adapter with this lock held and m_lock free;
     * nothing takes this lock while it holds one of the others, and no
     * callback of the application runs under it, and no network round trip
     * is waited for under it: the session's timers, channel events and
     * out-of-sync events take it on threads that every session shares
     * ("Qx:Global Worker Thread", the adapter's thread, "Qx:Event
     * Dispatcher"), so a server that stops answering would stall them all.
     * readAsync_API and callMethodsAsync_API hold it while their request is
     * handed to the stack. The one call of the adapter that may wait long
     * without a round trip, the open of a channel (a host name's look-up, a
     * certificate's validation), is made with it let go
     * (openChannelForStep). */
    NaltoUtil::Sync m_stateLock;
    /* Held by beginPublish across its check that the session is Connected
     * and the send of the request, and by enterDisconnecting around the
     * change to Disconnecting: a Publish that passed the check is handed to
     * the channel before the CloseSession is, and none passes it after, so
     * that the server never gets a Publish for a session it has closed.
     * Taken after m_stateLock and before FoundationStack::m_secureChannelSync
     * and m_lock; the send under it waits on no round trip and runs no
     * callback of the application. Nor does it wait on a server that stops
     * reading, so a disconnect waits here no longer than the encoding and
     * one non-blocking write of a Publish: the client's sockets are
     * non-blocking (the platform refuses a blocking write), and the bytes a
     * socket does not take are queued, in the secure channel behind a chunk
     * the transport could not take (OutputBlocked) or in the UA TCP
     * connection's and the HTTPS request's send queues, sent in order when
     * the socket is writable again. A queue over its byte limit refuses the
     * request (BadResourceUnavailable) instead of waiting. */
    NaltoUtil::Sync m_publishSendLock;
    /* One change of user at a time, held across its blocking ActivateSession
     * by the application's thread. Taken before m_stateLock (which the change
     * takes only around its bookkeeping) and never on a shared thread. */
    NaltoUtil::Sync m_userChangeLock;
    // The observer, under m_observerLock; a callback holds a reference of it, not the lock.
    NaltoUtil::Sync m_observerLock;
    IClientSessionCallback* m_observer = nullptr;
    unsigned int m_channelUsage = USAGE_SESSION;
    bool m_channelEventExpected = false;
    NodeIdStruct m_sessionId;
    double m_revisedSessionTimeout = 0;
    std::string m_anonymousPolicyId;  // under m_lock
    std::vector<std::string> m_namespaceTable;
    unsigned int m_maxPipedPublishRequests = 5;
    long long m_outstandingPublishRequests = 0;
    unsigned int m_publishBackOff = 0;       // ms, 0: none; under m_lock
    unsigned int m_publishBackOffUntil = 0;  // the tick the current period ends at; under m_lock
    long long m_expectedNoSubscriptionAnswers = 0;
    std::atomic<long long> m_connectCount{0};
    std::atomic<long long> m_pendingDisconnectEvents{0};
    std::deque<AsyncAction*> m_actions;       // the connect and disconnect actions; the first one runs
    std::vector<AsyncAction*> m_undelivered;  // finished, their completion not yet handed back
    ClientSessionPingAction m_pingAction{this};
    ClientSessionMonitorAction m_monitorAction{this};
    ClientSessionPublishRequestAction m_publishRequestAction{this};
    /* Held while the keep-up action is taken off the scheduler and put back,
     * so that two changes of the connected set never add it twice. Taken
     * after m_lock is let go (the timer thread runs a due action, which takes
     * m_lock, under the scheduler's lock) and before the scheduler's lock;
     * nothing else is taken under it. One per session: sessions never wait on
     * each other's rescheduling. */
    NaltoUtil::Sync m_keepUpTimerLock;

public:
    /* ---- Subscriptions of the session, the routing of Publish answers and
     * the blocking connect and disconnect. */
    /* The keep-up period over revised (interval ms, keep-alive count) pairs:
     * the smallest product, clamped to [cMinKeepUpPeriod, cMaxKeepUpPeriod];
     * a pair whose interval is not a finite positive number or whose count is
     * 0 gives no period; with none the maximum. */
    static constexpr unsigned int cMinKeepUpPeriod = 100;
    static constexpr unsigned int cMaxKeepUpPeriod = 0x7FFF0000u;
    static unsigned int keepUpPeriod(const std::vector<std::pair<double, unsigned int>>& revised);
    // The period over the connected subscriptions now.
    unsigned int computeKeepUpPeriod();
    // Called by the keep-up timer: queues one fill-up unless one is queued already.
    void queueKeepUpPublish();
    void runKeepUpPublish();
    // The connected subscription with this id with a reference, or null.
    KwCmnPointer<QxClientSubscription> getConnectedSubscription(unsigned int id);
    /* Unregisters a subscription: disconnects it when connected (it leaves
     * even when the server is silent), drops it from the list, notes the
     * removal tick, clears it. BadInvalidArgument for null or another session's. */
    tagEnumStatusCode removeSubscription_API(QxClientSubscription* subscription);
    /* An array (QxAllocateMemory, the caller frees it) of the registered
     * subscriptions, each with one reference for the caller; BadOutOfMemory
     * and count 0 when the array cannot be made. */
    tagEnumStatusCode getSubscriptions_API(unsigned int* count, void*** subscriptions);
    /* Connects every registered subscription that is not connected, in list
     * order, over a copy of the list taken under the lock with references. */
    void connectAllSubscriptions(bool deep, bool reconnect);
    unsigned int getLastRemoveSubscriptionTick();
    void setLastRemoveSubscriptionTick(unsigned int tick);
    /* Answers for an id no registered subscription has, this long after the
     * last removal, make the session delete that subscription on the server;
     * at most getMaxOrphanDeletions() (cMaxOrphanDeletions by default; 0 is
     * taken as 1) such deletions are queued at a time, one per id. */
    static constexpr unsigned int cOrphanGracePeriod = 20000;
    static constexpr size_t cMaxOrphanDeletions = 8;
    void setMaxOrphanDeletions(size_t maximum);
    size_t getMaxOrphanDeletions();
    void deleteOrphanedSubscription(unsigned int id);
    size_t getQueuedOrphanDeletions();
    void orphanDeletionDone(unsigned int id);
    /* Called without m_lock, as due session actions run under the scheduler's
     * lock and take m_lock: the keep-up timer again from now with the period
     * over the connected set (one rescheduling at a time). */
    void restartKeepUpTimer();
    /* Blocking connect: checks the certificate against the channel's and the
     * user token's policies, queues a connect unless Connected and waits for
     * it (after the network time-out a connect still waiting for its channel
     * ends BadTimeout, then the wait has no limit); deep connects the
     * subscriptions afterwards. */
    tagEnumStatusCode connect_API(bool deep, bool reconnect);
    // How long disconnect_API waits before it logs an Error and waits on without limit.
    static constexpr unsigned int cDisconnectWaitMs = 120000;
    static void onDisconnectAsyncComplete(Refcounted* session, void* data, unsigned int value,
                                          AsyncAgentResponse* answer);

private:
    unsigned int m_lastRemoveSubscriptionTick = 0;  // under m_lock
    std::set<unsigned int> m_orphanDeletions;       // under m_lock
    size_t m_maxOrphanDeletions = cMaxOrphanDeletions;  // under m_lock
    std::atomic<bool> m_keepUpQueued{false};
    // A copy of the work-item processor for the keep-up timer, which may not take m_lock.
    std::atomic<WorkItemProcessor*> m_keepUpProcessor{nullptr};

public:
    /* ---- Browse paths, the namespace table and data type descriptions
     * (bodies in qxclientsession_browsepaths.cpp).
     *
     * browseNode_API, the namespace table's refresh and the description
     * look-ups hold m_stateLock over their round trips; the description
     * look-ups take s_dataTypeLock after it, never before. The server's
     * answers steer the loops here, so each loop has a bound. */
    /* Every reference of one node: a Browse (no limit per node), then a
     * BrowseNext per continuation point, their references appended in the
     * order received. A server that still hands out a continuation point
     * after getMaxBrowseNextRounds() rounds gets that point released and the
     * call answers BadUnknownResponse with nothing handed out. The same
     * when the pages together hold more than getMaxBrowseReferences()
     * references, or more than getMaxBrowseBytes() bytes of them (each
     * page's result as it arrives, its display names' texts included),
     * answered BadTooManyMatches: each page is bounded by the message size,
     * so the rounds alone let a server make one call hold gigabytes, and a
     * server that sizes its names makes even few references that large. A failing BrowseNext hands out what came before it with its
     * status. A null view is the default view. */
    tagEnumStatusCode browseNode_API(ViewDescriptionStruct* view, BrowseDescriptionStruct* node, unsigned int* count,
                                     ReferenceDescriptionStruct** references);
    static constexpr unsigned int cMaxBrowseNextRounds = 256;
    // 0 is taken as 1.
    void setMaxBrowseNextRounds(unsigned int rounds);
    unsigned int getMaxBrowseNextRounds();
    static constexpr unsigned int cMaxBrowseReferences = 1000000;
    // 0 is taken as 1.
    void setMaxBrowseReferences(unsigned int references);
    unsigned int getMaxBrowseReferences();
    static constexpr unsigned long long cMaxBrowseBytes = 64ull * 1024 * 1024;
    // 0 is taken as 1.
    void setMaxBrowseBytes(unsigned long long bytes);
    unsigned long long getMaxBrowseBytes();
    /* Browse paths as texts: relative paths and starting node ids, one of
     * each per path. Reference type names resolve against the server's own
     * hierarchy (a ClientSessionNodeCache built for the call). A path that
     * does not parse gets its parse status as its result and is not sent. */
    tagEnumStatusCode translateBrowsePathToNodeIds_API(unsigned int returnDiagnostics, unsigned int pathCount,
                                                       const char** relativePaths, unsigned int startCount,
                                                       const char** startingNodes, QxStringTable* stringTable,
                                                       DiagnosticInfoStruct* serviceDiagnostics,
                                                       unsigned int* resultCount, BrowsePathResultStruct** results,
                                                       unsigned int* diagnosticsCount,
                                                       DiagnosticInfoStruct** diagnostics);
    tagEnumStatusCode translateBrowsePathToNodeIds2_API(unsigned int returnDiagnostics, unsigned int count,
                                                        const BrowsePathStruct** paths, QxStringTable* stringTable,
                                                        DiagnosticInfoStruct* serviceDiagnostics,
                                                        unsigned int* resultCount, BrowsePathResultStruct** results,
                                                        unsigned int* diagnosticsCount,
                                                        DiagnosticInfoStruct** diagnostics);
    /* The bounds of the walk that fills a ClientSessionNodeCache: how deep
     * the reference type hierarchy may go and how many reference types are
     * browsed at most (0 is taken as 1). */
    static constexpr unsigned int cMaxNodeCacheDepth = 64;
    static constexpr unsigned int cMaxNodeCacheBrowses = 4096;
    void setNodeCacheLimits(unsigned int maxDepth, unsigned int maxBrowses);
    void getNodeCacheLimits(unsigned int& maxDepth, unsigned int& maxBrowses);
    /* Reads the server's NamespaceArray again into the namespace table. The
     * table changes only on success; a value that is no String array, or an
     * answer without exactly one value, is BadUnexpectedError. */
    tagEnumStatusCode updateNamespaceTable_API();
    /* A snapshot of the namespace table as a string table (one reference
     * for the caller, who releases it); null without memory. */
    QxStringTable* getNamespaceTable_API();
    // The dictionaries the description look-ups search, in order. BadInvalidArgument for null.
    tagEnumStatusCode addDataTypeDictionary(const KwCmnPointer<QxDictionary>& dictionary);
    // The description of the data type (the session's namespace indexes), or null.
    KwCmnPointer<QxDataTypeDescription> getDataTypeDescription(const NodeIdStruct* dataTypeId);
    QxDataTypeDescription* getDataTypeDescription_API(const NodeIdStruct* dataTypeId);
    // Every description keyed by its data type id in the session's indexes (0xFFFF for an unknown URI); first wins.
    tagEnumStatusCode getDataTypeDescriptions(
        std::map<NodeIdStruct, KwCmnPointer<QxDataTypeDescription>, NodeIdStruct_less>& out);
    // The keys of getDataTypeDescriptions, in their order (installed allocator; the caller clears and frees).
    tagEnumStatusCode getDataTypeDescriptionNodeIds_API(NodeIdStruct** ids, unsigned long long* count);

private:
    unsigned int m_maxBrowseNextRounds = cMaxBrowseNextRounds;  // under m_lock
    unsigned int m_maxBrowseReferences = cMaxBrowseReferences;  // under m_lock
    unsigned long long m_maxBrowseBytes = cMaxBrowseBytes;      // under m_lock
    unsigned int m_maxNodeCacheDepth = cMaxNodeCacheDepth;      // under m_lock
    unsigned int m_maxNodeCacheBrowses = cMaxNodeCacheBrowses;  // under m_lock
    std::vector<KwCmnPointer<QxDictionary>> m_dictionaries;     // under m_lock
};

/* The waiting side of a blocking call that may be made on a session's
 * work-item thread (see QxClientSession::beginStepsInPlace): each session
 * added whose work-item thread is the caller has its machine's steps run by
 * the caller while it waits; with none, waitFor is the event's own wait.
 * The diversions end when the object goes. */
class OSTRIK_EXPORT ClientStepsInPlace {
public:
    ClientStepsInPlace() = default;
    explicit ClientStepsInPlace(QxClientSession* session) { add(session); }
    ~ClientStepsInPlace();
    ClientStepsInPlace(const ClientStepsInPlace&) = delete;
    ClientStepsInPlace& operator=(const ClientStepsInPlace&) = delete;

    void add(QxClientSession* session);
    bool active() const { return !m_sessions.empty(); }
    /* Waits up to milliseconds (NaltoUtil::Event::Infinite: without limit)
     * for the event, running the diverted steps meanwhile; true when it was
     * signalled (an automatic-reset event's signal is then consumed). */
    bool waitFor(NaltoUtil::Event& done, unsigned int milliseconds);

private:
    std::vector<KwCmnPointer<QxClientSession>> m_sessions;
};

#endif
