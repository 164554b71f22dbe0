/* The flat functions of the plain client monitored item. */
#include "capi/QxClientMonitoredItemApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientsubscription.h"
#include "qx_enumerations.h"

using namespace QxClientFlatCalls;

namespace {

using Item = QxClientMonitoredItem;

template <typename R, typename F>
R* address(void* item, F call) {
    Item* target = coreOf<Item>(item);
    return target == nullptr ? nullptr : call(target);
}

}  // namespace

void* QxCMonitoredItem_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    Item* item = new (std::nothrow) Item(twin, &s_QxClientMonitoredItemApiCallbacks);
    if (item == nullptr) return nullptr;
    if (addReference) item->addRef();
    return static_cast<ApiObject*>(item);
}

unsigned int QxCMonitoredItemGetSubscription(void* item, void** outSubscription) {
    return getter<Item>(item, outSubscription, [](Item* i) { return handleOf(i->getSubscription_API()); });
}

NodeIdStruct* QxCMonitoredItemGetNodeIdHandle(void* item) {
    return address<NodeIdStruct>(item, [](Item* i) { return i->getNodeIdHandle_API(); });
}

unsigned int QxCMonitoredItemSetNodeId(void* item, const NodeIdStruct* node) {
    return setter<Item>(item, nullptr, [&](Item* i) { return i->setNodeId_API(node); });
}

unsigned int QxCMonitoredItemGetAttributeId(void* item, unsigned int* outAttribute) {
    return getter<Item>(item, outAttribute, [](Item* i) { return i->getAttributeId_API(); });
}

unsigned int QxCMonitoredItemSetAttributeId(void* item, unsigned int attribute) {
    return setter<Item>(item, "MonitoredItem::setAttributeId() ",
                        [&](Item* i) { return i->setAttributeId_API(static_cast<tagEnumAttributeId>(attribute)); });
}

NumericRangeStruct* QxCMonitoredItemGetIndexRangeHandle(void* item) {
    return address<NumericRangeStruct>(item, [](Item* i) { return i->getIndexRangeHandle_API(); });
}

unsigned int QxCMonitoredItemSetIndexRange(void* item, const NumericRangeStruct* range) {
    return setter<Item>(item, "MonitoredItem::setIndexRange() ", [&](Item* i) { return i->setIndexRange_API(range); });
}

unsigned int QxCMonitoredItemGetMonitoringMode(void* item, unsigned int* outMode) {
    return getter<Item>(item, outMode, [](Item* i) { return i->getMonitoringMode_API(); });
}

unsigned int QxCMonitoredItemSetMonitoringMode(void* item, unsigned int mode) {
    return setter<Item>(item, "MonitoredItem::setMonitoringMode() ", [&](Item* i) {
        return i->setMonitoringMode_API(static_cast<tagEnumMonitoringMode>(mode));
    });
}

unsigned int QxCMonitoredItemGetSamplingInterval(void* item, double* outInterval) {
    return getter<Item>(item, outInterval, [](Item* i) { return i->getSamplingInterval_API(); });
}

unsigned int QxCMonitoredItemSetSamplingInterval(void* item, double interval) {
    return setter<Item>(item, "MonitoredItem::setSamplingInterval() ",
                        [&](Item* i) { return i->setSamplingInterval_API(interval); });
}

unsigned int QxCMonitoredItemGetRevisedSamplingInterval(void* item, double* outInterval) {
    return getter<Item>(item, outInterval, [](Item* i) { return i->getRevisedSamplingInterval_API(); });
}

unsigned int QxCMonitoredItemGetQueueSize(void* item, unsigned int* outSize) {
    return getter<Item>(item, outSize, [](Item* i) { return i->getQueueSize_API(); });
}

unsigned int QxCMonitoredItemSetQueueSize(void* item, unsigned int size) {
    return setter<Item>(item, "MonitoredItem::setQueueSize() ", [&](Item* i) { return i->setQueueSize_API(size); });
}

unsigned int QxCMonitoredItemGetRevisedQueueSize(void* item, unsigned int* outSize) {
    return getter<Item>(item, outSize, [](Item* i) { return i->getRevisedQueueSize_API(); });
}

unsigned int QxCMonitoredItemGetDiscardOldest(void* item, bool* outDiscardOldest) {
    return getter<Item>(item, outDiscardOldest, [](Item* i) { return i->getDiscardOldest_API(); });
}

unsigned int QxCMonitoredItemSetDiscardOldest(void* item, bool discardOldest) {
    return setter<Item>(item, "MonitoredItem::setDiscardOldest() ",
                        [&](Item* i) { return i->setDiscardOldest_API(discardOldest); });
}

DataChangeFilterStruct* QxCMonitoredItemGetFilterHandle(void* item) {
    return address<DataChangeFilterStruct>(item, [](Item* i) { return i->getFilterHandle_API(); });
}

unsigned int QxCMonitoredItemSetFilter(void* item, const DataChangeFilterStruct* filter) {
    return setter<Item>(item, nullptr, [&](Item* i) { return i->setFilter_API(filter); });
}

EventFilterStruct* QxCMonitoredItemGetEventFilterHandle(void* item) {
    return address<EventFilterStruct>(item, [](Item* i) { return i->getEventFilterHandle_API(); });
}

unsigned int QxCMonitoredItemSetEventFilter(void* item, const EventFilterStruct* filter) {
    return setter<Item>(item, nullptr, [&](Item* i) { return i->setEventFilter_API(filter); });
}

unsigned int QxCMonitoredItemGetId(void* item, unsigned int* outId) {
    return getter<Item>(item, outId, [](Item* i) { return i->getMonitoredItemId(); });
}

unsigned int QxCMonitoredItemConnect(void* item, unsigned int* outStatus) {
    return operation<Item>("MonitoredItem::connect(...) ", item, outStatus, [](Item* i) { return i->connect_API(); });
}

unsigned int QxCMonitoredItemDisconnect(void* item, unsigned int* outStatus) {
    return operation<Item>("MonitoredItem::disconnect(...) ", item, outStatus,
                           [](Item* i) { return i->disconnect_API(); });
}

unsigned int QxCMonitoredItemIsConnected(void* item, bool* outConnected) {
    QxClientTrace::entry("MonitoredItem::isConnected(...) ");
    return getter<Item>(item, outConnected, [](Item* i) { return i->isConnected_API(); });
}

unsigned int QxCMonitoredItemAddItemsToReport(void* item, unsigned int count, void** items, unsigned int* outStatus) {
    return itemOperation<Item, Item>(
        "MonitoredItem::addItemsToReport(...) ", item, count, items, outStatus,
        [](Item* i, unsigned int n, Item** list) { return i->addItemsToReport_API(n, list); });
}

unsigned int QxCMonitoredItemRemoveItemsToReport(void* item, unsigned int count, void** items,
                                                 unsigned int* outStatus) {
    return itemOperation<Item, Item>(
        "MonitoredItem::removeItemsToReport(...) ", item, count, items, outStatus,
        [](Item* i, unsigned int n, Item** list) { return i->removeItemsToReport_API(n, list); });
}
