/*
 * Carries one CreateMonitoredItems call from its prepared results to its answer. The results come
 * first, then one request per item is added, and start() passes the call to the application. Each
 * completing request settles its item, copies the item's final values into its own slot of
 * m_response and is counted, and the completion that fills the count ends the transaction.
 * Results, requests and items are matched purely by index. The response and the request states are
 * guarded by m_TransactionSync, a static lock common to all data transactions.
 */
#include "qxservercreatemonitoreditemstransaction.h"

#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace {
const char* const cSourceCreateMonitoredItems = "QxServerCreateMonitoredItemsTransaction";
}  // namespace

// Each of the two classes has its own counter. Nothing here changes it directly: its address goes
// to the base class through s_life, and getInstanceCount() reads it.
std::atomic<long long> QxServerCreateMonitoredItemsTransaction::s_count(0);
std::atomic<long long> QxServerCreateMonitoredItemRequest::s_count(0);
const QxMonitoredItemsLifeTrace QxServerCreateMonitoredItemsTransaction::s_life = {cSourceCreateMonitoredItems, cSourceCreateMonitoredItems, &s_count};
const QxMonitoredItemsLifeTrace QxServerCreateMonitoredItemRequest::s_life = {"QxServerCreateMonitoredItemRequest",
                                                                              cSourceCreateMonitoredItems, &s_count};

