/* The flat functions of the redundant client subscription, over the core's
 * QxClientRedundantSubscription: construction, the settings (handed to the
 * subscription of every server) and the values of one server, the list of
 * redundant monitored items, connect and disconnect, publishing and
 * monitoring modes.
 *
 * Every function but QxCRedundantSubscriptionGetSession writes its entry
 * record "RedundantSubscription::<method>(...) " first, then answers
 * BadInternalError (0x80020000) for a null handle, never a dereference (into
 * the status out-parameter where there is one, which must be given). The
 * operations write the error record on a bad status, the setters
 * setLifeTimeCount and setPublishingEnabled theirs too (never for a null
 * handle). A null outIndex of GetPrimaryServerIndex is BadInternalError.
 * What is handed out belongs to the caller, as for the plain subscription. */
#ifndef QX_CLIENT_REDUNDANT_SUBSCRIPTION_API_H_
#define QX_CLIENT_REDUNDANT_SUBSCRIPTION_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT void* QxCRedundantSubscription_Internal_Construct(void* twin, bool addReference);

OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetSession(void* subscription, void** outSession);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetMonitoredItems(void* subscription, unsigned int* outCount, void*** outItems);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionRemoveAllMonitoredItems(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionConnectMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int** outStatuses);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionConnect(void* subscription, bool deep, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionDisconnect(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionAddMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionRemoveMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionUpdateMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionUpdateChangedMonitoredItems(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionEnablePublishing(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionDisablePublishing(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionUpdate(void* subscription, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionIsConnected(void* subscription, bool* outConnected, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetAllMonitoredItemsMonitoringMode(void* subscription, unsigned int mode, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetMonitoredItemsMonitoringMode(void* subscription, unsigned int count, void** items, unsigned int mode, unsigned int* outStatus);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionEnableRepublish(void* subscription, bool enable);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetPublishingInterval(void* subscription, double* outInterval);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetPublishingInterval(void* subscription, double interval);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetRevisedPublishingInterval(void* subscription, double* outInterval, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetLifeTimeCount(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetLifeTimeCount(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetRevisedLifeTimeCount(void* subscription, unsigned int* outCount, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetRevisedMaxKeepAliveCount(void* subscription, unsigned int* outCount, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* outCount);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetMaxNotificationsPerPublish(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetPublishingEnabled(void* subscription, bool* outEnabled);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetPublishingEnabled(void* subscription, bool enabled);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetPriority(void* subscription, unsigned char* outPriority);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionSetPriority(void* subscription, unsigned char priority);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetId(void* subscription, unsigned int* outId, unsigned int serverIndex);
OSTRIK_EXPORT unsigned int QxCRedundantSubscriptionGetPrimaryServerIndex(void* subscription, unsigned int* outIndex);

OSTRIK_END_EXTERN_C

#endif
