#include "qxserverwritetransaction.h"

#include <new>

#include "core/stackadapter/foundationstack.h"
#include "keptblocks.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"
#include "qxserverreadtransaction.h"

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
// Where the room for requests begins after a transaction made with room.
constexpr size_t WriteRoomOffset() {
    return (sizeof(QxServerWriteTransaction) + alignof(QxServerWriteRequest) - 1) / alignof(QxServerWriteRequest) *
           alignof(QxServerWriteRequest);
}
constexpr size_t WriteSpareBlockBytes() {
    return WriteRoomOffset() + QxServerWriteTransaction::cSpareRoom * sizeof(QxServerWriteRequest);
}

/* The spare blocks of Write transactions made with room (keptblocks.h
 * argues the slots). A block is kept only after its transaction was
 * destroyed, which is after every request in its room went (each held the
 * transaction). */
KeptBlocks<4> g_writeSpareBlocks(WriteSpareBlockBytes());
}  // namespace

QxServerWriteTransaction* QxServerWriteTransaction::makeWithRoom(size_t count, QxServerSession* session,
                                                                 void* endpointHandle, void* stackContext,
                                                                 unsigned int requestHandle, const char* auditEntryId,
                                                                 unsigned int returnDiagnostics,
                                                                 unsigned int timeoutHint) {
    if (count > cSpareRoom)
        return new (std::nothrow) QxServerWriteTransaction(session, endpointHandle, stackContext, requestHandle,
                                                           auditEntryId, returnDiagnostics, timeoutHint);
    void* memory = g_writeSpareBlocks.take();
    if (memory == nullptr) memory = ::operator new(WriteSpareBlockBytes(), std::nothrow);
    if (memory == nullptr) return nullptr;
    QxServerWriteTransaction* transaction;
    try {
        transaction = ::new (memory) QxServerWriteTransaction(session, endpointHandle, stackContext, requestHandle,
                                                              auditEntryId, returnDiagnostics, timeoutHint);
    } catch (...) {
        g_writeSpareBlocks.keepOrFree(memory);
        return nullptr;
    }
    transaction->m_room = cSpareRoom;
    return transaction;
}

QxServerWriteRequest* QxServerWriteTransaction::newRequest() {
    if (m_roomUsed >= m_room) return new (std::nothrow) QxServerWriteRequest(this);
    void* place = reinterpret_cast<char*>(this) + WriteRoomOffset() + m_roomUsed * sizeof(QxServerWriteRequest);
    QxServerWriteRequest* request = ::new (place) QxServerWriteRequest(this);
    ++m_roomUsed;
    request->m_inBlock = true;
    return request;
}

void QxServerWriteTransaction::releaseMemory() const {
    // Only makeWithRoom gives room, and it makes this class itself, never a derived one.
    if (m_room == 0) {
        QxServerDataTransaction::releaseMemory();
        return;
    }
    /* Every request in the room held this transaction, so all of them are
     * gone by now; the block goes to a spare slot or back to the heap. */
    void* block = const_cast<QxServerWriteTransaction*>(this);
    const_cast<QxServerWriteTransaction*>(this)->~QxServerWriteTransaction();
    g_writeSpareBlocks.keepOrFree(block);
}

void QxServerWriteTransaction::addRequest(QxServerWriteRequest* request) {
    std::lock_guard<std::mutex> guard(m_requestsLock);
    m_listGate.write([&] {
        m_requests.push_back(request);
        m_requestCount.store(m_requests.size(), std::memory_order_release);
    });
}

void QxServerWriteTransaction::addRequestBeforeStart(QxServerWriteRequest* request) {
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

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
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerWriteTransaction",
                      "Invalid callback handle for m_QxSWriteTransactionHandleRequests!");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this));
}

void QxServerWriteTransaction::onRequestCompleted() {
    if (countCompletion(m_requestCount.load(std::memory_order_acquire))) complete();
}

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
        m_listGate.readLocked([&] {
            for (KwCmnPointer<QxServerWriteRequest>& request : m_requests) request->complete(status);
        });
    }
    return complete();
}

QxServerWriteRequest::QxServerWriteRequest() : m_statusCode(QxStatus(OpcUa_Good)) {}

QxServerWriteRequest::QxServerWriteRequest(QxServerWriteTransaction* parent)
    : m_parent(parent), m_statusCode(QxStatus(OpcUa_Good)) {}

QxServerWriteRequest::~QxServerWriteRequest() {}

void QxServerWriteRequest::releaseMemory() const {
    if (!m_inBlock) {
        QxServerDataRequest::releaseMemory();
        return;
    }
    // The last reference to the transaction may free the room: it goes after the request.
    KwCmnPointer<QxServerWriteTransaction> parent = m_parent;
    const_cast<QxServerWriteRequest*>(this)->~QxServerWriteRequest();
}

tagEnumStatusCode QxServerWriteRequest::setWriteValue(const _OpcUa_WriteValue& value) {
    return m_writeValue.set(value);
}

tagEnumStatusCode QxServerWriteRequest::takeWriteValue(OpcUa_WriteValue& value) {
    return QxServerReadRequest::setTakingNodeIdText(m_writeValue, value);
}

tagEnumStatusCode QxServerWriteRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_Write);
}

void QxServerWriteRequest::setNode(QxServerBaseNode* node) { m_node = node; }

QxServerBaseNode* QxServerWriteRequest::getNode_API() {
    if (!m_node.isNull()) {
        m_node->addRef();
        return m_node.get();
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return nullptr;
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&m_writeValue.m_nodeId);
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}
