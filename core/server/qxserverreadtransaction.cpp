#include "qxserverreadtransaction.h"

#include <new>
#include <thread>

#include "capi/QxRecords.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/uahelper.h"
#include "nalto_log.h"
#include "opcua_spareslot.h"
#include "opcua_types.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTRIK_READ_SPARE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRIK_READ_SPARE_POISON 1
#endif
#endif
#ifndef OSTRIK_READ_SPARE_POISON
#define OSTRIK_READ_SPARE_POISON 0
#endif
#if OSTRIK_READ_SPARE_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {
const char* const cSourceReadTransaction = "QxServerReadTransaction";
const unsigned int cTimestampsSource = 0;
const unsigned int cTimestampsServer = 1;
const unsigned int cTimestampsBothReadTransaction = 2;
const unsigned int cAttributeValueReadTransaction = 13;
}  // namespace

QxServerReadTransaction::QxServerReadTransaction(tagEnumTimestampsToReturn timestampsToReturn, double maxAge,
                                                 QxServerSession* session, void* endpointHandle,
                                                 void* stackContext, unsigned int requestHandle,
                                                 const char* auditEntryId, unsigned int returnDiagnostics,
                                                 unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_Read, session, endpointHandle, stackContext, requestHandle, auditEntryId,
                              returnDiagnostics, timeoutHint),
      m_requests(RoomAllocator<KwCmnPointer<QxServerReadRequest>>(&m_listRoom)),
      m_requestCount(0),
      m_requestBlock(nullptr),
      m_maxAge(maxAge),
      m_timestampsToReturn(timestampsToReturn) {}

QxServerReadTransaction::QxServerReadTransaction(void* twin)
    : QxServerDataTransaction(twin),
      m_requests(RoomAllocator<KwCmnPointer<QxServerReadRequest>>(&m_listRoom)),
      m_requestCount(0),
      m_requestBlock(nullptr),
      m_maxAge(0),
      m_timestampsToReturn(static_cast<tagEnumTimestampsToReturn>(0)) {
    m_serviceType = ServiceType_Read;
}

