/* The redundant subscription's monitored items: how they join and leave it
 * (with a client-side id that their per-server items carry as client
 * handle), the batch operations handed to the redundant items, and the
 * delivery of the plain subscriptions' reports with the server index.
 *
 * Joining and leaving hold the server lock and then the item lock across the
 * hand-over to the plain subscriptions; the object interface is told of
 * items joining and leaving after they are let go. */
#include "core/client/qxclientredundantsubscription.h"

#include <algorithm>
#include <string>

#include "core/client/clientinternal.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/types/datavaluestruct.h"
#include "core/types/servicestructs.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

using NaltoUtil::SyncLock;
using ClientInternal::StatusName;

// The text argument is a stream expression, so callers chain values with << inside the macro call.
// The level is a bare enumerator name such as Error, which the macro qualifies.
#define REDUNDANT_SUBSCRIPTION_LOG(level, text)                                                              \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientRedundantSubscription", \
                  text)

namespace {

// Gives the node id of an item for the trace. An item whose node id cannot be read, or is null,
// yields a fixed marker text, so a log line can be built before the item has been checked any
// further.
std::string NodeTextClientRedundantSubscriptionItems(QxClientRedundantMonitoredItem* item) {
    NodeIdStruct node;
    if (QxStatusIsBad(item->getNodeId_API(&node)) || node.isNull_API()) return " -- null char* string -- ";
    return node.toString();
}

}  // namespace

// Locks only while locking is switched on. The flag is read again by unlockMonitoredItems, so it
// has to keep its value between the two calls of a pair, or the lock is left held or released
// without being owned.
void QxClientRedundantSubscription::lockMonitoredItems() const {
    if (m_locksEnabled.load()) m_itemSync.lock();
}

void QxClientRedundantSubscription::unlockMonitoredItems() const {
    if (m_locksEnabled.load()) m_itemSync.unlock();
}

// Takes no lock itself and returns borrowed pointers in ascending id order. They are good only
// while the map still holds the items, so the caller keeps the item lock for as long as it uses
// the list.
std::vector<QxClientRedundantMonitoredItem*> QxClientRedundantSubscription::itemList() const {
    std::vector<QxClientRedundantMonitoredItem*> list;
    list.reserve(m_monitoredItems.size());
    for (const auto& entry : m_monitoredItems) list.push_back(entry.second.get());
    return list;
}

