/* The receiver of a client subscription's callbacks: state changes and
 * errors on the event dispatcher thread, data changes and events on the
 * session's work-item thread while a notification message is handled. No
 * lock of the subscription is held during a call. The arrays stay the
 * subscription's; the receiver may move the contents of each value (or
 * event field list) out, and keeps an item only by a reference of its own. */
#ifndef ICLIENTSUBSCRIPTIONCALLBACK_H_
#define ICLIENTSUBSCRIPTIONCALLBACK_H_

#include "core/application/qxevent.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxClientSubscription;
class QxClientMonitoredItem;
class DataValueStruct;
class EventFieldListStruct;

class OSTRIK_EXPORT IClientSubscriptionCallback : public virtual IObserver {
public:
    ~IClientSubscriptionCallback() override {}
    virtual void onStateChange(QxClientSubscription* subscription, bool connected) = 0;
    virtual void onError(QxClientSubscription* subscription, tagEnumStatusCode status) = 0;
    virtual void onDataChange(QxClientSubscription* subscription, unsigned int count, QxClientMonitoredItem** items,
                              unsigned int valueCount, DataValueStruct* values) = 0;
    virtual void onEventsReceived(QxClientSubscription* subscription, unsigned int count,
                                  QxClientMonitoredItem** items, unsigned int listCount,
                                  EventFieldListStruct* lists) = 0;
};

#endif
