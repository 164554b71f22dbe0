/* One CreateMonitoredItems call on its way through the application.
 *
 * The builder prepares one result per item, then creates request i with
 * the item built for item i (none when it failed, its result then carrying
 * the failure) and switches each item's revision of parameters on. start()
 * hands the requests to the application (slot 17), which may revise an
 * item's sampling interval and queue size, refuse an item with a bad status
 * code, set the service result, and completes each request or the whole
 * transaction. A request's completion switches its item's revision off and
 * writes the item's id and the interval and queue size in force at that
 * moment into its result, so the response tells what the subscription will
 * hold. The last completion hands the transaction to the adapter's
 * serverEndCreateMonitoredItems, which adds the good items to the
 * subscription and drops the others. */
#ifndef QXSERVERCREATEMONITOREDITEMSTRANSACTION_H_
#define QXSERVERCREATEMONITOREDITEMSTRANSACTION_H_

#include <atomic>

#include "opcua_types.h"
#include "qxservermonitoreditemstransaction.h"

class QxServerCreateMonitoredItemRequest;

class OSTRIK_EXPORT QxServerCreateMonitoredItemsTransaction : public QxServerMonitoredItemsTransaction {
public:
    QxServerCreateMonitoredItemsTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                                            unsigned int requestHandle, const char* auditEntryId,
                                            unsigned int returnDiagnostics, unsigned int timeoutHint);
    ~QxServerCreateMonitoredItemsTransaction() override;

    /* Slot 17. Empty: BadInternalError and no request touched. A bad answer
     * of the application completes every open request with it at once. */
    tagEnumStatusCode start() override;

    /* count zeroed results, before the first request exists (no lock);
     * BadOutOfMemory, with no results, when they cannot be had. */
    tagEnumStatusCode prepareResults(unsigned int count);
    // Request of the next index with item (null allowed), no lock.
    KwCmnPointer<QxServerCreateMonitoredItemRequest> createRequest(KwCmnPointer<QxServerMonitoredItem> item);

    // BadInvalidArgument out of range.
    tagEnumStatusCode setResponseValues(unsigned int index, unsigned int monitoredItemId,
                                        double revisedSamplingInterval, unsigned int revisedQueueSize);
    // The filter result of item i, for the item's creation; null out of range (no lock).
    OpcUa_ExtensionObject* getFilterResultAt(unsigned int index);

    void setServiceResult_API(tagEnumStatusCode status);
    tagEnumStatusCode getServiceResult();

    /* The results as they stand (the end handler, which holds
     * m_TransactionSync, reads and changes them). */
    OpcUa_CreateMonitoredItemsResponse& getResponse() { return m_response; }

    static long long getInstanceCount() { return s_count.load(); }

protected:
    tagEnumStatusCode endService() override;
    OpcUa_StatusCode* statusCodeOf(unsigned int index) override;

private:
    // A request settles its own result under m_TransactionSync, without re-entering it.
    friend class QxServerCreateMonitoredItemRequest;

    OpcUa_CreateMonitoredItemsResponse m_response;
    tagEnumStatusCode m_serviceResult;
    static std::atomic<long long> s_count;
    static const QxMonitoredItemsLifeTrace s_life;
};

class OSTRIK_EXPORT QxServerCreateMonitoredItemRequest : public QxServerMonitoredItemRequest {
public:
    QxServerCreateMonitoredItemRequest(QxServerCreateMonitoredItemsTransaction* transaction, unsigned int index);
    // For a public object: no transaction; only its completion is defined (BadNothingToDo).
    explicit QxServerCreateMonitoredItemRequest(void* twin);
    ~QxServerCreateMonitoredItemRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerCreateMonitoredItemRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerCreateMonitoredItemRequest;
    }
    tagEnumStatusCode complete_API() override { return completeInternal(true); }
    /* Marks the request Completed once (BadNothingToDo after that or without
     * a transaction), switches its item's revision off and, with
     * writeResponseValues and a status code that is not bad, writes the
     * item's id, sampling interval and queue size into its result; then
     * counts it. Answers the writing's status (Good when nothing was written). */
    virtual tagEnumStatusCode completeInternal(bool writeResponseValues);

    tagEnumStatusCode setResponseValues(unsigned int monitoredItemId, double revisedSamplingInterval,
                                        unsigned int revisedQueueSize);
    /* Completed by the transaction: as the base, and a request that ends
     * good gets its item's id and revised values like a completion of its own. */
    void complete(tagEnumStatusCode status) override;

    static long long getInstanceCount() { return s_count.load(); }

private:
    // Revision off and, when wanted and the code is good, the values written; m_TransactionSync held.
    tagEnumStatusCode settleItem(bool writeResponseValues);

    static std::atomic<long long> s_count;
    static const QxMonitoredItemsLifeTrace s_life;
};

#endif
