#include "qxserverdatatransaction.h"

#include <new>

#include "capi/QxDiagnosticInfo.h"
#include "core/application/qxapplication.h"
#include "core/server/qxheapreturn.h"
#include "nalto_log.h"
#include "nalto_thread.h"
#include "core/server/peerrecordlog.h"
#include "core/stackadapter/foundationstack.h"
#include "opcua_endpoint.h"
#include "opcua_queuedresponses.h"
#include "opcua_statuscodes.h"
#include "qxserversession.h"

NaltoUtil::Sync* QxServerDataTransaction::m_TransactionSync = nullptr;

namespace {
const char* const cSourceDataTransaction = "QxServerDataTransaction";
}  // namespace

QxServerDataTransaction::QxServerDataTransaction(tagEnumServiceType serviceType, QxServerSession* session,
                                                 void* endpointHandle, void* stackContext,
                                                 unsigned int requestHandle, const char* auditEntryId,
                                                 unsigned int returnDiagnostics, unsigned int timeoutHint)
    : m_completedCount(0),
      m_completed(false),
      m_ended(false),
      m_auditEntryId(auditEntryId != nullptr ? auditEntryId : ""),
      m_returnDiagnostics(returnDiagnostics),
      m_userGroupIndex(session != nullptr ? session->getUserGroupIndex_API() : 0),
      m_diagnosticCounters(),
      /* Only a time-out hint is measured from it (isCancelled): without one,
       * no clock reading; made while a request is served, the tick the
       * request was admitted at. */
      m_startTick(timeoutHint != 0 ? FoundationStack::requestTick64() : 0),
      m_timeoutHint(timeoutHint),
      m_stackAnswer(true) {
    attach(serviceType, session, endpointHandle, stackContext, requestHandle);
}

QxServerDataTransaction::QxServerDataTransaction(void* twin)
    : ApiObject(twin),
      m_completedCount(0),
      m_completed(false),
      m_ended(false),
      m_returnDiagnostics(0),
      m_userGroupIndex(0),
      m_diagnosticCounters(),
      m_startTick(0),
      m_timeoutHint(0),
      m_stackAnswer(true) {}

QxServerDataTransaction::~QxServerDataTransaction() {
    releaseAnswerBytes();
    /* The results of the derived call (its requests) are gone by now: the
     * heap of a large answer goes back to the system. */
    QxHeapReturn::afterLargeAnswer(m_releasedBytes.load(std::memory_order_relaxed));
}

QxServerSession* QxServerDataTransaction::getSession_API() {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    QxServerSession* session = m_session.get();
    if (session != nullptr) session->addRef();
    return session;
}

tagEnumStatusCode QxServerDataTransaction::setServiceDiagnostics_API(const DiagnosticInfoStruct* info) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    const bool wasEmpty = m_serviceDiagnostics.isNull();
    // A failed copy leaves the record empty, so the counter follows the record either way.
    const tagEnumStatusCode status = QxStatus(QxDiagnosticInfoSet(&m_serviceDiagnostics, info));
    const bool isEmpty = m_serviceDiagnostics.isNull();
    if (wasEmpty && !isEmpty) onDiagnosticInformationAdded(QxDiagnosticInfoType_Service);
    else if (!wasEmpty && isEmpty) onDiagnosticInformationRemoved(QxDiagnosticInfoType_Service);
    return status;
}

QxStringTable* QxServerDataTransaction::getStringTable_API() {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    // Made when first asked for: most calls never carry diagnostics.
    if (m_stringTable.isNull()) m_stringTable = new (std::nothrow) QxStringTable();
    QxStringTable* table = m_stringTable.get();
    if (table != nullptr) table->addRef();
    return table;
}

