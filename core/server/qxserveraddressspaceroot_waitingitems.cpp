/* Monitored items that wait in the address space root: for a node with their
 * NodeId to come (back), and for their first value once attached. */
#include <map>
#include <new>
#include <utility>

#include "core/application/qxapplication.h"
#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"
#include "qx_workitemprocessor.h"

using NaltoUtil::SyncLock;

namespace {

// Provider answers of the application.
constexpr unsigned int kCurrentAttributeValue = 0;

bool TopBitSetWaitingItems(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

}  // namespace

// ---------------------------------------------------------------- items waiting for a node

tagEnumStatusCode QxServerAddressSpaceRoot::addDanglingMonitoredItem(const NodeIdStruct& nodeId,
                                                                     KwCmnPointer<QxServerMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    DanglingItemMap::iterator entry = m_danglingItems.find(nodeId);
    if (item->m_waiting) {
        if (entry != m_danglingItems.end() && item->m_waitingQueue == &entry->second)
            return QxStatus(OpcUa_BadEntryExists);
        // Linked into another queue: appending it here would break that queue.
        return QxStatus(OpcUa_BadInvalidState);
    }
    if (entry == m_danglingItems.end()) {
        entry = m_danglingItems.emplace(nodeId, DanglingQueue()).first;
        entry->second.key = &entry->first;  // map nodes stay where they are
    }
    DanglingQueue& queue = entry->second;
    QxServerMonitoredItem* added = item.get();
    added->m_nextWaitingItem = nullptr;
    added->m_previousWaitingItem = queue.last;
    if (queue.last != nullptr)
        queue.last->m_nextWaitingItem = added;
    else
        queue.first = added;
    queue.last = added;
    ++queue.count;
    added->m_waiting = true;
    added->m_waitingQueue = &queue;
    added->addRef();
    return QxStatus(OpcUa_Good);
}

void QxServerAddressSpaceRoot::unlinkDanglingItem(QxServerMonitoredItem* item) {
    DanglingQueue& queue = *item->m_waitingQueue;
    if (item->m_previousWaitingItem != nullptr)
        item->m_previousWaitingItem->m_nextWaitingItem = item->m_nextWaitingItem;
    else
        queue.first = item->m_nextWaitingItem;
    if (item->m_nextWaitingItem != nullptr)
        item->m_nextWaitingItem->m_previousWaitingItem = item->m_previousWaitingItem;
    else
        queue.last = item->m_previousWaitingItem;
    item->m_nextWaitingItem = nullptr;
    item->m_previousWaitingItem = nullptr;
    item->m_waiting = false;
    item->m_waitingQueue = nullptr;
    --queue.count;
    // Found before the erase: the key lives in the node that goes.
    if (queue.count == 0) m_danglingItems.erase(m_danglingItems.find(*queue.key));
    item->release();
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeDanglingMonitoredItem(KwCmnPointer<QxServerMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadNoMatch);
    SyncLock guard(s_LifeTimeSemaphore);
    if (!item->m_waiting) return QxStatus(OpcUa_BadNoMatch);
    // Only out of the queue of the NodeId it monitors.
    DanglingItemMap::iterator entry = m_danglingItems.find(item->m_nodeIdToMonitor);
    if (entry == m_danglingItems.end() || item->m_waitingQueue != &entry->second) return QxStatus(OpcUa_BadNoMatch);
    unlinkDanglingItem(item.get());
    return QxStatus(OpcUa_Good);
}

void QxServerAddressSpaceRoot::forgetDanglingMonitoredItem(QxServerMonitoredItem* item) {
    if (item == nullptr) return;
    SyncLock guard(s_LifeTimeSemaphore);
    if (!item->m_waiting) return;
    KwCmnPointer<QxServerMonitoredItem> keep(item);  // the queue's reference goes while the item is unlinked
    unlinkDanglingItem(item);
}

tagEnumStatusCode QxServerAddressSpaceRoot::getDanglingMonitoredItems(
    const NodeIdStruct& nodeId, std::vector<KwCmnPointer<QxServerMonitoredItem>>& items) {
    items.clear();
    SyncLock guard(s_LifeTimeSemaphore);
    DanglingItemMap::const_iterator entry = m_danglingItems.find(nodeId);
    if (entry == m_danglingItems.end()) return QxStatus(OpcUa_Good);
    items.reserve(entry->second.count);
    for (QxServerMonitoredItem* waiting = entry->second.first; waiting != nullptr; waiting = waiting->m_nextWaitingItem)
        items.push_back(KwCmnPointer<QxServerMonitoredItem>(waiting));
    return QxStatus(OpcUa_Good);
}

bool QxServerAddressSpaceRoot::hasDanglingMonitoredItems(const NodeIdStruct& nodeId) const {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_danglingItems.find(nodeId) != m_danglingItems.end();
}

void QxServerAddressSpaceRoot::attachDanglingMonitoredItems(QxServerBaseNode* node, bool putBack) {
    if (node == nullptr) return;
    SyncLock guard(s_LifeTimeSemaphore);
    if (m_danglingItems.empty()) return;
    std::vector<KwCmnPointer<QxServerMonitoredItem>> items;
    if (QxStatusIsBad(getDanglingMonitoredItems(node->getNodeId(), items))) return;
    const QxServerMonitoredItem* before = node->getFirstDataChangeMonitoredItem();
    const unsigned long long itemsBefore = node->getDataChangeMonitoredItemCount();
    for (const KwCmnPointer<QxServerMonitoredItem>& item : items) {
        const tagEnumStatusCode attached = item->attachToNode(node);
        if (putBack && QxStatusIsBad(attached) && !item->m_waiting)
            addDanglingMonitoredItem(node->getNodeId(), item);
    }
    // Data-change items that took the node: the application starts sampling it.
    if (node->getDataChangeMonitoredItemCount() != itemsBefore || node->getFirstDataChangeMonitoredItem() != before)
        QxApplication::reportSubscriptionChangesLater(node);
}

void QxServerAddressSpaceRoot::releaseWaitingItems() {
    std::vector<QxServerMonitoredItem*> released;
    for (auto& entry : m_danglingItems) {
        QxServerMonitoredItem* waiting = entry.second.first;
        while (waiting != nullptr) {
            QxServerMonitoredItem* next = waiting->m_nextWaitingItem;
            waiting->m_nextWaitingItem = nullptr;
            waiting->m_previousWaitingItem = nullptr;
            waiting->m_waiting = false;
            waiting->m_waitingQueue = nullptr;
            released.push_back(waiting);
            waiting = next;
        }
    }
    m_danglingItems.clear();
    // The queue of items waiting for a first value is emptied before any item goes.
    for (QxServerMonitoredItem* pending = m_firstPendingInitial; pending != nullptr;) {
        QxServerMonitoredItem* next = pending->m_nextPendingInitial;
        pending->m_nextPendingInitial = pending->m_previousPendingInitial = nullptr;
        pending->m_pendingInitial = false;
        released.push_back(pending);
        pending = next;
    }
    m_firstPendingInitial = m_lastPendingInitial = nullptr;
    m_pendingInitialCount = 0;
    // Released outside the queues: an item that goes may look at the root again.
    for (QxServerMonitoredItem* item : released) item->release();
}

// ---------------------------------------------------------------- items waiting for a first value

void QxServerAddressSpaceRoot::unlinkPendingInitial(QxServerMonitoredItem* item) {
    if (item->m_previousPendingInitial != nullptr)
        item->m_previousPendingInitial->m_nextPendingInitial = item->m_nextPendingInitial;
    else
        m_firstPendingInitial = item->m_nextPendingInitial;
    if (item->m_nextPendingInitial != nullptr)
        item->m_nextPendingInitial->m_previousPendingInitial = item->m_previousPendingInitial;
    else
        m_lastPendingInitial = item->m_previousPendingInitial;
    item->m_nextPendingInitial = item->m_previousPendingInitial = nullptr;
    item->m_pendingInitial = false;
    --m_pendingInitialCount;
}

tagEnumStatusCode QxServerAddressSpaceRoot::addItemToAskForInitialValue(
    KwCmnPointer<QxServerDataChangeMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(s_LifeTimeSemaphore);
    QxServerMonitoredItem* added = item.get();
    if (added->m_pendingInitial) return QxStatus(OpcUa_BadEntryExists);
    added->m_nextPendingInitial = nullptr;
    added->m_previousPendingInitial = m_lastPendingInitial;
    if (m_lastPendingInitial != nullptr)
        m_lastPendingInitial->m_nextPendingInitial = added;
    else
        m_firstPendingInitial = added;
    m_lastPendingInitial = added;
    added->m_pendingInitial = true;
    ++m_pendingInitialCount;
    added->addRef();
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxServerAddressSpaceRoot::removeItemToAskForInitialValues(
    KwCmnPointer<QxServerDataChangeMonitoredItem> item) {
    if (item.isNull()) return QxStatus(OpcUa_BadNoEntryExists);
    SyncLock guard(s_LifeTimeSemaphore);
    if (!item->m_pendingInitial) return QxStatus(OpcUa_BadNoEntryExists);
    unlinkPendingInitial(item.get());
    // The queue's reference; the caller's keeps the item beyond the lock.
    item->release();
    return QxStatus(OpcUa_Good);
}

bool QxServerAddressSpaceRoot::hasPendingItemsToAskForInitialValues() {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_firstPendingInitial != nullptr && !ProvideInitialValuesForPendingItemsWorkItem::isScheduled();
}

size_t QxServerAddressSpaceRoot::getItemsToAskForInitialValueCount() {
    SyncLock guard(s_LifeTimeSemaphore);
    return m_pendingInitialCount;
}

tagEnumStatusCode QxServerAddressSpaceRoot::provideInitialValuesForPendingItems() {
    typedef std::vector<KwCmnPointer<QxServerDataChangeMonitoredItem>> ItemList;
    // By subscription address, as the application is asked one subscription after the other.
    std::map<QxServerSubscription*, std::pair<KwCmnPointer<QxServerSubscription>, ItemList>> asked;
    {
        SyncLock guard(s_LifeTimeSemaphore);
        /* Whether a node's attribute has an enabled item with a sampled value:
         * found once per node and attribute, and kept up as items are sampled
         * here, so that many new items on one node are not each compared with
         * all of their siblings. */
        std::map<std::pair<const QxServerBaseNode*, unsigned int>, bool> sampledSibling;
        /* The fully constructed items leave the queue first, all of them:
         * sampling one may change the queue (an item that goes or comes). */
        ItemList ready;
        ready.reserve(m_pendingInitialCount);
        // The items of a call mostly share one subscription: its entry is kept at hand.
        QxServerSubscription* lastAsked = nullptr;
        ItemList* lastList = nullptr;
        for (QxServerMonitoredItem* pending = m_firstPendingInitial; pending != nullptr;) {
            QxServerMonitoredItem* next = pending->m_nextPendingInitial;
            if (pending->isFullyConstructed()) {
                ready.push_back(KwCmnPointer<QxServerDataChangeMonitoredItem>(
                    static_cast<QxServerDataChangeMonitoredItem*>(pending)));
                unlinkPendingInitial(pending);
                pending->release();  // the queue's reference; ready holds one
            }
            pending = next;
        }
        for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : ready) {
            KwCmnPointer<QxServerSubscription> subscription = item->getSubscription();
            const bool enabled = item->getNode() != nullptr &&
                                 static_cast<unsigned int>(item->getMonitoringMode_API()) != 0;
            const std::pair<const QxServerBaseNode*, unsigned int> key(item->getNode(), item->getAttributeId_API());
            auto known = enabled ? sampledSibling.find(key) : sampledSibling.end();
            bool ask;
            if (known != sampledSibling.end()) {
                ask = !known->second && !item->hasInitialValueSampled();
            } else {
                ask = item->requiresToAskForInitialValue();
                // Not asking means an enabled item there (this one or a sibling) has a value.
                if (enabled) sampledSibling[key] = !ask;
            }
            // Without a subscription there is nobody to ask: the node gives the value.
            if (ask && !subscription.isNull()) {
                if (subscription.get() != lastAsked) {
                    auto& slot = asked[subscription.get()];
                    if (slot.first.isNull()) slot.first = subscription;
                    lastAsked = subscription.get();
                    lastList = &slot.second;
                }
                lastList->push_back(item);
            } else {
                item->sampleInitialValue();
                if (enabled && item->hasInitialValueSampled()) sampledSibling[key] = true;
            }
        }
    }
    if (asked.empty()) return QxStatus(OpcUa_Good);

    // Items that were not handed out wait for the next run.
    auto putBack = [this](decltype(asked)::iterator from, decltype(asked)::iterator to) {
        SyncLock guard(s_LifeTimeSemaphore);
        for (; from != to; ++from)
            for (const KwCmnPointer<QxServerDataChangeMonitoredItem>& item : from->second.second)
                addItemToAskForInitialValue(item);
    };
    size_t largest = 0;
    for (const auto& entry : asked)
        if (entry.second.second.size() > largest) largest = entry.second.second.size();
    QxServerMonitoredItem** items =
        static_cast<QxServerMonitoredItem**>(QxAllocateMemoryInitialized(largest * sizeof(QxServerMonitoredItem*)));
    tagEnumInitialValueProvider* providers = static_cast<tagEnumInitialValueProvider*>(
        QxAllocateMemoryInitialized(largest * sizeof(tagEnumInitialValueProvider)));
    if (items == nullptr || providers == nullptr) {
        QxFreeMemory(items);
        QxFreeMemory(providers);
        putBack(asked.begin(), asked.end());
        return QxStatus(OpcUa_BadOutOfMemory);
    }
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    for (auto entry = asked.begin(); entry != asked.end(); ++entry) {
        const ItemList& list = entry->second.second;
        for (size_t i = 0; i < list.size(); ++i) {
            items[i] = list[i].get();
            providers[i] = static_cast<tagEnumInitialValueProvider>(kCurrentAttributeValue);
        }
        status = entry->second.first->onProvideInitialValues_Callback(static_cast<unsigned int>(list.size()), items,
                                                                      providers);
        if (TopBitSetWaitingItems(status)) {
            NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                      "MonitoredItems are not provided with initial values");
            putBack(entry, asked.end());
            break;
        }
        for (size_t i = 0; i < list.size(); ++i)
            if (static_cast<unsigned int>(providers[i]) == kCurrentAttributeValue) list[i]->sampleInitialValue();
    }
    QxFreeMemory(items);
    QxFreeMemory(providers);
    return status;
}

