/* The flat functions of the server's sessions, subscriptions and monitored
 * items (QxSSession*, QxSSubscription*, QxSMonitoredItem*) and of the
 * monitoring change record (QxSMonitoringChange*).
 *
 * Untraced accessors answer a null handle, or a null out-pointer, with
 * BadInternalError and write nothing (QxSSessionGetTimeout answers a null
 * out-pointer with BadInvalidArgument; QxSSubscriptionGetDiagnosticInformation
 * and QxSSubscriptionEnableClientHandleValidation a null subscription); the
 * handle getters answer null. The traced setters and the event reports
 * answer a null handle (or a null event, field list or value) with
 * BadInternalError and no record; a bad status of the core writes
 * "Error result from API call <Class>::<method>() " and its name. The list
 * getters write their entry record and answer a null handle or out-pointer
 * with BadInvalidArgument. Objects handed out carry one core reference
 * (QxBRelease); arrays and strings come from the installed allocator
 * (QxFreeMemory).
 *
 * The set functions succeed only while the core has the object's
 * parameters open for revision (inside the application's create or modify
 * callback); otherwise the core answers BadInvalidState. */
#ifndef QX_SERVER_SESSION_API_H_
#define QX_SERVER_SESSION_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class DataChangeFilterStruct;
class DataValueStruct;
class EventFieldListStruct;
class EventFilterStruct;
class MonitoringChangeStruct;
class NodeIdStruct;
class NumericRangeStruct;

OSTRIK_BEGIN_EXTERN_C

// ---- monitored item
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetNode(void* item, void** node);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetAttributeId(void* item, unsigned int* attributeId);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetSubscription(void* item, void** subscription);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetTimestampsToReturn(void* item, unsigned int* timestamps);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetMonitoringMode(void* item, unsigned int* mode);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetSamplingInterval(void* item, double* interval);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetDiscardOldest(void* item, bool* discardOldest);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetQueueSize(void* item, unsigned int* queueSize);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetId(void* item, unsigned int* id);
OSTRIK_EXPORT unsigned int QxSMonitoredItemReportDataChange(void* item, const DataValueStruct* value,
                                                            bool checkUserAccess);
OSTRIK_EXPORT const NodeIdStruct* QxSMonitoredItemGetNodeIdHandle(void* item);
OSTRIK_EXPORT const DataChangeFilterStruct* QxSMonitoredItemGetFilterHandle(void* item);
OSTRIK_EXPORT const EventFilterStruct* QxSMonitoredItemGetEventFilterHandle(void* item);
OSTRIK_EXPORT const NumericRangeStruct* QxSMonitoredItemGetIndexRangeHandle(void* item);
OSTRIK_EXPORT unsigned int QxSMonitoredItemSetSamplingInterval(void* item, double interval);
OSTRIK_EXPORT unsigned int QxSMonitoredItemSetQueueSize(void* item, unsigned int queueSize);
OSTRIK_EXPORT unsigned int QxSMonitoredItemReportEventByBaseEvent(void* item, void* event, bool applyFilter);
OSTRIK_EXPORT unsigned int QxSMonitoredItemReportEventByBaseEventNotification(void* item, void* notification,
                                                                              bool applyFilter);
OSTRIK_EXPORT unsigned int QxSMonitoredItemReportEventByFields(void* item, const EventFieldListStruct* fields);
OSTRIK_EXPORT unsigned int QxSMonitoredItemGetTriggeredMonitoredItems(void* item, unsigned int* count,
                                                                      void*** items);

// ---- subscription
OSTRIK_EXPORT unsigned int QxSSubscriptionGetPublishingInterval(void* subscription, double* interval);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetLifetimeCount(void* subscription, unsigned int* count);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* count);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* count);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetPublishingEnabled(void* subscription, bool* enabled);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetPriority(void* subscription, unsigned char* priority);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetId(void* subscription, unsigned int* id);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetSession(void* subscription, void** session);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetDiagnosticInformation(void* subscription, unsigned int* itemCount);
/* On from the subscription's making: a monitored item with a client handle in
 * use in the subscription (or earlier in the same create call) is refused
 * with BadInvalidArgument in its own result; off keeps every item. */
OSTRIK_EXPORT unsigned int QxSSubscriptionEnableClientHandleValidation(void* subscription, bool enable);
OSTRIK_EXPORT unsigned int QxSSubscriptionSetPublishingInterval(void* subscription, double interval);
OSTRIK_EXPORT unsigned int QxSSubscriptionSetLifetimeCount(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxSSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count);
OSTRIK_EXPORT unsigned int QxSSubscriptionGetMonitoredItems(void* subscription, unsigned int* count, void*** items);

// ---- session
OSTRIK_EXPORT unsigned int QxSSessionGetUserGroupIndex(void* session, unsigned int* index);
OSTRIK_EXPORT unsigned int QxSSessionGetMessageSecurityMode(void* session, unsigned int* mode);
OSTRIK_EXPORT unsigned int QxSSessionGetSecurityPolicy(void* session, char** policyUri);
OSTRIK_EXPORT unsigned int QxSSessionGetPreferredLocales(void* session, unsigned int* count, char*** locales);
OSTRIK_EXPORT unsigned int QxSSessionUserClientId(void* session, char** userClientId);
OSTRIK_EXPORT unsigned int QxSSessionGetName(void* session, char** name);
OSTRIK_EXPORT unsigned int QxSSessionGetClientPeerInfo(void* session, char** peerInfo);
OSTRIK_EXPORT unsigned int QxSSessionGetId(void* session, NodeIdStruct* id);
OSTRIK_EXPORT unsigned int QxSSessionGetTimeout(void* session, double* timeout);
OSTRIK_EXPORT unsigned int QxSSessionSetTimeout(void* session, double timeout);
OSTRIK_EXPORT unsigned int QxSSessionGetSubscriptions(void* session, unsigned int* count, void*** subscriptions);

// ---- monitoring change record
OSTRIK_EXPORT unsigned int QxSMonitoringChangeGetAttributeId(const MonitoringChangeStruct* change,
                                                             unsigned int* attributeId);
OSTRIK_EXPORT unsigned int QxSMonitoringChangeGetMinimumSamplingInterval(const MonitoringChangeStruct* change,
                                                                         double* interval);
OSTRIK_EXPORT unsigned int QxSMonitoringChangeGetPreviousState(const MonitoringChangeStruct* change,
                                                               unsigned int* state);
OSTRIK_EXPORT unsigned int QxSMonitoringChangeGetCurrentState(const MonitoringChangeStruct* change,
                                                              unsigned int* state);

OSTRIK_END_EXTERN_C

#endif
