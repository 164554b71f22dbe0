#include "qxserverdatatransaction.h"

#include <new>

#include "capi/QxDiagnosticInfo.h"
#include "nalto_log.h"
#include "nalto_thread.h"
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
      // Only a time-out hint is measured from it (isCancelled): without one, no clock reading.
      m_startTick(timeoutHint != 0 ? NaltoUtil::Timer::currentTickCount64() : 0),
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

QxServerDataTransaction::~QxServerDataTransaction() {}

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

bool QxServerDataTransaction::isCancelled() {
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
    if (NaltoUtil::Timer::currentTickCount64() > m_startTick + m_timeoutHint) {
        cancelSendResponse(QxStatus(OpcUa_BadTimeout));
        return true;
    }
    return false;
}

bool QxServerDataTransaction::countCompletion(size_t requestCount) {
    /* The acquire-release count chains every completer's writes into its
     * request to the one completion that reaches the number of requests. */
    const unsigned long long counted = m_completedCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (counted != requestCount) return false;
    // A transaction ended by complete_API(status) is not ended again.
    bool expected = false;
    return m_completed.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

bool QxServerDataTransaction::chargeHeldBytes(unsigned long long bytes, const char* refusal) {
    const unsigned long long bound = m_heldBytesBound;
    // A result without heap (a number, a status) costs no atomic operation.
    if (bound == 0 || bytes == 0) return false;
    const unsigned long long held = m_heldBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (held <= bound) return false;
    if (!m_heldPastBound.exchange(true, std::memory_order_acq_rel))
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxServerDataTransaction",
                      refusal << " (" << bound << " bytes)");
    return true;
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
