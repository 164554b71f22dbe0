#include "qxserverbrowsetransaction.h"

#include <new>
#include <thread>

#include "core/application/qxapplication.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordheapbytes.h"
#include "core/types/recordlist.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {
const char* const cBrowseSource = "QxServerBrowseTransaction";
const char* const cBrowseNextSource = "QxServerBrowseNextTransaction";
const int cBrowseDirectionCount = 3;  // Forward, Inverse, Both

void clientForm(unsigned int id, unsigned char bytes[4]) {
    bytes[0] = static_cast<unsigned char>(id);
    bytes[1] = static_cast<unsigned char>(id >> 8);
    bytes[2] = static_cast<unsigned char>(id >> 16);
    bytes[3] = static_cast<unsigned char>(id >> 24);
}
}  // namespace

// ------------------------------------------------------------ base request

QxServerBrowseBaseRequest::QxServerBrowseBaseRequest(QxServerDataTransaction* parent) : m_parent(parent) {}

QxServerBrowseBaseRequest::~QxServerBrowseBaseRequest() {
    /* The references' texts are released under one hold of the text
     * manager's lock (each release re-enters it inline) rather than one hold
     * each. It is taken where each release took it before, with nothing but
     * memory work under it: the records hold no other shared object. */
    if (m_result.m_noOfReferences == 0) return;
    QxLocalizedTextManager* texts = QxLocalizedTextManager::instance();
    SyncLock guard(texts != nullptr ? texts->runLock() : nullptr);
    RecordList::Release(m_result.m_noOfReferences, m_result.m_references);
}

