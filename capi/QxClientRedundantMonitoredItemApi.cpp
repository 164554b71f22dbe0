/* The flat functions of the redundant client monitored item. */
#include "capi/QxClientRedundantMonitoredItemApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsubscription.h"
#include "qx_enumerations.h"

using namespace QxClientFlatCalls;

namespace {

using Item = QxClientRedundantMonitoredItem;

static_assert(sizeof(tagEnumAttributeId) == sizeof(unsigned int) && sizeof(tagEnumMonitoringMode) == sizeof(unsigned int),
              "the enumerations are u32");

}  // namespace

void* QxCRedundantMonitoredItem_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    Item* item = new (std::nothrow) Item(twin, &s_QxClientRedundantMonitoredItemApiCallbacks);
    if (item == nullptr) return nullptr;
    if (addReference) item->addRef();
    return static_cast<ApiObject*>(item);
}

unsigned int QxCRedundantMonitoredItemConnect(void* item) {
    return tracedStatus<Item>("RedundantMonitoredItem::connect(...) ", item, nullptr, [&](Item* i) { return i->connect_API(); });
}

unsigned int QxCRedundantMonitoredItemDisconnect(void* item) {
    return tracedStatus<Item>("RedundantMonitoredItem::disconnect(...) ", item, nullptr, [&](Item* i) { return i->disconnect_API(); });
}

unsigned int QxCRedundantMonitoredItemIsConnected(void* item, bool* outConnected, unsigned int serverIndex) {
    return tracedStatus<Item>("RedundantMonitoredItem::isConnected(...) ", item, nullptr, [&](Item* i) { return i->isConnected_API(serverIndex, outConnected); });
}

unsigned int QxCRedundantMonitoredItemAddItemsToReport(void* item, unsigned int count, void** items) {
    QxClientTrace::entry("RedundantMonitoredItem::addItemsToReport(...) ");
    Item* target = coreOf<Item>(item);
    if (target == nullptr) return QxHandles::refusal(item, cInternal);
    std::vector<Item*> list;
    if (!itemsOf(count, items, list)) return cInvalidArgument;
    return code(target->addItemsToReport_API(count, list.empty() ? nullptr : list.data()));
}

unsigned int QxCRedundantMonitoredItemRemoveItemsToReport(void* item, unsigned int count, void** items) {
    QxClientTrace::entry("RedundantMonitoredItem::removeItemsToReport(...) ");
    Item* target = coreOf<Item>(item);
    if (target == nullptr) return QxHandles::refusal(item, cInternal);
    std::vector<Item*> list;
    if (!itemsOf(count, items, list)) return cInvalidArgument;
    return code(target->removeItemsToReport_API(count, list.empty() ? nullptr : list.data()));
}

unsigned int QxCRedundantMonitoredItemGetSubscription(void* item, void** outSubscription) {
    return tracedGetter<Item>("RedundantMonitoredItem::getSubscription(...) ", item, outSubscription, [](Item* i) { return handleOf(i->getSubscription_API()); });
}

unsigned int QxCRedundantMonitoredItemGetPrimaryServerIndex(void* item, unsigned int* outIndex) {
    QxClientTrace::entry("RedundantMonitoredItem::getPrimaryServerIndex(...) ");
    Item* target = coreOf<Item>(item);
    if (target == nullptr) return QxHandles::refusal(item, cInternal);
    if (outIndex == nullptr) return cInternal;
    *outIndex = target->getPrimaryServerIndex_API();
    return 0;
}

unsigned int QxCRedundantMonitoredItemGetId(void* item, unsigned int* outId, unsigned int serverIndex) {
    return tracedStatus<Item>("RedundantMonitoredItem::getId(...) ", item, nullptr, [&](Item* i) { return i->getId_API(serverIndex, outId); });
}

unsigned int QxCRedundantMonitoredItemGetNodeId(void* item, NodeIdStruct* outNode) {
    return tracedStatus<Item>("RedundantMonitoredItem::getNodeId(...) ", item, nullptr, [&](Item* i) { return i->getNodeId_API(outNode); });
}

unsigned int QxCRedundantMonitoredItemSetNodeId(void* item, const NodeIdStruct* node) {
    return tracedStatus<Item>("RedundantMonitoredItem::setNodeId(...) ", item, nullptr, [&](Item* i) { return i->setNodeId_API(node); });
}

unsigned int QxCRedundantMonitoredItemGetAttributeId(void* item, unsigned int* outAttribute) {
    return tracedStatus<Item>("RedundantMonitoredItem::getAttributeId(...) ", item, nullptr, [&](Item* i) { return i->getAttributeId_API(reinterpret_cast<tagEnumAttributeId*>(outAttribute)); });
}

unsigned int QxCRedundantMonitoredItemSetAttributeId(void* item, unsigned int attribute) {
    return tracedStatus<Item>("RedundantMonitoredItem::setAttributeId(...) ", item, nullptr, [&](Item* i) { return i->setAttributeId_API(static_cast<tagEnumAttributeId>(attribute)); });
}

