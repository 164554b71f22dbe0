/*
 * Flat C functions through which a server application inspects and answers browse and translate
 * requests, and looks into the creation, change and deletion of monitored items, subscriptions and
 * sessions. Each one resolves an opaque handle to a core object of one fixed class and runs one
 * short operation on it. The browse and translate functions share a helper that writes an entry
 * record first; the others write none here, and their getters share a second helper. A refused
 * call returns before the operation runs, so out-parameters keep their old contents. Nothing is
 * stored at this level: all state lives in the core objects.
 */
#include "capi/QxServerBrowseApi.h"

#include "capi/QxApiTrace.h"
#include "capi/QxKindCalls.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxservercreatemonitoreditemstransaction.h"
#include "core/server/qxserverdeletemonitoreditemstransaction.h"
#include "core/server/qxserverdeletesessiontransaction.h"
#include "core/server/qxserverdeletesubscriptionstransaction.h"
#include "core/server/qxservermodifymonitoreditemstransaction.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "opcua_statuscodes.h"

using namespace QxKindCalls;

namespace {

// These three texts are the class part of the entry records, so changing one changes what trace
// filters see. The browse transaction functions pass their class text directly.
constexpr const char* cBaseServerBrowseApi = "BrowseBaseRequest";
constexpr const char* cBrowseServerBrowseApi = "BrowseRequest";
constexpr const char* cTranslateServerBrowseApi = "TranslateBrowsePathsToNodeIdsRequest";

/* The entry record, then BadInvalidArgument for a null, freed or other
 * handle or a null pointer, else what call answers over the core object. */
template <class T, class F>
unsigned int tracedServerBrowseApi(const char* className, const char* method, void* handle, bool pointersSet, F call) {
    // The record comes before any check, so a refused call shows up in the trace as well.
    QxApiTrace::entry(className, method);
    // T decides which kind of handle is accepted. It cannot be deduced from the arguments, so
    // every caller must name it, and it must match the parameter type of the lambda.
    T* target = objectOf<T>(handle);
    // Callers work out pointersSet before the call, and the lambdas dereference their captured
    // pointers without testing them again. A new function with an out-pointer must therefore pass
    // its null test here, not plain true.
    if (target == nullptr || !pointersSet) return QxHandles::refusal(handle, OpcUa_BadInvalidArgument);
    // Two statuses can be in play in a getter: the one returned here tells how the call went,
    // while a status read from the request goes to the out-parameter.
    return code(call(target));
}

// An untraced item function: BadInternalError for a null handle or out-pointer, BadInvalidArgument
// for a freed or other handle.
template <class T, class Out, class F>
unsigned int itemServerBrowseApi(void* handle, Out* out, F get) {
    // The handle is judged before the out-pointer, so when both are bad the answer is the one for
    // the handle.
    T* target = objectOf<T>(handle);
    if (target == nullptr) return QxHandles::refusal(handle, OpcUa_BadInternalError);
    // Answered directly, without refusal, because the handle is already known to be good at this
    // point.
    if (out == nullptr) return OpcUa_BadInternalError;
    *out = get(target);
    // Good is returned whatever get answered. It says that the value was written, not that a
    // handed-out pointer is non-null, so callers have to test the pointer too.
    return OpcUa_Good;
}

}  // namespace

// The request's own status is data here. If the request holds BadNodeIdUnknown (0x80340000), that
// number lands in *statusCode, while the return value only reports on the read.
unsigned int QxSBrowseBaseRequestGetStatusCode(void* request, uint32_t* statusCode) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "getStatusCode", request, statusCode != nullptr,
        [statusCode](QxServerBrowseBaseRequest* r) { return put(statusCode, code(r->getStatusCode_API())); });
}

// The cast does not check that the number is a listed status code; whatever the caller gives
// reaches the core.
unsigned int QxSBrowseBaseRequestSetStatusCode(void* request, uint32_t statusCode) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "setStatusCode", request, true, [statusCode](QxServerBrowseBaseRequest* r) {
            return r->setStatusCode_API(static_cast<tagEnumStatusCode>(statusCode));
        });
}

// The array pointer is tested whatever the count is: count 0 with a null array is refused with
// BadInvalidArgument, while count 0 with a non-null pointer reaches the core.
unsigned int QxSBrowseBaseRequestSetReferences(void* request, uint32_t count,
                                               const ReferenceDescriptionStruct* const* references) {
    // The entry text keeps the spelling that applications filter their traces by.
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "setReferenes", request, references != nullptr,
        [count, references](QxServerBrowseBaseRequest* r) { return r->setReferences_API(count, references); });
}

