/* One Read call: a transaction with one request per ReadValueId, in the order
 * of the call. The application puts a data value into each request and
 * completes it; the last completion hands the transaction to the stack
 * adapter's serverEndRead. */
#ifndef QXSERVERREADTRANSACTION_H_
#define QXSERVERREADTRANSACTION_H_

#include <vector>

#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "qx_enumerations.h"
#include "qxserverdatatransaction.h"

class QxServerBaseNode;
class QxServerReadRequest;
struct _OpcUa_ReadValueId;

class OSTRIK_EXPORT QxServerReadTransaction : public QxServerDataTransaction {
public:
    QxServerReadTransaction(tagEnumTimestampsToReturn timestampsToReturn, double maxAge, QxServerSession* session,
                            void* endpointHandle, void* stackContext, unsigned int requestHandle,
                            const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint);
    explicit QxServerReadTransaction(void* twin);
    ~QxServerReadTransaction() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReadTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReadTransaction; }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;

    virtual double getMaxAge_API() const { return m_maxAge; }
    virtual tagEnumTimestampsToReturn getTimestampToReturn_API() const { return m_timestampsToReturn; }
    /* The requests with one reference each, in an array of the installed
     * allocator; the caller releases each and frees the array. Without memory
     * (or without requests): 0 and null. */
    virtual void getRequests_API(unsigned int* count, QxServerReadRequest*** requests);
    /* Stamps the data value as the call asked (Source, Server, Both, Neither);
     * a timestamp already set is never overwritten, and an attribute other
     * than Value gets no source timestamp. A null record: BadInvalidArgument. */
    virtual tagEnumStatusCode updateTimeStamps_API(DataValueStruct* dataValue, unsigned int attributeId);
    /* Ends the transaction: serverEndRead once, then the requests are
     * released. Virtual so that a derived transaction may consume the
     * results itself. */
    virtual tagEnumStatusCode complete();

    // Building, on the adapter's thread before start.
    void reserve(size_t count) { m_requests.reserve(count); }
    void addRequest(QxServerReadRequest* request);
    // Appends every request of the list under one hold of the transactions' lock, emptying the list.
    void addRequests(std::vector<KwCmnPointer<QxServerReadRequest>>& requests);
    /* One more request completed; true when it was the last one and the
     * caller must end the transaction (complete()). The caller may hold the
     * transactions' lock. */
    bool countOneCompletion();
    // Lets go of every request; for a call that never started.
    void clear() { releaseRequests(m_requests); }
    // The list as it is; for the adapter once every request is complete.
    const std::vector<KwCmnPointer<QxServerReadRequest>>& getRequests() const { return m_requests; }

protected:
    // For a derived transaction's own end: the requests let go, the list emptied.
    void releaseAllRequests() { releaseRequests(m_requests); }

private:
    std::vector<KwCmnPointer<QxServerReadRequest>> m_requests;
    double m_maxAge;
    tagEnumTimestampsToReturn m_timestampsToReturn;
};

class OSTRIK_EXPORT QxServerReadRequest : public QxServerDataRequest {
public:
    // For a public object of the application: no parent.
    QxServerReadRequest();
    explicit QxServerReadRequest(QxServerReadTransaction* parent);
    ~QxServerReadRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerReadRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerReadRequest; }
    /* Marks the request Completed and counts it on its transaction under one
     * hold of the transactions' lock; the last one ends the transaction.
     * BadNothingToDo when it was completed before or has no transaction. */
    tagEnumStatusCode complete_API() override;
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent.get(); }

    virtual ReadValueIdStruct* getValueIdHandle_API() { return &m_readValueId; }
    virtual DataValueStruct* getDataValueHandle_API() { return &m_dataValue; }
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* dataValue);
    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);
    /* The node read, with one reference for the caller; null when there is
     * none. A request of a client's call carries the node that its check
     * found (still the node read if it has left the address space since:
     * the request's reference keeps it); any other request looks its NodeId
     * up. */
    virtual QxServerBaseNode* getNode_API();
    // The node the adapter's check found for this request; before start only.
    void setNode(QxServerBaseNode* node);

    tagEnumStatusCode setReadValueId(const ReadValueIdStruct& valueId) { return m_readValueId.set(valueId); }
    tagEnumStatusCode setReadValueId(const _OpcUa_ReadValueId& valueId);
    // Completed by the transaction with status: an empty data value of that status, not counted.
    void complete(tagEnumStatusCode status);

private:
    KwCmnPointer<QxServerReadTransaction> m_parent;
    KwCmnPointer<QxServerBaseNode> m_node;  // set before start, read-only after
    ReadValueIdStruct m_readValueId;
    DataValueStruct m_dataValue;
    DiagnosticInfoStruct m_diagnosticInfo;
};

#endif
