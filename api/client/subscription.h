/* The application's client subscriptions, plain and redundant, as far as
 * the callbacks need them: each object creates its core subscription
 * through the flat construct function and registers itself as its twin. Data changes and events arrive on the work-item thread of the
 * session that received them; errors and state changes on "Qx:Event
 * Dispatcher" (the redundant kinds while their member objects report). No
 * lock of the library is held while an operation runs. Every default does
 * nothing.
 *
 * onDataChange and onEventsReceived get two vectors of one length: element
 * k of the items belongs to element k of the values (or event field lists).
 * Items and values live only for the call; the application copies what it
 * keeps (the items by taking an ObjectPointer). */
#ifndef VELQUIN_CLIENT_SUBSCRIPTION_H_
#define VELQUIN_CLIENT_SUBSCRIPTION_H_

#include <vector>

#include "monitoreditem.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {

class DataValue;
class EventFieldList;

namespace Client {

class OSTRIK_EXPORT Subscription : public Base {
public:
    Subscription();
    explicit Subscription(void* coreSubscription);
    explicit Subscription(bool);
    ~Subscription() override;

    static ObjectPointer<Subscription> create();

    virtual void onDataChange(const std::vector<MonitoredItem*>& items, const std::vector<DataValue>& values);
    virtual void onEventsReceived(const std::vector<MonitoredItem*>& items,
                                  const std::vector<EventFieldList>& eventFieldLists);
    virtual void onError(tagEnumStatusCode status);
    virtual void onStatusChange(bool connected);
};

class OSTRIK_EXPORT RedundantSubscription : public Base {
public:
    RedundantSubscription();
    explicit RedundantSubscription(void* coreSubscription);
    explicit RedundantSubscription(bool);
    ~RedundantSubscription() override;

    static ObjectPointer<RedundantSubscription> create();

    virtual void onDataChange(const std::vector<RedundantMonitoredItem*>& items, const std::vector<DataValue>& values,
                              unsigned int serverIndex);
    virtual void onEventsReceived(const std::vector<RedundantMonitoredItem*>& items,
                                  const std::vector<EventFieldList>& eventFieldLists, unsigned int serverIndex);
    virtual void onError(tagEnumStatusCode status, unsigned int serverIndex);
    virtual void onStatusChange(bool connected, unsigned int serverIndex);
};

}  // namespace Client
}  // namespace Velquin

#endif
