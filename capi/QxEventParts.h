/* The event part (IEvent) of an event handle. Not exported.
 *
 * A C program holds events by their handles, the ApiObject part of an event
 * node or of a node-less event notification; their IEvent part lies
 * elsewhere in the object, so a handle is never cast to it directly. */
#ifndef QX_EVENT_PARTS_H_
#define QX_EVENT_PARTS_H_

#include "capi/QxHandles.h"
#include "core/server/ievent.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbaseeventnotification.h"

namespace QxEventParts {

// The event part of an event node (conditions included); null for any other handle.
inline IEvent* ofEventNode(void* handle) {
    return QxHandles::ofCode<QxServerBaseEvent>(handle, ApiClassType_ServerBaseEvent);
}

// The event part of a node-less event notification; null for any other handle.
inline IEvent* ofNotification(void* handle) {
    return QxHandles::ofCode<QxServerBaseEventNotification>(handle, ApiClassType_ServerBaseEventNotification);
}

// The event part of either; null for any other handle.
inline IEvent* of(void* handle) {
    IEvent* event = ofEventNode(handle);
    return event != nullptr ? event : ofNotification(handle);
}

}  // namespace QxEventParts

#endif
