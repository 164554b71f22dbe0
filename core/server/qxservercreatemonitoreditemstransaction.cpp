#include "qxservercreatemonitoreditemstransaction.h"

#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {
const char* const cSource = "QxServerCreateMonitoredItemsTransaction";
}  // namespace

std::atomic<long long> QxServerCreateMonitoredItemsTransaction::s_count(0);
std::atomic<long long> QxServerCreateMonitoredItemRequest::s_count(0);

QxServerCreateMonitoredItemsTransaction::QxServerCreateMonitoredItemsTransaction(
    QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerMonitoredItemsTransaction(ServiceType_CreateMonitoredItems, cSource, session, endpointHandle,
                                        stackContext, requestHandle, auditEntryId, returnDiagnostics, timeoutHint),
      m_serviceResult(QxStatus(OpcUa_Good)) {
    OpcUa_CreateMonitoredItemsResponse_Initialize(&m_response);
    ++s_count;
    const void* self = this;
    const void* owner = session;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  cSource << " (" << self << ") constructed for session " << owner);
}

QxServerCreateMonitoredItemsTransaction::~QxServerCreateMonitoredItemsTransaction() {
    const long long remaining = --s_count;
    const void* self = this;
    const void* owner = m_session.get();
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  cSource << " (" << self << ") destructed for session " << owner);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "remaining CreateMonitoredItemsTransaction: " << remaining);
    OpcUa_CreateMonitoredItemsResponse_Clear(&m_response);
    m_requests.clear();
    m_subscription = nullptr;
    m_monitoredItems.clear();
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::prepareResults(unsigned int count) {
    OpcUa_CreateMonitoredItemsResponse_Clear(&m_response);
    OpcUa_CreateMonitoredItemsResponse_Initialize(&m_response);
    return allocateResults(count, &OpcUa_MonitoredItemCreateResult_Initialize, m_response.Results,
                           m_response.NoOfResults);
}

KwCmnPointer<QxServerCreateMonitoredItemRequest> QxServerCreateMonitoredItemsTransaction::createRequest(
    KwCmnPointer<QxServerMonitoredItem> item) {
    KwCmnPointer<QxServerCreateMonitoredItemRequest> request(
        new QxServerCreateMonitoredItemRequest(this, static_cast<unsigned int>(m_requests.size())));
    appendRequest(request.get(), item.get());
    return request;
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::start() {
    const HandleFunction slot = reinterpret_cast<HandleFunction>(
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems));
    const tagEnumStatusCode result =
        callApplication(slot, "m_QxSSubscriptionHandleCreateMonitoredItems", "local requests");
    if (slot == nullptr) return result;
    // A refusal of the whole call ends it at once with that code for every open request.
    if ((static_cast<unsigned int>(result) & 0x80000000u) != 0) return complete_API(result);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::getStatusCodeAt(unsigned int index,
                                                                           tagEnumStatusCode& status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    const OpcUa_MonitoredItemCreateResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    if (result == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    status = static_cast<tagEnumStatusCode>(result->StatusCode);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::setStatusCodeAt(unsigned int index,
                                                                           tagEnumStatusCode status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    OpcUa_MonitoredItemCreateResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    if (result == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    result->StatusCode = static_cast<OpcUa_StatusCode>(status);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::setResponseValues(unsigned int index,
                                                                             unsigned int monitoredItemId,
                                                                             double revisedSamplingInterval,
                                                                             unsigned int revisedQueueSize) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    OpcUa_MonitoredItemCreateResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    if (result == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    result->MonitoredItemId = monitoredItemId;
    result->RevisedSamplingInterval = revisedSamplingInterval;
    result->RevisedQueueSize = revisedQueueSize;
    return QxStatus(OpcUa_Good);
}

OpcUa_ExtensionObject* QxServerCreateMonitoredItemsTransaction::getFilterResultAt(unsigned int index) {
    if (index >= static_cast<unsigned int>(m_response.NoOfResults)) return nullptr;
    return &m_response.Results[index].FilterResult;
}

void QxServerCreateMonitoredItemsTransaction::setServiceResult_API(tagEnumStatusCode status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    m_serviceResult = status;
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::getServiceResult() {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    return m_serviceResult;
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::endService() {
    return FoundationStack::serverEndCreateMonitoredItems(this);
}

// ---------------------------------------------------------------- request

QxServerCreateMonitoredItemRequest::QxServerCreateMonitoredItemRequest(
    QxServerCreateMonitoredItemsTransaction* transaction, unsigned int index)
    : QxServerMonitoredItemRequest(transaction, index) {
    ++s_count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerCreateMonitoredItemRequest (" << self << ") constructed");
}

QxServerCreateMonitoredItemRequest::QxServerCreateMonitoredItemRequest(void* twin)
    : QxServerMonitoredItemRequest(twin) {
    ++s_count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerCreateMonitoredItemRequest (" << self << ") constructed");
}

QxServerCreateMonitoredItemRequest::~QxServerCreateMonitoredItemRequest() {
    const long long remaining = --s_count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerCreateMonitoredItemRequest (" << self << ") destructed");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "remaining CreateMonitoredItemRequest: " << remaining);
}

tagEnumStatusCode QxServerCreateMonitoredItemRequest::setResponseValues(unsigned int monitoredItemId,
                                                                        double revisedSamplingInterval,
                                                                        unsigned int revisedQueueSize) {
    if (m_transaction.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return static_cast<QxServerCreateMonitoredItemsTransaction*>(m_transaction.get())
        ->setResponseValues(m_index, monitoredItemId, revisedSamplingInterval, revisedQueueSize);
}

tagEnumStatusCode QxServerCreateMonitoredItemRequest::settleItem(bool writeResponseValues) {
    KwCmnPointer<QxServerMonitoredItem> item = getMonitoredItem();
    if (item.isNull()) return QxStatus(OpcUa_Good);
    /* Under the lifetime lock, which the item's revision setters hold too: a
     * revision either lands before the values are read or is refused. */
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    item->enableRevisionOfParameters(false);
    if (!writeResponseValues || QxStatusIsBad(getStatusCode())) return QxStatus(OpcUa_Good);
    return setResponseValues(item->getMonitoredItemId(), item->getSamplingInterval(), item->getQueueSize());
}

tagEnumStatusCode QxServerCreateMonitoredItemRequest::completeInternal(bool writeResponseValues) {
    tagEnumStatusCode status;
    {
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        const tagEnumRequestState old = m_state;
        m_state = RequestState_Completed;
        if (old == RequestState_Completed || m_transaction.isNull()) return QxStatus(OpcUa_BadNothingToDo);
        status = settleItem(writeResponseValues);
    }
    m_transaction->onRequestCompleted();
    return status;
}

void QxServerCreateMonitoredItemRequest::complete(tagEnumStatusCode status) {
    QxServerMonitoredItemRequest::complete(status);
    settleItem(true);
}
