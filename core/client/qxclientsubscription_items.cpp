/* The subscription's members: how items join and leave it, how their
 * client handles are chosen, and the operations that act on several members
 * at once (connect in chunks, disconnect, update changed settings, set
 * monitoring modes).
 *
 * Membership and an item's link to its subscription change together under
 * the main lock. No server call is made under the main lock: the item
 * operations hold the subscription's item service lock for their call, and
 * the API objects of the object interface are told of members joining and
 * leaving after the main lock is let go. */
#include "core/client/qxclientsubscription.h"

#include <string>
#include <vector>

#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

using NaltoUtil::SyncLock;

// The level is given as a bare name: MEMBER_LOG(Error, ...) pastes it behind TraceLevel::. The
// text may be a whole stream expression, since it is handed on unevaluated to the log macro.
#define MEMBER_LOG(level, text) \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientSubscription", text)

namespace {

// The names go straight into a log stream, and streaming a null char pointer is undefined
// behaviour, so a status without a name becomes an empty text.
const char* MemberStatusName(tagEnumStatusCode status) {
    const char* name = QxGetEnumStatusCodeString(status);
    return name != nullptr ? name : "";
}

// Looks at the item's actual state, not its target: the two differ while a delete is out, and only
// an item that is actually connected has to be deleted on the server.
bool MemberIsConnected(QxClientMonitoredItem* item) {
    return static_cast<unsigned int>(item->getConnectionStateActual()) == QxClientMonitoredItem::StateConnected;
}

}  // namespace

unsigned int QxClientSubscription::getMaxMonitoredItems_API() {
    SyncLock guard(m_sync);
    return m_maxMonitoredItems;
}

// Zero is refused because no item could ever join. Lowering the maximum below the present size is
// accepted and only blocks additions: with 50 members and a new maximum of 10, every add of one or
// more items fails until at most 9 members are left.
tagEnumStatusCode QxClientSubscription::setMaxMonitoredItems_API(unsigned int max) {
    if (max == 0) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_sync);
    m_maxMonitoredItems = max;
    return QxStatus(OpcUa_Good);
}

// Any value may be stored, because nextClientHandle steps before it tests: after 41 the next
// assigned handle is 42 if free, and after 0xFFFFFFFF it is 1 if free.
void QxClientSubscription::setLastClientHandle(unsigned int handle) {
    SyncLock guard(m_sync);
    m_lastClientHandle = handle;
}

unsigned int QxClientSubscription::nextClientHandle() {
    /* Never 0, never 0xFFFFFFFF (the mark of no handle) and never a handle in
     * use; the caller holds the main lock and has room for one more. */
    do {
        // The unsigned increment wraps by itself. From 0xFFFFFFFE the loop sees 0xFFFFFFFF, then
        // 0, rejects both and settles on 1 unless that is taken. The member is advanced directly,
        // so a handle given out is not tried again until the counter has gone all the way round.
        ++m_lastClientHandle;
    } while (m_lastClientHandle == 0 || m_lastClientHandle == 0xFFFFFFFFu ||
             m_monitoredItems.count(m_lastClientHandle) != 0);
    return m_lastClientHandle;
}