QxServerCreateMonitoredItemsTransaction::QxServerCreateMonitoredItemsTransaction(
    QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerMonitoredItemsTransaction(ServiceType_CreateMonitoredItems, s_life, session, endpointHandle,
                                        stackContext, requestHandle, auditEntryId, returnDiagnostics, timeoutHint),
      m_serviceResult(QxStatus(OpcUa_Good)) {
    // Makes the Clear in the destructor and in prepareResults valid even when no results were ever
    // allocated.
    OpcUa_CreateMonitoredItemsResponse_Initialize(&m_response);
}

QxServerCreateMonitoredItemsTransaction::~QxServerCreateMonitoredItemsTransaction() {
    OpcUa_CreateMonitoredItemsResponse_Clear(&m_response);
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::prepareResults(unsigned int count) {
    // Frees the results of an earlier call before the array is replaced. Pointers got from
    // statusCodeOf or getFilterResultAt before this are dangling afterwards.
    OpcUa_CreateMonitoredItemsResponse_Clear(&m_response);
    OpcUa_CreateMonitoredItemsResponse_Initialize(&m_response);
    return allocateResults(count, &OpcUa_MonitoredItemCreateResult_Initialize, m_response.Results,
                           m_response.NoOfResults);
}

KwCmnPointer<QxServerCreateMonitoredItemRequest> QxServerCreateMonitoredItemsTransaction::createRequest(
    KwCmnPointer<QxServerMonitoredItem> item) {
    // The index is the list's size before the append, so with two requests listed the new one gets
    // 2, which also picks its result and its item. A failed item therefore still needs a request,
    // or all later ones would shift onto the wrong result.
    KwCmnPointer<QxServerCreateMonitoredItemRequest> request(
        new QxServerCreateMonitoredItemRequest(this, static_cast<unsigned int>(m_requests.size())));
    appendRequest(request.get(), item.get());
    return request;
}

tagEnumStatusCode QxServerCreateMonitoredItemsTransaction::start() {
    // Read once, so the pointer that is called and the one tested for null below are the same.
    const HandleFunction slot = reinterpret_cast<HandleFunction>(
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleCreateMonitoredItems));
    const tagEnumStatusCode result =
        callApplication(slot, "m_QxSSubscriptionHandleCreateMonitoredItems", "local requests");
    // Has to stay ahead of the severity test: the error for an empty slot would otherwise reach
    // complete_API and complete the requests.
    if (slot == nullptr) return result;
    // A refusal of the whole call ends it at once with that code for every open request.
    if ((static_cast<unsigned int>(result) & 0x80000000u) != 0) return complete_API(result);
    return QxStatus(OpcUa_Good);
}

OpcUa_StatusCode* QxServerCreateMonitoredItemsTransaction::statusCodeOf(unsigned int index) {
    OpcUa_MonitoredItemCreateResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    return result != nullptr ? &result->StatusCode : nullptr;
}

// Writes whatever the result's status code is; settleItem tests the code before it calls this.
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

// The pointer leads into m_response itself and is valid until the results are cleared. With three
// results, index 2 is the last accepted and 3 gives null.
OpcUa_ExtensionObject* QxServerCreateMonitoredItemsTransaction::getFilterResultAt(unsigned int index) {
    if (index >= static_cast<unsigned int>(m_response.NoOfResults)) return nullptr;
    return &m_response.Results[index].FilterResult;
}

// Only stores the code, which starts as Good; no request is completed by it.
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
    : QxServerMonitoredItemRequest(s_life, transaction, index) {}

QxServerCreateMonitoredItemRequest::QxServerCreateMonitoredItemRequest(void* twin)
    : QxServerMonitoredItemRequest(s_life, twin) {}

QxServerCreateMonitoredItemRequest::~QxServerCreateMonitoredItemRequest() {}

// For a request with an item, a later complete_API() overwrites these values with the item's own
// unless the result's code is bad.
tagEnumStatusCode QxServerCreateMonitoredItemRequest::setResponseValues(unsigned int monitoredItemId,
                                                                        double revisedSamplingInterval,
                                                                        unsigned int revisedQueueSize) {
    if (m_transaction.isNull()) return QxStatus(OpcUa_BadInvalidState);
    return static_cast<QxServerCreateMonitoredItemsTransaction*>(m_transaction.get())
        ->setResponseValues(m_index, monitoredItemId, revisedSamplingInterval, revisedQueueSize);
}

// Takes s_LifeTimeSemaphore while m_TransactionSync is held. Code that needs both locks must keep
// this order, or two threads can block each other.
tagEnumStatusCode QxServerCreateMonitoredItemRequest::settleItem(bool writeResponseValues) {
    if (m_transaction.isNull()) return QxStatus(OpcUa_Good);
    QxServerCreateMonitoredItemsTransaction* transaction =
        static_cast<QxServerCreateMonitoredItemsTransaction*>(m_transaction.get());
    // The transaction's list keeps the item while m_TransactionSync is held.
    QxServerMonitoredItem* item = transaction->monitoredItemAtLocked(m_index);
    // An item that could not be built has no revision to stop and no values to report.
    if (item == nullptr) return QxStatus(OpcUa_Good);
    /* Under the lifetime lock, which the item's revision setters hold too: a
     * revision either lands before the values are read or is refused. */
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    // Comes before the status test, so a refused item stops taking revisions too.
    item->enableRevisionOfParameters(false);
    // An Uncertain item is created all the same: its result tells its id and values too.
    const OpcUa_StatusCode* code = transaction->statusCodeOf(m_index);
    // The top bit marks a bad code: 0x80020000 is skipped, while 0x40000000 (Uncertain) goes on to
    // the writing.
    if (!writeResponseValues || code == nullptr || (static_cast<unsigned int>(*code) & 0x80000000u) != 0)
        return QxStatus(OpcUa_Good);
    // Locks m_TransactionSync again on a thread that already holds it, so that lock must stay
    // re-entrant.
    return transaction->setResponseValues(m_index, item->getMonitoredItemId(), item->getSamplingInterval(),
                                          item->getQueueSize());
}

tagEnumStatusCode QxServerCreateMonitoredItemRequest::completeInternal(bool writeResponseValues) {
    tagEnumStatusCode status;
    bool last;
    {
        // The item is settled and the request counted under one hold of the lock.
        NaltoUtil::SyncLock guard(QxServerDataTransaction::m_TransactionSync);
        // Reading and setting the state under one lock lets a single completer through. If two
        // passed, one request would count twice and a call with two requests would end while the
        // other was still open.
        const tagEnumRequestState old = m_state;
        m_state = RequestState_Completed;
        if (old == RequestState_Completed || m_transaction.isNull()) return QxStatus(OpcUa_BadNothingToDo);
        status = settleItem(writeResponseValues);
        last = m_transaction->countCompletionLocked();
    }
    // Runs after the guard above is released, so ending this call does not extend that hold on a
    // lock other transactions need.
    if (last) m_transaction->complete();
    return status;
}

void QxServerCreateMonitoredItemRequest::complete(tagEnumStatusCode status) {
    // The base goes first because settleItem decides by the status code in the result. The request
    // is not counted here, unlike in completeInternal.
    QxServerMonitoredItemRequest::complete(status);
    settleItem(true);
}
