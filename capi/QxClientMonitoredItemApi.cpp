/* The flat functions of the plain client monitored item. */
#include "capi/QxClientMonitoredItemApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientsubscription.h"
#include "qx_enumerations.h"

namespace {

// Exposes the plain client monitored item as C functions over an opaque handle. Apart from
// construction, a call turns the handle back into a live core item through the shapes of
// QxClientFlatCalls and runs one core method on it; a refused handle never reaches the core.
// Setters answer the status directly, while connect, disconnect and the triggering links put it
// into an out-parameter and return 0, so their callers must read that parameter. Record addresses
// go through the helper below, which yields null for a refused handle because a pointer result has
// no room for a status.
template <typename R, typename F>
R* addressClientMonitoredItemApi(void* item, F call) {
    QxClientMonitoredItem* target = QxClientFlatCalls::coreOf<QxClientMonitoredItem>(item);
    return target == nullptr ? nullptr : call(target);
}

}  // namespace

// Gives null both when the library is not running and when memory runs out, so the caller must
// test the result before using it as a handle. The twin is handed to the constructor unchanged,
// together with the callbacks.
void* QxCMonitoredItem_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    QxClientMonitoredItem* item = new (std::nothrow) QxClientMonitoredItem(twin, &s_QxClientMonitoredItemApiCallbacks);
    if (item == nullptr) return nullptr;
    // With addReference false the count stays as the constructor left it; with true one more
    // reference is taken before the handle leaves this function.
    if (addReference) item->addRef();
    // The cast to ApiObject comes before the conversion to void* because the handle is the address
    // of that part. In a class with several bases it can differ from the item's own address, and
    // returning item directly would skip the adjustment.
    return static_cast<ApiObject*>(item);
}

// The core's subscription pointer is turned into a flat handle before it is stored. The handle is
// tested first: a refused one gives its refusal even if outSubscription is null, while a live item
// with a null outSubscription gives BadInvalidArgument.
unsigned int QxCMonitoredItemGetSubscription(void* item, void** outSubscription) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outSubscription, [](QxClientMonitoredItem* i) { return QxClientFlatCalls::handleOf(i->getSubscription_API()); });
}

// A null, a freed and a foreign handle all give null here, so the caller cannot tell them apart as
// it can with the functions that answer a status.
NodeIdStruct* QxCMonitoredItemGetNodeIdHandle(void* item) {
    return addressClientMonitoredItemApi<NodeIdStruct>(item, [](QxClientMonitoredItem* i) { return i->getNodeIdHandle_API(); });
}

// The null error text means that a bad status from the core is returned without an error record.
unsigned int QxCMonitoredItemSetNodeId(void* item, const NodeIdStruct* node) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, nullptr, [&](QxClientMonitoredItem* i) { return i->setNodeId_API(node); });
}

unsigned int QxCMonitoredItemGetAttributeId(void* item, unsigned int* outAttribute) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outAttribute, [](QxClientMonitoredItem* i) { return i->getAttributeId_API(); });
}

// The number is cast without a range test here, so judging it is left to the core. The text is
// used only for the error record on a bad core status; a refused handle returns earlier and writes
// none.
unsigned int QxCMonitoredItemSetAttributeId(void* item, unsigned int attribute) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, "MonitoredItem::setAttributeId() ",
                        [&](QxClientMonitoredItem* i) { return i->setAttributeId_API(static_cast<tagEnumAttributeId>(attribute)); });
}

NumericRangeStruct* QxCMonitoredItemGetIndexRangeHandle(void* item) {
    return addressClientMonitoredItemApi<NumericRangeStruct>(item, [](QxClientMonitoredItem* i) { return i->getIndexRangeHandle_API(); });
}

unsigned int QxCMonitoredItemSetIndexRange(void* item, const NumericRangeStruct* range) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, "MonitoredItem::setIndexRange() ", [&](QxClientMonitoredItem* i) { return i->setIndexRange_API(range); });
}

unsigned int QxCMonitoredItemGetMonitoringMode(void* item, unsigned int* outMode) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outMode, [](QxClientMonitoredItem* i) { return i->getMonitoringMode_API(); });
}

unsigned int QxCMonitoredItemSetMonitoringMode(void* item, unsigned int mode) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, "MonitoredItem::setMonitoringMode() ", [&](QxClientMonitoredItem* i) {
        return i->setMonitoringMode_API(static_cast<tagEnumMonitoringMode>(mode));
    });
}

unsigned int QxCMonitoredItemGetSamplingInterval(void* item, double* outInterval) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outInterval, [](QxClientMonitoredItem* i) { return i->getSamplingInterval_API(); });
}

unsigned int QxCMonitoredItemSetSamplingInterval(void* item, double interval) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, "MonitoredItem::setSamplingInterval() ",
                        [&](QxClientMonitoredItem* i) { return i->setSamplingInterval_API(interval); });
}