void QxServerAddressSpaceRoot::scheduleInitialValues() {
    if (!hasPendingItemsToAskForInitialValues()) return;
    ProvideInitialValuesForPendingItemsWorkItem* work = new (std::nothrow) ProvideInitialValuesForPendingItemsWorkItem();
    if (work == nullptr) return;
    ServerWorkItemProcessor::Ref processor = ServerWorkItemProcessor::acquire(false);
    if (processor == nullptr || QxStatusIsBad(processor->addWorkItem(work))) {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to add WorkItem to ServerWorkItemProcessor");
        delete work;
    }
}

// ---------------------------------------------------------------- the work item

std::atomic<long long> ProvideInitialValuesForPendingItemsWorkItem::s_scheduled(0);

ProvideInitialValuesForPendingItemsWorkItem::ProvideInitialValuesForPendingItemsWorkItem() : m_executed(false) {
    s_scheduled.fetch_add(1);
}

ProvideInitialValuesForPendingItemsWorkItem::~ProvideInitialValuesForPendingItemsWorkItem() {
    if (!m_executed) s_scheduled.fetch_sub(1);
}

void ProvideInitialValuesForPendingItemsWorkItem::execute() {
    // Counted off first: items that arrive while this one runs get a work item of their own.
    s_scheduled.fetch_sub(1);
    m_executed = true;
    KwCmnPointer<QxServerAddressSpaceRoot> root = QxServerAddressSpaceRoot::instance();
    if (!root.isNull() && TopBitSetWaitingItems(root->provideInitialValuesForPendingItems()))
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "Failed to provide initial values for MonitoredItems");
}

bool ProvideInitialValuesForPendingItemsWorkItem::isScheduled() { return s_scheduled.load() > 0; }
