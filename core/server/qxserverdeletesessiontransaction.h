/* The deletion of a server session with everything on it (CloseSession,
 * session expiry, endpoint close, a refused or duplicate session).
 *
 * Building it takes the session out of use (scheduled for removal). start()
 * answers the session's other open calls with BadSessionClosed and deletes
 * its subscriptions through an internal DeleteSubscriptions transaction
 * (their items first, each through the application); then the application is
 * asked about the session (slot 3) and completes the single request. The
 * completion removes the session from its endpoint, closes and detaches it,
 * answers the client (CloseSession) and signals the builder's event. */
#ifndef QXSERVERDELETESESSIONTRANSACTION_H_
#define QXSERVERDELETESESSIONTRANSACTION_H_

#include <atomic>
#include <vector>

#include "nalto_sync.h"
#include "qxserverdatatransaction.h"

class QxServerDeleteSessionTransaction;
class QxServerEndpoint;
class QxServerSubscription;

// The single request of a session's deletion: what the application is handed (slot 3) and completes.
class OSTRIK_EXPORT QxServerDeleteSessionRequest : public QxServerDataRequest {
public:
    QxServerDeleteSessionRequest();
    // For a public object of the application; the handle is not used.
    explicit QxServerDeleteSessionRequest(void* twin);
    ~QxServerDeleteSessionRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDeleteSessionRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerDeleteSessionRequest;
    }
    /* Completes the request once and ends the deletion; BadNothingToDo when
     * completed before or without a transaction. */
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override;

    void attachToParentTransaction(QxServerDeleteSessionTransaction* transaction);
    KwCmnPointer<QxServerSession> getSession();
    // With one reference for the caller.
    QxServerSession* getSession_API();
    // State Completed without telling the transaction (its complete_API uses it).
    void complete();
    /* The session's subscriptions are gone: the application is asked about
     * the session through its endpoint (slot 3). Without an endpoint there is
     * nobody to ask, and the request completes at once. */
    void onSubscriptionsDeleted();

    static long long getInstanceCount();

private:
    KwCmnPointer<QxServerDeleteSessionTransaction> m_parent;
};

class OSTRIK_EXPORT QxServerDeleteSessionTransaction : public QxServerDataTransaction {
public:
    // A client's CloseSession; the response (always Good) goes out through the stack adapter.
    QxServerDeleteSessionTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                                     unsigned int requestHandle, const char* auditEntryId,
                                     unsigned int returnDiagnostics, unsigned int timeoutHint,
                                     bool deleteSubscriptions);
    /* The library's own deletion; the event, when given, is signalled once
     * the deletion has ended (it stays the caller's). */
    QxServerDeleteSessionTransaction(QxServerSession* session, bool deleteSubscriptions,
                                     NaltoUtil::Event* completionEvent);
    ~QxServerDeleteSessionTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(0); }
    bool isOfType(tagEnumApiClassType) const override { return false; }

    /* Aborts the session's other open calls and deletes its subscriptions
     * (whatever the client's flag said); the application is asked about the
     * session once they are gone. No session: BadInternalError, and the
     * deletion ends at once so that no waiter hangs. */
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    // Good and nothing else once completed; the status does not reach the client.
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    /* Removes, closes and detaches the session, answers the client, signals
     * the event. Runs once. */
    tagEnumStatusCode complete();

    KwCmnPointer<QxServerDeleteSessionRequest> getRequest();
    KwCmnPointer<QxServerEndpoint> getEndpoint() const;
    bool getDeleteSubscriptions() const { return m_deleteSubscriptions; }
    // Releases the request.
    void clear();

    // How many deletions were started in the process.
    static unsigned long long getStartedCount() { return s_startedCount.load(); }
    static long long getInstanceCount();

private:
    void construct();

    KwCmnPointer<QxServerDeleteSessionRequest> m_request;
    bool m_deleteSubscriptions;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    NaltoUtil::Event* m_event;
    /* Subscriptions that another deletion had taken when this one started:
     * left to it, but taken out of the endpoint's registry once the session
     * is gone, should that deletion not have done so (it may have lost the
     * session's endpoint by then). */
    std::vector<KwCmnPointer<QxServerSubscription>> m_othersDeleting;
    static std::atomic<unsigned long long> s_startedCount;
};

#endif