// The revised interval is read apart from the requested one and has no setter, so a caller that
// needs the interval in effect must not rely on the value it set.
unsigned int QxCMonitoredItemGetRevisedSamplingInterval(void* item, double* outInterval) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outInterval, [](QxClientMonitoredItem* i) { return i->getRevisedSamplingInterval_API(); });
}

unsigned int QxCMonitoredItemGetQueueSize(void* item, unsigned int* outSize) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outSize, [](QxClientMonitoredItem* i) { return i->getQueueSize_API(); });
}

unsigned int QxCMonitoredItemSetQueueSize(void* item, unsigned int size) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, "MonitoredItem::setQueueSize() ", [&](QxClientMonitoredItem* i) { return i->setQueueSize_API(size); });
}

unsigned int QxCMonitoredItemGetRevisedQueueSize(void* item, unsigned int* outSize) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outSize, [](QxClientMonitoredItem* i) { return i->getRevisedQueueSize_API(); });
}

unsigned int QxCMonitoredItemGetDiscardOldest(void* item, bool* outDiscardOldest) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outDiscardOldest, [](QxClientMonitoredItem* i) { return i->getDiscardOldest_API(); });
}

unsigned int QxCMonitoredItemSetDiscardOldest(void* item, bool discardOldest) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, "MonitoredItem::setDiscardOldest() ",
                        [&](QxClientMonitoredItem* i) { return i->setDiscardOldest_API(discardOldest); });
}

DataChangeFilterStruct* QxCMonitoredItemGetFilterHandle(void* item) {
    return addressClientMonitoredItemApi<DataChangeFilterStruct>(item, [](QxClientMonitoredItem* i) { return i->getFilterHandle_API(); });
}

// As with the node id, a bad status is returned but leaves no error record.
unsigned int QxCMonitoredItemSetFilter(void* item, const DataChangeFilterStruct* filter) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, nullptr, [&](QxClientMonitoredItem* i) { return i->setFilter_API(filter); });
}

EventFilterStruct* QxCMonitoredItemGetEventFilterHandle(void* item) {
    return addressClientMonitoredItemApi<EventFilterStruct>(item, [](QxClientMonitoredItem* i) { return i->getEventFilterHandle_API(); });
}

unsigned int QxCMonitoredItemSetEventFilter(void* item, const EventFilterStruct* filter) {
    return QxClientFlatCalls::setter<QxClientMonitoredItem>(item, nullptr, [&](QxClientMonitoredItem* i) { return i->setEventFilter_API(filter); });
}

unsigned int QxCMonitoredItemGetId(void* item, unsigned int* outId) {
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outId, [](QxClientMonitoredItem* i) { return i->getMonitoredItemId(); });
}

// The entry record is written even when outStatus is null, the one case with a nonzero result.
// Otherwise the result is 0 whatever happened: a freed handle puts BadInvalidArgument into
// *outStatus and the call still returns 0.
unsigned int QxCMonitoredItemConnect(void* item, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientMonitoredItem>("MonitoredItem::connect(...) ", item, outStatus, [](QxClientMonitoredItem* i) { return i->connect_API(); });
}

unsigned int QxCMonitoredItemDisconnect(void* item, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientMonitoredItem>("MonitoredItem::disconnect(...) ", item, outStatus,
                           [](QxClientMonitoredItem* i) { return i->disconnect_API(); });
}

unsigned int QxCMonitoredItemIsConnected(void* item, bool* outConnected) {
    // The getter shape writes no trace, so the entry record is written here, ahead of the handle
    // test; a call with a refused handle still shows in the trace.
    QxClientTrace::entry("MonitoredItem::isConnected(...) ");
    return QxClientFlatCalls::getter<QxClientMonitoredItem>(item, outConnected, [](QxClientMonitoredItem* i) { return i->isConnected_API(); });
}

// The entries are converted before the core is called, so one freed entry among three refuses the
// whole array with BadInvalidArgument in *outStatus and nothing is linked. With count 0 the core
// is still called, with a null list, even if items is not null.
unsigned int QxCMonitoredItemAddItemsToReport(void* item, unsigned int count, void** items, unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientMonitoredItem, QxClientMonitoredItem>(
        "MonitoredItem::addItemsToReport(...) ", item, count, items, outStatus,
        [](QxClientMonitoredItem* i, unsigned int n, QxClientMonitoredItem** list) { return i->addItemsToReport_API(n, list); });
}

unsigned int QxCMonitoredItemRemoveItemsToReport(void* item, unsigned int count, void** items,
                                                 unsigned int* outStatus) {
    // Both class arguments are the plain item: the first is the class tested for the handle, the
    // second the class tested for each entry.
    return QxClientFlatCalls::itemOperation<QxClientMonitoredItem, QxClientMonitoredItem>(
        "MonitoredItem::removeItemsToReport(...) ", item, count, items, outStatus,
        [](QxClientMonitoredItem* i, unsigned int n, QxClientMonitoredItem** list) { return i->removeItemsToReport_API(n, list); });
}
