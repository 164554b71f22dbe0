/* What the CreateMonitoredItems and ModifyMonitoredItems transactions share.
 *
 * One call of the service becomes one transaction holding, for item i of the
 * call, request i and the monitored item i (null where there is none). The
 * status code of item i lives in result i of the response the transaction
 * carries, so every per-item accessor is bounded by the item list. The
 * application gets the requests through its callback slot, may look at and
 * revise each item while the item's revision of parameters is on, and
 * completes the requests one by one or the transaction at once; the last
 * completion ends the transaction on that thread with the adapter's end
 * handler, and the clear that follows breaks the cycle between the
 * transaction and its requests.
 *
 * Request states, the completed count, the lists and the result fields are
 * guarded by QxServerDataTransaction::m_TransactionSync. reserve and
 * createRequest take no lock: the builder calls them while it holds it. */
#ifndef QXSERVERMONITOREDITEMSTRANSACTION_H_
#define QXSERVERMONITOREDITEMSTRANSACTION_H_

#include <atomic>
#include <vector>

#include "capi/QxCallbackTables.h"
#include "opcua_memory.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversubscription.h"
#include "qxserverdatatransaction.h"

class QxServerMonitoredItemRequest;

/* How a class of these transactions and requests traces its life: its name,
 * the source of its records (the transaction's file) and its process-wide
 * count of living instances ("remaining " and the name without QxServer). */
struct QxMonitoredItemsLifeTrace {
    const char* className;
    const char* source;
    std::atomic<long long>* count;
};

class OSTRIK_EXPORT QxServerMonitoredItemsTransaction : public QxServerDataTransaction {
public:
    /* The application's callback of slots 17 and 18: (subscription, request
     * count, request array); each array entry carries one reference that the
     * callee releases, the array stays the caller's. */
    typedef unsigned int (*HandleFunction)(void* subscription, unsigned int count, void** requests);

    ~QxServerMonitoredItemsTransaction() override;

    // No public twin.
    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_None; }
    bool isOfType(tagEnumApiClassType) const override { return false; }
    void onRequestCompleted() override;
    /* Every open request takes status (a code that is bad already stays) and
     * the transaction ends; Good and nothing else once it has ended. */
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    // All requests in index order, one reference each, in memory of the installed allocator.
    virtual tagEnumStatusCode getRequests_API(unsigned int* count, void*** requests);

    void reserve(unsigned int count);
    unsigned int getRequestsCount();
    void setSubscription(QxServerSubscription* subscription) { m_subscription = subscription; }
    KwCmnPointer<QxServerSubscription> getSubscription() const { return m_subscription; }
    // The subscription with one reference for the caller, or null.
    QxServerSubscription* getSubscription_API();

    // BadInvalidArgument (item untouched) for an index not below the item count.
    tagEnumStatusCode getMonitoredItemAt(unsigned int index, KwCmnPointer<QxServerMonitoredItem>& item);
    // The status code of result index; BadInvalidArgument out of range.
    tagEnumStatusCode getStatusCodeAt(unsigned int index, tagEnumStatusCode& status);
    tagEnumStatusCode setStatusCodeAt(unsigned int index, tagEnumStatusCode status);
    // The item of index without a reference, or null; the caller holds m_TransactionSync.
    QxServerMonitoredItem* monitoredItemAtLocked(unsigned int index) const;
    /* One more completed request, counted by a caller that holds
     * m_TransactionSync; true when that caller must end the transaction
     * with complete() once it has let the lock go. */
    bool countCompletionLocked();
    // Drops the item of index (no lock); out of range or empty: nothing.
    void clearMonitoredItemAt(unsigned int index);
    // Ends the transaction once: the end handler, then clear().
    tagEnumStatusCode complete();
    // Releases the items and the requests.
    void clear();

    // The items as they stand, for the end handler (which holds m_TransactionSync).
    const std::vector<KwCmnPointer<QxServerMonitoredItem>>& getMonitoredItems() const { return m_monitoredItems; }
    const char* getClassName() const { return m_life.className; }