// Accepts a batch only as a whole: one null entry or one item of another subscription refuses it
// all. A count of 0 passes even with a null array. The callers hold the item lock, so that
// membership cannot change between this check and the work that follows.
tagEnumStatusCode QxClientRedundantSubscription::checkMembers(unsigned long count,
                                                              QxClientRedundantMonitoredItem** items) const {
    if (count != 0 && items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (unsigned long i = 0; i < count; ++i)
        if (items[i] == nullptr || items[i]->getSubscription() != this) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(OpcUa_Good);
}

bool QxClientRedundantSubscription::hasMonitoredItem(unsigned int id) const {
    Guard locked(*this, m_itemSync);
    return m_monitoredItems.count(id) != 0;
}

// Counts on from the last id given, skipping 0 and ids still in the map. After 4294967295 the
// counter wraps to 0, which is passed over, so 1 is tried next, and 2 if 1 is taken.
// addMonitoredItems_API calls this with the item lock already held, so the guard must let the same
// thread enter twice.
unsigned int QxClientRedundantSubscription::getNextMonitoredItemId() {
    Guard locked(*this, m_itemSync);
    // Ends: the map is bounded far below the 2^32 - 1 ids there are.
    do {
        ++m_monitoredItemIdCounter;
    } while (m_monitoredItemIdCounter == 0 || m_monitoredItems.count(m_monitoredItemIdCounter) != 0);
    return m_monitoredItemIdCounter;
}

// Sets where the search for the next id starts: after a call with 41, the next item gets 42, or
// the first free id above it.
void QxClientRedundantSubscription::setLastMonitoredItemId(unsigned int id) {
    Guard locked(*this, m_itemSync);
    m_monitoredItemIdCounter = id;
}

// Works in two passes under both locks. The first only checks, so a null or already assigned item
// refuses the batch before anything has changed; the second gives out ids, fills the map and
// collects the batch that is handed to the plain subscriptions in one call.
tagEnumStatusCode QxClientRedundantSubscription::addMonitoredItems_API(unsigned int count,
                                                                       QxClientRedundantMonitoredItem** items) {
    if (count != 0 && items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> joined;  // told to the object interface after the locks
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        // The server lock comes before the item lock here, in both removals and in the mapping of
        // reports. Code that needs both must keep this order, or two threads can block each other
        // for good.
        Guard server(*this, m_serverSync);
        Guard locked(*this, m_itemSync);
        for (unsigned int i = 0; i < count; ++i) {
            QxClientRedundantMonitoredItem* item = items[i];
            if (item == nullptr) {
                REDUNDANT_SUBSCRIPTION_LOG(Error, "Monitored item with index " << i << " is NULL");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
            REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this) << ") add MI ("
                                                                 << static_cast<const void*>(item) << ")"
                                                                 << " on Node: " << NodeTextClientRedundantSubscriptionItems(item));
            if (item->getSubscription() != nullptr) {
                REDUNDANT_SUBSCRIPTION_LOG(Error, "Monitored item with index "
                                                      << i << " is already assigned to a subscription");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
        }
        /* Bounded as each plain subscription is: every item becomes a member
         * of each of them, and a batch they refuse would leave items in the
         * map that no server holds. */
        unsigned int max = QxClientSubscription::cDefaultMaxMonitoredItems;
        // The smallest limit among the plain subscriptions counts, since each of them has to take
        // every item. With no plain subscription the default limit stands.
        for (const KwCmnPointer<QxClientSubscription>& subscription : m_subscriptions)
            max = std::min(max, subscription->getMaxMonitoredItems_API());
        // With a limit of 100 and 95 members, 5 more items fit (100 is not above 100) and 6 are
        // refused. The second test catches a sum that wraps where size_t has 32 bits: 10 +
        // 4294967290 gives 4, which is below the count.
        if (m_monitoredItems.size() + count > max || m_monitoredItems.size() + count < count) {
            REDUNDANT_SUBSCRIPTION_LOG(Error, "RedSubscription (" << static_cast<const void*>(this) << ") cannot take "
                                                                  << count << " more monitored items: it has "
                                                                  << m_monitoredItems.size() << " of at most " << max);
            return QxStatus(OpcUa_BadTooManyMonitoredItems);
        }
        std::vector<QxClientRedundantMonitoredItem*> batch;
        for (unsigned int i = 0; i < count; ++i) {
            QxClientRedundantMonitoredItem* item = items[i];
            // An item listed twice passes the first pass, because neither entry is assigned yet,
            // and is stopped here, because its first entry has been given this subscription by
            // now.
            if (item == nullptr || item->getSubscription() != nullptr) {
                REDUNDANT_SUBSCRIPTION_LOG(Fatal, "ClientMonitoredItem has changed unexpectedly!");
                status = QxStatus(OpcUa_BadInternalError);
                break;
            }
            const unsigned int id = getNextMonitoredItemId();
            // The id has to be set before the hand-over below, because the per-server items carry
            // it as their client handle and reports are matched to redundant items by it.
            item->setClientSideId(id);
            if (!m_monitoredItems.emplace(id, KwCmnPointer<QxClientRedundantMonitoredItem>(item)).second) {
                REDUNDANT_SUBSCRIPTION_LOG(Error, "Failed to insert monitored item into subscription map.");
                status = QxStatus(OpcUa_BadInternalError);
                break;
            }
            // A second reference besides the one in the map: once the locks are let go another
            // thread may remove the item, and it must still exist when it is registered.
            joined.push_back(KwCmnPointer<QxClientRedundantMonitoredItem>(item));
            batch.push_back(item);
            // A failure here is only logged; the item still joins and the status of the whole call
            // is not changed by it.
            const tagEnumStatusCode given =
                item->setRedundancyInformation(m_primaryIndex, m_redundancyMode, m_subscriptions);
            if (QxStatusIsBad(given))
                REDUNDANT_SUBSCRIPTION_LOG(Info, "Add Monitored Items: Setting redundancy information for item "
                                                     << i << "failed: " << StatusName(given));
            // From here on the item counts as a member: checkMembers accepts it, and a further
            // attempt to add it is refused.
            item->setSubscription(this);
        }
        // The hand-over takes place only if the loop ran to its end. Its status becomes the answer
        // of the call.
        if (!QxStatusIsBad(status)) status = QxClientRedundantMonitoredItem::addMonitoredItems(m_subscriptions, batch);
    }
    // Runs for each item that entered the map, also when the hand-over returned a bad status,
    // because those items are members all the same.
    for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : joined) item->registerApiObject();
    return status;
}

