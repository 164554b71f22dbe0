#include "api/client/subscription.h"

#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientRedundantMonitoredItemApi.h"
#include "capi/QxClientRedundantSubscriptionApi.h"
#include "capi/QxClientSubscriptionApi.h"

namespace Velquin {
namespace Client {

// ---------------------------------------------------------------- MonitoredItem

MonitoredItem::MonitoredItem() {
    void* core = QxCMonitoredItem_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
MonitoredItem::MonitoredItem(void* coreItem) {
    if (coreItem != nullptr) attachCore(coreItem);
}
MonitoredItem::MonitoredItem(bool) {}
MonitoredItem::~MonitoredItem() {}
ObjectPointer<MonitoredItem> MonitoredItem::create() { return ObjectPointer<MonitoredItem>(new MonitoredItem()); }
void MonitoredItem::onError(tagEnumStatusCode) {}
void MonitoredItem::onStatusChange(bool) {}

// ---------------------------------------------------------------- RedundantMonitoredItem

RedundantMonitoredItem::RedundantMonitoredItem() {
    void* core = QxCRedundantMonitoredItem_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
RedundantMonitoredItem::RedundantMonitoredItem(void* coreItem) {
    if (coreItem != nullptr) attachCore(coreItem);
}
RedundantMonitoredItem::RedundantMonitoredItem(bool) {}
RedundantMonitoredItem::~RedundantMonitoredItem() {}
ObjectPointer<RedundantMonitoredItem> RedundantMonitoredItem::create() {
    return ObjectPointer<RedundantMonitoredItem>(new RedundantMonitoredItem());
}
void RedundantMonitoredItem::onError(tagEnumStatusCode, unsigned int) {}
void RedundantMonitoredItem::onStatusChange(bool, unsigned int) {}

// ---------------------------------------------------------------- Subscription

Subscription::Subscription() {
    void* core = QxCSubscription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
Subscription::Subscription(void* coreSubscription) {
    if (coreSubscription != nullptr) attachCore(coreSubscription);
}
Subscription::Subscription(bool) {}
Subscription::~Subscription() {}
ObjectPointer<Subscription> Subscription::create() { return ObjectPointer<Subscription>(new Subscription()); }
void Subscription::onDataChange(const std::vector<MonitoredItem*>&, const std::vector<DataValue>&) {}
void Subscription::onEventsReceived(const std::vector<MonitoredItem*>&, const std::vector<EventFieldList>&) {}
void Subscription::onError(tagEnumStatusCode) {}
void Subscription::onStatusChange(bool) {}

// ---------------------------------------------------------------- RedundantSubscription

RedundantSubscription::RedundantSubscription() {
    void* core = QxCRedundantSubscription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
RedundantSubscription::RedundantSubscription(void* coreSubscription) {
    if (coreSubscription != nullptr) attachCore(coreSubscription);
}
RedundantSubscription::RedundantSubscription(bool) {}
RedundantSubscription::~RedundantSubscription() {}
ObjectPointer<RedundantSubscription> RedundantSubscription::create() {
    return ObjectPointer<RedundantSubscription>(new RedundantSubscription());
}
void RedundantSubscription::onDataChange(const std::vector<RedundantMonitoredItem*>&, const std::vector<DataValue>&,
                                         unsigned int) {}
void RedundantSubscription::onEventsReceived(const std::vector<RedundantMonitoredItem*>&,
                                             const std::vector<EventFieldList>&, unsigned int) {}
void RedundantSubscription::onError(tagEnumStatusCode, unsigned int) {}
void RedundantSubscription::onStatusChange(bool, unsigned int) {}

}  // namespace Client
}  // namespace Velquin