unsigned int QxCRedundantMonitoredItemGetIndexRange(void* item, NumericRangeStruct* outRange) {
    return tracedStatus<Item>("RedundantMonitoredItem::getIndexRange(...) ", item, nullptr, [&](Item* i) { return i->getIndexRange_API(outRange); });
}

unsigned int QxCRedundantMonitoredItemSetIndexRange(void* item, const NumericRangeStruct* range) {
    return tracedStatus<Item>("RedundantMonitoredItem::setIndexRange(...) ", item, nullptr, [&](Item* i) { return i->setIndexRange_API(range); });
}

unsigned int QxCRedundantMonitoredItemGetMonitoringMode(void* item, unsigned int* outMode) {
    return tracedStatus<Item>("RedundantMonitoredItem::getMonitoringMode(...) ", item, nullptr, [&](Item* i) { return i->getMonitoringMode_API(reinterpret_cast<tagEnumMonitoringMode*>(outMode)); });
}

unsigned int QxCRedundantMonitoredItemSetMonitoringMode(void* item, unsigned int mode) {
    return tracedStatus<Item>("RedundantMonitoredItem::setMonitoringMode(...) ", item, nullptr, [&](Item* i) { return i->setMonitoringMode(static_cast<tagEnumMonitoringMode>(mode)); });
}

unsigned int QxCRedundantMonitoredItemGetSamplingInterval(void* item, double* outInterval) {
    return tracedStatus<Item>("RedundantMonitoredItem::getSamplingInterval(...) ", item, nullptr, [&](Item* i) { return i->getSamplingInterval_API(outInterval); });
}

unsigned int QxCRedundantMonitoredItemSetSamplingInterval(void* item, double interval) {
    return tracedStatus<Item>("RedundantMonitoredItem::setSamplingInterval(...) ", item, nullptr, [&](Item* i) { return i->setSamplingInterval_API(interval); });
}

unsigned int QxCRedundantMonitoredItemGetRevisedSamplingInterval(void* item, double* outInterval, unsigned int serverIndex) {
    return tracedStatus<Item>("RedundantMonitoredItem::getRevisedSamplingInterval(...) ", item, nullptr, [&](Item* i) { return i->getRevisedSamplingInterval_API(serverIndex, outInterval); });
}

unsigned int QxCRedundantMonitoredItemGetQueueSize(void* item, unsigned int* outSize) {
    return tracedStatus<Item>("RedundantMonitoredItem::getQueueSize(...) ", item, nullptr, [&](Item* i) { return i->getQueueSize_API(outSize); });
}

unsigned int QxCRedundantMonitoredItemSetQueueSize(void* item, unsigned int size) {
    return tracedStatus<Item>("RedundantMonitoredItem::setQueueSize(...) ", item, nullptr, [&](Item* i) { return i->setQueueSize_API(size); });
}

unsigned int QxCRedundantMonitoredItemGetRevisedQueueSize(void* item, unsigned int* outSize, unsigned int serverIndex) {
    return tracedStatus<Item>("RedundantMonitoredItem::getRevisedQueueSize(...) ", item, nullptr, [&](Item* i) { return i->getRevisedQueueSize_API(serverIndex, outSize); });
}

unsigned int QxCRedundantMonitoredItemGetDiscardOldest(void* item, bool* outDiscardOldest) {
    return tracedStatus<Item>("RedundantMonitoredItem::getDiscardOldest(...) ", item, nullptr, [&](Item* i) { return i->getDiscardOldest_API(outDiscardOldest); });
}

unsigned int QxCRedundantMonitoredItemSetDiscardOldest(void* item, bool discardOldest) {
    return tracedStatus<Item>("RedundantMonitoredItem::setDiscardOldest(...) ", item, nullptr, [&](Item* i) { return i->setDiscardOldest_API(discardOldest); });
}

unsigned int QxCRedundantMonitoredItemGetFilter(void* item, DataChangeFilterStruct* outFilter) {
    return tracedStatus<Item>("RedundantMonitoredItem::getFilter(...) ", item, nullptr, [&](Item* i) { return i->getDataChangeFilter_API(outFilter); });
}

unsigned int QxCRedundantMonitoredItemSetFilter(void* item, const DataChangeFilterStruct* filter) {
    return tracedStatus<Item>("RedundantMonitoredItem::setFilter(...) ", item, nullptr, [&](Item* i) { return i->setDataChangeFilter_API(filter); });
}

unsigned int QxCRedundantMonitoredItemGetEventFilter(void* item, EventFilterStruct* outFilter) {
    return tracedStatus<Item>("RedundantMonitoredItem::getEventFilter(...) ", item, nullptr, [&](Item* i) { return i->getEventFilter_API(outFilter); });
}

unsigned int QxCRedundantMonitoredItemSetEventFilter(void* item, const EventFilterStruct* filter) {
    return tracedStatus<Item>("RedundantMonitoredItem::setEventFilter(...) ", item, nullptr, [&](Item* i) { return i->setEventFilter_API(filter); });
}
