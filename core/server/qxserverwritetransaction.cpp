#include "qxserverwritetransaction.h"

#include <new>
#include <thread>

#include "core/stackadapter/foundationstack.h"
#include "core/types/uahelper.h"
#include "nalto_log.h"
#include "opcua_spareslot.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"
#include "qxserverreadtransaction.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTRIK_WRITE_SPARE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRIK_WRITE_SPARE_POISON 1
#endif
#endif
#ifndef OSTRIK_WRITE_SPARE_POISON
#define OSTRIK_WRITE_SPARE_POISON 0
#endif
#if OSTRIK_WRITE_SPARE_POISON
#include <sanitizer/asan_interface.h>
#endif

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

/* The spare blocks of Write transactions made with room, as the Read
 * transaction keeps its own: each slot holds one block of the spare size
 * or nothing. A block is put into a slot only after its transaction was
 * destroyed, which is after every request in its room went (each held the
 * transaction), and whoever takes it out constructs a new transaction in
 * it; the slot's exchange gives a block to one taker, and the keeper's
 * release pairs with the taker's acquire (opcua_spareslot.h argues it), so a
 * block has one owner at a time and the gone transaction's writes are done
 * before the next one's constructor runs. At most cWriteSpareSlots blocks are
 * kept, whatever the number of sessions; they are freed at the library's
 * unload. */
const size_t cWriteSpareSlots = 4;
void* g_writeSpareBlocks[cWriteSpareSlots];

#if OSTRIK_WRITE_SPARE_POISON
// A kept block reads as freed memory for the AddressSanitizer until it is taken again.
void MarkWriteBlockKept(void* block) { __asan_poison_memory_region(block, WriteSpareBlockBytes()); }
void MarkWriteBlockTaken(void* block) { __asan_unpoison_memory_region(block, WriteSpareBlockBytes()); }
#else
void MarkWriteBlockKept(void*) {}
void MarkWriteBlockTaken(void*) {}
#endif

void* TakeWriteSpareBlock() {
    for (void*& slot : g_writeSpareBlocks) {
        // A look first: an empty slot is left unwritten.
        if (__atomic_load_n(&slot, __ATOMIC_RELAXED) == nullptr) continue;
        void* block = OpcUa_SpareSlot_Take(&slot);
        if (block != nullptr) {
            MarkWriteBlockTaken(block);
            return block;
        }
    }
    return nullptr;
}

void KeepOrFreeWriteSpareBlock(void* block) {
    MarkWriteBlockKept(block);
    for (void*& slot : g_writeSpareBlocks)
        if (OpcUa_SpareSlot_Put(&slot, block)) return;
    MarkWriteBlockTaken(block);
    ::operator delete(block);
}

// Frees the kept blocks at the library's unload; a block kept after it stays reachable from its slot.
struct WriteSpareBlocksAtUnload {
    ~WriteSpareBlocksAtUnload() {
        for (void*& slot : g_writeSpareBlocks) {
            void* block = OpcUa_SpareSlot_Take(&slot);
            if (block == nullptr) continue;
            MarkWriteBlockTaken(block);
            ::operator delete(block);
        }
    }
} g_writeSpareBlocksAtUnload;
}  // namespace

