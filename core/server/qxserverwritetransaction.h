/* One Write call: a transaction with one request per WriteValue, in the order
 * of the call. Each request arrives with the status of the adapter's check;
 * the application writes what passed, sets each status and completes the
 * request; the last completion hands the transaction to serverEndWrite. */
#ifndef QXSERVERWRITETRANSACTION_H_
#define QXSERVERWRITETRANSACTION_H_

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "core/types/servicestructs.h"
#include "qxserverdatatransaction.h"
#include "requestlistgate.h"
#include "transactionroom.h"

class QxServerBaseNode;
class QxServerWriteRequest;
struct _OpcUa_WriteValue;

class OSTRIK_EXPORT QxServerWriteTransaction : public QxServerDataTransaction {
public:
    QxServerWriteTransaction(QxServerSession* session, void* endpointHandle, void* stackContext,
                             unsigned int requestHandle, const char* auditEntryId, unsigned int returnDiagnostics,
                             unsigned int timeoutHint);
    explicit QxServerWriteTransaction(void* twin);
    ~QxServerWriteTransaction() override;

    /* The same transaction with room for its requests in its own memory
     * when the call has a few items (cSpareRoom or fewer), in a block that a
     * gone transaction of such a call left as a spare when there is one
     * (releaseMemory): most calls then allocate nothing for the transaction
     * and its requests. A call of more items gets a transaction of its own
     * size, without room. Null without memory. */
    __attribute__((visibility("hidden"))) static QxServerWriteTransaction* makeWithRoom(
        size_t count, QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
        const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint);
    static const size_t cSpareRoom = 4;
    /* A request of this transaction (not added to it): in the room while
     * there is some, else on the heap; null without memory. Before start, on
     * the building thread. */
    __attribute__((visibility("hidden"))) QxServerWriteRequest* newRequest();
    /* A transaction made with room is destroyed in place and its block kept
     * in a free spare slot (the slots are process-wide and few, so idle
     * memory stays bounded), else freed; any other is deleted. */
    void releaseMemory() const override;
    // Every transaction of this class and of derived ones is allocated as one object.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
    static void operator delete(void* memory) noexcept { ::operator delete(memory); }
    static void operator delete(void* memory, const std::nothrow_t&) noexcept { ::operator delete(memory); }

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerWriteTransaction; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerWriteTransaction; }
    tagEnumStatusCode complete_API(tagEnumStatusCode status) override;
    tagEnumStatusCode start() override;
    void onRequestCompleted() override;

    // As the Read transaction's: all requests with a reference each, or 0 and null with the reason.
    virtual tagEnumStatusCode getRequests_API(unsigned int* count, QxServerWriteRequest*** requests);
    virtual tagEnumStatusCode complete();

    void reserve(size_t count) { m_requests.reserve(count); }
    // Any thread: through the list's gate (below), under the list's own lock.
    void addRequest(QxServerWriteRequest* request);
    /* Building, on the adapter's thread before start: no lock, as only that
     * thread reaches the list then (the session's open requests touch the
     * context only), and start hands the transaction on. */
    void addRequestBeforeStart(QxServerWriteRequest* request);
    // Lets go of every request; for a call that never started.
    void clear() { releaseAllRequests(); }
    // The list as it is; for the adapter once every request is complete.
    const std::vector<KwCmnPointer<QxServerWriteRequest>>& getRequests() const { return m_requests; }

private:
    /* The list's readers (the hand-out, complete_API(status)) and its end
     * (the first releaseAllRequests) pass this gate without m_requestsLock;
     * addRequest writes through it under the lock (requestlistgate.h).
     * addRequestBeforeStart (before start, on the building thread) needs
     * neither. */
    void releaseAllRequests();
    RequestListGate m_listGate;
    /* Guards m_requests for addRequest, for readers that find the gate
     * closed or written, and for every release after the first; a leaf:
     * nothing else is locked under it. */
    std::mutex m_requestsLock;
    std::vector<KwCmnPointer<QxServerWriteRequest>> m_requests;
    /* The list's length, stored with every addition: a completion counts
     * against it without a lock. */
    std::atomic<size_t> m_requestCount{0};
    // The requests that fit into this object's own memory (makeWithRoom) and how many were made there.
    size_t m_room = 0;
    size_t m_roomUsed = 0;
    template <class, class, size_t, class, size_t>
    friend class TransactionRoom;
};

