/* The flat functions of the server's node-less event notifications
 * (QxSBaseEventNotification*) and the report of an event node or an event
 * notification into the server (QxSIBaseEventReport).
 *
 * All are traced operations: the entry record
 * "BaseEventNotification::<method>(...) ", the core's status written
 * through the last parameter and, when bad, the error record; they return 0.
 * A null status pointer returns BadInvalidArgument; a null handle, or a
 * handle of another class, writes BadInvalidArgument (and its record)
 * without being dereferenced. */
#ifndef QX_SERVER_EVENT_API_H_
#define QX_SERVER_EVENT_API_H_

#include "ostrik_export.h"

class NodeIdStruct;
class QualifiedNameStruct;
class ValueStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT unsigned int QxSBaseEventNotificationInit(void* notification, const NodeIdStruct* eventType,
                                                        unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseEventNotificationSetProperty(void* notification, const QualifiedNameStruct* name,
                                                               const ValueStruct* value, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseEventNotificationGetProperty(void* notification, const QualifiedNameStruct* name,
                                                               ValueStruct* value, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseEventNotificationRemoveProperty(void* notification, const QualifiedNameStruct* name,
                                                                  unsigned int* status);
/* Reports an event node or an event notification at the node of that
 * NodeId, or at the Server object when the NodeId is null or names no node;
 * any other object writes BadInternalError. */
OSTRIK_EXPORT unsigned int QxSIBaseEventReport(void* event, const NodeIdStruct* nodeId, unsigned int* status);

OSTRIK_END_EXTERN_C

#endif
