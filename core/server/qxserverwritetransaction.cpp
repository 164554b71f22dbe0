/*
 * Carries the requests of one Write call from the filling of its list to the response. Requests
 * are added first, then start hands the transaction to the application's callback. Each finished
 * request is counted in onRequestCompleted, and the count that reaches the number of requests ends
 * the transaction; complete_API instead ends it with one status for all its requests. Both ways
 * meet in complete, which sends the response once and then lets the list go. That last step
 * matters because requests and transaction hold references to each other.
 */
#include "qxserverwritetransaction.h"

#include <new>

#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"
#include "qxserverreadtransaction.h"
#include "transactionroom.h"

QxServerWriteTransaction::QxServerWriteTransaction(QxServerSession* session, void* endpointHandle,
                                                   void* stackContext, unsigned int requestHandle,
                                                   const char* auditEntryId, unsigned int returnDiagnostics,
                                                   unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_Write, session, endpointHandle, stackContext, requestHandle,
                              auditEntryId, returnDiagnostics, timeoutHint) {}

QxServerWriteTransaction::QxServerWriteTransaction(void* twin) : QxServerDataTransaction(twin) {
    m_serviceType = ServiceType_Write;
}

QxServerWriteTransaction::~QxServerWriteTransaction() {}

namespace {
using WriteRoom = TransactionRoom<QxServerWriteTransaction, QxServerWriteRequest, QxServerWriteTransaction::cSpareRoom>;

/* The spare blocks of Write transactions made with room (transactionroom.h
 * and keptblocks.h argue them). */
WriteRoom::Spare g_writeSpareBlocks(WriteRoom::bytes());
}  // namespace

QxServerWriteTransaction* QxServerWriteTransaction::makeWithRoom(size_t count, QxServerSession* session,
                                                                 void* endpointHandle, void* stackContext,
                                                                 unsigned int requestHandle, const char* auditEntryId,
                                                                 unsigned int returnDiagnostics,
                                                                 unsigned int timeoutHint) {
    // A count equal to cSpareRoom still gets a block with room; one more makes a plain heap object
    // whose requests lie elsewhere. Both ways can yield null, so the caller has to check the
    // result.
    if (count > cSpareRoom)
        return new (std::nothrow) QxServerWriteTransaction(session, endpointHandle, stackContext, requestHandle,
                                                           auditEntryId, returnDiagnostics, timeoutHint);
    QxServerWriteTransaction* transaction = WriteRoom::make(g_writeSpareBlocks, session, endpointHandle, stackContext,
                                                            requestHandle, auditEntryId, returnDiagnostics,
                                                            timeoutHint);
    // The room is the full cSpareRoom whatever count was asked for, since the spare blocks share
    // one size.
    if (transaction != nullptr) transaction->m_room = cSpareRoom;
    return transaction;
}

QxServerWriteRequest* QxServerWriteTransaction::newRequest() { return WriteRoom::newRequest(this); }

void QxServerWriteTransaction::releaseMemory() const {
    /* Only makeWithRoom gives room, and it makes this class itself, never a
     * derived one. Every request in the room held this transaction, so all
     * of them are gone by now; the block goes to a spare slot or back to the heap. */
    if (!WriteRoom::releaseWithRoom(this, g_writeSpareBlocks)) QxServerDataTransaction::releaseMemory();
}

// For a list that other threads may be using: the mutex keeps other writers out and the gate
// covers its readers. The count is stored after the push with release order, which pairs with the
// acquire load in onRequestCompleted.
void QxServerWriteTransaction::addRequest(QxServerWriteRequest* request) {
    std::lock_guard<std::mutex> guard(m_requestsLock);
    m_listGate.write([&] {
        m_requests.push_back(request);
        m_requestCount.store(m_requests.size(), std::memory_order_release);
    });
}

