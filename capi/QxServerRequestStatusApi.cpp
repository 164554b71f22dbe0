/*
 * Writes a caller's status into a request to modify or delete a monitored item or to delete a
 * subscription, so that completing the request later can answer the client with it. The opaque
 * handle is resolved to its request class first, and one that does not resolve is answered by
 * QxHandles::refusal.
 */
#include "capi/QxServerRequestStatusApi.h"

#include "capi/QxKindCalls.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "opcua_statuscodes.h"

using namespace QxKindCalls;

unsigned int QxSModifyMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode) {
    QxServerModifyMonitoredItemRequest* target = objectOf<QxServerModifyMonitoredItemRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    return code(target->setStatusCode(static_cast<tagEnumStatusCode>(statusCode)));
}

unsigned int QxSDeleteMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode) {
    QxServerDeleteMonitoredItemRequest* target = objectOf<QxServerDeleteMonitoredItemRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    return code(target->setStatusCode(static_cast<tagEnumStatusCode>(statusCode)));
}

// The item requests return whatever their setStatusCode answers. Here no answer is taken from that
// call, so the parent transaction has to be tested before it.
unsigned int QxSDeleteSubscriptionRequestSetStatusCode(void* request, uint32_t statusCode) {
    QxServerDeleteSubscriptionRequest* target = objectOf<QxServerDeleteSubscriptionRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    QxServerDeleteSubscriptionRequest* r = target;
    // A request made for a public object has no result to write.
    if (r->getParentTransaction().isNull()) return OpcUa_BadInvalidState;
    r->setStatusCode(static_cast<tagEnumStatusCode>(statusCode));
    return OpcUa_Good;
}
