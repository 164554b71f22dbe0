#include "capi/QxServerRequestStatusApi.h"

#include "capi/QxKindCalls.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "opcua_statuscodes.h"

using namespace QxKindCalls;

unsigned int QxSModifyMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode) {
    if (request == nullptr) return OpcUa_BadInternalError;
    return code(objectOf<QxServerModifyMonitoredItemRequest>(request)->setStatusCode(
        static_cast<tagEnumStatusCode>(statusCode)));
}

unsigned int QxSDeleteMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode) {
    if (request == nullptr) return OpcUa_BadInternalError;
    return code(objectOf<QxServerDeleteMonitoredItemRequest>(request)->setStatusCode(
        static_cast<tagEnumStatusCode>(statusCode)));
}

unsigned int QxSDeleteSubscriptionRequestSetStatusCode(void* request, uint32_t statusCode) {
    if (request == nullptr) return OpcUa_BadInternalError;
    QxServerDeleteSubscriptionRequest* r = objectOf<QxServerDeleteSubscriptionRequest>(request);
    // A request made for a public object has no result to write.
    if (r->getParentTransaction().isNull()) return OpcUa_BadInvalidState;
    r->setStatusCode(static_cast<tagEnumStatusCode>(statusCode));
    return OpcUa_Good;
}