tagEnumStatusCode QxServerDataTransaction::setStringTable_API(QxStringTable* table) {
    if (table == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    NaltoUtil::SyncLock guard(m_TransactionSync);
    m_stringTable = table;
    return QxStatus(OpcUa_Good);
}

void QxServerDataTransaction::onDiagnosticInformationAdded(unsigned int type) {
    if (type >= cDiagnosticCounterCount) return;
    NaltoUtil::SyncLock guard(m_TransactionSync);
    ++m_diagnosticCounters[type];
}

void QxServerDataTransaction::onDiagnosticInformationRemoved(unsigned int type) {
    if (type >= cDiagnosticCounterCount) return;
    NaltoUtil::SyncLock guard(m_TransactionSync);
    --m_diagnosticCounters[type];
}

bool QxServerDataTransaction::hasDiagnosticInformation() {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    for (int counter : m_diagnosticCounters)
        if (counter > 0) return true;
    return false;
}

bool QxServerDataTransaction::hasDiagnosticInformation(unsigned int type) {
    if (type >= cDiagnosticCounterCount) return false;
    NaltoUtil::SyncLock guard(m_TransactionSync);
    return m_diagnosticCounters[type] > 0;
}

int QxServerDataTransaction::getDiagnosticCounter(unsigned int type) {
    if (type >= cDiagnosticCounterCount) return 0;
    NaltoUtil::SyncLock guard(m_TransactionSync);
    return m_diagnosticCounters[type];
}

KwCmnPointer<QxStringTable> QxServerDataTransaction::getStringTable() const {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    return m_stringTable;
}

bool QxServerDataTransaction::isCompleted() { return m_completed.load(std::memory_order_acquire); }

unsigned long long QxServerDataTransaction::getCompletedCount() {
    return m_completedCount.load(std::memory_order_acquire);
}

bool QxServerDataTransaction::isCancelled() { return cancelledAt(nullptr); }

bool QxServerDataTransaction::isCancelled(unsigned long long now) { return cancelledAt(&now); }

bool QxServerDataTransaction::cancelledAt(const unsigned long long* now) {
    if (m_session.isNull()) return m_stackAnswer;
    if (!m_stackAnswer) return false;
    /* No session lock: the context is claimed by an atomic exchange by
     * whoever answers, faults or cancels the call (ServerEndpointContext::
     * Claim), so a look from the application's thread while the last
     * completion answers finds it claimed (null) and the call answered. A
     * time-out cancels through the claim as well, so it never sends besides
     * an answer. */
    if (!hasStackContext()) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Info, NaltoUtil::TraceGroup::Core, cSourceDataTransaction,
                      "The Transaction is already cancelled");
        return true;
    }
    if (m_timeoutHint == 0) return false;
    if ((now != nullptr ? *now : NaltoUtil::Timer::currentTickCount64()) > m_startTick + m_timeoutHint) {
        cancelSendResponse(QxStatus(OpcUa_BadTimeout));
        return true;
    }
    return false;
}

