/* The root's two waiting rooms of monitored items: items whose node has gone
 * (waiting under its NodeId for a node with it to come back) and data-change
 * items waiting for their first value. */
#include <vector>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermonitoreditem.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

// Monitored items without their node are kept in doubly linked queues, one per NodeId, threaded
// through link fields in the items themselves, while data-change items without a first value sit
// in a map keyed by their address. Both are guarded by m_waitingSync. Items enter and leave a
// queue one at a time, whereas provideInitialValuesForPendingItems drains the map in bulk, taking
// s_LifeTimeSemaphore before m_waitingSync. A queue that loses its last item is erased, so a
// NodeId found in the map means that something waits there.
tagEnumStatusCode QxServerAddressSpaceRoot::addDanglingMonitoredItem(const NodeIdStruct& nodeId,
                                                                     KwCmnPointer<QxServerMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_waitingSync);
    DanglingQueue& queue = m_danglingItems[nodeId];
    for (QxServerMonitoredItem* waiting = queue.first; waiting != nullptr; waiting = waiting->m_nextWaitingItem)
        if (waiting == item.get()) return QxStatus(OpcUa_BadEntryExists);
    // An item waits in one queue only: one under another NodeId would break both lists.
    if (item->m_previousWaitingItem != nullptr || item->m_nextWaitingItem != nullptr) {
        // The operator[] above created an empty queue if the NodeId had none. It is dropped again
        // here, or hasDanglingMonitoredItems would report an item that is not there.
        if (queue.count == 0) m_danglingItems.erase(nodeId);
        return QxStatus(OpcUa_BadEntryExists);
    }
    item->m_previousWaitingItem = queue.last;
    item->m_nextWaitingItem = nullptr;
    if (queue.last != nullptr)
        queue.last->m_nextWaitingItem = item.get();
    else
        queue.first = item.get();
    queue.last = item.get();
    ++queue.count;
    return QxStatus(OpcUa_Good);
}

// The queue is looked up by the NodeId the item monitors, so an item added under a different
// NodeId is not found and gives BadNoMatch.
tagEnumStatusCode QxServerAddressSpaceRoot::removeDanglingMonitoredItem(KwCmnPointer<QxServerMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadNoMatch);
    SyncLock guard(m_waitingSync);
    auto entry = m_danglingItems.find(item->m_nodeIdToMonitor);
    if (entry == m_danglingItems.end()) return QxStatus(OpcUa_BadNoMatch);
    DanglingQueue& queue = entry->second;
    QxServerMonitoredItem* waiting = queue.first;
    while (waiting != nullptr && waiting != item.get()) waiting = waiting->m_nextWaitingItem;
    if (waiting == nullptr) {
        if (queue.count == 0) m_danglingItems.erase(entry);
        return QxStatus(OpcUa_BadNoMatch);
    }
    // With A, B, C queued, removing B links A to C and C back to A. At either end the queue's own
    // first or last moves instead.
    if (waiting->m_previousWaitingItem != nullptr)
        waiting->m_previousWaitingItem->m_nextWaitingItem = waiting->m_nextWaitingItem;
    else
        queue.first = waiting->m_nextWaitingItem;
    if (waiting->m_nextWaitingItem != nullptr)
        waiting->m_nextWaitingItem->m_previousWaitingItem = waiting->m_previousWaitingItem;
    else
        queue.last = waiting->m_previousWaitingItem;
    // Cleared links let the item be queued again: addDanglingMonitoredItem refuses one whose links
    // are still set.
    waiting->m_nextWaitingItem = nullptr;
    waiting->m_previousWaitingItem = nullptr;
    if (--queue.count == 0) m_danglingItems.erase(entry);
    return QxStatus(OpcUa_Good);
}

// Copies the queue in order of arrival and leaves the items waiting. A NodeId without a queue
// gives Good and an empty vector.
tagEnumStatusCode QxServerAddressSpaceRoot::getDanglingMonitoredItems(
    const NodeIdStruct& nodeId, std::vector<KwCmnPointer<QxServerMonitoredItem>>& items) {
    items.clear();
    SyncLock guard(m_waitingSync);
    auto entry = m_danglingItems.find(nodeId);
    if (entry == m_danglingItems.end()) return QxStatus(OpcUa_Good);
    for (QxServerMonitoredItem* waiting = entry->second.first; waiting != nullptr;
         waiting = waiting->m_nextWaitingItem)
        items.emplace_back(waiting);
    return QxStatus(OpcUa_Good);
}

bool QxServerAddressSpaceRoot::hasDanglingMonitoredItems(const NodeIdStruct& nodeId) const {
    SyncLock guard(m_waitingSync);
    return m_danglingItems.find(nodeId) != m_danglingItems.end();
}

tagEnumStatusCode QxServerAddressSpaceRoot::addItemToAskForInitialValue(
    KwCmnPointer<QxServerDataChangeMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_waitingSync);
    // The address is the key, so adding the same item twice leaves the first entry and gives
    // BadEntryExists.
    if (!m_initialValueItems.emplace(item.get(), item).second) return QxStatus(OpcUa_BadEntryExists);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeItemToAskForInitialValues(
    KwCmnPointer<QxServerDataChangeMonitoredItem> item) {
    KwCmnPointer<QxServerDataChangeMonitoredItem> removed;  // released after the lock
    SyncLock guard(m_waitingSync);
    auto found = m_initialValueItems.find(item.get());
    if (found == m_initialValueItems.end()) return QxStatus(OpcUa_BadNoEntryExists);
    removed = found->second;
    m_initialValueItems.erase(found);
    return QxStatus(OpcUa_Good);
}

bool QxServerAddressSpaceRoot::hasPendingItemsToAskForInitialValues() {
    SyncLock guard(m_waitingSync);
    return !m_initialValueItems.empty();
}

bool QxServerAddressSpaceRoot::isWaitingForInitialValue(const QxServerDataChangeMonitoredItem* item) {
    SyncLock guard(m_waitingSync);
    // The cast only matches the key type; the item is compared by address and not accessed.
    return m_initialValueItems.find(const_cast<QxServerDataChangeMonitoredItem*>(item)) !=
           m_initialValueItems.end();
}

tagEnumStatusCode QxServerAddressSpaceRoot::provideInitialValuesForPendingItems() {
    SyncLock lifetime(s_LifeTimeSemaphore);
    std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> ready;
    {
        SyncLock guard(m_waitingSync);
        for (auto entry = m_initialValueItems.begin(); entry != m_initialValueItems.end();) {
            // Items still under construction stay for a later call: of A, B, C with B unfinished,
            // A and C move to ready and B remains.
            if (!entry->second->isFullyConstructed()) {
                ++entry;
                continue;
            }
            ready.push_back(entry->second);
            entry = m_initialValueItems.erase(entry);
        }
    }
    // Sampled after m_waitingSync is released but with s_LifeTimeSemaphore still held; ready keeps
    // a reference to each item now gone from the map.
    for (auto& item : ready) item->sampleInitialValue();
    return QxStatus(OpcUa_Good);
}