tagEnumStatusCode QxServerBrowseBaseRequest::setStatusCode_API(tagEnumStatusCode status) {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    storeStatus(status);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::setReferences_API(unsigned int count,
                                                               const ReferenceDescriptionStruct* const* references) {
    if (references == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    RecordList::Release(m_result.m_noOfReferences, m_result.m_references);
    if (count == 0) return QxStatus(OpcUa_Good);
    ReferenceDescriptionStruct* items = RecordList::Allocate<ReferenceDescriptionStruct>(count);
    if (items == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int copied = 0;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (unsigned int i = 0; i < count; ++i) {
        if (references[i] == nullptr) {
            status = QxStatus(OpcUa_BadInvalidArgument);
            break;
        }
        ++copied;
        status = items[i].set(*references[i]);
        if (QxStatusIsBad(status)) break;
    }
    if (QxStatusIsBad(status)) {
        RecordList::Release(copied, items);
        return status;
    }
    m_result.m_noOfReferences = count;
    m_result.m_references = items;
    return QxStatus(OpcUa_Good);
}

void QxServerBrowseBaseRequest::takeResult(tagEnumStatusCode status, unsigned int& count,
                                           ReferenceDescriptionStruct*& references) {
    /* Without the transactions' lock: until the request is completed only
     * its handler writes its result, and the one other writer, a completion
     * forced on another thread (complete(status)), is kept apart by a
     * handshake of two sequentially consistent steps on each side. This
     * call marks its write, then looks at the state; the completion moves
     * the state, then looks at the mark. One of them sees the other: either
     * this call finds the request completed and leaves the result alone (its
     * list goes unused), or the completion waits until the write is done
     * and writes its status over it, before the answer reads the result. */
    unsigned int oldCount = 0;
    ReferenceDescriptionStruct* old = nullptr;
    m_resultWriting.store(true, std::memory_order_seq_cst);
    if (m_state.load(std::memory_order_seq_cst) == RequestState_Completed) {
        m_resultWriting.store(false, std::memory_order_release);
        oldCount = references != nullptr ? count : 0;
        old = references;
    } else {
        oldCount = m_result.m_noOfReferences;
        old = m_result.m_references;
        m_result.m_noOfReferences = references != nullptr ? count : 0;
        m_result.m_references = references;
        storeStatus(status);
        m_resultWriting.store(false, std::memory_order_release);
    }
    count = 0;
    references = nullptr;
    RecordList::Release(oldCount, old);
}

bool QxServerBrowseBaseRequest::hasContinuationPoint_API() {
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    return !m_continuationPoint.isNull();
}

tagEnumStatusCode QxServerBrowseBaseRequest::getContinuationPoint_API(QxServerBrowseContinuationPoint** out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (m_continuationPoint.isNull()) return QxStatus(OpcUa_BadContinuationPointInvalid);
    m_continuationPoint->addRef();
    *out = m_continuationPoint.get();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::getContinuationPoint(KwCmnPointer<QxServerBrowseContinuationPoint>& out) {
    if (!out.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    // Most requests have none: the mark answers without the lock (the response asks every request).
    if (!m_pointAttached.load(std::memory_order_acquire)) return QxStatus(OpcUa_BadContinuationPointInvalid);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (m_continuationPoint.isNull()) return QxStatus(OpcUa_BadContinuationPointInvalid);
    out = m_continuationPoint;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::createContinuationPoint_API(QxServerBrowseContinuationPoint** out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxServerBrowseContinuationPoint* point = createContinuationPoint();
    if (point == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    point->addRef();
    *out = point;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::setContinuationPoint_API(QxServerBrowseContinuationPoint* point) {
    if (point == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
    std::vector<KwCmnPointer<QxServerContinuationPoint>> evicted;
    tagEnumStatusCode status;
    {
        SyncLock sessionGuard(session->getLock());
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        if (!m_continuationPoint.isNull()) return QxStatus(OpcUa_BadInvalidState);
        status = session->addContinuationPoint(point, evicted);
        if (!QxStatusIsBad(status)) attachPoint(point);
    }
    // The points dropped for room reach the application with no lock of the core held.
    for (const auto& removed : evicted) session->onContinuationPointRemoved(removed.get());
    return QxStatusIsBad(status) ? status : QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::adoptContinuationPoint(QxServerBrowseContinuationPoint* point) {
    if (point == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    if (!m_continuationPoint.isNull()) return QxStatus(OpcUa_BadInvalidState);
    /* A request completed meanwhile on another thread (complete(status))
     * would never name the point to the client: the caller removes it. */
    if (getRequestStateNoLock() == RequestState_Completed) return QxStatus(OpcUa_BadInvalidState);
    attachPoint(point);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::deleteContinuationPoint_API() {
    KwCmnPointer<QxServerBrowseContinuationPoint> removed;
    KwCmnPointer<QxServerSession> session;
    {
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        if (m_continuationPoint.isNull()) return QxStatus(OpcUa_BadContinuationPointInvalid);
        session = m_parent.isNull() ? nullptr : m_parent->getSession();
        if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
        const tagEnumStatusCode status = session->removeContinuationPoint(m_continuationPoint.get(), false);
        if (QxStatusIsBad(status)) return status;
        removed = m_continuationPoint;
        attachPoint(nullptr);
    }
    session->onContinuationPointRemoved(removed.get());
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseBaseRequest::setDiagnosticInfo_API(const DiagnosticInfoStruct* info) {
    return setDiagnosticInfo(m_diagnosticInfo, info, getDiagnosticInfoType());
}

void QxServerBrowseBaseRequest::refreshContinuationPoint(QxServerSession* session) {
    if (m_continuationPoint.isNull() || session == nullptr) return;
    if (QxStatusIsBad(session->updateContinuationPoint(m_continuationPoint.get()))) {
        m_result.m_continuationPoint.clear();
        return;
    }
    unsigned char bytes[4];
    clientForm(m_continuationPoint->getClientContinuationPoint(), bytes);
    if (QxStatusIsBad(m_result.setContinuationPoint(4, bytes))) m_result.m_continuationPoint.clear();
}

tagEnumStatusCode QxServerBrowseBaseRequest::complete_API() {
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
    /* A request with a point gives it its fresh id under the session's lock
     * and the transactions' lock (the session's table and the result); one
     * without needs neither: its state moves by an atomic exchange, which
     * one completer wins (against the locked path and complete(status) as
     * well). Either way the locks are let go before the completion is
     * counted, so that the response, which the last count sends, is built
     * and sent without the process-wide transactions' lock; the count's
     * acquire-release carries this request's writes to it. */
    if (m_pointAttached.load(std::memory_order_acquire)) {
        SyncLock sessionGuard(session->getLock());
        SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        if (!markCompleted()) return QxStatus(OpcUa_BadNothingToDo);
        refreshContinuationPoint(session.get());
    } else if (!markCompleted()) {
        return QxStatus(OpcUa_BadNothingToDo);
    }
    /* The result is this completion's alone now (the state moved); past the
     * call's bound its references go at once, and its point with the call's
     * fault answer. */
    if (m_parent->chargeHeldBytes(BrowseResultHeapBytes(m_result), "Browse",
                                  "Browse answered BadResponseTooLarge: its references passed MaxBrowseResultBytes")) {
        m_result.clear();
        storeStatus(QxStatus(OpcUa_BadResponseTooLarge));
    }
    m_parent->onRequestCompleted();
    return QxStatus(OpcUa_Good);
}

void QxServerBrowseBaseRequest::complete(tagEnumStatusCode status) {
    /* Only the one that moves the state writes the result: a completion on
     * another thread (complete_API without the locks) either moved it first,
     * and its result stands and is counted, or finds the request completed.
     * A request completed here is not counted, so no other thread's count
     * can end the transaction and read the result while it is written. */
    if (!markCompleted()) return;
    // A result its handler is taking over meanwhile is written in full first (see takeResult).
    while (m_resultWriting.load(std::memory_order_seq_cst)) std::this_thread::yield();
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    storeStatus(status);
    refreshContinuationPoint(session.get());
}

// ------------------------------------------------------------ Browse

unsigned int QxServerBrowseTransaction::effectiveMaximum(unsigned int requested, unsigned int application) {
    if (requested == 0) return application;
    if (application == 0) return requested;
    return requested < application ? requested : application;
}

QxServerBrowseTransaction::QxServerBrowseTransaction(QxServerSession* session, void* endpointHandle,
                                                     void* stackContext, unsigned int requestHandle,
                                                     const char* auditEntryId, unsigned int returnDiagnostics,
                                                     unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_Browse, session, endpointHandle, stackContext, requestHandle, auditEntryId,
                              returnDiagnostics, timeoutHint),
      m_requests(TransactionRoomAllocator<KwCmnPointer<QxServerBrowseRequest>>(&m_listRoom)),
      m_maxReferencesPerNode(0) {}

QxServerBrowseTransaction::~QxServerBrowseTransaction() {}

namespace {
using BrowseRoom = TransactionRoom<QxServerBrowseTransaction, QxServerBrowseRequest,
                                   QxServerBrowseTransaction::cSpareRoom, KwCmnPointer<QxServerBrowseRequest>>;

/* The spare blocks of Browse transactions made with room (transactionroom.h
 * and keptblocks.h argue them). */
BrowseRoom::Spare g_browseSpareBlocks(BrowseRoom::bytes());
}  // namespace

QxServerBrowseTransaction* QxServerBrowseTransaction::makeWithRoom(size_t count, QxServerSession* session,
                                                                   void* endpointHandle, void* stackContext,
                                                                   unsigned int requestHandle,
                                                                   const char* auditEntryId,
                                                                   unsigned int returnDiagnostics,
                                                                   unsigned int timeoutHint) {
    if (count > cSpareRoom)
        return new (std::nothrow) QxServerBrowseTransaction(session, endpointHandle, stackContext, requestHandle,
                                                            auditEntryId, returnDiagnostics, timeoutHint);
    QxServerBrowseTransaction* transaction =
        BrowseRoom::make(g_browseSpareBlocks, session, endpointHandle, stackContext, requestHandle, auditEntryId,
                         returnDiagnostics, timeoutHint);
    if (transaction == nullptr) return nullptr;
    transaction->m_room = cSpareRoom;
    transaction->m_listRoom = BrowseRoom::listRoom(transaction);
    // The list's allocator learns where its room lies (the list is empty: nothing moves).
    transaction->m_requests = RequestList(TransactionRoomAllocator<KwCmnPointer<QxServerBrowseRequest>>(
        &transaction->m_listRoom));
    return transaction;
}

QxServerBrowseRequest* QxServerBrowseTransaction::newRequest() { return BrowseRoom::newRequest(this); }

void QxServerBrowseTransaction::releaseMemory() const {
    /* Only makeWithRoom gives room, and it makes this class itself, never a
     * derived one. Every request in the room held this transaction, so all
     * of them are gone by now; the block goes to a spare slot or back to the heap. */
    if (!BrowseRoom::releaseWithRoom(this, g_browseSpareBlocks)) QxServerDataTransaction::releaseMemory();
}

tagEnumStatusCode QxServerBrowseTransaction::setTransactionParameters(const ViewDescriptionStruct& view,
                                                                      unsigned int requestedMax) {
    KwCmnPointer<QxApplication> application = QxApplication::instance();
    const unsigned int limit = application.isNull() ? 0 : application->getMaxReferencesToReturn_API();
    return setTransactionParameters(view, requestedMax, limit);
}

tagEnumStatusCode QxServerBrowseTransaction::setTransactionParameters(const ViewDescriptionStruct& view,
                                                                      unsigned int requestedMax,
                                                                      unsigned int applicationLimit) {
    m_maxReferencesPerNode = 0;
    const tagEnumStatusCode status = m_view.set(view);
    if (QxStatusIsBad(status)) return status;
    m_maxReferencesPerNode = effectiveMaximum(requestedMax, applicationLimit);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseTransaction::getView_API(ViewDescriptionStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_view);
}

tagEnumStatusCode QxServerBrowseTransaction::addRequest(QxServerBrowseRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::lock_guard<std::mutex> guard(m_requestsLock);
    m_listGate.write([&] {
        m_requests.push_back(request);
        m_requestCount.store(m_requests.size(), std::memory_order_release);
    });
    return QxStatus(OpcUa_Good);
}

void QxServerBrowseTransaction::addRequestUnshared(QxServerBrowseRequest* request) {
    m_requests.push_back(request);
    m_requestCount.store(m_requests.size(), std::memory_order_release);
}

void QxServerBrowseTransaction::releaseAllRequests() {
    // The requests go (and with them their references to this transaction) after the list is let go.
    RequestList released(m_requests.get_allocator());
    m_listGate.release(m_requestsLock, [&] { released.swap(m_requests); });
}

tagEnumStatusCode QxServerBrowseTransaction::getRequests_API(unsigned int* count, QxServerBrowseRequest*** requests) {
    // Its status tells an ended call's empty list from exhausted memory.
    return m_listGate.read(m_requestsLock, [&] { return handOutRequestsNoLock(m_requests, count, requests); });
}

tagEnumStatusCode QxServerBrowseTransaction::start() {
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSBrowseTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cBrowseSource,
                      "Invalid callback handle for m_QxSBrowseTransactionHandleRequests!");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(slot(this));
}

void QxServerBrowseTransaction::onRequestCompleted() {
    if (countCompletion(m_requestCount.load(std::memory_order_acquire))) complete();
}

tagEnumStatusCode QxServerBrowseTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndBrowse(this);
    releaseAllRequests();
    return status;
}

tagEnumStatusCode QxServerBrowseTransaction::complete_API(tagEnumStatusCode status) {
    if (isCompleted()) return QxStatus(OpcUa_Good);
    /* The open requests are completed from a copy of the list, taken within
     * the gate: a request's completion takes the transactions' lock (and its
     * session's), which are not taken under the list's leaf lock. Each is
     * claimed by its state, so one its handler completes meanwhile keeps its
     * own result; none completed here is counted, so only this call ends the
     * transaction. A list let go already (the call ended) copies as empty. */
    std::vector<KwCmnPointer<QxServerBrowseRequest>> open;
    // Nothing may leave the gate by an exception: a reader left inside would hold the end forever.
    const bool copied = m_listGate.read(m_requestsLock, [&]() noexcept {
        try {
            open.assign(m_requests.begin(), m_requests.end());
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    });
    if (!copied) return QxStatus(OpcUa_BadOutOfMemory);
    for (KwCmnPointer<QxServerBrowseRequest>& request : open)
        if (request->getRequestStateNoLock() != RequestState_Completed) request->complete(status);
    return complete();
}

QxServerBrowseRequest::QxServerBrowseRequest(QxServerBrowseTransaction* parent) : QxServerBrowseBaseRequest(parent) {}

QxServerBrowseRequest::~QxServerBrowseRequest() {}

void QxServerBrowseRequest::releaseMemory() const {
    if (!BrowseRoom::releaseRequestInRoom(this)) QxServerBrowseBaseRequest::releaseMemory();
}

namespace {

// The description set into a request, and its direction checked.
template <typename Description>
tagEnumStatusCode SetBrowseDescription(BrowseDescriptionStruct& into, const Description* description) {
    if (description == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status = into.set(*description);
    if (QxStatusIsBad(status)) return status;
    // Negative directions come only from a malformed request: refused like 3 and above.
    if (into.m_browseDirection < 0 || into.m_browseDirection >= cBrowseDirectionCount)
        return QxStatus(OpcUa_BadBrowseDirectionInvalid);
    return QxStatus(OpcUa_Good);
}

}  // namespace

tagEnumStatusCode QxServerBrowseRequest::setRequestDetails(const BrowseDescriptionStruct* description) {
    return SetBrowseDescription(m_description, description);
}

// Converted straight into the request (a refused conversion leaves the request's status bad).
tagEnumStatusCode QxServerBrowseRequest::setRequestDetails(const OpcUa_BrowseDescription* description) {
    return SetBrowseDescription(m_description, description);
}

tagEnumStatusCode QxServerBrowseRequest::getNodeIdToBrowse_API(NodeIdStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_description.m_nodeId);
}

tagEnumStatusCode QxServerBrowseRequest::getReferenceTypeId_API(NodeIdStruct* out) {
    if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return out->set(m_description.m_referenceTypeId);
}

tagEnumStatusCode QxServerBrowseRequest::getNodeToBrowse_API(QxServerBaseNode** out) {
    return QxServerBrowseContinuationPoint::lookUpNode(m_description.m_nodeId, out);
}

QxServerBrowseContinuationPoint* QxServerBrowseRequest::createContinuationPoint() {
    QxServerBrowseTransaction* parent = static_cast<QxServerBrowseTransaction*>(m_parent.get());
    if (parent == nullptr) return new (std::nothrow) QxServerBrowseContinuationPoint(0);
    return new (std::nothrow) QxServerBrowseContinuationPoint(
        parent->getView(), parent->getRequestedMaxReferencesPerNode(), m_description);
}

// ------------------------------------------------------------ BrowseNext

QxServerBrowseNextTransaction::QxServerBrowseNextTransaction(QxServerSession* session, void* endpointHandle,
                                                             void* stackContext, unsigned int requestHandle,
                                                             const char* auditEntryId,
                                                             unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerDataTransaction(ServiceType_BrowseNext, session, endpointHandle, stackContext, requestHandle,
                              auditEntryId, returnDiagnostics, timeoutHint),
      m_release(false) {}

QxServerBrowseNextTransaction::~QxServerBrowseNextTransaction() {}

tagEnumStatusCode QxServerBrowseNextTransaction::addRequest(QxServerBrowseNextRequest* request) {
    if (request == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_TransactionSync);
    m_requests.push_back(request);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerBrowseNextTransaction::getRequests_API(unsigned int* count,
                                                                 QxServerBrowseNextRequest*** requests) {
    // Its status tells an ended call's empty list from exhausted memory.
    return handOutRequests(m_requests, count, requests);
}

tagEnumStatusCode QxServerBrowseNextTransaction::start() {
    if (m_release) return releaseContinuationPoints();
    const QxSTransactionHandleRequestsFunction slot =
        QxServerCallback(s_QxServerCallbacks.m_QxSBrowseNextTransactionHandleRequests);
    if (slot == nullptr) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, cBrowseNextSource,
                      "Invalid callback handle for m_QxSBrowseNextTransactionHandleRequests!");
        return QxStatus(OpcUa_BadInternalError);
    }
    return QxStatus(slot(this));
}

tagEnumStatusCode QxServerBrowseNextTransaction::releaseContinuationPoints() {
    KwCmnPointer<QxServerSession> session = getSession();
    if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
    std::vector<KwCmnPointer<QxServerBrowseContinuationPoint>> removed;
    tagEnumStatusCode answer = QxStatus(OpcUa_Good);
    bool end = false;
    {
        SyncLock sessionGuard(session->getLock());
        SyncLock guard(m_TransactionSync);
        for (KwCmnPointer<QxServerBrowseNextRequest>& request : m_requests) {
            if (request->getRequestStateNoLock() == RequestState_Completed) continue;
            tagEnumStatusCode status = QxStatus(OpcUa_Good);
            if (request->m_clientProvided) {
                if (request->m_continuationPoint.isNull()) {
                    status = QxStatus(OpcUa_BadContinuationPointInvalid);
                } else {
                    status = session->removeContinuationPoint(request->m_continuationPoint.get(), false);
                    if (!QxStatusIsBad(status)) removed.push_back(request->m_continuationPoint);
                    request->attachPoint(nullptr);
                }
            }
            request->complete(status);
            ++m_completedCount;
        }
        if (m_completedCount >= m_requests.size() && !m_completed) {
            m_completed = true;
            end = true;
        }
    }
    // Answered after the locks: the response is not sent under the process-wide transactions' lock.
    if (end) answer = complete();
    for (KwCmnPointer<QxServerBrowseContinuationPoint>& point : removed) session->onContinuationPointRemoved(point.get());
    return answer;
}

void QxServerBrowseNextTransaction::onRequestCompleted() {
    size_t count;
    {
        SyncLock guard(m_TransactionSync);
        count = m_requests.size();
    }
    if (countCompletion(count)) complete();
}

tagEnumStatusCode QxServerBrowseNextTransaction::complete() {
    if (!beginEnd()) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = FoundationStack::serverEndBrowseNext(this);
    releaseRequests(m_requests);
    return status;
}

tagEnumStatusCode QxServerBrowseNextTransaction::complete_API(tagEnumStatusCode status) {
    if (!completeOpenRequests(m_requests, status)) return QxStatus(OpcUa_Good);
    return complete();
}

QxServerBrowseNextRequest::QxServerBrowseNextRequest(QxServerBrowseNextTransaction* parent)
    : QxServerBrowseBaseRequest(parent), m_clientProvided(false) {}

QxServerBrowseNextRequest::~QxServerBrowseNextRequest() {}

tagEnumStatusCode QxServerBrowseNextRequest::setRequestDetails(const OpcUa_ByteString* continuationPoint) {
    if (continuationPoint == nullptr || continuationPoint->Length <= 0 || continuationPoint->Data == nullptr)
        return QxStatus(OpcUa_Good);
    m_clientProvided = true;
    unsigned int id = 0;
    if (!QxServerContinuationPoint::parseClientContinuationPoint(continuationPoint->Data, continuationPoint->Length,
                                                                 id))
        return QxStatus(OpcUa_BadContinuationPointInvalid);
    KwCmnPointer<QxServerSession> session = m_parent.isNull() ? nullptr : m_parent->getSession();
    if (session.isNull()) return QxStatus(OpcUa_BadInternalError);
    KwCmnPointer<QxServerContinuationPoint> found = session->findContinuationPoint(QxServerContinuationPoint::Browse, id);
    if (found.isNull() || !found->isOfType(ApiClassType_ServerBrowseContinuationPoint))
        return QxStatus(OpcUa_BadContinuationPointInvalid);
    {
        // Checking and taking in one step, so that two calls never take the same point.
        SyncLock guard(QxServerContinuationPoint::s_sync);
        if (!found->isClientContinuationPointValid()) return QxStatus(OpcUa_BadContinuationPointInvalid);
        found->setClientContinuationPointIsValid(false);
    }
    SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    attachPoint(static_cast<QxServerBrowseContinuationPoint*>(found.get()));
    return QxStatus(OpcUa_Good);
}
