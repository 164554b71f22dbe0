#include "qxserverreadtransaction.h"

#include <new>
#include <thread>
#include <utility>

#include "capi/QxRecords.h"
#include "core/application/apiobjectlisting.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/uahelper.h"
#include "core/types/valueheapbytes.h"
#include "keptblocks.h"
#include "nalto_log.h"
#include "opcua_types.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"
#include "qxserveraddressspaceroot.h"
#include "qxserverbasenode.h"

namespace {
// A text the decoder carved from its shared block, let go through the stack's own functions.
bool InSharedBlock(const OpcUa_String& text) {
    return (text.flags & OPCUA_STRING_FLAG_SHARED_BLOCK) != 0 && text.strContent != nullptr;
}
const char* const cSourceReadTransaction = "QxServerReadTransaction";
const unsigned int cTimestampsSource = 0;
const unsigned int cTimestampsServer = 1;
const unsigned int cTimestampsBothReadTransaction = 2;
const unsigned int cAttributeValueReadTransaction = 13;
}  // namespace

namespace {
/* The transaction whose requests this thread serves in place now (null:
 * none); its list's gate holds a long reader of this thread meanwhile. */
thread_local const QxServerReadTransaction* t_servingInPlace = nullptr;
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

/* The spare blocks of transactions made for calls of a few items, each of
 * the spare size (room for cSpareRoom requests and their list); keptblocks.h
 * argues the slots. A block is given back only by the last release of its
 * transaction, when nothing refers to it any more: every request in it held
 * the transaction, and the list's room is never read by its allocator
 * (RoomAllocator keeps its own copy of the address). */
constexpr size_t SpareBlockBytes() {
    return ListOffset(QxServerReadTransaction::cSpareRoom) +
           QxServerReadTransaction::cSpareRoom * sizeof(KwCmnPointer<QxServerReadRequest>);
}
KeptBlocks<4> g_spareBlocks(SpareBlockBytes());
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
    void* memory = spareSize ? g_spareBlocks.take() : nullptr;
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
            g_spareBlocks.keepOrFree(memory);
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
    g_spareBlocks.keepOrFree(block);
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
        // Into the set of live objects only if its handle is ever handed out (enterLiveSet).
        out.push_back(new (&requests[i]) QxServerReadRequest(this, QxServerReadRequest::InBlock()));
    }
    return true;
}

bool QxServerReadTransaction::beginServing(const QxServerReadTransaction*& outer) {
    if (!m_listGate.enterLong()) return false;
    outer = t_servingInPlace;
    t_servingInPlace = this;
    return true;
}

void QxServerReadTransaction::endServing(size_t served, const QxServerReadTransaction* outer) {
    t_servingInPlace = outer;
    m_listGate.leaveLong();
    // serve ended the call on this thread: its end left the requests for now (releaseAllRequests).
    if (m_releaseAfterServing.exchange(false, std::memory_order_acq_rel)) {
        releaseAllRequests();
        return;
    }
    if (served != 0 && countCompletion(m_requestCount.load(std::memory_order_acquire), served)) complete();
}

void QxServerReadTransaction::addRequest(QxServerReadRequest* request) {
    if (t_servingInPlace == this) {
        // The list is being walked on this very thread: a write would wait for the walk for ever.
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cSourceReadTransaction,
                      "addRequest refused: the Read's requests are being served in place on this thread");
        return;
    }
    std::lock_guard<std::mutex> guard(m_requestsLock);
    m_listGate.write([&] {
        m_requests.push_back(request);
        m_requestCount.store(m_requests.size(), std::memory_order_release);
    });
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
    if (t_servingInPlace == this) {
        // Ended from within a batch served in place on this thread: the batch lets the requests go.
        m_releaseAfterServing.store(true, std::memory_order_release);
        return;
    }
    // The requests go (and with them their references to this transaction) after the list is let go.
    RequestList released(m_requests.get_allocator());
    m_listGate.release(m_requestsLock, [&] { released.swap(m_requests); });
}

