/* The flat functions of the plain client subscription, over the core's
 * QxClientSubscription: construction, the settings and their revised values,
 * the list of monitored items, connect and disconnect, publishing and
 * monitoring modes.
 *
 * The handle is the address of the subscription's ApiObject part, an item
 * handle that of the item's. The flat layer takes no lock: it tests the
 * handle, writes the trace records and hands the core's status on. Every
 * function answers BadInternalError (0x80020000) for a null handle, never a
 * dereference (into the status out-parameter where there is one, which must
 * be given); QxCSubscriptionGetDiagnosticInformation answers
 * BadInvalidArgument (0x80AB0000). A null item array with a count is
 * BadInvalidArgument.
 *
 * What is handed out belongs to the caller: arrays from the installed
 * allocator (QxFreeMemory), core objects with one reference added. */
#ifndef QX_CLIENT_SUBSCRIPTION_API_H_
#define QX_CLIENT_SUBSCRIPTION_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT void* QxCSubscription_Internal_Construct(void* twin, bool addReference);

// ---- Settings and accessors.
OSTRIK_EXPORT unsigned int QxCSubscriptionGetSession(void* subscription, void** outSession);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetPublishingInterval(void* subscription, double* outInterval);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetPublishingInterval(void* subscription, double interval);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetRevisedPublishingInterval(void* subscription, double* outInterval);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetLifeTimeCount(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetLifeTimeCount(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetRevisedLifeTimeCount(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetRevisedMaxKeepAliveCount(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetMaxNotificationsPerPublish(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetPublishingEnabled(void* subscription, bool* outEnabled);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetPublishingEnabled(void* subscription, bool enabled);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetPriority(void* subscription, unsigned char* outPriority);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetPriority(void* subscription, unsigned char priority);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetId(void* subscription, unsigned int* outId);
OSTRIK_EXPORT unsigned int QxCSubscriptionGetDiagnosticInformation(void* subscription, unsigned int* outItems,
                                                                   unsigned int* outMessages,
                                                                   unsigned int* outDataChanges,
                                                                   unsigned int* outEvents);

// ---- Items, connection and modes.
OSTRIK_EXPORT unsigned int QxCSubscriptionGetMonitoredItems(void* subscription, unsigned int* outCount,
                                                            void*** outItems);
OSTRIK_EXPORT unsigned int QxCSubscriptionRemoveAllMonitoredItems(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionConnectMonitoredItems(void* subscription, unsigned int count, void** items,
                                                                unsigned int** outStatuses);
OSTRIK_EXPORT unsigned int QxCSubscriptionConnect(void* subscription, bool deep, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionDisconnect(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionAddMonitoredItems(void* subscription, unsigned int count, void** items,
                                                            unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionRemoveMonitoredItems(void* subscription, unsigned int count, void** items,
                                                               unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionUpdateMonitoredItems(void* subscription, unsigned int count, void** items,
                                                               unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionUpdateChangedMonitoredItems(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionEnablePublishing(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionDisablePublishing(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionUpdate(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionIsConnected(void* subscription, bool* outConnected);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetAllMonitoredItemsMonitoringMode(void* subscription, unsigned int mode,
                                                                             unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionSetMonitoredItemsMonitoringMode(void* subscription, unsigned int count,
                                                                          void** items, unsigned int mode,
                                                                          unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCSubscriptionEnableRepublish(void* subscription, bool enable);

OSTRIK_END_EXTERN_C

#endif