// The answer is a byte rather than a bool, so that the exported signature does not depend on how
// the caller's language lays out a bool.
unsigned int QxSBrowseBaseRequestHasContinuationPoint(void* request, uint8_t* hasPoint) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "hasContinuationPoint", request, hasPoint != nullptr,
        [hasPoint](QxServerBrowseBaseRequest* r) { return put(hasPoint, flag(r->hasContinuationPoint_API())); });
}

// The getter is passed as a member pointer, so handOut makes the core call itself and settles both
// the handle written to *point and the status returned.
unsigned int QxSBrowseBaseRequestGetContinuationPoint(void* request, void** point) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "getContinuationPoint", request, point != nullptr, [point](QxServerBrowseBaseRequest* r) {
            return handOut(point, r, &QxServerBrowseBaseRequest::getContinuationPoint_API);
        });
}

unsigned int QxSBrowseBaseRequestCreateContinuationPoint(void* request, void** point) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "createContinuationPoint", request, point != nullptr, [point](QxServerBrowseBaseRequest* r) {
            return handOut(point, r, &QxServerBrowseBaseRequest::createContinuationPoint_API);
        });
}

// A null point is refused before the core is reached, so this call cannot clear a point by passing
// null. The check covers null only; browsePointOf turns any other handle into the core's point.
unsigned int QxSBrowseBaseRequestSetContinuationPoint(void* request, void* point) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "setContinuationPoint", request, point != nullptr,
        [point](QxServerBrowseBaseRequest* r) { return r->setContinuationPoint_API(browsePointOf(point)); });
}

unsigned int QxSBrowseBaseRequestDeleteContinuationPoint(void* request) {
    return tracedServerBrowseApi<QxServerBrowseBaseRequest>(
        cBaseServerBrowseApi, "deleteContinuationPoint", request, true,
        [](QxServerBrowseBaseRequest* r) { return r->deleteContinuationPoint_API(); });
}

// The core fills the caller's struct itself and reports its own status, which is returned as it
// is; no put is needed as for the plain numbers.
unsigned int QxSBrowseRequestGetNodeIdToBrowse(void* request, NodeIdStruct* nodeId) {
    return tracedServerBrowseApi<QxServerBrowseRequest>(
        cBrowseServerBrowseApi, "getNodeIdToBrowse", request, nodeId != nullptr,
        [nodeId](QxServerBrowseRequest* r) { return r->getNodeIdToBrowse_API(nodeId); });
}

// Same scheme as the continuation point getters, but nodes go out through nodeOut instead of
// handOut.
unsigned int QxSBrowseRequestGetNodeToBrowse(void* request, void** node) {
    return tracedServerBrowseApi<QxServerBrowseRequest>(
        cBrowseServerBrowseApi, "getNodeToBrowse", request, node != nullptr,
        [node](QxServerBrowseRequest* r) { return nodeOut(node, r, &QxServerBrowseRequest::getNodeToBrowse_API); });
}

// The direction leaves as its plain number, so C callers need no core enum.
unsigned int QxSBrowseRequestGetBrowseDirection(void* request, uint32_t* direction) {
    return tracedServerBrowseApi<QxServerBrowseRequest>(
        cBrowseServerBrowseApi, "getBrowseDirection", request, direction != nullptr, [direction](QxServerBrowseRequest* r) {
            return put(direction, static_cast<unsigned int>(r->getBrowseDirection_API()));
        });
}

// In OPC UA a null NodeId is a legal reference type filter and stands for all reference types, so
// an empty result with a good status is not a failed read.
unsigned int QxSBrowseRequestGetReferenceTypeId(void* request, NodeIdStruct* referenceTypeId) {
    return tracedServerBrowseApi<QxServerBrowseRequest>(
        cBrowseServerBrowseApi, "getReferenceTypeId", request, referenceTypeId != nullptr,
        [referenceTypeId](QxServerBrowseRequest* r) { return r->getReferenceTypeId_API(referenceTypeId); });
}

unsigned int QxSBrowseRequestGetIncludeSubtypes(void* request, uint8_t* includeSubtypes) {
    return tracedServerBrowseApi<QxServerBrowseRequest>(cBrowseServerBrowseApi, "getIncludeSubtypes", request, includeSubtypes != nullptr,
                                         [includeSubtypes](QxServerBrowseRequest* r) {
                                             return put(includeSubtypes, flag(r->getIncludeSubtypes_API()));
                                         });
}