tagEnumStatusCode QxServerReadTransaction::getRequests_API(unsigned int* count, QxServerReadRequest*** requests) {
    // Inside the gate already (a batch served in place): the list holds still, and a writer waiting may hold the lock.
    if (t_servingInPlace == this) return handOutRequestsNoLock(m_requests, count, requests);
    return m_listGate.read(m_requestsLock, [&] { return handOutRequestsNoLock(m_requests, count, requests); });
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

void QxServerReadTransaction::chargeValue(DataValueStruct& value) {
    if (!chargeHeldBytes(ValueHeapBytes(value.m_value), "Read",
                         "Read answered BadResponseTooLarge: its values passed MaxReadValueBytes"))
        return;
    value.clear();
    value.m_statusCode = QxStatus(OpcUa_BadResponseTooLarge);
}

tagEnumStatusCode QxServerReadTransaction::complete_API(tagEnumStatusCode status) {
    const auto completeOpen = [&] {
        for (KwCmnPointer<QxServerReadRequest>& request : m_requests) request->complete(status);
    };
    if (t_servingInPlace == this) {
        /* From within a batch served in place on this thread, which is inside
         * the list's gate: the list holds still without the lock, and a
         * writer waiting for the batch may hold the lock. */
        if (isCompleted()) return QxStatus(OpcUa_Good);
        completeOpen();
        return complete();
    }
    {
        /* A request completed here is not counted, so no completion on
         * another thread can reach the number of requests and end the
         * transaction meanwhile: only this call ends it then. */
        std::lock_guard<std::mutex> guard(m_requestsLock);
        if (isCompleted()) return QxStatus(OpcUa_Good);
        m_listGate.readLocked(completeOpen);
    }
    return complete();
}

tagEnumStatusCode QxServerReadTransaction::updateTimeStamps_API(DataValueStruct* dataValue,
                                                                unsigned int attributeId) {
    if (dataValue == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    unsigned long long stamp = m_stampTime.load(std::memory_order_relaxed);
    if (stamp == 0) {
        const unsigned long long read = DateTimeStruct::utcNow().getValue();
        // A stamping on another thread that stored first wins: one time for the whole call.
        if (m_stampTime.compare_exchange_strong(stamp, read, std::memory_order_relaxed)) stamp = read;
    }
    const DateTimeStruct now(stamp);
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

QxServerReadRequest::QxServerReadRequest(QxServerReadTransaction* parent, InBlock)
    : QxServerDataRequest(Unlisted()), m_parent(parent), m_inBlock(true), m_listing(cUnlisted) {}

QxServerReadRequest::~QxServerReadRequest() {}

void QxServerReadRequest::releaseMemory() const {
    if (!m_inBlock) {
        QxServerDataRequest::releaseMemory();
        return;
    }
    /* The last reference to the transaction may free the block: it goes
     * after the request (moved out, so no second count is taken and given back). */
    KwCmnPointer<QxServerReadTransaction> parent = std::move(const_cast<QxServerReadRequest*>(this)->m_parent);
    const_cast<QxServerReadRequest*>(this)->~QxServerReadRequest();
}

void QxServerReadRequest::enterLiveSet() {
    unsigned char state = m_listing.load(std::memory_order_acquire);
    if (state == cListed) return;
    if (state == cUnlisted && m_listing.compare_exchange_strong(state, cEntering, std::memory_order_acq_rel)) {
        ApiObjectListing::enlist(this);
        m_listing.store(cListed, std::memory_order_release);
        return;
    }
    // Another thread hands it out at the same moment: its handle is live once that one is done.
    while (m_listing.load(std::memory_order_acquire) != cListed) std::this_thread::yield();
}

tagEnumStatusCode QxServerReadRequest::setReadValueId(const _OpcUa_ReadValueId& valueId) {
    return m_readValueId.set(valueId);
}

template <class Target, class Sent>
tagEnumStatusCode QxServerReadRequest::setTakingNodeIdText(Target& target, Sent& sent) {
    if (sent.NodeId.IdentifierType != OpcUa_IdentifierType_String) return target.set(sent);
    /* A text in the decoder's shared block is held there, whatever heap
     * the stack has; any other is taken only when the heaps are one. */
    if (!InSharedBlock(sent.NodeId.Identifier.String) && !UaHelper::HeapIsShared()) return target.set(sent);
    // Everything but the NodeId's text is copied: the copy is made of a numeric NodeId in its place.
    Sent rest = sent;
    rest.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    rest.NodeId.Identifier.Numeric = 0;
    const tagEnumStatusCode status = target.set(rest);
    if (static_cast<unsigned int>(status) == OpcUa_BadAttributeIdInvalid) return status;  // nothing kept, as set does
    takeNodeIdText(target.m_nodeId, sent.NodeId);
    return status;
}
template tagEnumStatusCode QxServerReadRequest::setTakingNodeIdText(ReadValueIdStruct&, _OpcUa_ReadValueId&);
template tagEnumStatusCode QxServerReadRequest::setTakingNodeIdText(WriteValueStruct&, _OpcUa_WriteValue&);

tagEnumStatusCode QxServerReadRequest::takeReadValueId(_OpcUa_ReadValueId& valueId) {
    return setTakingNodeIdText(m_readValueId, valueId);
}

void QxServerReadRequest::takeNodeIdText(NodeIdStruct& nodeId, _OpcUa_NodeId& sentId) {
    OpcUa_String& sent = sentId.Identifier.String;
    if (InSharedBlock(sent)) {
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
    m_parent->chargeValue(m_dataValue);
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