QxServerWriteTransaction* QxServerWriteTransaction::makeWithRoom(size_t count, QxServerSession* session,
                                                                 void* endpointHandle, void* stackContext,
                                                                 unsigned int requestHandle, const char* auditEntryId,
                                                                 unsigned int returnDiagnostics,
                                                                 unsigned int timeoutHint) {
    if (count > cSpareRoom)
        return new (std::nothrow) QxServerWriteTransaction(session, endpointHandle, stackContext, requestHandle,
                                                           auditEntryId, returnDiagnostics, timeoutHint);
    void* memory = TakeWriteSpareBlock();
    if (memory == nullptr) memory = ::operator new(WriteSpareBlockBytes(), std::nothrow);
    if (memory == nullptr) return nullptr;
    QxServerWriteTransaction* transaction;
    try {
        transaction = ::new (memory) QxServerWriteTransaction(session, endpointHandle, stackContext, requestHandle,
                                                              auditEntryId, returnDiagnostics, timeoutHint);
    } catch (...) {
        KeepOrFreeWriteSpareBlock(memory);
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
    KeepOrFreeWriteSpareBlock(block);
}

namespace {
// The states of a list's gate above the count of the readers inside it without the lock.
constexpr unsigned int cWriteListWriting = 1u << 31;
constexpr unsigned int cWriteListClosed = 1u << 30;
constexpr unsigned int cWriteListReleased = 1u << 29;
constexpr unsigned int cWriteListReaders = cWriteListReleased - 1;
}  // namespace

bool QxServerWriteTransaction::enterListUnlocked() {
    // Acquire: a reader let in sees what the last writer put into the list before it opened the gate again.
    const unsigned int state = m_listGate.fetch_add(1, std::memory_order_acquire);
    if ((state & (cWriteListWriting | cWriteListClosed)) == 0) return true;
    m_listGate.fetch_sub(1, std::memory_order_release);
    return false;
}

void QxServerWriteTransaction::leaveListUnlocked() { m_listGate.fetch_sub(1, std::memory_order_release); }

void QxServerWriteTransaction::waitUntilListReleased() const {
    while ((m_listGate.load(std::memory_order_acquire) & cWriteListReleased) == 0) std::this_thread::yield();
}

void QxServerWriteTransaction::addRequest(QxServerWriteRequest* request) {
    std::lock_guard<std::mutex> guard(m_requestsLock);
    const unsigned int state = m_listGate.fetch_or(cWriteListWriting, std::memory_order_acq_rel);
    if ((state & cWriteListClosed) != 0) {
        // The end took (or takes) the list away: readers come under the lock now, and so does this.
        m_listGate.fetch_and(~cWriteListWriting, std::memory_order_release);
        waitUntilListReleased();
        m_requests.push_back(request);
        m_requestCount.store(m_requests.size(), std::memory_order_release);
        return;
    }
    // Readers inside leave after a few instructions (a hand-out's array); new ones take the lock.
    while ((m_listGate.load(std::memory_order_acquire) & cWriteListReaders) != 0) std::this_thread::yield();
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
    m_listGate.fetch_and(~cWriteListWriting, std::memory_order_release);
}

void QxServerWriteTransaction::addRequestBeforeStart(QxServerWriteRequest* request) {
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

void QxServerWriteTransaction::releaseAllRequests() {
    // The requests go (and with them their references to this transaction) after the list is let go.
    std::vector<KwCmnPointer<QxServerWriteRequest>> released;
    const unsigned int state = m_listGate.fetch_or(cWriteListClosed, std::memory_order_acq_rel);
    if ((state & cWriteListClosed) == 0) {
        /* The first release: readers that come now take the lock, a writer
         * that comes now leaves the gate at once and waits; those inside
         * leave after a few instructions. */
        while ((m_listGate.load(std::memory_order_acquire) & (cWriteListReaders | cWriteListWriting)) != 0)
            std::this_thread::yield();
        released.swap(m_requests);
        m_listGate.fetch_or(cWriteListReleased, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> guard(m_requestsLock);
    waitUntilListReleased();
    released.swap(m_requests);
}

tagEnumStatusCode QxServerWriteTransaction::getRequests_API(unsigned int* count, QxServerWriteRequest*** requests) {
    if (enterListUnlocked()) {
        const tagEnumStatusCode status = handOutRequestsNoLock(m_requests, count, requests);
        leaveListUnlocked();
        return status;
    }
    /* Written or closed: under the lock no write is under way, so the gate
     * is shut now only when the list is closed; the end takes it away without
     * the lock, so this either gets in or waits until it is gone. */
    std::lock_guard<std::mutex> guard(m_requestsLock);
    const bool inside = enterListUnlocked();
    if (!inside) waitUntilListReleased();
    const tagEnumStatusCode status = handOutRequestsNoLock(m_requests, count, requests);
    if (inside) leaveListUnlocked();
    return status;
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
        /* Within the gate as well: the end lets the list go without the lock.
         * No write can be under way while the lock is held, so only a closed
         * list keeps this out; it is read under the lock once released. */
        const bool inside = enterListUnlocked();
        if (!inside) waitUntilListReleased();
        for (KwCmnPointer<QxServerWriteRequest>& request : m_requests) request->complete(status);
        if (inside) leaveListUnlocked();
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
    if (value.NodeId.IdentifierType != OpcUa_IdentifierType_String || !UaHelper::HeapIsShared())
        return m_writeValue.set(value);
    // Everything but the NodeId's text is copied: the copy is made of a numeric NodeId in its place.
    OpcUa_WriteValue rest = value;
    rest.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    rest.NodeId.Identifier.Numeric = 0;
    const tagEnumStatusCode status = m_writeValue.set(rest);
    if (static_cast<unsigned int>(status) == OpcUa_BadAttributeIdInvalid) return status;  // nothing kept, as set does
    QxServerReadRequest::takeNodeIdText(m_writeValue.m_nodeId, value.NodeId);
    return status;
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