// Zero is a legal mask: in OPC UA it means no filtering by node class, not that nothing matches.
unsigned int QxSBrowseRequestGetNodeClassMask(void* request, uint32_t* mask) {
    // The entry text keeps the doubled bracket that applications filter their traces by.
    return tracedServerBrowseApi<QxServerBrowseRequest>(
        cBrowseServerBrowseApi, "getNodeClassMask(", request, mask != nullptr,
        [mask](QxServerBrowseRequest* r) { return put(mask, r->getNodeClassMask_API()); });
}

unsigned int QxSBrowseRequestGetResultMask(void* request, uint32_t* mask) {
    return tracedServerBrowseApi<QxServerBrowseRequest>(
        cBrowseServerBrowseApi, "getResultMask", request, mask != nullptr,
        [mask](QxServerBrowseRequest* r) { return put(mask, r->getResultMask_API()); });
}

unsigned int QxSBrowseTransactionGetViewDescription(void* transaction, ViewDescriptionStruct* view) {
    return tracedServerBrowseApi<QxServerBrowseTransaction>("BrowseTransaction", "getViewDescription", transaction, view != nullptr,
                                             [view](QxServerBrowseTransaction* t) { return t->getView_API(view); });
}

// This is the client's wish, where zero means in OPC UA that the client sets no limit. Code that
// slices its references by this number must treat zero apart.
unsigned int QxSBrowseTransactionGetRequestedMaxReferencesPerNode(void* transaction, uint32_t* maximum) {
    return tracedServerBrowseApi<QxServerBrowseTransaction>(
        "BrowseTransaction", "getRequestedMaxReferencesPerNode", transaction, maximum != nullptr,
        [maximum](QxServerBrowseTransaction* t) { return put(maximum, t->getRequestedMaxReferencesPerNode_API()); });
}

unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNodeId(void* request, NodeIdStruct* nodeId) {
    return tracedServerBrowseApi<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        cTranslateServerBrowseApi, "getStartingNodeId", request, nodeId != nullptr,
        [nodeId](QxServerTranslateBrowsePathsToNodeIdsRequest* r) { return r->getStartingNodeId_API(nodeId); });
}

unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode(void* request, void** node) {
    return tracedServerBrowseApi<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        cTranslateServerBrowseApi, "getStartingNode", request, node != nullptr,
        [node](QxServerTranslateBrowsePathsToNodeIdsRequest* r) {
            return nodeOut(node, r, &QxServerTranslateBrowsePathsToNodeIdsRequest::getStartingNode_API);
        });
}

unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath(void* request, RelativePathStruct* path) {
    return tracedServerBrowseApi<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        cTranslateServerBrowseApi, "getRelativePath", request, path != nullptr,
        [path](QxServerTranslateBrowsePathsToNodeIdsRequest* r) { return r->getRelativePath_API(path); });
}

unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetStatusCode(void* request, uint32_t* statusCode) {
    return tracedServerBrowseApi<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        cTranslateServerBrowseApi, "getStatusCode", request, statusCode != nullptr,
        [statusCode](QxServerTranslateBrowsePathsToNodeIdsRequest* r) {
            return put(statusCode, code(r->getStatusCode_API()));
        });
}

// The translate request is a class of its own to the handle lookup, so it has its own pair of
// status functions beside those of the browse request.
unsigned int QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(void* request, uint32_t statusCode) {
    return tracedServerBrowseApi<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        cTranslateServerBrowseApi, "setStatusCode", request, true, [statusCode](QxServerTranslateBrowsePathsToNodeIdsRequest* r) {
            return r->setStatusCode_API(static_cast<tagEnumStatusCode>(statusCode));
        });
}

// As with the references of a browse request, a null array is refused even when count is 0; an
// empty result needs some non-null pointer.
unsigned int QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(void* request, uint32_t count,
                                                               const BrowsePathTargetStruct* const* targets) {
    return tracedServerBrowseApi<QxServerTranslateBrowsePathsToNodeIdsRequest>(
        cTranslateServerBrowseApi, "setTargets", request, targets != nullptr,
        [count, targets](QxServerTranslateBrowsePathsToNodeIdsRequest* r) {
            return r->setBrowsePathTargets_API(count, targets);
        });
}

unsigned int QxSCreateMonitoredItemRequestGetMonitoredItem(void* request, void** monitoredItem) {
    // Only the request class is named; Out follows from the pointer passed, here void*, and the
    // lambda's result must convert to it.
    return itemServerBrowseApi<QxServerCreateMonitoredItemRequest>(request, monitoredItem, [](QxServerCreateMonitoredItemRequest* r) {
        return handleOf(r->getMonitoredItem_API());
    });
}