bool QxServerDataTransaction::countCompletion(size_t requestCount, size_t completed) {
    /* The acquire-release count chains every completer's writes into its
     * request to the one completion that reaches the number of requests. */
    const unsigned long long counted = m_completedCount.fetch_add(completed, std::memory_order_acq_rel) + completed;
    if (counted != requestCount) return false;
    // A transaction ended by complete_API(status) is not ended again.
    bool expected = false;
    return m_completed.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

namespace {

// Adds bytes unless the sum would pass limit; never past it, also against adders on other threads.
bool AddWithin(std::atomic<unsigned long long>& counter, unsigned long long bytes, unsigned long long limit) {
    unsigned long long now = counter.load(std::memory_order_relaxed);
    do {
        if (now > limit || bytes > limit - now) return false;
    } while (!counter.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace

std::atomic<unsigned long long> QxServerDataTransaction::s_answerBytes{0};
std::atomic<const QxServerDataTransaction*> QxServerDataTransaction::s_reserveOwner{nullptr};

void QxServerDataTransaction::boundHeldBytes(unsigned long long bytes) {
    m_heldBytesBound = bytes;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    const bool none = application.isNull();
    m_answerBytesPerServer =
        none ? QxApplication::cDefaultMaxAnswerBytesPerServer : application->getMaxAnswerBytesPerServer_API();
    m_answerBytesPerSession =
        none ? QxApplication::cDefaultMaxAnswerBytesPerSession : application->getMaxAnswerBytesPerSession_API();
    m_answerBytesPerPeer =
        none ? QxApplication::cDefaultMaxAnswerBytesPerPeer : application->getMaxAnswerBytesPerPeer_API();
    m_smallAnswerBytes = none ? QxApplication::cDefaultSmallAnswerBytes : application->getSmallAnswerBytes_API();
    m_chargedSession = getSession();
    m_chargedPeer = m_chargedSession.isNull() ? nullptr : m_chargedSession->peerQueue();
}

unsigned long long QxServerDataTransaction::channelQueued() {
    if (m_channelLooked.load(std::memory_order_acquire)) return m_channelQueued.load(std::memory_order_relaxed);
    QxServerSession* session = m_chargedSession.get();
    OpcUa_UInt64 bytes = 0;
    if (session != nullptr && m_endpointHandle != nullptr)
        OpcUa_Endpoint_GetChannelQueuedBytes(static_cast<OpcUa_Endpoint*>(m_endpointHandle),
                                             session->getSecureChannelId(), &bytes);
    m_channelQueued.store(bytes, std::memory_order_relaxed);
    m_channelLooked.store(true, std::memory_order_release);
    return bytes;
}

namespace {
// What is left of limit once taken is counted (0 when nothing is).
unsigned long long Left(unsigned long long limit, unsigned long long taken) { return limit > taken ? limit - taken : 0; }

// AddWithin for a count of the stack's (a plain integer changed atomically).
bool AddWithinRaw(OpcUa_UInt64* counter, unsigned long long bytes, unsigned long long limit) {
    OpcUa_UInt64 now = __atomic_load_n(counter, __ATOMIC_RELAXED);
    do {
        if (now > limit || bytes > limit - now) return false;
    } while (!__atomic_compare_exchange_n(counter, &now, now + bytes, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return true;
}
}  // namespace

unsigned long long QxServerDataTransaction::smallAnswersReserve(unsigned long long perServer,
                                                                unsigned long long smallAnswerBytes) {
    const unsigned long long eighth = perServer / 8;
    return smallAnswerBytes > eighth / 256 ? eighth : smallAnswerBytes * 256;
}

bool QxServerDataTransaction::chargeHeldBytes(unsigned long long bytes, const char* service, const char* refusal) {
    const unsigned long long bound = m_heldBytesBound;
    // A result without heap (a number, a status) costs no atomic operation.
    if (bytes == 0 || (bound == 0 && m_answerBytesPerServer == 0)) return false;
    if (m_heldPastBound.load(std::memory_order_acquire)) return true;
    QxServerSession* session = m_chargedSession.get();
    OpcUa_PeerQueue* peer = m_chargedPeer;
    const auto refuse = [this, session, peer](unsigned int status, const char* what, const char* setting,
                                              unsigned long long limit) {
        unsigned int none = 0;
        if (m_heldRefusal.compare_exchange_strong(none, status, std::memory_order_acq_rel)) {
            if (setting == nullptr)
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerDataTransaction",
                              what << " (" << limit << " bytes)");
            else
                PEER_RECORD_LOG(session, PeerRecordGate::AnswerBudgetRefused, NaltoUtil::TraceLevel::Error,
                                NaltoUtil::TraceGroup::Core, "QxServerDataTransaction",
                                what << " refused BadResourceUnavailable: the answers held at once passed " << setting
                                     << " (" << limit << " bytes), those waiting to be sent included; peer "
                                     << (peer != nullptr ? OpcUa_PeerQueue_Host(peer) : "unknown") << ", session "
                                     << (session != nullptr ? session->getSessionNumberUnlocked() : 0));
        }
        m_heldPastBound.store(true, std::memory_order_release);
        return true;
    };
    if (bound != 0 && m_heldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > bound)
        return refuse(OpcUa_BadResponseTooLarge, refusal, nullptr, bound);
    if (m_answerBytesPerServer == 0) return false;
    // The result and, once the answer is sent, its encoding.
    const unsigned long long shared = bytes > (~0ull >> 1) ? ~0ull : bytes * 2;
    /* A small answer (all its call charged so far within m_smallAnswerBytes)
     * is bounded by its session's answers being built and takes from the
     * whole of the server's budget; a large one also by what waits to be sent
     * on its channel and to its peer address, and it stops short of the
     * reserve of small answers. */
    const unsigned long long before = m_answerBytes.load(std::memory_order_relaxed);
    const bool small = m_smallAnswerBytes != 0 && shared <= m_smallAnswerBytes &&
                       before <= m_smallAnswerBytes - shared;
    if (session != nullptr &&
        !AddWithin(session->answerBytes(), shared,
                   small ? m_answerBytesPerSession : Left(m_answerBytesPerSession, channelQueued())))
        return refuse(OpcUa_BadResourceUnavailable, service, "MaxAnswerBytesPerSession", m_answerBytesPerSession);
    const auto takeBackSession = [session, shared] {
        if (session != nullptr) session->answerBytes().fetch_sub(shared, std::memory_order_relaxed);
    };
    // Items of one call complete on several threads: one of them may have taken it.
    const auto takeReserve = [this] {
        const QxServerDataTransaction* owner = nullptr;
        if (s_reserveOwner.compare_exchange_strong(owner, this, std::memory_order_acq_rel) || owner == this) {
            m_ownsReserve.store(true, std::memory_order_release);
            return true;
        }
        return false;
    };
    if (!small && peer != nullptr) {
        const unsigned long long queued = __atomic_load_n(&peer->Queued, __ATOMIC_RELAXED);
        const unsigned long long room = Left(m_answerBytesPerPeer, queued);
        if (!AddWithinRaw(&peer->Held, shared, room)) {
            /* The call of the server's reserve passes what the address's other
             * calls build (one of a burst from one address ends whole), never
             * what waits to be sent to it (a peer that does not read gets no
             * more). */
            if (shared <= room && m_peerBytes.load(std::memory_order_relaxed) <= room - shared && takeReserve()) {
                __atomic_add_fetch(&peer->Held, shared, __ATOMIC_RELAXED);
            } else {
                takeBackSession();
                return refuse(OpcUa_BadResourceUnavailable, service, "MaxAnswerBytesPerPeer", m_answerBytesPerPeer);
            }
        }
    }
    const auto takeBackPeer = [small, peer, shared] {
        if (!small && peer != nullptr) __atomic_sub_fetch(&peer->Held, shared, __ATOMIC_RELAXED);
    };
    const unsigned long long perServer = m_answerBytesPerServer;
    const unsigned long long queued = OpcUa_QueuedResponses_Total();
    bool charged = false;
    if (small) {
        charged = AddWithin(s_answerBytes, shared, Left(perServer, queued));
    } else {
        /* The top of what large answers may take, a session's share (at most
         * half of it), is kept for one call at a time: the first to find the
         * rest taken. It can always finish, as its session's share bounds it;
         * the others are refused. */
        const unsigned long long large = perServer - smallAnswersReserve(perServer, m_smallAnswerBytes);
        const unsigned long long half = large / 2;
        const unsigned long long reserve =
            m_answerBytesPerSession != 0 && m_answerBytesPerSession < half ? m_answerBytesPerSession : half;
        charged = AddWithin(s_answerBytes, shared, Left(large - reserve, queued));
        if (!charged && takeReserve()) charged = AddWithin(s_answerBytes, shared, Left(large, queued));
    }
    if (!charged) {
        takeBackSession();
        takeBackPeer();
        return refuse(OpcUa_BadResourceUnavailable, service, "MaxAnswerBytesPerServer", m_answerBytesPerServer);
    }
    if (!small && peer != nullptr) m_peerBytes.fetch_add(shared, std::memory_order_relaxed);
    // A call holding this much may be one of a burst: the heap it frees is to go back as it goes.
    if (m_answerBytes.fetch_add(shared, std::memory_order_acq_rel) + shared >= QxHeapReturn::cTrimAfterBytes)
        QxHeapReturn::largeAnswerHeld();
    return false;
}

tagEnumStatusCode QxServerDataTransaction::heldRefusal() const {
    const unsigned int status = m_heldRefusal.load(std::memory_order_acquire);
    return QxStatus(status != 0 ? status : OpcUa_BadResponseTooLarge);
}

void QxServerDataTransaction::releaseAnswerBytes() {
    const unsigned long long bytes = m_answerBytes.exchange(0, std::memory_order_acq_rel);
    if (bytes != 0) {
        QxServerSession* session = m_chargedSession.get();
        if (session != nullptr) session->answerBytes().fetch_sub(bytes, std::memory_order_relaxed);
        const unsigned long long peerBytes = m_peerBytes.exchange(0, std::memory_order_acq_rel);
        if (peerBytes != 0 && m_chargedPeer != nullptr) __atomic_sub_fetch(&m_chargedPeer->Held, peerBytes, __ATOMIC_RELAXED);
        s_answerBytes.fetch_sub(bytes, std::memory_order_acq_rel);
        m_releasedBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    // The reserve goes after the bytes: the next call to find the rest taken may have it.
    if (m_ownsReserve.exchange(false, std::memory_order_acq_rel)) {
        const QxServerDataTransaction* self = this;
        s_reserveOwner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }
}

bool QxServerDataTransaction::beginEnd() {
    m_completed.store(true, std::memory_order_release);
    return !m_ended.exchange(true, std::memory_order_acq_rel);
}

QxServerDataRequest::QxServerDataRequest() : m_state(RequestState_Started), m_userGroupIndex(0) {}

QxServerDataRequest::QxServerDataRequest(void* twin)
    : ApiObject(twin), m_state(RequestState_Started), m_userGroupIndex(0) {}

QxServerDataRequest::QxServerDataRequest(Unlisted unlisted)
    : ApiObject(unlisted), m_state(RequestState_Started), m_userGroupIndex(0) {}

QxServerDataRequest::~QxServerDataRequest() {}

tagEnumRequestState QxServerDataRequest::getRequestState_API() { return m_state.load(std::memory_order_acquire); }

tagEnumStatusCode QxServerDataRequest::setRequestState_API(tagEnumRequestState state) {
    // No state beyond Completed: it would never read as completed, yet count as one.
    if (static_cast<unsigned int>(state) > RequestState_Completed) return QxStatus(OpcUa_BadInvalidArgument);
    // Forward only, also against a completion on another thread.
    tagEnumRequestState old = m_state.load(std::memory_order_acquire);
    do {
        if (old >= state) return QxStatus(OpcUa_BadInvalidState);
        if (state == RequestState_Completed) return complete_API();
    } while (!m_state.compare_exchange_weak(old, state, std::memory_order_acq_rel, std::memory_order_acquire));
    return QxStatus(OpcUa_Good);
}

bool QxServerDataRequest::isCancelled_API() {
    KwCmnPointer<QxServerDataTransaction> parent = getParentTransaction();
    if (parent.isNull()) return true;
    return parent->isCancelled_API();
}

tagEnumStatusCode QxServerDataRequest::completePlain() {
    KwCmnPointer<QxServerDataTransaction> parent = getParentTransaction();
    if (!markCompleted() || parent.isNull()) return QxStatus(OpcUa_BadNothingToDo);
    parent->onRequestCompleted();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerDataRequest::setDiagnosticInfo(DiagnosticInfoStruct& record,
                                                         const DiagnosticInfoStruct* info, unsigned int type) {
    KwCmnPointer<QxServerDataTransaction> parent = getParentTransaction();
    NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
    const bool wasEmpty = record.isNull();
    const tagEnumStatusCode status = QxStatus(QxDiagnosticInfoSet(&record, info));
    const bool isEmpty = record.isNull();
    if (!parent.isNull()) {
        if (wasEmpty && !isEmpty) parent->onDiagnosticInformationAdded(type);
        else if (!wasEmpty && isEmpty) parent->onDiagnosticInformationRemoved(type);
    }
    return status;
}
