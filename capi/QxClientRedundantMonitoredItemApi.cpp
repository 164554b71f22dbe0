/* The flat functions of the redundant client monitored item. */
#include "capi/QxClientRedundantMonitoredItemApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsubscription.h"
#include "qx_enumerations.h"

namespace {

// Exposes the redundant client monitored item as C functions over an opaque handle. Apart from
// construction, a call writes its entry record, tests the handle and returns the core's status
// directly, with no separate status parameter. Values come back through the caller's pointers, and
// those that differ between servers take a server index. The triggering links first turn their
// handle arrays into core items. The size check here protects the getters that let the core write
// an enumeration straight into the caller's unsigned int: with another size, the core would write
// too many or too few bytes.
static_assert(sizeof(tagEnumAttributeId) == sizeof(unsigned int) && sizeof(tagEnumMonitoringMode) == sizeof(unsigned int),
              "the enumerations are u32");

}  // namespace

// Follows the same steps as the plain item's construction, with the redundant class and its own
// callbacks. It writes no trace record, and null means either that the library is not running or
// that memory ran out.
void* QxCRedundantMonitoredItem_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    QxClientRedundantMonitoredItem* item = new (std::nothrow) QxClientRedundantMonitoredItem(twin, &s_QxClientRedundantMonitoredItemApiCallbacks);
    if (item == nullptr) return nullptr;
    // The extra reference is taken only on request; otherwise the count stays as the constructor
    // left it.
    if (addReference) item->addRef();
    // The handle must be the address of the ApiObject part, so the cast adjusts the pointer before
    // it becomes void*.
    return static_cast<ApiObject*>(item);
}

// The status is the result itself, unlike the plain item's connect, which returns 0 and fills an
// out-parameter. The null third argument switches the error record off, so a failure shows only in
// the result.
unsigned int QxCRedundantMonitoredItemConnect(void* item) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::connect(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->connect_API(); });
}

unsigned int QxCRedundantMonitoredItemDisconnect(void* item) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::disconnect(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->disconnect_API(); });
}

// The flat order is output first, then server index, while the core takes the index first; the
// lambda swaps them. The result says whether the question could be answered, and the connection
// state itself is in *outConnected.
unsigned int QxCRedundantMonitoredItemIsConnected(void* item, bool* outConnected, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::isConnected(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->isConnected_API(serverIndex, outConnected); });
}

// Written out by hand because itemOperation reports through a status pointer, which this function
// does not have. The order is kept: entry record, handle test, then the array, so a refused handle
// is reported even when the array is bad too.
unsigned int QxCRedundantMonitoredItemAddItemsToReport(void* item, unsigned int count, void** items) {
    QxClientTrace::entry("RedundantMonitoredItem::addItemsToReport(...) ");
    QxClientRedundantMonitoredItem* target = QxClientFlatCalls::coreOf<QxClientRedundantMonitoredItem>(item);
    if (target == nullptr) return QxHandles::refusal(item, QxClientFlatCalls::cInternal);
    std::vector<QxClientRedundantMonitoredItem*> list;
    // Count 2 with a null items, or with one freed entry, ends here and the core sees none of the
    // entries. A null entry is kept in its place, so the list still holds count elements for the
    // core to judge.
    if (!QxClientFlatCalls::itemsOf(count, items, list)) return QxClientFlatCalls::cInvalidArgument;
    // With count 0 the list is empty and the core gets a null pointer rather than the result of
    // data() on an empty vector. The list is local and ends with this call.
    return QxClientFlatCalls::code(target->addItemsToReport_API(count, list.empty() ? nullptr : list.data()));
}

// Takes the same steps as adding, so a removal reaches the core with the whole array or not at
// all.
unsigned int QxCRedundantMonitoredItemRemoveItemsToReport(void* item, unsigned int count, void** items) {
    QxClientTrace::entry("RedundantMonitoredItem::removeItemsToReport(...) ");
    QxClientRedundantMonitoredItem* target = QxClientFlatCalls::coreOf<QxClientRedundantMonitoredItem>(item);
    if (target == nullptr) return QxHandles::refusal(item, QxClientFlatCalls::cInternal);
    std::vector<QxClientRedundantMonitoredItem*> list;
    // The entries must be redundant items; the handle of a plain monitored item is of another
    // class and refuses the array.
    if (!QxClientFlatCalls::itemsOf(count, items, list)) return QxClientFlatCalls::cInvalidArgument;
    return QxClientFlatCalls::code(target->removeItemsToReport_API(count, list.empty() ? nullptr : list.data()));
}

// The core returns a pointer here and no status, hence the getter shape: the pointer becomes a
// flat handle, and a null outSubscription gives BadInvalidArgument.
unsigned int QxCRedundantMonitoredItemGetSubscription(void* item, void** outSubscription) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getSubscription(...) ", item, outSubscription, [](QxClientRedundantMonitoredItem* i) { return QxClientFlatCalls::handleOf(i->getSubscription_API()); });
}

// The core returns the index by value, so this function has no core status to pass on and answers
// 0 once the index is stored.
unsigned int QxCRedundantMonitoredItemGetPrimaryServerIndex(void* item, unsigned int* outIndex) {
    QxClientTrace::entry("RedundantMonitoredItem::getPrimaryServerIndex(...) ");
    QxClientRedundantMonitoredItem* target = QxClientFlatCalls::coreOf<QxClientRedundantMonitoredItem>(item);
    if (target == nullptr) return QxHandles::refusal(item, QxClientFlatCalls::cInternal);
    // A null outIndex gives BadInternalError here, whereas the shared getter shape would give
    // BadInvalidArgument; moving this function onto that shape would change the answer callers
    // see.
    if (outIndex == nullptr) return QxClientFlatCalls::cInternal;
    *outIndex = target->getPrimaryServerIndex_API();
    return 0;
}

