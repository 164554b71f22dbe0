/* One ModifyMonitoredItems call on its way through the application.
 *
 * The builder creates request i with the item of id i (none for an unknown
 * id, whose result then carries BadMonitoredItemIdInvalid), modifies a found
 * item at once (the item writes its result) and switches its revision of
 * parameters on. start() hands the requests to the application (slot 18);
 * the items stay open to revision until the end handler, which switches
 * revision off and writes each item's sampling interval and queue size as
 * they are then into its result. A request's completion is the plain one. */
#ifndef QXSERVERMODIFYMONITOREDITEMSTRANSACTION_H_
#define QXSERVERMODIFYMONITOREDITEMSTRANSACTION_H_

#include <atomic>

#include "opcua_types.h"
#include "qxservermonitoreditemstransaction.h"

class QxServerModifyMonitoredItemRequest;

class OSTRIK_EXPORT QxServerModifyMonitoredItemsTransaction : public QxServerMonitoredItemsTransaction {
public:
    QxServerModifyMonitoredItemsTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                                            unsigned int requestHandle, const char* auditEntryId,
                                            unsigned int returnDiagnostics, unsigned int timeoutHint);
    ~QxServerModifyMonitoredItemsTransaction() override;

    /* Slot 18. Empty: BadInternalError. The application's answer comes back
     * unchanged; a bad one is for the builder to answer with a fault. */
    tagEnumStatusCode start() override;

    // As the create transaction's.
    tagEnumStatusCode prepareResults(unsigned int count);
    KwCmnPointer<QxServerModifyMonitoredItemRequest> createRequest(KwCmnPointer<QxServerMonitoredItem> item);
    // Result i for the item's modify; null out of range (no lock).
    OpcUa_MonitoredItemModifyResult* getResultAt(unsigned int index);

    OpcUa_ModifyMonitoredItemsResponse& getResponse() { return m_response; }

    static long long getInstanceCount() { return s_count.load(); }

protected:
    tagEnumStatusCode endService() override;
    OpcUa_StatusCode* statusCodeOf(unsigned int index) override;

private:
    OpcUa_ModifyMonitoredItemsResponse m_response;
    static std::atomic<long long> s_count;
    static const QxMonitoredItemsLifeTrace s_life;
};

class OSTRIK_EXPORT QxServerModifyMonitoredItemRequest : public QxServerMonitoredItemRequest {
public:
    QxServerModifyMonitoredItemRequest(QxServerModifyMonitoredItemsTransaction* transaction, unsigned int index);
    explicit QxServerModifyMonitoredItemRequest(void* twin);
    ~QxServerModifyMonitoredItemRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerModifyMonitoredItemRequest; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerModifyMonitoredItemRequest;
    }
    // The plain completion: the item's revision stays on until the end handler.
    tagEnumStatusCode complete_API() override { return completePlain(); }

    static long long getInstanceCount() { return s_count.load(); }

private:
    static std::atomic<long long> s_count;
    static const QxMonitoredItemsLifeTrace s_life;
};

#endif