// Mirrors the joining: a checking pass that changes nothing, then a pass that takes the items out
// of the map, then one hand-over to the plain subscriptions. The items leave whatever status the
// hand-over returns; that status is only passed on to the caller.
tagEnumStatusCode QxClientRedundantSubscription::removeMonitoredItems_API(unsigned int count,
                                                                          QxClientRedundantMonitoredItem** items) {
    if (count != 0 && items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> left;  // held until told to the object interface
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        Guard server(*this, m_serverSync);
        Guard locked(*this, m_itemSync);
        // Every entry is checked before the first one is taken out, so a foreign or null item
        // refuses the batch with all members still in place.
        for (unsigned int i = 0; i < count; ++i) {
            QxClientRedundantMonitoredItem* item = items[i];
            REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this) << ") remove MI ("
                                                                 << static_cast<const void*>(item) << ")");
            if (item == nullptr) {
                REDUNDANT_SUBSCRIPTION_LOG(Error, "Monitored item with index " << i << " is NULL");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
            if (item->getSubscription() != this) {
                REDUNDANT_SUBSCRIPTION_LOG(Error, "Monitored item with index "
                                                      << i << " (ID " << item->getClientSideId()
                                                      << ") does not belong to this subscription");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
        }
        std::vector<QxClientRedundantMonitoredItem*> batch;
        for (unsigned int i = 0; i < count; ++i) {
            QxClientRedundantMonitoredItem* item = items[i];
            // Must come before the erase below. The map may hold the last reference, and the batch
            // keeps only a raw pointer that is used after the entry is gone.
            left.push_back(KwCmnPointer<QxClientRedundantMonitoredItem>(item));
            const unsigned int id = item->getClientSideId();
            auto found = m_monitoredItems.find(id);
            // The pointer is compared as well as the id, so an entry that holds a different item
            // under the same id is left alone.
            if (found != m_monitoredItems.end() && found->second.get() == item)
                m_monitoredItems.erase(found);
            else
                REDUNDANT_SUBSCRIPTION_LOG(Error, "Monitored item with ID " << id << "not found in map");
            // An item without a map entry still goes into the batch, so that it is also removed
            // from the plain subscriptions and detached.
            batch.push_back(item);
        }
        status = QxClientRedundantMonitoredItem::removeMonitoredItems(m_subscriptions, batch);
        // Clearing the subscription lets the item be added again, here or to another redundant
        // subscription, since addMonitoredItems_API refuses items that still have one.
        for (QxClientRedundantMonitoredItem* item : batch) item->setSubscription(nullptr);
    }
    for (const KwCmnPointer<QxClientRedundantMonitoredItem>& item : left) item->unregisterApiObject();
    return status;
}

// Removes whatever the map holds when the locks are taken. An empty map is no special case: the
// same steps run with an empty list.
tagEnumStatusCode QxClientRedundantSubscription::removeAllMonitoredItems_API() {
    std::map<unsigned int, KwCmnPointer<QxClientRedundantMonitoredItem>> left;
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        Guard server(*this, m_serverSync);
        Guard locked(*this, m_itemSync);
        REDUNDANT_SUBSCRIPTION_LOG(Info, "RedSubscription (" << static_cast<const void*>(this) << ") remove all MI (");
        // Raw pointers are enough here, because the map keeps its references until the swap at the
        // end of the block.
        const std::vector<QxClientRedundantMonitoredItem*> list = itemList();
        status = QxClientRedundantMonitoredItem::removeMonitoredItems(m_subscriptions, list);
        for (QxClientRedundantMonitoredItem* item : list) item->setSubscription(nullptr);
        // The swap empties the map and moves its references into a container declared outside the
        // block. The items are therefore released after the locks are let go, not while they are
        // held.
        left.swap(m_monitoredItems);
    }
    for (const auto& entry : left) entry.second->unregisterApiObject();
    return status;
}

