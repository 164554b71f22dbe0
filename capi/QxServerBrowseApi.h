/* The flat functions of Browse, BrowseNext and TranslateBrowsePathsToNodeIds
 * requests and transactions, and of the items of the monitored item,
 * subscription and session deletion calls (the C header ostrikua/browse.h
 * declares the same functions over the C records of the same layout).
 *
 * The browse and translate functions write their entry record first; a null
 * handle or out-parameter answers BadInvalidArgument (0x80AB0000) and changes
 * nothing; otherwise the core's status. The item functions are untraced; a
 * null handle or out-parameter answers BadInternalError (0x80020000). Nodes,
 * points, monitored items, subscriptions and sessions handed out carry one
 * core reference for the caller; records filled are deep copies.
 *
 * Status codes, reference and target lists and continuation points change
 * under the transaction lock; attaching a point takes the session's lock
 * before it (order: session, transaction lock, continuation point lock). The
 * application's continuation point callback runs after the transaction lock
 * is released. */
#ifndef QX_SERVER_BROWSE_API_H_
#define QX_SERVER_BROWSE_API_H_

#include <stdint.h>

#include "ostrik_export.h"

class BrowsePathTargetStruct;
class NodeIdStruct;
class ReferenceDescriptionStruct;
class RelativePathStruct;
class ViewDescriptionStruct;

OSTRIK_BEGIN_EXTERN_C

// Browse and BrowseNext requests alike.
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestGetStatusCode(void* request, uint32_t* statusCode);
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestSetStatusCode(void* request, uint32_t statusCode);
/* Replaces the references with copies: all or none. A null list is
 * BadInvalidArgument with nothing changed; a null entry BadInvalidArgument
 * and a failed copy its status, each leaving no references. */
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestSetReferences(void* request, uint32_t count,
                                                             const ReferenceDescriptionStruct* const* references);
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestHasContinuationPoint(void* request, uint8_t* hasPoint);
// The held point, or BadContinuationPointInvalid with null.
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestGetContinuationPoint(void* request, void** point);
/* A new point, not held by the request; a BrowseNext request makes none
 * (BadOutOfMemory, null). */
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestCreateContinuationPoint(void* request, void** point);
/* Attaches a browse point once (a second attach, the same point too:
 * BadInvalidState); another object than a browse point: BadInvalidArgument. */
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestSetContinuationPoint(void* request, void* point);
OSTRIK_EXPORT unsigned int QxSBrowseBaseRequestDeleteContinuationPoint(void* request);

// Browse requests.
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetNodeIdToBrowse(void* request, NodeIdStruct* nodeId);
// The out-parameter must hold null; an unknown node: BadNodeIdUnknown, null.
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetNodeToBrowse(void* request, void** node);
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetBrowseDirection(void* request, uint32_t* direction);
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetReferenceTypeId(void* request, NodeIdStruct* referenceTypeId);
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetIncludeSubtypes(void* request, uint8_t* includeSubtypes);
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetNodeClassMask(void* request, uint32_t* mask);
OSTRIK_EXPORT unsigned int QxSBrowseRequestGetResultMask(void* request, uint32_t* mask);

// Browse transactions.
OSTRIK_EXPORT unsigned int QxSBrowseTransactionGetViewDescription(void* transaction, ViewDescriptionStruct* view);
OSTRIK_EXPORT unsigned int QxSBrowseTransactionGetRequestedMaxReferencesPerNode(void* transaction, uint32_t* maximum);

// TranslateBrowsePathsToNodeIds requests.
OSTRIK_EXPORT unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNodeId(void* request,
                                                                                    NodeIdStruct* nodeId);
OSTRIK_EXPORT unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetStartingNode(void* request, void** node);
OSTRIK_EXPORT unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetRelativePath(void* request,
                                                                                  RelativePathStruct* path);
OSTRIK_EXPORT unsigned int QxSTranslateBrowsePathsToNodeIdsRequestGetStatusCode(void* request, uint32_t* statusCode);
OSTRIK_EXPORT unsigned int QxSTranslateBrowsePathsToNodeIdsRequestSetStatusCode(void* request, uint32_t statusCode);
// As QxSBrowseBaseRequestSetReferences, for the targets.
OSTRIK_EXPORT unsigned int QxSTranslateBrowsePathsToNodeIdsRequestSetTargets(
    void* request, uint32_t count, const BrowsePathTargetStruct* const* targets);

/* The items of the monitored item and deletion calls. A status read from a
 * request without transaction is BadInvalidState, one outside its
 * transaction BadInvalidArgument; either is written as the item's status. */
OSTRIK_EXPORT unsigned int QxSCreateMonitoredItemRequestGetMonitoredItem(void* request, void** monitoredItem);
OSTRIK_EXPORT unsigned int QxSCreateMonitoredItemRequestGetStatusCode(void* request, uint32_t* statusCode);
// Stores the item's status in the transaction; without one: BadInvalidState, nothing stored.
OSTRIK_EXPORT unsigned int QxSCreateMonitoredItemRequestSetStatusCode(void* request, uint32_t statusCode);
OSTRIK_EXPORT unsigned int QxSCreateMonitoredItemsTransactionGetSubscription(void* transaction, void** subscription);
OSTRIK_EXPORT unsigned int QxSCreateMonitoredItemsTransactionSetServiceResult(void* transaction,
                                                                              uint32_t serviceResult);
OSTRIK_EXPORT unsigned int QxSModifyMonitoredItemRequestGetMonitoredItem(void* request, void** monitoredItem);
OSTRIK_EXPORT unsigned int QxSModifyMonitoredItemRequestGetStatusCode(void* request, uint32_t* statusCode);
OSTRIK_EXPORT unsigned int QxSModifyMonitoredItemsTransactionGetSubscription(void* transaction, void** subscription);
OSTRIK_EXPORT unsigned int QxSDeleteMonitoredItemRequestGetMonitoredItem(void* request, void** monitoredItem);
OSTRIK_EXPORT unsigned int QxSDeleteMonitoredItemRequestGetStatusCode(void* request, uint32_t* statusCode);
OSTRIK_EXPORT unsigned int QxSDeleteSubscriptionRequestGetSubscription(void* request, void** subscription);
OSTRIK_EXPORT unsigned int QxSDeleteSubscriptionRequestGetStatusCode(void* request, uint32_t* statusCode);
OSTRIK_EXPORT unsigned int QxSDeleteSessionRequestGetSession(void* request, void** session);

OSTRIK_END_EXTERN_C

#endif