// The id belongs to the item on one server, so the index chooses which is read. The index is not
// tested here but goes to the core, ahead of the output pointer.
unsigned int QxCRedundantMonitoredItemGetId(void* item, unsigned int* outId, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getId(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getId_API(serverIndex, outId); });
}

// The core fills the caller's record, where the plain item returns the address of its own. The
// result therefore does not depend on the item's lifetime, but the caller has to clear it.
unsigned int QxCRedundantMonitoredItemGetNodeId(void* item, NodeIdStruct* outNode) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getNodeId(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getNodeId_API(outNode); });
}

unsigned int QxCRedundantMonitoredItemSetNodeId(void* item, const NodeIdStruct* node) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setNodeId(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setNodeId_API(node); });
}

// The core writes through the caller's pointer as if it were an enumeration, which relies on the
// size check at the top. No temporary is used, so what *outAttribute holds after a bad status is
// up to the core.
unsigned int QxCRedundantMonitoredItemGetAttributeId(void* item, unsigned int* outAttribute) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getAttributeId(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getAttributeId_API(reinterpret_cast<tagEnumAttributeId*>(outAttribute)); });
}

// The value is cast without a range test, so an undefined number reaches the core as it is.
unsigned int QxCRedundantMonitoredItemSetAttributeId(void* item, unsigned int attribute) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setAttributeId(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setAttributeId_API(static_cast<tagEnumAttributeId>(attribute)); });
}

unsigned int QxCRedundantMonitoredItemGetIndexRange(void* item, NumericRangeStruct* outRange) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getIndexRange(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getIndexRange_API(outRange); });
}

unsigned int QxCRedundantMonitoredItemSetIndexRange(void* item, const NumericRangeStruct* range) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setIndexRange(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setIndexRange_API(range); });
}

// Relies on the same equal size as the attribute id: the pointer is reinterpreted, not the value
// converted.
unsigned int QxCRedundantMonitoredItemGetMonitoringMode(void* item, unsigned int* outMode) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getMonitoringMode(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getMonitoringMode_API(reinterpret_cast<tagEnumMonitoringMode*>(outMode)); });
}

// Here the value itself is cast, so no pointer is reinterpreted; an undefined mode is passed on
// unchanged.
unsigned int QxCRedundantMonitoredItemSetMonitoringMode(void* item, unsigned int mode) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setMonitoringMode(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setMonitoringMode(static_cast<tagEnumMonitoringMode>(mode)); });
}

// Needs no server index because this is the requested setting, which is shared by the servers'
// items.
unsigned int QxCRedundantMonitoredItemGetSamplingInterval(void* item, double* outInterval) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getSamplingInterval(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getSamplingInterval_API(outInterval); });
}

unsigned int QxCRedundantMonitoredItemSetSamplingInterval(void* item, double interval) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setSamplingInterval(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setSamplingInterval_API(interval); });
}

// The revised value can differ from one server to the next, so the caller names the server; the
// lambda puts the index first for the core.
unsigned int QxCRedundantMonitoredItemGetRevisedSamplingInterval(void* item, double* outInterval, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getRevisedSamplingInterval(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getRevisedSamplingInterval_API(serverIndex, outInterval); });
}

unsigned int QxCRedundantMonitoredItemGetQueueSize(void* item, unsigned int* outSize) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getQueueSize(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getQueueSize_API(outSize); });
}

unsigned int QxCRedundantMonitoredItemSetQueueSize(void* item, unsigned int size) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setQueueSize(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setQueueSize_API(size); });
}

// As with the revised interval, the answer holds for the one server named, and the arguments are
// swapped for the core.
unsigned int QxCRedundantMonitoredItemGetRevisedQueueSize(void* item, unsigned int* outSize, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getRevisedQueueSize(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getRevisedQueueSize_API(serverIndex, outSize); });
}

unsigned int QxCRedundantMonitoredItemGetDiscardOldest(void* item, bool* outDiscardOldest) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getDiscardOldest(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getDiscardOldest_API(outDiscardOldest); });
}

unsigned int QxCRedundantMonitoredItemSetDiscardOldest(void* item, bool discardOldest) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setDiscardOldest(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setDiscardOldest_API(discardOldest); });
}

// The flat name says only filter, but this is the data change filter; the event filter has its own
// pair of functions below.
unsigned int QxCRedundantMonitoredItemGetFilter(void* item, DataChangeFilterStruct* outFilter) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getFilter(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getDataChangeFilter_API(outFilter); });
}

unsigned int QxCRedundantMonitoredItemSetFilter(void* item, const DataChangeFilterStruct* filter) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setFilter(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setDataChangeFilter_API(filter); });
}

unsigned int QxCRedundantMonitoredItemGetEventFilter(void* item, EventFilterStruct* outFilter) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::getEventFilter(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->getEventFilter_API(outFilter); });
}

// Takes the event filter's own path in the core, so it does not pass through the data change
// filter setter. As in the other setters here, a bad status is returned without an error record.
unsigned int QxCRedundantMonitoredItemSetEventFilter(void* item, const EventFilterStruct* filter) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantMonitoredItem>("RedundantMonitoredItem::setEventFilter(...) ", item, nullptr, [&](QxClientRedundantMonitoredItem* i) { return i->setEventFilter_API(filter); });
}
