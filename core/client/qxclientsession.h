/* A client session. What exists of it so far is its part in the event
 * dispatcher: it posts its own errors and connection state changes, and it
 * receives the out-of-sync reports of its subscriptions and monitored items,
 * which it collects for re-synchronisation while it is meant to be connected
 * and reconnects on its own. The connect machinery and the services arrive
 * with the rest of the client. */
#ifndef QXCLIENTSESSION_H_
#define QXCLIENTSESSION_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/application/ApiObject.h"
#include "core/application/qxevent.h"
#include "core/stackadapter/asyncagentresponse.h"
#include "core/types/bytestringstruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxClientSubscription;
class QxClientMonitoredItem;

class OSTRIK_EXPORT QxClientSession : public ApiObject, public IEventReceiver {
public:
    // The session states of the target and the actual state.
    enum : unsigned int { SessionStateDisconnected = 0, SessionStateConnected = 1 };

    // Not connected; the auto-reconnect interval is the application's default.
    QxClientSession();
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
    // Brings the server's subscriptions and items to their target states.
    virtual void synchronizeTargetStates(bool outOfSyncOnly);

    unsigned int getAutoReconnectInterval_API();
    tagEnumStatusCode setAutoReconnectInterval_API(unsigned int milliseconds);
    unsigned int getTargetState();
    void setTargetState(unsigned int state);
    unsigned int getActualState();
    void setActualState(unsigned int state);

    // What the out-of-sync reports collected (each entry holds one reference).
    std::vector<QxClientSubscription*> getSubscriptionsToSynchronize();
    std::vector<QxClientMonitoredItem*> getMonitoredItemsToSynchronize(QxClientSubscription* subscription);
    // Drops every collected entry.
    void clearSynchronizationSets();

    /* The connection settings. The message security mode takes 1 (None), 2
     * (Sign) and 3 (SignAndEncrypt); the policy exactly the URIs of None,
     * Basic128Rsa15, Basic256 and Basic256Sha256. Anything else answers
     * BadInvalidArgument and changes nothing. A null URL stores the empty one. */
    tagEnumStatusCode setUrl_API(const char* url);
    std::string getUrl_API();
    tagEnumStatusCode setMessageSecurityMode_API(unsigned int mode);
    unsigned int getMessageSecurityMode_API();
    tagEnumStatusCode setSecurityPolicy_API(const char* uri);
    std::string getSecurityPolicy_API();
    // The session's own certificate, the server certificate it expects and its private key (copies).
    tagEnumStatusCode setClientCertificate(const ByteStringStruct& certificate);
    ByteStringStruct getClientCertificate();
    tagEnumStatusCode setServerCertificate_API(const ByteStringStruct& certificate);
    ByteStringStruct getServerCertificate_API();
    tagEnumStatusCode setPrivateKey(const ByteStringStruct& key);
    ByteStringStruct getPrivateKey();
    // In ms; the network time-out starts at the application's default, the session time-out at 60000.
    unsigned int getNetworkTimeout_API();
    tagEnumStatusCode setNetworkTimeout_API(unsigned int milliseconds);
    double getSessionTimeout_API();
    tagEnumStatusCode setSessionTimeout_API(double milliseconds);
    // The session's lock, for callers that set several settings as one step.
    NaltoUtil::Sync& getLock() { return m_lock; }

    /* Registers the owner's server with the discovery server at the
     * session's URL, as one asynchronous action on the worker thread
     * ("Qx:Global Worker Thread"): the callback gets the response with the
     * kind, then the event is signalled. BadInvalidArgument without owner or
     * without both callback and event; BadTooManyOperations with three
     * actions pending (logged); the processor's status when it cannot take
     * the action. Good when the action starts at once,
     * GoodCompletesAsynchronously when it waits behind another. */
    virtual tagEnumStatusCode registerServer(Refcounted* owner, AsyncAgentCallback callback, NaltoUtil::Event* event,
                                             unsigned int kind, bool isOnline);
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
    /* Until the client's service calls arrive, the exchange is stood in for:
     * each RegisterServer answers this status (BadNotImplemented unless set). */
    void setRegisterServerResult(tagEnumStatusCode status);
    // Actions queued or running.
    unsigned int getPendingActionCount();

private:
    void collectSubscription(QxEvent* event);
    void collectMonitoredItems(QxEvent* event);

    NaltoUtil::Sync m_lock;  // the states, the interval and the collected sets
    unsigned int m_autoReconnectInterval;
    unsigned int m_targetState;
    unsigned int m_actualState;
    bool m_lastPostedConnected;
    std::set<KwCmnPointer<QxClientSubscription>> m_subscriptionsToSync;
    std::map<KwCmnPointer<QxClientSubscription>, std::set<KwCmnPointer<QxClientMonitoredItem>>> m_monitoredItemsToSync;

    friend class QxClientSessionRegisterServerItem;
    // The RegisterServer action, on the worker thread.
    void runRegisterServer(Refcounted* owner, AsyncAgentCallback callback, NaltoUtil::Event* event,
                           unsigned int kind, bool isOnline);

    // Under m_lock: the connection settings, the actions and what they sent.
    std::string m_url;
    unsigned int m_messageSecurityMode;
    std::string m_securityPolicyUri;
    ByteStringStruct m_clientCertificate;
    ByteStringStruct m_serverCertificate;
    ByteStringStruct m_privateKey;
    unsigned int m_networkTimeout;
    double m_sessionTimeout;
    unsigned int m_pendingActions;
    tagEnumStatusCode m_registerServerResult;
    std::vector<RegisterServerCall> m_registerServerCalls;
};

#endif