unsigned int QxSCreateMonitoredItemRequestGetStatusCode(void* request, uint32_t* statusCode) {
    return itemServerBrowseApi<QxServerCreateMonitoredItemRequest>(
        request, statusCode, [](QxServerCreateMonitoredItemRequest* r) { return code(r->getStatusCode()); });
}

unsigned int QxSCreateMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode) {
    // The item helper demands an out-pointer and a setter has none, so the handle check is written
    // out here with the same refusal codes.
    QxServerCreateMonitoredItemRequest* target = objectOf<QxServerCreateMonitoredItemRequest>(request);
    if (target == nullptr) return QxHandles::refusal(request, OpcUa_BadInternalError);
    return code(target->setStatusCode(static_cast<tagEnumStatusCode>(statusCode)));
}

unsigned int QxSCreateMonitoredItemsTransactionGetSubscription(void* transaction, void** subscription) {
    return itemServerBrowseApi<QxServerCreateMonitoredItemsTransaction>(
        transaction, subscription,
        [](QxServerCreateMonitoredItemsTransaction* t) { return handleOf(t->getSubscription_API()); });
}

unsigned int QxSCreateMonitoredItemsTransactionSetServiceResult(void* transaction, uint32_t serviceResult) {
    QxServerCreateMonitoredItemsTransaction* target = objectOf<QxServerCreateMonitoredItemsTransaction>(transaction);
    if (target == nullptr) return QxHandles::refusal(transaction, OpcUa_BadInternalError);
    // No status is taken from this call, so the Good below only tells that the handle was
    // resolved.
    target->setServiceResult_API(static_cast<tagEnumStatusCode>(serviceResult));
    return OpcUa_Good;
}

unsigned int QxSModifyMonitoredItemRequestGetMonitoredItem(void* request, void** monitoredItem) {
    return itemServerBrowseApi<QxServerModifyMonitoredItemRequest>(request, monitoredItem, [](QxServerModifyMonitoredItemRequest* r) {
        return handleOf(r->getMonitoredItem_API());
    });
}

unsigned int QxSModifyMonitoredItemRequestGetStatusCode(void* request, uint32_t* statusCode) {
    return itemServerBrowseApi<QxServerModifyMonitoredItemRequest>(
        request, statusCode, [](QxServerModifyMonitoredItemRequest* r) { return code(r->getStatusCode()); });
}

unsigned int QxSModifyMonitoredItemsTransactionGetSubscription(void* transaction, void** subscription) {
    return itemServerBrowseApi<QxServerModifyMonitoredItemsTransaction>(
        transaction, subscription,
        [](QxServerModifyMonitoredItemsTransaction* t) { return handleOf(t->getSubscription_API()); });
}

unsigned int QxSDeleteMonitoredItemRequestGetMonitoredItem(void* request, void** monitoredItem) {
    return itemServerBrowseApi<QxServerDeleteMonitoredItemRequest>(request, monitoredItem, [](QxServerDeleteMonitoredItemRequest* r) {
        return handleOf(r->getMonitoredItem_API());
    });
}

unsigned int QxSDeleteMonitoredItemRequestGetStatusCode(void* request, uint32_t* statusCode) {
    return itemServerBrowseApi<QxServerDeleteMonitoredItemRequest>(
        request, statusCode, [](QxServerDeleteMonitoredItemRequest* r) { return code(r->getStatusCode()); });
}

unsigned int QxSDeleteSubscriptionRequestGetSubscription(void* request, void** subscription) {
    return itemServerBrowseApi<QxServerDeleteSubscriptionRequest>(
        request, subscription, [](QxServerDeleteSubscriptionRequest* r) { return handleOf(r->getSubscription_API()); });
}

unsigned int QxSDeleteSubscriptionRequestGetStatusCode(void* request, uint32_t* statusCode) {
    return itemServerBrowseApi<QxServerDeleteSubscriptionRequest>(
        request, statusCode, [](QxServerDeleteSubscriptionRequest* r) { return code(r->getStatusCode()); });
}

unsigned int QxSDeleteSessionRequestGetSession(void* request, void** session) {
    return itemServerBrowseApi<QxServerDeleteSessionRequest>(
        request, session, [](QxServerDeleteSessionRequest* r) { return handleOf(r->getSession_API()); });
}