// Hands out a snapshot in ascending id order. The caller owns the array and one reference to each
// item in it, and has to give back both. With no members the answer is Good with a count of 0 and
// a null array.
tagEnumStatusCode QxClientRedundantSubscription::getMonitoredItems_API(unsigned int* count, void*** items) {
    if (count == nullptr || items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    Guard locked(*this, m_itemSync);
    *count = 0;
    *items = nullptr;
    if (m_monitoredItems.empty()) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(m_monitoredItems.size() * sizeof(void*)));
    // No reference has been taken yet, so there is nothing to undo, and the caller sees a count of
    // 0 and a null array.
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int n = 0;
    for (const auto& entry : m_monitoredItems) {
        // The reference is taken under the item lock, while the map still guarantees that the item
        // exists. It then belongs to the caller.
        entry.second->addRef();
        array[n++] = entry.second.get();
    }
    *count = n;
    *items = array;
    return QxStatus(OpcUa_Good);
}

// Keeps the item lock from the membership check to the end of the update, so no item of the batch
// can leave in between. An empty batch is answered with Good without any further call.
tagEnumStatusCode QxClientRedundantSubscription::updateMonitoredItems_API(unsigned int count,
                                                                          QxClientRedundantMonitoredItem** items) {
    Guard locked(*this, m_itemSync);
    const tagEnumStatusCode checked = checkMembers(count, items);
    if (QxStatusIsBad(checked)) return checked;
    if (count == 0) return QxStatus(OpcUa_Good);
    return QxClientRedundantMonitoredItem::updateMonitoredItems(
        std::vector<QxClientRedundantMonitoredItem*>(items, items + count));
}

// Passes the call on to the plain subscriptions that are connected; the others are skipped. The
// answer is Good in every case, so it says nothing about how the single updates went.
tagEnumStatusCode QxClientRedundantSubscription::updateChangedMonitoredItems_API() {
    std::vector<KwCmnPointer<QxClientSubscription>> connected;
    {
        // The lock covers only the choice of subscriptions. The copied smart pointers keep the
        // chosen ones alive for the calls below, which run without it.
        Guard server(*this, m_serverSync);
        for (const KwCmnPointer<QxClientSubscription>& subscription : m_subscriptions)
            if (subscription->getConnectionStateActual() == QxClientSubscription::StateConnected)
                connected.push_back(subscription);
    }
    for (const KwCmnPointer<QxClientSubscription>& subscription : connected)
        subscription->updateChangedMonitoredItems_API();
    return QxStatus(OpcUa_Good);
}

// One mode for the whole batch, checked and carried out under one hold of the item lock. A batch
// with a single foreign item changes nothing.
tagEnumStatusCode QxClientRedundantSubscription::setMonitoredItemsMonitoringMode_API(
    unsigned int count, QxClientRedundantMonitoredItem** items, tagEnumMonitoringMode mode) {
    Guard locked(*this, m_itemSync);
    const tagEnumStatusCode checked = checkMembers(count, items);
    if (QxStatusIsBad(checked)) return checked;
    if (count == 0) return QxStatus(OpcUa_Good);
    return QxClientRedundantMonitoredItem::setMonitoredItemsMonitoringMode(
        std::vector<QxClientRedundantMonitoredItem*>(items, items + count), mode);
}

// Needs no membership check, since the list comes straight from the map under the same lock.
tagEnumStatusCode QxClientRedundantSubscription::setAllMonitoredItemsMonitoringMode_API(tagEnumMonitoringMode mode) {
    Guard locked(*this, m_itemSync);
    return QxClientRedundantMonitoredItem::setMonitoredItemsMonitoringMode(itemList(), mode);
}