class OSTRIK_EXPORT QxServerWriteRequest : public QxServerDataRequest {
public:
    QxServerWriteRequest();
    explicit QxServerWriteRequest(QxServerWriteTransaction* parent);
    ~QxServerWriteRequest() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerWriteRequest; }
    bool isOfType(tagEnumApiClassType type) const override { return type == ApiClassType_ServerWriteRequest; }
    tagEnumStatusCode complete_API() override { return completePlain(); }
    KwCmnPointer<QxServerDataTransaction> getParentTransaction() override { return m_parent.get(); }
    /* A request in its transaction's room is destroyed in place, its
     * transaction (and so the room) held until it is gone; any other is deleted. */
    void releaseMemory() const override;

    virtual WriteValueStruct* getWriteValueHandle_API() { return &m_writeValue; }
    // The item's result, read and written without a lock.
    virtual tagEnumStatusCode getStatusCode_API() const { return m_statusCode; }
    virtual tagEnumStatusCode setStatusCode_API(tagEnumStatusCode status) {
        m_statusCode = status;
        return QxStatus(0);
    }
    /* The node written, with one reference for the caller; null when there
     * is none. A request of a client's call carries the node that its check
     * found (still the node written if it has left the address space since:
     * the request's reference keeps it); any other request looks its NodeId
     * up. */
    virtual QxServerBaseNode* getNode_API();
    virtual DiagnosticInfoStruct* getDiagnosticInfoHandle_API() { return &m_diagnosticInfo; }
    virtual DiagnosticInfoStruct* getDiagnosticInfo() { return &m_diagnosticInfo; }
    virtual tagEnumStatusCode setDiagnosticInfo_API(const DiagnosticInfoStruct* info);

    tagEnumStatusCode setWriteValue(const _OpcUa_WriteValue& value);
    /* As setWriteValue, but a string NodeId's text is taken from the record
     * instead of copied when the core and the stack share the heap (the
     * record's NodeId is then the null string), as a Read request takes its
     * own; a refused attribute leaves the record as it was. For the adapter,
     * with a decoded record that goes when the call's begin returns. */
    __attribute__((visibility("hidden"))) tagEnumStatusCode takeWriteValue(_OpcUa_WriteValue& value);
    tagEnumStatusCode setWriteValue(const WriteValueStruct& value) { return m_writeValue.set(value); }
    // The node the adapter's check found for this request; before start only.
    __attribute__((visibility("hidden"))) void setNode(QxServerBaseNode* node);
    /* Completed by the transaction: the status, not counted. Claimed first,
     * as a Read request is: a completion counts without the transaction's
     * lock, so a request its handler completed meanwhile may already have
     * ended the transaction, whose response reads this status; it keeps the
     * status it was given, and a request claimed here is never counted. */
    bool complete(tagEnumStatusCode status) {
        if (!markCompleted()) return false;
        m_statusCode = status;
        return true;
    }

private:
    friend class QxServerWriteTransaction;
    template <class, class, size_t, class, size_t>
    friend class TransactionRoom;
    KwCmnPointer<QxServerWriteTransaction> m_parent;
    KwCmnPointer<QxServerBaseNode> m_node;  // set before start, read-only after
    bool m_inBlock = false;                 // made in its transaction's room
    WriteValueStruct m_writeValue;
    tagEnumStatusCode m_statusCode;
    DiagnosticInfoStruct m_diagnosticInfo;
};

#endif