// Works in two passes under one hold of the main lock: the first only checks, so a null item, an
// item already linked or too many items leave the subscription untouched; the second inserts and
// links. The object interface is told last, without the lock.
tagEnumStatusCode QxClientSubscription::addMonitoredItems_API(unsigned int count, QxClientMonitoredItem** items,
                                                              bool assignClientHandles) {
    if (count == 0) return QxStatus(OpcUa_Good);
    if (items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // One pointer serves as the link for all items. It is declared before the lock guard, so it is
    // let go only after the lock has been released.
    KwCmnPointer<QxClientSubscription> self(this);
    std::vector<QxClientMonitoredItem*> added;  // told to the object interface after the lock
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        SyncLock guard(m_sync);
        for (unsigned int i = 0; i < count; ++i) {
            QxClientMonitoredItem* item = items[i];
            if (item == nullptr) {
                MEMBER_LOG(Error, "Monitored item with index " << i << " is NULL");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
            MEMBER_LOG(Info, "Subscription (" << static_cast<const void*>(this) << ") add MI ("
                                              << static_cast<const void*>(item) << ")");
            const NodeIdStruct* node = item->getNodeIdHandle_API();
            // The text is made only when the line is written.
            MEMBER_LOG(Info, "  on Node: " << (node->isNull_API() ? std::string(" -- null char* string -- ")
                                                                  : node->toString()));
            if (!item->getSubscription().isNull()) {
                MEMBER_LOG(Error, "Monitored item with index " << i << " is already assigned to a subscription");
                return QxStatus(OpcUa_BadInvalidArgument);
            }
        }
        // Bounded: the members are walked and sent as a whole by every connect.
        if (m_monitoredItems.size() + count > m_maxMonitoredItems || m_monitoredItems.size() + count < count) {
            // With a maximum of 100000 and 99998 members, adding 2 passes and adding 3 is refused
            // as a whole. The second half of the condition catches a sum that wrapped round and
            // would otherwise look small.
            MEMBER_LOG(Error, "Subscription (" << static_cast<const void*>(this) << ") cannot take " << count
                                               << " more monitored items: it has " << m_monitoredItems.size()
                                               << " of at most " << m_maxMonitoredItems);
            return QxStatus(OpcUa_BadTooManyMonitoredItems);
        }
        for (unsigned int i = 0; i < count; ++i) {
            QxClientMonitoredItem* item = items[i];
            // The first pass cannot see an item named twice in the same call, since neither entry
            // is linked yet. Here the second entry finds the link made by the first and ends the
            // pass, with the first one remaining a member.
            if (item == nullptr || !item->getSubscription().isNull()) {
                MEMBER_LOG(Fatal, "ClientMonitoredItem has changed unexpectedly!");
                status = QxStatus(OpcUa_BadInternalError);
                break;
            }
            // Handles kept by the items do not move the counter. A later assignment that reaches
            // such a handle skips it, because nextClientHandle looks in the map.
            const unsigned int handle = assignClientHandles ? nextClientHandle() : item->getClientHandle();
            // Can only be true for handles the items brought along, as an assigned one has just
            // been tested against the same map under the same lock.
            if (m_monitoredItems.count(handle) != 0) {
                status = QxStatus(OpcUa_BadInternalError);
                MEMBER_LOG(Error, "Failed to insert monitored item into subscription map: " << MemberStatusName(status));
                break;
            }
            if (assignClientHandles) item->setClientHandle(handle);
            m_monitoredItems.emplace(handle, KwCmnPointer<QxClientMonitoredItem>(item));
            item->setSubscription(self);
            added.push_back(item);
        }
    }
    // Also runs when the second pass broke off, because the items inserted before the break stay
    // members and must be registered like the others.
    for (QxClientMonitoredItem* item : added) item->registerApiObject();
    return status;
}

// Goes from target state to server delete to local removal, so a Bad delete returns before any
// membership has changed. Without a session there is nothing to delete on the server: the first
// two steps are skipped and the items simply leave.
tagEnumStatusCode QxClientSubscription::removeMonitoredItems_API(unsigned int count, QxClientMonitoredItem** items) {
    if (count == 0) return QxStatus(OpcUa_Good);
    if (items == nullptr || items[0] == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (unsigned int i = 0; i < count; ++i)
        if (items[i] == nullptr || items[i]->getSubscription().get() != this)
            return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<QxClientSession> session(getSession());
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!session.isNull()) {
        std::vector<QxClientMonitoredItem*> connected;
        {
            SyncLock guard(m_sync);
            for (unsigned int i = 0; i < count; ++i) {
                // Set before the request goes out, and not put back here when the delete fails:
                // the items then stay members whose target is Disconnected.
                items[i]->setConnectionStateTarget(static_cast<tagEnumObjectState>(QxClientMonitoredItem::StateDisconnected));
                if (MemberIsConnected(items[i])) connected.push_back(items[i]);
            }
        }
        if (!connected.empty()) {
            status = QxClientMonitoredItem::disconnectMonitoredItems(session.get(), this, connected);
            /* Still on the server (an Uncertain answer included): they stay
             * members, so that a later removal can delete them there. */
            if (QxStatusIsBad(status)) return status;
        }
    }
    std::vector<KwCmnPointer<QxClientMonitoredItem>> removed;  // let go after the lock
    {
        SyncLock guard(m_sync);
        for (unsigned int i = 0; i < count; ++i) {
            QxClientMonitoredItem* item = items[i];
            // The lock was released during the server call, so the map is searched afresh and
            // nothing found earlier is relied on. The handle gives the quick path, and the pointer
            // comparison makes sure that the entry really is this item.
            auto found = m_monitoredItems.find(item->getClientHandle());
            // A handle changed by the application meanwhile: the member is looked up by identity.
            if (found == m_monitoredItems.end() || found->second.get() != item) {
                for (found = m_monitoredItems.begin(); found != m_monitoredItems.end(); ++found)
                    if (found->second.get() == item) break;
            }
            if (found == m_monitoredItems.end()) continue;  // named twice in the call
            // The reference is copied before the erase drops the map's own, so the item survives
            // until it has been unlinked and unregistered.
            removed.push_back(found->second);
            m_monitoredItems.erase(found);
            item->setSubscription(KwCmnPointer<QxClientSubscription>());
        }
    }
    for (const KwCmnPointer<QxClientMonitoredItem>& item : removed) item->unregisterApiObject();
    return status;
}

// Unlike removeMonitoredItems_API, this refuses to work without a session, leaving the members in
// place, and with one it empties the map even when the delete is Bad.
tagEnumStatusCode QxClientSubscription::removeAllMonitoredItems_API() {
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    std::vector<QxClientMonitoredItem*> connected;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> members;  // held while the delete is out
    {
        SyncLock guard(m_sync);
        for (auto& entry : m_monitoredItems) {
            if (entry.second.isNull()) continue;
            members.push_back(entry.second);
            entry.second->setConnectionStateTarget(
                static_cast<tagEnumObjectState>(QxClientMonitoredItem::StateDisconnected));
            if (MemberIsConnected(entry.second.get())) connected.push_back(entry.second.get());
        }
    }
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    if (!connected.empty()) status = QxClientMonitoredItem::disconnectMonitoredItems(session.get(), this, connected);
    std::map<unsigned int, KwCmnPointer<QxClientMonitoredItem>> removed;
    {
        SyncLock guard(m_sync);
        // The swap empties the map in one step and moves its references into the local map, so
        // they are dropped after the lock is released.
        removed.swap(m_monitoredItems);
        for (auto& entry : removed)
            if (!entry.second.isNull()) entry.second->setSubscription(KwCmnPointer<QxClientSubscription>());
    }
    for (auto& entry : removed)
        if (!entry.second.isNull()) entry.second->unregisterApiObject();
    return status;
}

tagEnumStatusCode QxClientSubscription::getMonitoredItems_API(unsigned int* count, void*** items) {
    if (count == nullptr || items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock guard(m_sync);
    *count = 0;
    *items = nullptr;
    if (m_monitoredItems.empty()) return QxStatus(OpcUa_Good);
    void** array = static_cast<void**>(QxAllocateMemory(m_monitoredItems.size() * sizeof(void*)));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    unsigned int n = 0;
    for (auto& entry : m_monitoredItems) {
        if (entry.second.isNull()) continue;
        // Taken while the main lock still keeps the member in the map, so the item cannot go away
        // between the lookup and the caller's own reference.
        entry.second->addRef();
        array[n++] = entry.second.get();
    }
    *count = n;
    *items = array;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientSubscription::connectMonitoredItems_API(unsigned long count, QxClientMonitoredItem** items,
                                                                  tagEnumStatusCode** results) {
    std::vector<tagEnumStatusCode> statuses;
    const tagEnumStatusCode status = connectMonitoredItems(count, items, statuses);
    // On a Bad walk the caller's pointer is not written at all; it is set to null only past this
    // line.
    if (results == nullptr || QxStatusIsBad(status)) return status;
    *results = nullptr;
    // A failed chunk leaves no results; a good walk has one per item.
    if (statuses.size() != count) return status;
    auto* array = static_cast<tagEnumStatusCode*>(QxAllocateMemory(count * sizeof(tagEnumStatusCode)));
    // This answer concerns the copy alone: the walk has already run, and items it connected stay
    // connected.
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned long i = 0; i < count; ++i) array[i] = statuses[i];
    *results = array;
    return status;
}

tagEnumStatusCode QxClientSubscription::updateMonitoredItems_API(unsigned int count, QxClientMonitoredItem** items) {
    KwCmnPointer<QxClientSession> session(getSession());
    // Tested before the count, so an empty call without a session is BadInvalidState and not Good.
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    if (count == 0) return QxStatus(OpcUa_Good);
    if (items == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    for (unsigned int i = 0; i < count; ++i)
        if (items[i] == nullptr || items[i]->getSubscription().get() != this)
            return QxStatus(OpcUa_BadInvalidArgument);
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    // Held until the service returns, which keeps other item calls of this subscription from
    // overlapping. The main lock must not be held here, as it comes later in the lock order.
    SyncLock service(m_itemServiceSync);
    return stack->clientUpdateMonitoredItems(session.get(), this, count, items);
}

tagEnumStatusCode QxClientSubscription::updateChangedMonitoredItems_API() {
    KwCmnPointer<QxClientSession> session(getSession());
    if (session.isNull()) return QxStatus(OpcUa_BadInvalidState);
    std::vector<KwCmnPointer<QxClientMonitoredItem>> changed;  // held while the call is out
    {
        SyncLock guard(m_sync);
        for (auto& entry : m_monitoredItems)
            if (!entry.second.isNull() && entry.second->isChanged()) changed.push_back(entry.second);
    }
    if (changed.empty()) return QxStatus(OpcUa_Good);
    // The service wants a plain pointer array; the references in changed keep these pointers valid
    // even if another thread removes a member meanwhile.
    std::vector<QxClientMonitoredItem*> list;
    list.reserve(changed.size());
    for (const KwCmnPointer<QxClientMonitoredItem>& item : changed) list.push_back(item.get());
    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadInvalidState);
    SyncLock service(m_itemServiceSync);
    return stack->clientUpdateMonitoredItems(session.get(), this, static_cast<unsigned int>(list.size()), list.data());
}

// Works on a snapshot, so an item joining after the lock is released is not included. No session
// is asked for here, and an empty subscription therefore answers Good even when detached.
tagEnumStatusCode QxClientSubscription::setAllMonitoredItemsMonitoringMode_API(tagEnumMonitoringMode mode) {
    std::vector<KwCmnPointer<QxClientMonitoredItem>> members;
    {
        SyncLock guard(m_sync);
        for (auto& entry : m_monitoredItems)
            if (!entry.second.isNull()) members.push_back(entry.second);
    }
    if (members.empty()) return QxStatus(OpcUa_Good);
    std::vector<QxClientMonitoredItem*> list;
    list.reserve(members.size());
    for (const KwCmnPointer<QxClientMonitoredItem>& item : members) list.push_back(item.get());
    return QxClientMonitoredItem::setMonitoringMode(list.size(), list.data(), mode);
}