tagEnumStatusCode QxClientRedundantSubscription::connectMonitoredItems(unsigned long count,
                                                                       QxClientRedundantMonitoredItem** items,
                                                                       std::vector<tagEnumStatusCode>& statuses) {
    // Reports wait at the observer until the connect is over; the item lock keeps the per-server lists still.
    SyncLock callback(m_callbackSync);
    Guard locked(*this, m_itemSync);
    // Sized and filled with Good before the check, so a refused batch also leaves Good entries
    // behind. The returned status has to be looked at first. A null array gives an empty list,
    // whatever the count.
    statuses.assign(items == nullptr ? 0 : count, QxStatus(OpcUa_Good));
    const tagEnumStatusCode checked = checkMembers(count, items);
    if (QxStatusIsBad(checked)) return checked;
    if (count == 0) return QxStatus(OpcUa_Good);
    // The results are written position for position: entry i belongs to items[i].
    return QxClientRedundantMonitoredItem::connectMonitoredItems(
        std::vector<QxClientRedundantMonitoredItem*>(items, items + count), &statuses);
}

// Wraps the internal connect for callers that want a plain array. A list is handed out only if the
// call succeeds, the count is above 0 and the caller asked for one; otherwise the caller's
// pointer, if given, is null. The array is then the caller's to free.
tagEnumStatusCode QxClientRedundantSubscription::connectMonitoredItems_API(unsigned long count,
                                                                           QxClientRedundantMonitoredItem** items,
                                                                           tagEnumStatusCode** statuses) {
    std::vector<tagEnumStatusCode> results;
    const tagEnumStatusCode status = connectMonitoredItems(count, items, results);
    if (statuses != nullptr) *statuses = nullptr;
    // Items that could not be worked on at all: the answer says so, not a list of Good entries.
    if (QxStatusIsBad(status)) {
        REDUNDANT_SUBSCRIPTION_LOG(Error, "Connecting monitored items failed: " << StatusName(status));
        return status;
    }
    // Good here means that the batch was worked on. How a single item fared is found only in the
    // list, so a caller that passes null learns nothing about it.
    if (statuses == nullptr || count == 0) return QxStatus(OpcUa_Good);
    auto* array = static_cast<tagEnumStatusCode*>(QxAllocateMemory(count * sizeof(tagEnumStatusCode)));
    // The connect has already been carried out at this point; only the list of results cannot be
    // delivered.
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned long i = 0; i < count; ++i) array[i] = results[i];
    *statuses = array;
    return QxStatus(OpcUa_Good);
}

// ---------------------------------------------------------------- reports of the plain subscriptions

IClientRedundantSubscriptionCallback* QxClientRedundantSubscription::heldCallback() {
    // The lock spans just the read and the added reference, so the receiver is later called
    // without it and may take its time. The reference keeps the receiver alive if another thread
    // replaces it meanwhile. Whoever gets a non-null result must call releaseInterface once.
    SyncLock guard(m_callbackSync);
    IClientRedundantSubscriptionCallback* callback = m_callback;
    if (callback != nullptr) callback->addRefInterface();
    return callback;
}

// Like the three methods after it, takes its own reference to the receiver for the length of the
// call and does nothing when none is set.
void QxClientRedundantSubscription::onStateChange_Callback(bool connected, unsigned int serverIndex) {
    IClientRedundantSubscriptionCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onStateChange(this, connected, serverIndex);
    callback->releaseInterface();
}

void QxClientRedundantSubscription::onError_Callback(tagEnumStatusCode status, unsigned int serverIndex) {
    IClientRedundantSubscriptionCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onError(this, status, serverIndex);
    callback->releaseInterface();
}

// The items may contain null entries, as the mapping leaves them. The receiver has to test each
// one before using it.
void QxClientRedundantSubscription::onDataChange_Callback(unsigned int count, QxClientRedundantMonitoredItem** items,
                                                          unsigned int valueCount, DataValueStruct* values,
                                                          unsigned int serverIndex) {
    IClientRedundantSubscriptionCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onDataChange(this, count, items, valueCount, values, serverIndex);
    callback->releaseInterface();
}

void QxClientRedundantSubscription::onEventsReceived_Callback(unsigned int count,
                                                              QxClientRedundantMonitoredItem** items,
                                                              unsigned int listCount, EventFieldListStruct* lists,
                                                              unsigned int serverIndex) {
    IClientRedundantSubscriptionCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onEventsReceived(this, count, items, listCount, lists, serverIndex);
    callback->releaseInterface();
}

