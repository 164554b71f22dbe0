/* The flat functions of the redundant client monitored item, over the
 * core's QxClientRedundantMonitoredItem: construction, the settings (handed
 * to the item of every server) and the values of one server, creation and
 * deletion on the servers, and the triggering links.
 *
 * Every function writes its entry record "RedundantMonitoredItem::<method>(...) "
 * first, then answers BadInternalError (0x80020000) for a null handle, never
 * a dereference, and otherwise the core's status; none writes an error
 * record. The records are copied into the caller's (deep copies, which the
 * caller clears); a null record is BadInvalidArgument from the core. */
#ifndef QX_CLIENT_REDUNDANT_MONITORED_ITEM_API_H_
#define QX_CLIENT_REDUNDANT_MONITORED_ITEM_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class DataChangeFilterStruct;
class EventFilterStruct;
class NodeIdStruct;
class NumericRangeStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT void* QxCRedundantMonitoredItem_Internal_Construct(void* twin, bool addReference);

OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemConnect(void* item);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemDisconnect(void* item);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemIsConnected(void* item, bool* outConnected, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemAddItemsToReport(void* item, unsigned int count, void** items);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemRemoveItemsToReport(void* item, unsigned int count, void** items);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetSubscription(void* item, void** outSubscription);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetPrimaryServerIndex(void* item, unsigned int* outIndex);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetId(void* item, unsigned int* outId, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetNodeId(void* item, NodeIdStruct* outNode);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetNodeId(void* item, const NodeIdStruct* node);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetAttributeId(void* item, unsigned int* outAttribute);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetAttributeId(void* item, unsigned int attribute);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetIndexRange(void* item, NumericRangeStruct* outRange);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetIndexRange(void* item, const NumericRangeStruct* range);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetMonitoringMode(void* item, unsigned int* outMode);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetMonitoringMode(void* item, unsigned int mode);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetSamplingInterval(void* item, double* outInterval);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetSamplingInterval(void* item, double interval);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetRevisedSamplingInterval(void* item, double* outInterval, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetQueueSize(void* item, unsigned int* outSize);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetQueueSize(void* item, unsigned int size);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetRevisedQueueSize(void* item, unsigned int* outSize, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetDiscardOldest(void* item, bool* outDiscardOldest);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetDiscardOldest(void* item, bool discardOldest);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetFilter(void* item, DataChangeFilterStruct* outFilter);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetFilter(void* item, const DataChangeFilterStruct* filter);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemGetEventFilter(void* item, EventFilterStruct* outFilter);
OSTRIK_EXPORT unsigned int QxCRedundantMonitoredItemSetEventFilter(void* item, const EventFilterStruct* filter);

OSTRIK_END_EXTERN_C

#endif
