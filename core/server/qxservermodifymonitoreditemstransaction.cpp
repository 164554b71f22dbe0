/*
 * Carries a ModifyMonitoredItems call by filling in what the shared monitored items transaction
 * leaves open: the response structure, the requests, the application's callback and the closing
 * stack call. The transaction owns the response, and each request is tied by its index to one
 * result in it. Results have to be prepared before an index can reach one.
 */
#include "qxservermodifymonitoreditemstransaction.h"

#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"

namespace {
const char* const cSourceModifyMonitoredItems = "QxServerModifyMonitoredItemsTransaction";
}  // namespace

// Each class has its own counter, whose address its life trace below carries.
std::atomic<long long> QxServerModifyMonitoredItemsTransaction::s_count(0);
std::atomic<long long> QxServerModifyMonitoredItemRequest::s_count(0);
const QxMonitoredItemsLifeTrace QxServerModifyMonitoredItemsTransaction::s_life = {cSourceModifyMonitoredItems, cSourceModifyMonitoredItems, &s_count};
const QxMonitoredItemsLifeTrace QxServerModifyMonitoredItemRequest::s_life = {"QxServerModifyMonitoredItemRequest",
                                                                              cSourceModifyMonitoredItems, &s_count};

QxServerModifyMonitoredItemsTransaction::QxServerModifyMonitoredItemsTransaction(
    QxServerSession* session, void* endpointHandle, void* stackContext, unsigned int requestHandle,
    const char* auditEntryId, unsigned int returnDiagnostics, unsigned int timeoutHint)
    : QxServerMonitoredItemsTransaction(ServiceType_ModifyMonitoredItems, s_life, session, endpointHandle,
                                        stackContext, requestHandle, auditEntryId, returnDiagnostics, timeoutHint) {
    // Puts the response into a state that the destructor can clear even when prepareResults never
    // ran.
    OpcUa_ModifyMonitoredItemsResponse_Initialize(&m_response);
}

QxServerModifyMonitoredItemsTransaction::~QxServerModifyMonitoredItemsTransaction() {
    OpcUa_ModifyMonitoredItemsResponse_Clear(&m_response);
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::prepareResults(unsigned int count) {
    // Releases the results of an earlier call before new ones are allocated; pointers from
    // getResultAt are no longer valid after this.
    OpcUa_ModifyMonitoredItemsResponse_Clear(&m_response);
    OpcUa_ModifyMonitoredItemsResponse_Initialize(&m_response);
    return allocateResults(count, &OpcUa_MonitoredItemModifyResult_Initialize, m_response.Results,
                           m_response.NoOfResults);
}

KwCmnPointer<QxServerModifyMonitoredItemRequest> QxServerModifyMonitoredItemsTransaction::createRequest(
    KwCmnPointer<QxServerMonitoredItem> item) {
    // The index is the number of requests before this one is appended: the first gets 0, the next
    // 1, matching the results array.
    KwCmnPointer<QxServerModifyMonitoredItemRequest> request(
        new QxServerModifyMonitoredItemRequest(this, static_cast<unsigned int>(m_requests.size())));
    appendRequest(request.get(), item.get());
    return request;
}

OpcUa_MonitoredItemModifyResult* QxServerModifyMonitoredItemsTransaction::getResultAt(unsigned int index) {
    // Before prepareResults there are 0 results, so every index gives null.
    if (index >= static_cast<unsigned int>(m_response.NoOfResults)) return nullptr;
    return &m_response.Results[index];
}

tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::start() {
    // The cast gives the callback the common type that callApplication takes; its name is passed
    // along as text.
    const HandleFunction slot = reinterpret_cast<HandleFunction>(
        QxServerCallback(s_QxServerCallbacks.m_QxSSubscriptionHandleModifyMonitoredItems));
    return callApplication(slot, "m_QxSSubscriptionHandleModifyMonitoredItems", "requests");
}

// Lets the shared code reach a status without knowing this service's result type; it gives null
// where resultAt finds no result.
OpcUa_StatusCode* QxServerModifyMonitoredItemsTransaction::statusCodeOf(unsigned int index) {
    OpcUa_MonitoredItemModifyResult* result = resultAt(index, m_response.Results, m_response.NoOfResults);
    return result != nullptr ? &result->StatusCode : nullptr;
}

// The step that is particular to this service: sending its response through the stack.
tagEnumStatusCode QxServerModifyMonitoredItemsTransaction::endService() {
    return FoundationStack::serverEndModifyMonitoredItems(this);
}

// ---------------------------------------------------------------- request

QxServerModifyMonitoredItemRequest::QxServerModifyMonitoredItemRequest(
    QxServerModifyMonitoredItemsTransaction* transaction, unsigned int index)
    : QxServerMonitoredItemRequest(s_life, transaction, index) {}

// A request made from a twin has no transaction or index passed to it here.
QxServerModifyMonitoredItemRequest::QxServerModifyMonitoredItemRequest(void* twin)
    : QxServerMonitoredItemRequest(s_life, twin) {}

QxServerModifyMonitoredItemRequest::~QxServerModifyMonitoredItemRequest() {}