namespace {

/* The redundant items of a report, position for position (null where the
 * plain item is null or its client handle unknown), each held while the
 * report is delivered. */
struct Mapped {
    // Stays at cNoServer if the reporting subscription is not one of ours; the item lists are then
    // empty too.
    unsigned int serverIndex = QxClientRedundantSubscription::cNoServer;
    // Runs parallel to the raw list below, which exists because the receiver takes a plain array
    // of pointers. An item removed during delivery stays alive through its entry here.
    std::vector<KwCmnPointer<QxClientRedundantMonitoredItem>> held;
    std::vector<QxClientRedundantMonitoredItem*> items;
};

}  // namespace

// Translates a report under both locks. For plain items with the handles 7 and 9, of which only 7
// is in the map, the result is the redundant item 7 followed by null, so the positions still match
// those of the report. The break leaves the do block, which releases both guards and keeps the
// lists empty. It must stay outside the inner loop, where it would end only that loop.
#define MAP_REPORT(mapped, subscription, count, plainItems)                                              \
    do {                                                                                                 \
        Guard server(*this, m_serverSync);                                                               \
        Guard locked(*this, m_itemSync);                                                                 \
        mapped.serverIndex = getNonRedundantSubscriptionIndex(subscription);                             \
        if (mapped.serverIndex == cNoServer) break;                                                      \
        for (unsigned int k = 0; k < count; ++k) {                                                       \
            QxClientMonitoredItem* plain = plainItems != nullptr ? plainItems[k] : nullptr;              \
            QxClientRedundantMonitoredItem* item = nullptr;                                              \
            if (plain != nullptr) {                                                                      \
                auto found = m_monitoredItems.find(plain->getClientHandle());                            \
                if (found != m_monitoredItems.end()) item = found->second.get();                         \
            }                                                                                            \
            mapped.held.push_back(KwCmnPointer<QxClientRedundantMonitoredItem>(item));                   \
            mapped.items.push_back(item);                                                                \
        }                                                                                                \
    } while (0)

void QxClientRedundantSubscription::onDataChange(QxClientSubscription* subscription, unsigned int count,
                                                 QxClientMonitoredItem** items, unsigned int valueCount,
                                                 DataValueStruct* values) {
    Mapped mapped;
    // Both locks are free again after this line, so the receiver is called without them and may
    // add or remove items from within its callback.
    MAP_REPORT(mapped, subscription, count, items);
    // Empty means an unknown subscription or a count of 0. Items that could not be matched do not
    // count as empty: they stand as null entries, and the report is still delivered.
    if (mapped.items.empty()) {
        // Not ours (any more) or empty: the values are the receiver's to empty.
        for (unsigned int k = 0; values != nullptr && k < valueCount; ++k) values[k].clear();
        return;
    }
    onDataChange_Callback(static_cast<unsigned int>(mapped.items.size()), mapped.items.data(), valueCount, values,
                          mapped.serverIndex);
}

// Follows the same path as onDataChange, with event field lists in place of values.
void QxClientRedundantSubscription::onEventsReceived(QxClientSubscription* subscription, unsigned int count,
                                                     QxClientMonitoredItem** items, unsigned int listCount,
                                                     EventFieldListStruct* lists) {
    Mapped mapped;
    MAP_REPORT(mapped, subscription, count, items);
    if (mapped.items.empty()) {
        // As with the values above, a report that is not passed on has its lists emptied here,
        // because no receiver will do it.
        for (unsigned int k = 0; lists != nullptr && k < listCount; ++k) lists[k].clear();
        return;
    }
    onEventsReceived_Callback(static_cast<unsigned int>(mapped.items.size()), mapped.items.data(), listCount, lists,
                              mapped.serverIndex);
}

// Concerns the whole connection, so no items are mapped; only the server index is looked up. A
// report from a subscription that is no longer a member is dropped.
void QxClientRedundantSubscription::onStateChange(QxClientSubscription* subscription, bool connected) {
    const unsigned int serverIndex = getNonRedundantSubscriptionIndex(subscription);
    if (serverIndex == cNoServer) return;
    onStateChange_Callback(connected, serverIndex);
}

void QxClientRedundantSubscription::onError(QxClientSubscription* subscription, tagEnumStatusCode status) {
    const unsigned int serverIndex = getNonRedundantSubscriptionIndex(subscription);
    if (serverIndex == cNoServer) return;
    onError_Callback(status, serverIndex);
}

#undef REDUNDANT_SUBSCRIPTION_LOG
