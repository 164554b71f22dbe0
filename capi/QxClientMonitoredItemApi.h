/* The flat functions of the plain client monitored item, over the core's
 * QxClientMonitoredItem: construction, the settings and the values revised
 * by the server, creation and deletion on the server, and the triggering
 * links.
 *
 * The handle is the address of the item's ApiObject part. The flat layer
 * takes no lock: it tests the handle, writes the trace records and hands the
 * core's status on. Every function answers BadInternalError (0x80020000) for
 * a null handle, never a dereference (the record address getters null; the
 * operations into their status out-parameter, which must be given). The
 * record addresses point into the item and live as long as it does. */
#ifndef QX_CLIENT_MONITORED_ITEM_API_H_
#define QX_CLIENT_MONITORED_ITEM_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class DataChangeFilterStruct;
class EventFilterStruct;
class NodeIdStruct;
class NumericRangeStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT void* QxCMonitoredItem_Internal_Construct(void* twin, bool addReference);

// ---- Settings and accessors.
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetSubscription(void* item, void** outSubscription);
OSTRIK_EXPORT NodeIdStruct* QxCMonitoredItemGetNodeIdHandle(void* item);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetNodeId(void* item, const NodeIdStruct* node);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetAttributeId(void* item, unsigned int* outAttribute);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetAttributeId(void* item, unsigned int attribute);
OSTRIK_EXPORT NumericRangeStruct* QxCMonitoredItemGetIndexRangeHandle(void* item);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetIndexRange(void* item, const NumericRangeStruct* range);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetMonitoringMode(void* item, unsigned int* outMode);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetMonitoringMode(void* item, unsigned int mode);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetSamplingInterval(void* item, double* outInterval);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetSamplingInterval(void* item, double interval);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetRevisedSamplingInterval(void* item, double* outInterval);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetQueueSize(void* item, unsigned int* outSize);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetQueueSize(void* item, unsigned int size);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetRevisedQueueSize(void* item, unsigned int* outSize);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetDiscardOldest(void* item, bool* outDiscardOldest);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetDiscardOldest(void* item, bool discardOldest);
OSTRIK_EXPORT DataChangeFilterStruct* QxCMonitoredItemGetFilterHandle(void* item);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetFilter(void* item, const DataChangeFilterStruct* filter);
OSTRIK_EXPORT EventFilterStruct* QxCMonitoredItemGetEventFilterHandle(void* item);
OSTRIK_EXPORT unsigned int QxCMonitoredItemSetEventFilter(void* item, const EventFilterStruct* filter);
OSTRIK_EXPORT unsigned int QxCMonitoredItemGetId(void* item, unsigned int* outId);

// ---- On the server, and the triggering links.
OSTRIK_EXPORT unsigned int QxCMonitoredItemConnect(void* item, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCMonitoredItemDisconnect(void* item, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCMonitoredItemIsConnected(void* item, bool* outConnected);
OSTRIK_EXPORT unsigned int QxCMonitoredItemAddItemsToReport(void* item, unsigned int count, void** items,
                                                            unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCMonitoredItemRemoveItemsToReport(void* item, unsigned int count, void** items,
                                                               unsigned int* outStatus);

OSTRIK_END_EXTERN_C

#endif
