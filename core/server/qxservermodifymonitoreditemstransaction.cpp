#include "qxservermodifymonitoreditemstransaction.h"

#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {
const char* const cSource = "QxServerModifyMonitoredItemsTransaction";
}  // namespace

std::atomic<long long> QxServerModifyMonitoredItemsTransaction::s_count(0);
std::atomic<long long> QxServerModifyMonitoredItemRequest::s_count(0);

QxServerModifyMonitoredItemsTransaction::QxServerModifyMonitoredItemsTransaction(
    QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerMonitoredItemsTransaction(ServiceType_ModifyMonitoredItems, cSource, session, endpointHandle,
                                        stackContext, requestHandle, auditEntryId, returnDiagnostics, timeoutHint) {
    OpcUa_ModifyMonitoredItemsResponse_Initialize(&m_response);
    ++s_count;
    const void* self = this;
    const void* owner = session;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  cSource << " (" << self << ") constructed for session " << owner);
}

QxServerModifyMonitoredItemsTransaction::~QxServerModifyMonitoredItemsTransaction() {
    const long long remaining = --s_count;
    const void* self = this;
    const void* owner = m_session.get();
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  cSource << " (" << self << ") destructed for session " << owner);
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "remaining ModifyMonitoredItemsTransaction: " << remaining);
    OpcUa_ModifyMonitoredItemsResponse_Clear(&m_response);
    m_requests.clear();
    m_subscription = nullptr;
    m_monitoredItems.clear();
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::prepareResults(unsigned int count) {
    OpcUa_ModifyMonitoredItemsResponse_Clear(&m_response);
    OpcUa_ModifyMonitoredItemsResponse_Initialize(&m_response);
    return allocateResults(count, &OpcUa_MonitoredItemModifyResult_Initialize, m_response.Results,
                           m_response.NoOfResults);
}

KwCmnPointer<QxServerModifyMonitoredItemRequest> QxServerModifyMonitoredItemsTransaction::createRequest(
    KwCmnPointer<QxServerMonitoredItem> item) {
    KwCmnPointer<QxServerModifyMonitoredItemRequest> request(
        new QxServerModifyMonitoredItemRequest(this, static_cast<unsigned int>(m_requests.size())));
    appendRequest(request.get(), item.get());
    return request;
}

OpcUa_MonitoredItemModifyResult* QxServerModifyMonitoredItemsTransaction::getResultAt(unsigned int index) {
    if (index >= static_cast<unsigned int>(m_response.NoOfResults)) return nullptr;
    return &m_response.Results[index];
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::start() {
    const HandleFunction slot = reinterpret_cast<HandleFunction>(
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleModifyMonitoredItems));
    return callApplication(slot, "m_QxSSubscriptionHandleModifyMonitoredItems", "requests");
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::getStatusCodeAt(unsigned int index,
                                                                           tagEnumStatusCode& status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    const OpcUa_MonitoredItemModifyResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    if (result == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    status = static_cast<tagEnumStatusCode>(result->StatusCode);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::setStatusCodeAt(unsigned int index,
                                                                           tagEnumStatusCode status) {
    NaltoUtil::SyncLock guard(m_TransactionSync);
    OpcUa_MonitoredItemModifyResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    if (result == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    result->StatusCode = static_cast<OpcUa_StatusCode>(status);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::endService() {
    return FoundationStack::serverEndModifyMonitoredItems(this);
}

// ---------------------------------------------------------------- request

QxServerModifyMonitoredItemRequest::QxServerModifyMonitoredItemRequest(
    QxServerModifyMonitoredItemsTransaction* transaction, unsigned int index)
    : QxServerMonitoredItemRequest(transaction, index) {
    ++s_count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerModifyMonitoredItemRequest (" << self << ") constructed");
}

QxServerModifyMonitoredItemRequest::QxServerModifyMonitoredItemRequest(void* twin)
    : QxServerMonitoredItemRequest(twin) {
    ++s_count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerModifyMonitoredItemRequest (" << self << ") constructed");
}

QxServerModifyMonitoredItemRequest::~QxServerModifyMonitoredItemRequest() {
    const long long remaining = --s_count;
    const void* self = this;
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "QxServerModifyMonitoredItemRequest (" << self << ") destructed");
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, cSource,
                  "remaining ModifyMonitoredItemRequest: " << remaining);
}