// Takes neither the lock nor the gate, so it may be called only while no other thread can reach
// the transaction.
void QxServerWriteTransaction::addRequestBeforeStart(QxServerWriteRequest* request) {
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

// Leaves m_requests empty but m_requestCount as it was, so a late completion is still compared
// with the full number of requests and not with zero.
void QxServerWriteTransaction::releaseAllRequests() {
    // The requests go (and with them their references to this transaction) after the list is let go.
    std::vector<KwCmnPointer<QxServerWriteRequest>> released;
    m_listGate.release(m_requestsLock, [&] { released.swap(m_requests); });
}

tagEnumStatusCode QxServerWriteTransaction::getRequests_API(unsigned int* count, QxServerWriteRequest*** requests) {
    return m_listGate.read(m_requestsLock, [&] { return handOutRequestsNoLock(m_requests, count, requests); });
}

tagEnumStatusCode QxServerWriteTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSWriteTransactionHandleRequests);
    // Without a callback no request is completed and no response is sent here; the caller learns
    // it from the Bad status and has to end the transaction itself.
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerWriteTransaction",
                      "Invalid callback handle for m_QxSWriteTransactionHandleRequests!");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this));
}

// With three requests, the first two completions are only counted and the third calls complete.
void QxServerWriteTransaction::onRequestCompleted() {
    if (countCompletion(m_requestCount.load(std::memory_order_acquire))) complete();
}

// A call that comes after the end has begun returns Good and does nothing. The response is sent
// before the list is released, as serverEndWrite is handed this transaction and would otherwise
// find it without requests.
tagEnumStatusCode QxServerWriteTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndWrite(this);
    releaseAllRequests();
    return status;
}

tagEnumStatusCode QxServerWriteTransaction::complete_API(tagEnumStatusCode status) {
    {
        /* A request completed here is not counted, so no completion on
         * another thread can reach the number of requests and end the
         * transaction meanwhile: only this call ends it then. */
        std::lock_guard<std::mutex> guard(m_requestsLock);
        if (isCompleted()) return QxStatus(OpcUa_Good);
        // The mutex is already held here, so the list is read through readLocked and not through
        // read, which is given the mutex itself.
        m_listGate.readLocked([&] {
            for (KwCmnPointer<QxServerWriteRequest>& request : m_requests) request->complete(status);
        });
    }
    // Outside the block above on purpose: complete goes on to releaseAllRequests, which uses
    // m_requestsLock again, and a std::mutex must not be locked twice by one thread.
    return complete();
}

QxServerWriteRequest::QxServerWriteRequest() : m_statusCode(QxStatus(OpcUa_Good)) {}

// The reference to the parent keeps the transaction, and with it any room this request lies in,
// alive as long as the request.
QxServerWriteRequest::QxServerWriteRequest(QxServerWriteTransaction* parent)
    : m_parent(parent), m_statusCode(QxStatus(OpcUa_Good)) {}

QxServerWriteRequest::~QxServerWriteRequest() {}

// A request in its transaction's room has no heap block of its own, so the base may free only
// those for which the room reports false.
void QxServerWriteRequest::releaseMemory() const {
    if (!WriteRoom::releaseRequestInRoom(this)) QxServerDataRequest::releaseMemory();
}

tagEnumStatusCode QxServerWriteRequest::setWriteValue(const _OpcUa_WriteValue& value) {
    return m_writeValue.set(value);
}

// Unlike setWriteValue this takes a record it may change, so the caller should not count on the
// NodeId's text in it afterwards.
tagEnumStatusCode QxServerWriteRequest::takeWriteValue(OpcUa_WriteValue& value) {
    return QxServerReadRequest::setTakingNodeIdText(m_writeValue, value);
}

tagEnumStatusCode QxServerWriteRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_Write);
}

void QxServerWriteRequest::setNode(QxServerBaseNode* node) { m_node = node; }

// Returns the node with one reference that the caller must release, or null when there is no
// address space root or no node with the request's NodeId.
QxServerBaseNode* QxServerWriteRequest::getNode_API() {
    if (!m_node.isNull()) {
        m_node->addRef();
        return m_node.get();
    }
    // The node found here is not kept in m_node: without a setNode each call looks it up again,
    // and a later one can return null if the node has gone meanwhile.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return nullptr;
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&m_writeValue.m_nodeId);
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}
