/* The deletion of monitored items of one subscription.
 *
 * A client's DeleteMonitoredItems call, the deletion of a subscription and
 * the roll-back of created items all remove items through this transaction:
 * one request per item, handed to the application through callback slot 19;
 * the removal itself (node, subscription, the root's waiting items) happens
 * in complete(), after the application has answered. The client variant
 * answers the call through the stack adapter; the internal variant has no
 * stack context, is never cancelled, and tells its parent (the deletion of
 * one subscription) when it is done.
 *
 * The status of item i lives in the transaction's status list; an item that
 * the call named but that does not exist has a null entry in the item list. */
#ifndef QXSERVERDELETEMONITOREDITEMSTRANSACTION_H_
#define QXSERVERDELETEMONITOREDITEMSTRANSACTION_H_

#include <vector>

#include "qxserverdatatransaction.h"

class QxServerDeleteMonitoredItemRequest;
class QxServerDeleteSubscriptionRequest;
class QxServerMonitoredItem;
class QxServerSubscription;

class OSTRIK_EXPORT QxServerDeleteMonitoredItemsTransaction : public QxServerDataTransaction {
public:
    /* Slot 19: (subscription, number of requests, the requests, each with one
     * reference that the receiver owns); the array is freed by start(). */
    typedef unsigned int (*HandleDeleteMonitoredItemsFunction)(void* subscription, unsigned int count,
                                                               void** requests);

    // A client's call; the response goes out through the stack adapter.
    QxServerDeleteMonitoredItemsTransaction(KwCmnPointer<QxServerSession> session, void* endpointHandle,
                                            void* stackContext, unsigned int requestHandle,
                                            const char* auditEntryId, unsigned int returnDiagnostics,
                                            unsigned int timeoutHint, KwCmnPointer<QxServerSubscription> subscription);
    /* The library's own deletion; its completion tells parentRequest (when
     * there is one) that the subscription's items are gone. */
    QxServerDeleteMonitoredItemsTransaction(KwCmnPointer<QxServerSession> session,
                                            KwCmnPointer<QxServerSubscription> subscription,
                                            QxServerDeleteSubscriptionRequest* parentRequest);
    ~QxServerDeleteMonitoredItemsTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return static_cast<tagEnumApiClassType>(0); }
    bool isOfType(tagEnumApiClassType) const override { return false; }

    /* Lowers the diagnostics' item counts of the good requests and hands the
     * requests to slot 19. Empty slot: an Error record, BadInternalError.
     * No session: BadInternalError. The internal variant is completed with
     * such a failure (its items still go and its parent goes on); the client
     * variant leaves that to its builder, who answers with a fault. */
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    /* Removes every item of the list (whatever its status) from its node, its
     * subscription and the root's waiting items, reports the changed nodes,
     * then answers the client or tells the parent. Runs once. */
    tagEnumStatusCode complete();

    // Building, by one thread that holds s_LifeTimeSemaphore, before start.
    void reserve(unsigned int count);
    /* A request for item (null allowed) with status; a given item is marked
     * scheduled for removal at once and its client handle is freed. */
    KwCmnPointer<QxServerDeleteMonitoredItemRequest> createRequest(tagEnumStatusCode status,
                                                                   KwCmnPointer<QxServerMonitoredItem> item);

    /* What a client's call makes of one id: Good with the subscription's item
     * of that id when it is not yet scheduled for removal, otherwise
     * BadMonitoredItemIdInvalid without item (so an id named twice is found
     * once). The builder holds s_LifeTimeSemaphore. */
    KwCmnPointer<QxServerDeleteMonitoredItemRequest> createRequestForId(unsigned int monitoredItemId);
    // The requests with one reference each, in an array of the installed allocator.
    tagEnumStatusCode getRequests_API(unsigned int* count, QxServerDeleteMonitoredItemRequest*** requests);
    size_t getRequestCount();
    // The result list in request order, for the end handler.
    std::vector<tagEnumStatusCode> getStatusCodes();
    // BadInvalidArgument unless index is below the number of requests.
    tagEnumStatusCode getStatusCodeAt(unsigned int index, tagEnumStatusCode& status);
    tagEnumStatusCode setStatusCodeAt(unsigned int index, tagEnumStatusCode status);
    tagEnumStatusCode getMonitoredItemAt(unsigned int index, KwCmnPointer<QxServerMonitoredItem>& item);
    // The subscription with one reference for the caller.
    QxServerSubscription* getSubscription_API();
    KwCmnPointer<QxServerSubscription> getSubscription() const;
    bool hasParentRequest();
    // Releases the items, the requests and the parent; empties the status list.
    void clear();

    static long long getInstanceCount();

private:
    void construct();

    KwCmnPointer<QxServerSubscription> m_subscription;
    std::vector<KwCmnPointer<QxServerMonitoredItem>> m_monitoredItems;
    std::vector<KwCmnPointer<QxServerDeleteMonitoredItemRequest>> m_requests;
    std::vector<tagEnumStatusCode> m_statusCodes;
    KwCmnPointer<QxServerDeleteSubscriptionRequest> m_parentRequest;
};

class OSTRIK_EXPORT QxServerDeleteMonitoredItemRequest : public QxServerDataRequest {
public:
    QxServerDeleteMonitoredItemRequest(QxServerDeleteMonitoredItemsTransaction* transaction, unsigned int index);
    // For a public object of the application: no transaction.
    explicit QxServerDeleteMonitoredItemRequest(void* twin);
    ~QxServerDeleteMonitoredItemRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDeleteMonitoredItemRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerDeleteMonitoredItemRequest;
    }
    tagEnumStatusCode complete_API() override { return completePlain(); }
    // A deletion is never reported as cancelled.
    bool isCancelled_API() override { return false; }
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_transaction.get(); }

    // The item of the request; null when the call named no live item.
    KwCmnPointer<QxServerMonitoredItem> getMonitoredItem();
    // The same with one reference for the caller.
    QxServerMonitoredItem* getMonitoredItem_API();
    // The request's status; the accessor's failure in its place (BadInvalidState without transaction).
    tagEnumStatusCode getStatusCode();
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    // Status and state Completed, without telling the transaction (its complete_API uses it).
    tagEnumStatusCode complete(tagEnumStatusCode status);
    unsigned int getIndex() const { return m_index; }

    static long long getInstanceCount();

private:
    unsigned int m_index;
    KwCmnPointer<QxServerDeleteMonitoredItemsTransaction> m_transaction;
};

#endif