protected:
    QxServerMonitoredItemsTransaction(tagEnumServiceType serviceType, const QxMonitoredItemsLifeTrace& life,
                                      QxServerSession* session,
                                      void* endpointHandle, void* stackContext, unsigned int requestHandle,
                                      const char* auditEntryId, unsigned int returnDiagnostics,
                                      unsigned int timeoutHint);

    /* The start of both services: the trace, the slot (an empty one is the
     * Error "Invalid callback handle for <slotName>!" and BadInternalError),
     * the request array and the call. requestWord names the requests in the
     * callback trace ("local requests" or "requests"). */
    tagEnumStatusCode callApplication(HandleFunction slot, const char* slotName, const char* requestWord);
    // Appends a request and its item (null allowed), no lock.
    void appendRequest(QxServerMonitoredItemRequest* request, QxServerMonitoredItem* item);
    // The service's end handler of the adapter.
    virtual tagEnumStatusCode endService() = 0;
    // The status code field of result index, or null out of range; m_TransactionSync held.
    virtual OpcUa_StatusCode* statusCodeOf(unsigned int index) = 0;

    /* count initialised results from the stack's allocator, replacing none;
     * BadOutOfMemory when they cannot be had or their size does not fit the
     * stack's 32-bit counts. */
    template <class Result>
    static tagEnumStatusCode allocateResults(unsigned int count, void (*initialize)(Result*), Result*& results,
                                             OpcUa_Int32& length) {
        if (count == 0) return QxStatus(0);
        const unsigned long long bytes = static_cast<unsigned long long>(count) * sizeof(Result);
        if (count > 0x7FFFFFFFu || bytes > 0xFFFFFFFFull) return QxStatus(0x80030000u);
        Result* made = static_cast<Result*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(bytes)));
        if (made == nullptr) return QxStatus(0x80030000u);
        for (unsigned int i = 0; i < count; ++i) initialize(&made[i]);
        results = made;
        length = static_cast<OpcUa_Int32>(count);
        return QxStatus(0);
    }
    // Result index when it belongs to an item, else null; the caller holds m_TransactionSync.
    template <class Result>
    Result* resultAt(unsigned int index, Result* results, OpcUa_Int32 length) const {
        if (index >= m_monitoredItems.size() || static_cast<long long>(index) >= length) return nullptr;
        return &results[index];
    }

    std::vector<KwCmnPointer<QxServerMonitoredItem>> m_monitoredItems;
    std::vector<KwCmnPointer<QxServerMonitoredItemRequest>> m_requests;
    KwCmnPointer<QxServerSubscription> m_subscription;

private:
    const QxMonitoredItemsLifeTrace& m_life;
};

class OSTRIK_EXPORT QxServerMonitoredItemRequest : public QxServerDataRequest {
public:
    ~QxServerMonitoredItemRequest() override;

    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override;
    // The item of the request, or null.
    KwCmnPointer<QxServerMonitoredItem> getMonitoredItem();
    // The same with one reference for the caller.
    QxServerMonitoredItem* getMonitoredItem_API();
    // The status code of the request's result; a failing lookup answers its own failure.
    tagEnumStatusCode getStatusCode();
    tagEnumStatusCode setStatusCode(tagEnumStatusCode status);
    void clearMonitoredItem();
    unsigned int getIndex() const { return m_index; }
    /* The transaction completes the request: it takes status unless its own
     * code is bad already, and is marked Completed without being counted.
     * The caller holds m_TransactionSync. */
    virtual void complete(tagEnumStatusCode status);

protected:
    QxServerMonitoredItemRequest(const QxMonitoredItemsLifeTrace& life,
                                 QxServerMonitoredItemsTransaction* transaction, unsigned int index);
    // For a public object: no transaction.
    QxServerMonitoredItemRequest(const QxMonitoredItemsLifeTrace& life, void* twin);

    KwCmnPointer<QxServerMonitoredItemsTransaction> m_transaction;
    unsigned int m_index;

private:
    void traceConstruction();

    const QxMonitoredItemsLifeTrace& m_life;
};

#endif
