/* The deletion of subscriptions of one session.
 *
 * A client's DeleteSubscriptions call, the deletion of a session, the expiry
 * of a subscription's lifetime and the roll-back of a failed CreateSubscription
 * all go through this transaction: one request per subscription. start()
 * first takes every subscription out of its session and endpoint, then hands
 * each on to its own deletion chain: its monitored items through an internal
 * DeleteMonitoredItems transaction (slot 19), then the subscription itself
 * through slot 15, whose completion counts towards this transaction. The last
 * completion closes every subscription (no items, no session left) and then
 * answers the client or tells the parent (a session's deletion).
 *
 * The subscription and status of request i live in the transaction's lists at
 * index i; a null subscription stands for an id that was not found. */
#ifndef QXSERVERDELETESUBSCRIPTIONSTRANSACTION_H_
#define QXSERVERDELETESUBSCRIPTIONSTRANSACTION_H_

#include <vector>

#include "qxserverdatatransaction.h"

class QxServerDeleteSessionRequest;
class QxServerDeleteSubscriptionRequest;
class QxServerEndpoint;
class QxServerSubscription;

class OSTRIK_EXPORT QxServerDeleteSubscriptionsTransaction : public QxServerDataTransaction {
public:
    // Slot 15: (subscription, request); the application completes the request then or later.
    typedef void (*HandleDeleteFunction)(void* subscription, void* request);

    // A client's call; the response goes out through the stack adapter.
    QxServerDeleteSubscriptionsTransaction(KwCmnPointer<QxServerSession> session, void* endpointHandle,
                                           void* stackContext, unsigned int requestHandle, const char* auditEntryId,
                                           unsigned int returnDiagnostics, unsigned int timeoutHint,
                                           KwCmnPointer<QxServerEndpoint> endpoint);
    // The library's own deletion; its completion tells parentRequest (when there is one).
    QxServerDeleteSubscriptionsTransaction(KwCmnPointer<QxServerSession> session,
                                           KwCmnPointer<QxServerEndpoint> endpoint,
                                           QxServerDeleteSessionRequest* parentRequest);
    ~QxServerDeleteSubscriptionsTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(0); }
    bool isOfType(tagEnumApiClassType) const override { return false; }

    /* No session: BadInvalidState. No requests: complete(). Else
     * the removal pass, then each subscription is handed to its deletion (an
     * unknown id's request completes at once with the status it has). A
     * failure leaves no request open: every request still open completes
     * with that status, so the subscriptions are still closed. */
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    // Closes the subscriptions, answers the client or tells the parent, clears. Runs once.
    tagEnumStatusCode complete();

    // Building, before start.
    void reserve(unsigned int count);
    /* Attaches the request at the next index with Good; a subscription (null
     * allowed) is marked as being deleted. BadInvalidArgument for a null request. */
    tagEnumStatusCode addItem(KwCmnPointer<QxServerDeleteSubscriptionRequest> request,
                              KwCmnPointer<QxServerSubscription> subscription);

    /* What a client's call makes of one id: a request with the session's
     * subscription of that id, or, for an unknown id or a subscription
     * already being deleted, none and BadSubscriptionIdInvalid (Warning
     * "Subscription not available for deletion: "). So an id named twice is
     * found once. The builder holds the session's lock. */
    tagEnumStatusCode addRequestForId(unsigned int subscriptionId);
    KwCmnPointer<QxServerSubscription> getSubscriptionAt(unsigned int index);
    tagEnumStatusCode getStatusCodeAt(unsigned int index, tagEnumStatusCode& status);
    tagEnumStatusCode setStatusCodeAt(unsigned int index, tagEnumStatusCode status);
    // The results in request order, for the end handler.
    std::vector<tagEnumStatusCode> getStatusCodes();
    tagEnumStatusCode getRequests_API(unsigned int* count, QxServerDeleteSubscriptionRequest*** requests);
    size_t getRequestCount();
    bool isPartOfDeleteSessionRequest();
    KwCmnPointer<QxServerEndpoint> getEndpoint() const;
    // Releases the subscriptions, the requests and the parent; the status list stays.
    void clear();

    static long long getInstanceCount();

private:
    void construct();

    std::vector<KwCmnPointer<QxServerSubscription>> m_subscriptions;
    std::vector<KwCmnPointer<QxServerDeleteSubscriptionRequest>> m_requests;
    std::vector<tagEnumStatusCode> m_statusCodes;
    KwCmnPointer<QxServerEndpoint> m_endpoint;
    KwCmnPointer<QxServerDeleteSessionRequest> m_parentRequest;
};

class OSTRIK_EXPORT QxServerDeleteSubscriptionRequest : public QxServerDataRequest {
public:
    QxServerDeleteSubscriptionRequest();
    // For a public object of the application; the handle is not used.
    explicit QxServerDeleteSubscriptionRequest(void* twin);
    ~QxServerDeleteSubscriptionRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDeleteSubscriptionRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerDeleteSubscriptionRequest;
    }
    tagEnumStatusCode complete_API() override;
    // A deletion is never reported as cancelled.
    bool isCancelled_API() override { return false; }
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override;

    void attachToParentTransaction(QxServerDeleteSubscriptionsTransaction* transaction, unsigned int index);
    KwCmnPointer<QxServerSubscription> getSubscription();
    // With one reference for the caller.
    QxServerSubscription* getSubscription_API();
    // BadInvalidState without parent, BadInvalidArgument for an index out of range.
    tagEnumStatusCode getStatusCode();
    void setStatusCode(tagEnumStatusCode status);
    // Status and state Completed, without telling the transaction (its complete_API uses it).
    tagEnumStatusCode complete(tagEnumStatusCode status);
    /* The subscription's items are gone: the application is asked about the
     * subscription (slot 15); an empty slot is logged and the request
     * completes with the status it has. */
    void onMonitoredItemsDeleted();
    unsigned int getIndex() const { return m_index; }

    static long long getInstanceCount();

private:
    unsigned int m_index;
    KwCmnPointer<QxServerDeleteSubscriptionsTransaction> m_parent;
};

#endif