namespace {
// Where the room for requests begins after a transaction made with room.
constexpr size_t RoomOffset() {
    return (sizeof(QxServerReadTransaction) + alignof(QxServerReadRequest) - 1) / alignof(QxServerReadRequest) *
           alignof(QxServerReadRequest);
}
// Where the room for the list begins after count requests.
constexpr size_t ListOffset(size_t count) {
    using Entry = KwCmnPointer<QxServerReadRequest>;
    return (RoomOffset() + count * sizeof(QxServerReadRequest) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
}

/* The spare blocks of transactions made for calls of a few items: each slot
 * holds one block of the spare size (room for cSpareRoom requests and their
 * list) or nothing. A block is put into a slot only after its transaction
 * was destroyed, and whoever takes it out constructs a new transaction in
 * it; the slot's exchange gives a block to one taker, and the keeper's
 * release pairs with the taker's acquire (opcua_spareslot.h argues it), so
 * a block has one owner at a time and the destroyed transaction's writes
 * are done before the next one's constructor runs. A block is given back
 * only by the last release of its transaction, when nothing refers to it
 * any more: every request in it held the transaction, and the list's room
 * is never read by its allocator (RoomAllocator keeps its own copy of the
 * address). At most cSpareSlots blocks are kept, whatever the number of
 * sessions; they are freed at the library's unload. */
const size_t cSpareSlots = 4;
void* g_spareBlocks[cSpareSlots];

size_t SpareBlockBytes() {
    return ListOffset(QxServerReadTransaction::cSpareRoom) +
           QxServerReadTransaction::cSpareRoom * sizeof(KwCmnPointer<QxServerReadRequest>);
}

#if OSTRIK_READ_SPARE_POISON
// A kept block reads as freed memory for the AddressSanitizer until it is taken again.
void MarkKept(void* block) { __asan_poison_memory_region(block, SpareBlockBytes()); }
void MarkTaken(void* block) { __asan_unpoison_memory_region(block, SpareBlockBytes()); }
#else
void MarkKept(void*) {}
void MarkTaken(void*) {}
#endif

void* TakeSpareBlock() {
    for (void*& slot : g_spareBlocks) {
        // A look first: an empty slot is left unwritten.
        if (__atomic_load_n(&slot, __ATOMIC_RELAXED) == nullptr) continue;
        void* block = OpcUa_SpareSlot_Take(&slot);
        if (block != nullptr) {
            MarkTaken(block);
            return block;
        }
    }
    return nullptr;
}

void KeepOrFreeSpareBlock(void* block) {
    MarkKept(block);
    for (void*& slot : g_spareBlocks)
        if (OpcUa_SpareSlot_Put(&slot, block)) return;
    MarkTaken(block);
    ::operator delete(block);
}

// Frees the kept blocks at the library's unload; a block kept after it stays reachable from its slot.
struct SpareBlocksAtUnload {
    ~SpareBlocksAtUnload() {
        for (void*& slot : g_spareBlocks) {
            void* block = OpcUa_SpareSlot_Take(&slot);
            if (block == nullptr) continue;
            MarkTaken(block);
            ::operator delete(block);
        }
    }
} g_spareBlocksAtUnload;
}  // namespace

QxServerReadTransaction* QxServerReadTransaction::makeWithRoom(
    size_t count, tagEnumTimestampsToReturn timestampsToReturn, double maxAge, QxServerSession* session,
    void* endpointHandle, void* stackContext, unsigned int requestHandle, const char* auditEntryId,
    unsigned int returnDiagnostics, unsigned int timeoutHint) {
    using Entry = KwCmnPointer<QxServerReadRequest>;
    if (count > (static_cast<size_t>(-1) - RoomOffset() - alignof(Entry)) /
                    (sizeof(QxServerReadRequest) + sizeof(Entry)))
        return nullptr;
    const bool spareSize = count <= cSpareRoom;
    const size_t room = spareSize ? cSpareRoom : count;
    void* memory = spareSize ? TakeSpareBlock() : nullptr;
    if (memory == nullptr)
        memory = ::operator new(spareSize ? SpareBlockBytes() : ListOffset(room) + room * sizeof(Entry), std::nothrow);
    if (memory == nullptr) return nullptr;
    QxServerReadTransaction* transaction;
    try {
        transaction = ::new (memory) QxServerReadTransaction(timestampsToReturn, maxAge, session, endpointHandle,
                                                             stackContext, requestHandle, auditEntryId,
                                                             returnDiagnostics, timeoutHint);
    } catch (...) {
        if (spareSize)
            KeepOrFreeSpareBlock(memory);
        else
            ::operator delete(memory);
        return nullptr;
    }
    transaction->m_spareBlock = spareSize;
    transaction->m_room = room;
    transaction->m_listRoom.memory = static_cast<char*>(memory) + ListOffset(room);
    transaction->m_listRoom.bytes = room * sizeof(Entry);
    // The list's allocator learns where its room lies (the list is empty: nothing moves).
    transaction->m_requests = transaction->newList();
    return transaction;
}

/* Every request of the block held this transaction, so all of them are gone
 * by now; a block in the transaction's own memory goes with it. */
QxServerReadTransaction::~QxServerReadTransaction() {
    if (m_room == 0) ::operator delete(m_requestBlock);
}

void QxServerReadTransaction::releaseMemory() const {
    // Only makeWithRoom sets the flag, and it makes this class itself, never a derived one.
    if (!m_spareBlock) {
        QxServerDataTransaction::releaseMemory();
        return;
    }
    void* block = const_cast<QxServerReadTransaction*>(this);
    const_cast<QxServerReadTransaction*>(this)->~QxServerReadTransaction();
    KeepOrFreeSpareBlock(block);
}

bool QxServerReadTransaction::makeRequests(size_t count, RequestList& out) {
    if (count == 0 || m_requestBlock != nullptr || count > static_cast<size_t>(-1) / sizeof(QxServerReadRequest))
        return false;
    try {
        out.reserve(out.size() + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (count <= m_room)
        m_requestBlock = reinterpret_cast<char*>(this) + RoomOffset();
    else
        m_room = 0;  // the block is a memory of its own, freed with the transaction
    if (m_requestBlock == nullptr) m_requestBlock = ::operator new(count * sizeof(QxServerReadRequest), std::nothrow);
    if (m_requestBlock == nullptr) return false;
    QxServerReadRequest* requests = static_cast<QxServerReadRequest*>(m_requestBlock);
    for (size_t i = 0; i < count; ++i) {
        QxServerReadRequest* one = new (&requests[i]) QxServerReadRequest(this);
        one->m_inBlock = true;
        out.push_back(one);
    }
    return true;
}

namespace {
// The states of a list's gate above the count of the readers inside it without the lock.
constexpr unsigned int cListWriting = 1u << 31;
constexpr unsigned int cListClosed = 1u << 30;
constexpr unsigned int cListReleased = 1u << 29;
constexpr unsigned int cListReaders = cListReleased - 1;
}  // namespace

bool QxServerReadTransaction::enterListUnlocked() {
    // Acquire: a reader let in sees what the last writer put into the list before it opened the gate again.
    const unsigned int state = m_listGate.fetch_add(1, std::memory_order_acquire);
    if ((state & (cListWriting | cListClosed)) == 0) return true;
    m_listGate.fetch_sub(1, std::memory_order_release);
    return false;
}

void QxServerReadTransaction::leaveListUnlocked() { m_listGate.fetch_sub(1, std::memory_order_release); }

void QxServerReadTransaction::waitUntilListReleased() const {
    while ((m_listGate.load(std::memory_order_acquire) & cListReleased) == 0) std::this_thread::yield();
}

void QxServerReadTransaction::addRequest(QxServerReadRequest* request) {
    std::lock_guard<std::mutex> guard(m_requestsLock);
    const unsigned int state = m_listGate.fetch_or(cListWriting, std::memory_order_acq_rel);
    if ((state & cListClosed) != 0) {
        // The end took (or takes) the list away: readers come under the lock now, and so does this.
        m_listGate.fetch_and(~cListWriting, std::memory_order_release);
        waitUntilListReleased();
        m_requests.push_back(request);
        m_requestCount.store(m_requests.size(), std::memory_order_release);
        return;
    }
    while ((m_listGate.load(std::memory_order_acquire) & cListReaders) != 0) std::this_thread::yield();
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
    m_listGate.fetch_and(~cListWriting, std::memory_order_release);
}

void QxServerReadTransaction::addRequests(RequestList& requests) {
    /* No lock: before start only the thread that builds the transaction
     * reaches the list (the session's open requests touch the context only),
     * and start hands the transaction on. */
    if (m_requests.empty()) {
        m_requests.swap(requests);
    } else {
        m_requests.insert(m_requests.end(), requests.begin(), requests.end());
        requests.clear();
    }
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

void QxServerReadTransaction::releaseAllRequests() {
    // The requests go (and with them their references to this transaction) after the list is let go.
    RequestList released(m_requests.get_allocator());
    const unsigned int state = m_listGate.fetch_or(cListClosed, std::memory_order_acq_rel);
    if ((state & cListClosed) == 0) {
        /* The first release: readers that come now take the lock, a writer
         * that comes now leaves the gate at once and waits; those inside
         * leave after a few instructions (a hand-out's array). */
        while ((m_listGate.load(std::memory_order_acquire) & (cListReaders | cListWriting)) != 0)
            std::this_thread::yield();
        released.swap(m_requests);
        m_listGate.fetch_or(cListReleased, std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> guard(m_requestsLock);
    waitUntilListReleased();
    released.swap(m_requests);
}

tagEnumStatusCode QxServerReadTransaction::getRequests_API(unsigned int* count, QxServerReadRequest*** requests) {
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

tagEnumStatusCode QxServerReadTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSReadTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceReadTransaction,
                      "Invalid callback handle for m_QxSReadTransactionHandleRequests!");
        return QxStatus(OpcUa_Bad);
    }
    return QxStatus(slot(this));
}

void QxServerReadTransaction::onRequestCompleted() {
    if (countOneCompletion()) complete();
}

tagEnumStatusCode QxServerReadTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndRead(this);
    releaseAllRequests();
    return status;
}

tagEnumStatusCode QxServerReadTransaction::complete_API(tagEnumStatusCode status) {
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
        for (KwCmnPointer<QxServerReadRequest>& request : m_requests) request->complete(status);
        if (inside) leaveListUnlocked();
    }
    return complete();
}

tagEnumStatusCode QxServerReadTransaction::updateTimeStamps_API(DataValueStruct* dataValue,
                                                                unsigned int attributeId) {
    if (dataValue == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const DateTimeStruct now = DateTimeStruct::utcNow();
    switch (static_cast<unsigned int>(m_timestampsToReturn)) {
        case cTimestampsSource:
            if (dataValue->m_sourceTimestamp.isNull()) dataValue->m_sourceTimestamp = now;
            dataValue->m_serverTimestamp = DateTimeStruct();
            dataValue->m_serverPicoseconds = 0;
            break;
        case cTimestampsServer:
            if (dataValue->m_serverTimestamp.isNull()) dataValue->m_serverTimestamp = now;
            dataValue->m_sourceTimestamp = DateTimeStruct();
            dataValue->m_sourcePicoseconds = 0;
            break;
        case cTimestampsBothReadTransaction:
            if (dataValue->m_sourceTimestamp.isNull()) dataValue->m_sourceTimestamp = now;
            if (dataValue->m_serverTimestamp.isNull()) dataValue->m_serverTimestamp = now;
            break;
        default:
            dataValue->m_sourceTimestamp = DateTimeStruct();
            dataValue->m_serverTimestamp = DateTimeStruct();
            dataValue->m_sourcePicoseconds = 0;
            dataValue->m_serverPicoseconds = 0;
            break;
    }
    if (attributeId != cAttributeValueReadTransaction) {
        dataValue->m_sourceTimestamp = DateTimeStruct();
        dataValue->m_sourcePicoseconds = 0;
    }
    return QxStatus(OpcUa_Good);
}

QxServerReadRequest::QxServerReadRequest() {}

QxServerReadRequest::QxServerReadRequest(QxServerReadTransaction* parent) : m_parent(parent) {}

QxServerReadRequest::~QxServerReadRequest() {}

void QxServerReadRequest::releaseMemory() const {
    if (!m_inBlock) {
        QxServerDataRequest::releaseMemory();
        return;
    }
    // The last reference to the transaction may free the block: it goes after the request.
    KwCmnPointer<QxServerReadTransaction> parent = m_parent;
    const_cast<QxServerReadRequest*>(this)->~QxServerReadRequest();
}

tagEnumStatusCode QxServerReadRequest::setReadValueId(const _OpcUa_ReadValueId& valueId) {
    return m_readValueId.set(valueId);
}

tagEnumStatusCode QxServerReadRequest::takeReadValueId(_OpcUa_ReadValueId& valueId) {
    if (valueId.NodeId.IdentifierType != OpcUa_IdentifierType_String || !UaHelper::HeapIsShared())
        return m_readValueId.set(valueId);
    // Everything but the NodeId's text is copied: the copy is made of a numeric NodeId in its place.
    OpcUa_ReadValueId rest = valueId;
    rest.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    rest.NodeId.Identifier.Numeric = 0;
    const tagEnumStatusCode status = m_readValueId.set(rest);
    if (static_cast<unsigned int>(status) == OpcUa_BadAttributeIdInvalid) return status;  // nothing kept, as set does
    takeNodeIdText(m_readValueId.m_nodeId, valueId.NodeId);
    return status;
}

void QxServerReadRequest::takeNodeIdText(NodeIdStruct& nodeId, _OpcUa_NodeId& sentId) {
    OpcUa_String& sent = sentId.Identifier.String;
    if ((sent.flags & OPCUA_STRING_FLAG_SHARED_BLOCK) != 0 && sent.strContent != nullptr) {
        // The decoder's text in its shared block: the request holds it until its NodeId is cleared.
        nodeId.takeSharedText(sentId.NamespaceIndex, sent.strContent);
        OpcUa_String_Initialize(&sent);
        return;
    }
    char* text = nullptr;
    if (!UaHelper::TakeString(text, &sent)) {
        // A null text: the absent string identifier, as set makes it.
        nodeId.set(sentId);
        return;
    }
    nodeId.clear();
    nodeId.m_namespaceIndex = sentId.NamespaceIndex;
    nodeId.m_identifierType = NodeIdStruct::IdentifierString;
    nodeId.m_identifier.string = text;
}

tagEnumStatusCode QxServerReadRequest::setDataValue_API(const DataValueStruct* dataValue) {
    return QxStatus(QxDataValueSet(&m_dataValue, dataValue));
}

tagEnumStatusCode QxServerReadRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, QxDiagnosticInfoType_Read);
}

tagEnumStatusCode QxServerReadRequest::complete_API() {
    if (m_parent.isNull()) return completePlain();
    if (!markCompleted()) return QxStatus(OpcUa_BadNothingToDo);
    if (m_parent->countOneCompletion()) m_parent->complete();
    return QxStatus(OpcUa_Good);
}

void QxServerReadRequest::setNode(QxServerBaseNode* node) { m_node = node; }

QxServerBaseNode* QxServerReadRequest::getNode_API() {
    if (!m_node.isNull()) {
        m_node->addRef();
        return m_node.get();
    }
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (root.isNull()) return nullptr;
    KwCmnPointer<QxServerBaseNode> node = root->getNodeInternal(&m_readValueId.m_nodeId);
    if (node.isNull()) return nullptr;
    node->addRef();
    return node.get();
}

bool QxServerReadRequest::complete(tagEnumStatusCode status) {
    // Claimed first: a request its handler completed meanwhile keeps the value it was given.
    if (!markCompleted()) return false;
    m_dataValue.clear();
    m_dataValue.m_statusCode = status;
    return true;
}
