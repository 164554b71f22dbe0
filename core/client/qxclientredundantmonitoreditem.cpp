/*
 * Keeps one application-level monitored item in step with a plain monitored item per redundant
 * server. Setters store a value here and then push it to each listed per-server item, while
 * setRedundancyInformation builds that list from the current plain subscriptions and configures
 * new entries from the stored settings. updateNonRedundantItemStates then decides which entries
 * should be connected and reporting. Reports travel the other way: a per-server item calls
 * onStateChange or onError, its server index is looked up, and the observer is called with a
 * reference held. Settings and the list are guarded by m_sync, the subscription and observer links
 * by the global lock, and the subscription's item lock comes before both.
 */
#include "core/client/qxclientredundantmonitoreditem.h"

#include <new>
#include <string>

#include "core/client/clientinternal.h"
#include "core/client/redundantitemhold.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;
using ClientInternal::StatusName;

// The level is pasted behind TraceLevel::, so callers write a bare name such as Error. The text is
// a stream expression and may chain several values with <<.
#define REDUNDANT_ITEM_LOG(level, text)                                                                     \
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::level, NaltoUtil::TraceGroup::Core, "QxClientRedundantMonitoredItem", \
                  text)

namespace {

// The severity bit alone: what stops a walk over the per-server setters.
bool IsSevere(tagEnumStatusCode status) { return (static_cast<unsigned int>(status) & 0x80000000u) != 0; }

// The redundancy modes that give a non-primary server something to do, compared as plain numbers
// in updateNonRedundantItemStates. Any other mode leaves the non-primary servers disconnected.
const unsigned int cWarmClientRedundantMonitoredItem = 2;
const unsigned int cHotClientRedundantMonitoredItem = 3;

// Node text for log lines. A null node id gets a fixed placeholder, so toString is asked only of a
// node id that holds something.
std::string NodeTextClientRedundantMonitoredItem(const NodeIdStruct& node) {
    return node.isNull_API() ? std::string(" -- null char* string -- ") : node.toString();
}

}  // namespace

// An item without a public twin: the handle is null and everything else is the same.
QxClientRedundantMonitoredItem::QxClientRedundantMonitoredItem(IClientRedundantMonitoredItemCallback* callback)
    : QxClientRedundantMonitoredItem(nullptr, callback) {}

// The scalars are given values here and set again by init. The node id, index range and both
// filter records rely on their own default constructors, because init does not touch them.
QxClientRedundantMonitoredItem::QxClientRedundantMonitoredItem(void* apiHandle,
                                                               IClientRedundantMonitoredItemCallback* callback)
    : ApiObject(apiHandle),
      m_redundancyMode(static_cast<tagEnumRedundancySupport>(0)),
      m_primaryIndex(cNoServer),
      m_subscription(nullptr),
      m_callback(nullptr),
      m_connectionStateTarget(StateDisconnected),
      m_attributeId(13),
      m_monitoringMode(ModeDisabled),
      m_samplingInterval(0.0),
      m_queueSize(0),
      m_discardOldest(false),
      m_filterType(FilterNone),
      m_clientSideId(0) {
    init(callback);
}

// Puts the scalar settings, the per-server list and the two links in their starting state. The
// list is emptied without calling clear on its entries, which is fine for the constructor, where
// it is still empty. To drop live entries use clear(), which also detaches them.
void QxClientRedundantMonitoredItem::init(IClientRedundantMonitoredItemCallback* callback) {
    {
        SyncLock own(m_sync);
        m_redundancyMode = static_cast<tagEnumRedundancySupport>(0);
        m_primaryIndex = cNoServer;
        m_items.clear();
        m_connectionStateTarget = StateDisconnected;
        m_attributeId = 13;
        m_monitoringMode = ModeDisabled;
        m_samplingInterval = 0.0;
        m_queueSize = 0;
        m_discardOldest = false;
        m_filterType = FilterNone;
        m_clientSideId = 0;
    }
    // m_sync was released at the end of the block above, so the two locks are taken one after the
    // other and not nested.
    SyncLock global(s_globalClientMonitoredItemLock);
    m_subscription = nullptr;
    m_callback = callback;
}

// The per-server items hold a plain pointer to this object as their observer, so they have to be
// detached before its members go.
QxClientRedundantMonitoredItem::~QxClientRedundantMonitoredItem() { clear(); }

tagEnumApiClassType QxClientRedundantMonitoredItem::getApiObjectType() const {
    return ApiClassType_ClientRedundantMonitoredItem;
}

// Matches this one class type exactly; the type of a base class or of a plain monitored item
// answers false.
bool QxClientRedundantMonitoredItem::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ClientRedundantMonitoredItem;
}

// The cast picks the callback base of this object, which is the address the new item will report
// to. The item comes back unconfigured: setRedundancyInformation passes it through
// configureNonRedundantItem before listing it.
QxClientMonitoredItem* QxClientRedundantMonitoredItem::makeNonRedundantItem() {
    return new (std::nothrow) QxClientMonitoredItem(static_cast<IClientMonitoredItemCallback*>(this));
}

// ---------------------------------------------------------------- getters

#define ITEM_GET(name, Type, expression)                                      \
    tagEnumStatusCode QxClientRedundantMonitoredItem::name(Type* out) {       \
        if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);        \
        SyncLock own(m_sync);                                                 \
        *out = static_cast<Type>(expression);                                 \
        return QxStatus(OpcUa_Good);                                          \
    }

// These getters answer what was asked for, not what a server revised; the revised values come from
// the per-server queries. Enumerations are stored as unsigned integers and cast back on the way
// out.
ITEM_GET(getAttributeId_API, tagEnumAttributeId, m_attributeId)
ITEM_GET(getMonitoringMode_API, tagEnumMonitoringMode, m_monitoringMode)
ITEM_GET(getSamplingInterval_API, double, m_samplingInterval)
ITEM_GET(getQueueSize_API, unsigned int, m_queueSize)
ITEM_GET(getDiscardOldest_API, bool, m_discardOldest)
#undef ITEM_GET

tagEnumStatusCode QxClientRedundantMonitoredItem::getNodeId_API(NodeIdStruct* nodeId) {
    if (nodeId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock own(m_sync);
    // The answer is that of the copy itself, so a caller must check it before using the node id.
    return nodeId->set(m_nodeId);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::getIndexRange_API(NumericRangeStruct* indexRange) {
    if (indexRange == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock own(m_sync);
    return indexRange->set(m_indexRange);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::getDataChangeFilter_API(DataChangeFilterStruct* filter) {
    if (filter == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock own(m_sync);
    // Only the event filter blocks this getter. While no filter has been set (FilterNone) it still
    // succeeds and hands out the stored record.
    if (m_filterType == FilterEvent) return QxStatus(OpcUa_BadInvalidState);
    return filter->set(m_dataChangeFilter);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::getEventFilter_API(EventFilterStruct* filter) {
    if (filter == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock own(m_sync);
    // Stricter than the data change getter: both FilterNone and FilterDataChange are refused, so
    // Good means an event filter was really chosen.
    if (m_filterType != FilterEvent) return QxStatus(OpcUa_BadInvalidState);
    return filter->set(m_eventFilter);
}

unsigned int QxClientRedundantMonitoredItem::getPrimaryServerIndex_API() {
    SyncLock own(m_sync);
    return m_primaryIndex;
}

tagEnumRedundancySupport QxClientRedundantMonitoredItem::getRedundancyMode() {
    SyncLock own(m_sync);
    return m_redundancyMode;
}

unsigned int QxClientRedundantMonitoredItem::getConnectionStateTarget() {
    SyncLock own(m_sync);
    return m_connectionStateTarget;
}

unsigned int QxClientRedundantMonitoredItem::getClientSideId() {
    SyncLock own(m_sync);
    return m_clientSideId;
}

// Only stores the id. Per-server items receive it in configureNonRedundantItem, so those already
// made keep the handle they were given.
void QxClientRedundantMonitoredItem::setClientSideId(unsigned int id) {
    SyncLock own(m_sync);
    m_clientSideId = id;
}

unsigned int QxClientRedundantMonitoredItem::getNonRedundantItemCount() {
    SyncLock own(m_sync);
    return static_cast<unsigned int>(m_items.size());
}

// Once the lock is released nothing here keeps the subscription alive. Use the pointer for
// comparison or where the subscription is held by other means; otherwise take heldSubscription.
QxClientRedundantSubscription* QxClientRedundantMonitoredItem::getSubscription() {
    SyncLock global(s_globalClientMonitoredItemLock);
    return m_subscription;
}

// The local pointer keeps the subscription alive while the caller's reference is added. Its own
// reference goes at return, which leaves exactly one for the caller to release.
QxClientRedundantSubscription* QxClientRedundantMonitoredItem::getSubscription_API() {
    KwCmnPointer<QxClientRedundantSubscription> held = heldSubscription();
    QxClientRedundantSubscription* subscription = held.get();
    if (subscription != nullptr) subscription->addRef();
    return subscription;
}

// The link itself owns no reference, so a subscription may be on its way out while it is still
// named here. addRefUnlessZero refuses one whose count has already reached zero, and the result is
// then null.
KwCmnPointer<QxClientRedundantSubscription> QxClientRedundantMonitoredItem::heldSubscription() {
    KwCmnPointer<QxClientRedundantSubscription> held;
    QxClientRedundantSubscription* taken = nullptr;
    {
        SyncLock global(s_globalClientMonitoredItemLock);
        // A subscription at its last release clears this link under the same lock before it goes.
        if (m_subscription != nullptr && m_subscription->addRefUnlessZero()) taken = m_subscription;
    }
    if (taken != nullptr) {
        // The smart pointer takes its own reference, so the temporary one from the locked block is
        // given back. The order matters: releasing first could let the last reference go.
        held = taken;
        taken->release();
    }
    return held;
}

void QxClientRedundantMonitoredItem::forgetSubscription(const QxClientRedundantSubscription* subscription) {
    SyncLock global(s_globalClientMonitoredItemLock);
    // The comparison protects a newer link: if the item has joined another subscription meanwhile,
    // that one stays.
    if (m_subscription == subscription) m_subscription = nullptr;
}

// The copied pointers carry references, so a caller can go on using the items after m_sync is
// released, even if the list is rebuilt.
std::vector<KwCmnPointer<QxClientMonitoredItem>> QxClientRedundantMonitoredItem::perServerItems() {
    SyncLock own(m_sync);
    return m_items;
}

// ---------------------------------------------------------------- setters

#define GROUP_A(name, Type, member, perServer)                                         \
    tagEnumStatusCode QxClientRedundantMonitoredItem::name(Type value) {               \
        QxClientRedundantMonitoredItemHold hold(*this);                                \
        SyncLock own(m_sync);                                                          \
        member = value;                                                                \
        tagEnumStatusCode result = QxStatus(OpcUa_Good);                               \
        for (const KwCmnPointer<QxClientMonitoredItem>& item : m_items) {              \
            result = item->perServer(value);                                           \
            if (IsSevere(result)) break;                                               \
        }                                                                              \
        return result;                                                                 \
    }

// The hold is built before m_sync is taken, which keeps the lock order. Only the severity bit ends
// the walk: a status of 0x40000000 masked with 0x80000000 gives 0, so the next item is still
// served and its status replaces this one. With answers Good, 0x40000000, Good the caller sees
// Good.
GROUP_A(setSamplingInterval_API, double, m_samplingInterval, setSamplingInterval_API)
GROUP_A(setQueueSize_API, unsigned int, m_queueSize, setQueueSize_API)
GROUP_A(setDiscardOldest_API, bool, m_discardOldest, setDiscardOldest_API)
#undef GROUP_A

tagEnumStatusCode QxClientRedundantMonitoredItem::setAttributeId_API(tagEnumAttributeId attributeId) {
    QxClientRedundantMonitoredItemHold hold(*this);
    SyncLock own(m_sync);
    m_attributeId = static_cast<unsigned int>(attributeId);
    tagEnumStatusCode result = QxStatus(OpcUa_Good);
    for (const KwCmnPointer<QxClientMonitoredItem>& item : m_items) {
        result = item->setAttributeId_API(attributeId);
        // Same rule as the macro-made setters above: earlier items keep the new attribute, later
        // ones are not reached, and the severe status is returned.
        if (IsSevere(result)) break;
    }
    return result;
}

// The kind argument is a whole statement, which lets the filter setters switch m_filterType while
// the others pass an empty one. The caller's record, not the stored copy, is handed to the
// per-server items.
#define GROUP_B(name, Type, member, kind, perServer)                                   \
    tagEnumStatusCode QxClientRedundantMonitoredItem::name(const Type* value) {        \
        if (value == nullptr) return QxStatus(OpcUa_BadInvalidArgument);               \
        QxClientRedundantMonitoredItemHold hold(*this);                                \
        SyncLock own(m_sync);                                                          \
        kind;                                                                          \
        tagEnumStatusCode result = member.set(*value);                                 \
        if (QxStatusIsBad(result)) return result;                                      \
        for (const KwCmnPointer<QxClientMonitoredItem>& item : m_items) {              \
            result = item->perServer(value);                                           \
            if (QxStatusIsBad(result)) break;                                          \
        }                                                                              \
        return result;                                                                 \
    }

// Node id and index range have no filter type to switch, hence the empty statement. The data
// change filter goes to the per-server setter named setFilter_API, the event filter to
// setEventFilter_API.
GROUP_B(setNodeId_API, NodeIdStruct, m_nodeId, (void)0, setNodeId_API)
GROUP_B(setIndexRange_API, NumericRangeStruct, m_indexRange, (void)0, setIndexRange_API)
GROUP_B(setDataChangeFilter_API, DataChangeFilterStruct, m_dataChangeFilter, m_filterType = FilterDataChange,
        setFilter_API)
GROUP_B(setEventFilter_API, EventFilterStruct, m_eventFilter, m_filterType = FilterEvent, setEventFilter_API)
#undef GROUP_B

// ---------------------------------------------------------------- per-server queries

tagEnumStatusCode QxClientRedundantMonitoredItem::queryItem(unsigned int serverIndex,
                                                            KwCmnPointer<QxClientMonitoredItem>& item) {
    // The hold lasts until the return, so the list cannot be regrouped by the subscription during
    // the lookup. Membership is tested before the index: outside a subscription even an impossible
    // index answers BadInvalidState.
    QxClientRedundantMonitoredItemHold hold(*this);
    if (!hold.joined()) return QxStatus(OpcUa_BadInvalidState);
    return getItemByServerIndex(serverIndex, item);
}

#define PER_SERVER(name, Type, read)                                                        \
    tagEnumStatusCode QxClientRedundantMonitoredItem::name(unsigned int serverIndex, Type* out) { \
        if (out == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                      \
        KwCmnPointer<QxClientMonitoredItem> item;                                           \
        const tagEnumStatusCode status = queryItem(serverIndex, item);                      \
        if (QxStatusIsBad(status)) return status;                                           \
        *out = item->read();                                                                \
        return QxStatus(OpcUa_Good);                                                        \
    }

// The lookup returns a referenced item, and the value is read from it after the subscription's
// lock has been released. On a failed lookup the out-parameter is left untouched.
PER_SERVER(isConnected_API, bool, isConnected_API)
PER_SERVER(getId_API, unsigned int, getMonitoredItemId)
PER_SERVER(getRevisedSamplingInterval_API, double, getRevisedSamplingInterval_API)
PER_SERVER(getRevisedQueueSize_API, unsigned int, getRevisedQueueSize_API)
#undef PER_SERVER

tagEnumStatusCode QxClientRedundantMonitoredItem::getItemByServerIndex(unsigned int serverIndex,
                                                                       KwCmnPointer<QxClientMonitoredItem>& item) {
    SyncLock own(m_sync);
    // The alias is resolved first, then the no-server value is tested, and only then the range;
    // otherwise a missing primary would be reported as a bad index. With two servers and primary
    // 1, 0xFFFFFFFF gives item 1 and index 2 gives BadInvalidArgument. Without a primary,
    // 0xFFFFFFFF becomes 0xFFFFFFFE and gives BadInvalidState.
    if (serverIndex == cPrimary) serverIndex = m_primaryIndex;
    if (serverIndex == cNoServer) return QxStatus(OpcUa_BadInvalidState);
    if (serverIndex >= m_items.size()) return QxStatus(OpcUa_BadInvalidArgument);
    item = m_items[serverIndex];
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientRedundantMonitoredItem::getServerIndexByNonRedundantSubscription(
    const QxClientSubscription* subscription, unsigned long& serverIndex) {
    if (subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock own(m_sync);
    for (size_t i = 0; i < m_items.size(); ++i) {
        // Matching is by the plain subscription the item currently belongs to. An item not yet
        // added to one answers null and so never matches. On BadNotFound the caller's serverIndex
        // is not written.
        if (m_items[i]->getSubscription().get() == subscription) {
            serverIndex = static_cast<unsigned long>(i);
            return QxStatus(OpcUa_Good);
        }
    }
    return QxStatus(OpcUa_BadNotFound);
}

// Compares addresses only and does not touch the item, so a report from an item that has already
// left the list simply yields cNoServer.
unsigned int QxClientRedundantMonitoredItem::getServerIndexByItem(const QxClientMonitoredItem* item) {
    SyncLock own(m_sync);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item) return static_cast<unsigned int>(i);
    return cNoServer;
}

// ---------------------------------------------------------------- per-server items

tagEnumStatusCode QxClientRedundantMonitoredItem::configureNonRedundantItem(QxClientMonitoredItem* item) {
    if (item == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    SyncLock own(m_sync);
    // From here each step runs only while the status is not bad, so the first failure skips the
    // rest and is the one logged and returned. Every setting added to this class needs a step
    // here, or servers that join later would not receive it.
    tagEnumStatusCode status = item->setAttributeId_API(static_cast<tagEnumAttributeId>(m_attributeId));
    // A new item is in no subscription: its mode is only recorded.
    if (!QxStatusIsBad(status)) item->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(m_monitoringMode));
    if (!QxStatusIsBad(status)) status = item->setSamplingInterval_API(m_samplingInterval);
    if (!QxStatusIsBad(status)) status = item->setQueueSize_API(m_queueSize);
    if (!QxStatusIsBad(status)) status = item->setDiscardOldest_API(m_discardOldest);
    if (!QxStatusIsBad(status)) status = item->setNodeId_API(&m_nodeId);
    if (!QxStatusIsBad(status)) status = item->setIndexRange_API(&m_indexRange);
    if (!QxStatusIsBad(status)) {
        switch (m_filterType) {
            case FilterDataChange:
                status = item->setFilter_API(&m_dataChangeFilter);
                break;
            case FilterEvent:
                status = item->setEventFilter_API(&m_eventFilter);
                break;
            // No filter was ever set, so none is passed on and the per-server item keeps what it
            // was constructed with.
            case FilterNone:
                break;
            default:
                status = QxStatus(OpcUa_BadInternalError);
                break;
        }
    }
    if (QxStatusIsBad(status)) {
        REDUNDANT_ITEM_LOG(Error, "Failed to configure a non-redundant monitored item: " << StatusName(status));
        return status;
    }
    // Reached only when all settings were accepted; a failed item is left without the handle.
    item->setClientHandle(m_clientSideId);
    return status;
}

void QxClientRedundantMonitoredItem::updateNonRedundantItemStates() {
    SyncLock own(m_sync);
    const unsigned int mode = static_cast<unsigned int>(m_redundancyMode);
    for (size_t i = 0; i < m_items.size(); ++i) {
        // The starting values are the row for a non-primary server that is neither Warm nor Hot.
        // Take three servers, primary 1, target Connected and mode Reporting: item 1 gets
        // Connected and Reporting in every mode. Items 0 and 2 get Connected and Disabled when
        // Warm, Connected and Reporting when Hot, Disconnected and Disabled otherwise.
        unsigned int target = StateDisconnected;
        unsigned int monitoring = ModeDisabled;
        // cNoServer is larger than any real position, so without a primary no item matches and all
        // of them follow the redundancy mode.
        if (i == m_primaryIndex) {
            target = m_connectionStateTarget;
            monitoring = m_monitoringMode;
        } else if (mode == cWarmClientRedundantMonitoredItem) {
            target = m_connectionStateTarget;
        } else if (mode == cHotClientRedundantMonitoredItem) {
            target = m_connectionStateTarget;
            monitoring = m_monitoringMode;
        }
        m_items[i]->setConnectionStateTarget(static_cast<tagEnumObjectState>(target));
        m_items[i]->setMonitoringModeRequested(static_cast<tagEnumMonitoringMode>(monitoring));
    }
}

// Works in two phases: the new list is built aside, where a failure can still be undone, and only
// then are plain subscriptions changed and the members replaced. Example: items for subscriptions
// A and B, called with B and C. B's item is found at old position 1 and moves to 0, C's is made at
// 1, and A's is removed and cleared.
tagEnumStatusCode QxClientRedundantMonitoredItem::setRedundancyInformation(unsigned int primaryIndex,
                                                                           tagEnumRedundancySupport mode,
                                                                           const Subscriptions& subscriptions) {
    // Held to the end, so nobody sees a half-built list. The helpers called below lock m_sync
    // again, so it has to be a lock that the owning thread may enter repeatedly.
    SyncLock own(m_sync);
    REDUNDANT_ITEM_LOG(Info, "Monitored Item " << NodeTextClientRedundantMonitoredItem(m_nodeId) << ": Primary changes from " << m_primaryIndex
                                               << " to " << primaryIndex);
    // The primary is a position of the list or none; anything else would be read past the list.
    if (primaryIndex != cNoServer && primaryIndex >= subscriptions.size()) {
        REDUNDANT_ITEM_LOG(Error, "Failed to process updated redundancy information: "
                                      << StatusName(QxStatus(OpcUa_BadInvalidArgument)));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    std::vector<KwCmnPointer<QxClientMonitoredItem>> fresh;
    std::vector<size_t> added;  // positions in fresh of the items made here
    for (size_t i = 0; i < subscriptions.size(); ++i) {
        tagEnumStatusCode status = QxStatus(OpcUa_Good);
        KwCmnPointer<QxClientMonitoredItem> item;
        unsigned long found = 0;
        if (subscriptions[i].isNull()) {
            status = QxStatus(OpcUa_BadInvalidArgument);
        } else if (!QxStatusIsBad(getServerIndexByNonRedundantSubscription(subscriptions[i].get(), found))) {
            // The position found refers to the old list, which stays unchanged until the swap at
            // the end. The item keeps its server-side state because it is neither remade nor
            // reconfigured.
            item = m_items[found];
        } else {
            item = makeNonRedundantItem();
            if (item.isNull()) {
                status = QxStatus(OpcUa_BadOutOfMemory);
            } else {
                status = configureNonRedundantItem(item.get());
                if (!QxStatusIsBad(status)) {
                    // Recorded only after a successful configuration, and equal to the position
                    // the item is about to take in fresh, since one entry is pushed per pass.
                    added.push_back(i);
                    REDUNDANT_ITEM_LOG(Info, "RedMI (" << static_cast<const void*>(this) << ") add MI ("
                                                      << static_cast<const void*>(item.get()) << ")"
                                                      << " on node " << NodeTextClientRedundantMonitoredItem(m_nodeId));
                }
            }
        }
        if (QxStatusIsBad(status)) {
            REDUNDANT_ITEM_LOG(Error, "Failed to process updated redundancy information: " << StatusName(status));
            // Only items made in this call are cleared; the reused ones are still in service
            // through m_items. The current item is not in added yet, so it is cleared separately,
            // and here it can be non-null only if its configuration failed.
            for (size_t position : added) fresh[position]->clear();
            if (!item.isNull()) item->clear();
            return status;
        }
        fresh.push_back(item);
    }
    std::vector<KwCmnPointer<QxClientMonitoredItem>> removed;
    for (const KwCmnPointer<QxClientMonitoredItem>& item : m_items) {
        bool kept = false;
        // An old item counts as kept when the same object appears anywhere in the new list,
        // whatever its position.
        for (const KwCmnPointer<QxClientMonitoredItem>& entry : fresh) kept = kept || entry.get() == item.get();
        if (!kept) removed.push_back(item);
    }
    // Outside a redundant subscription the batch add puts them into their subscriptions later.
    if (!heldSubscription().isNull()) {
        // A failed add is logged and does not stop the rebuild: the item stays listed and the
        // function still answers Good.
        for (size_t position : added) {
            QxClientMonitoredItem* item = fresh[position].get();
            const tagEnumStatusCode status = subscriptions[position]->addMonitoredItems_API(1, &item, false);
            if (QxStatusIsBad(status)) REDUNDANT_ITEM_LOG(Error, "Failed to add monitored items: " << StatusName(status));
        }
    }
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : removed) {
        QxClientMonitoredItem* item = entry.get();
        // The owner is held by reference so that it outlives the removal. It is null for an item
        // that was never put into a plain subscription, which then only needs clearing.
        KwCmnPointer<QxClientSubscription> owner = item->getSubscription();
        if (!owner.isNull()) {
            const tagEnumStatusCode status = owner->removeMonitoredItems_API(1, &item);
            if (QxStatusIsBad(status))
                REDUNDANT_ITEM_LOG(Error, "Failed to remove monitored items: " << StatusName(status));
        }
        // Done after the removal, because clearing first could lose the link to the owner. It also
        // cuts the item's reports to this object; the references in the old list keep the item
        // alive until the function returns.
        item->clear();
    }
    // All three members must be stored before the states are updated, because that step reads the
    // list, the primary and the mode together. After the swap fresh holds the old list.
    m_items.swap(fresh);
    m_primaryIndex = primaryIndex;
    m_redundancyMode = mode;
    updateNonRedundantItemStates();
    return QxStatus(OpcUa_Good);
}

// Replaces the link first and tidies up afterwards. When detaching, the link is therefore already
// null while the per-server items are being removed, and reports arriving from then on carry no
// server index.
void QxClientRedundantMonitoredItem::setSubscription(QxClientRedundantSubscription* subscription) {
    QxClientRedundantSubscription* old = nullptr;
    {
        SyncLock global(s_globalClientMonitoredItemLock);
        old = m_subscription;
        m_subscription = subscription;
    }
    // Logged with the lock released: a trace callback may run inside the logger.
    if (old != nullptr && subscription != nullptr)
        REDUNDANT_ITEM_LOG(Warning, "RedMI (" << static_cast<const void*>(this)
                                              << ") setSubscription: overwriting old subscription "
                                              << static_cast<const void*>(old));
    REDUNDANT_ITEM_LOG(Info, "RedMI (" << static_cast<const void*>(this) << ") setSubscription: "
                                       << static_cast<const void*>(subscription));
    // Joining only stores the link; the per-server items come with a later
    // setRedundancyInformation call.
    if (subscription != nullptr) return;
    // An empty list passes the range check only with cNoServer: a primary of 0 would be refused,
    // as 0 is not below the size 0. Every item is then missing from the new list, so all are
    // removed and cleared.
    const tagEnumStatusCode status =
        setRedundancyInformation(cNoServer, static_cast<tagEnumRedundancySupport>(0), Subscriptions());
    if (QxStatusIsBad(status))
        REDUNDANT_ITEM_LOG(Info, "Setting redundancy information to monitored item failed: " << StatusName(status));
}

void QxClientRedundantMonitoredItem::clear() {
    // The destructor calls this with no reference left: nobody else can reach the links then.
    const bool locking = getRefCount() > 0;
    std::vector<KwCmnPointer<QxClientMonitoredItem>> items;  // let go after the locks
    {
        SyncLock own(m_sync);
        // Swapping empties the member in one step and lets the items be cleared below with m_sync
        // released, so their own locks are not taken inside it.
        items.swap(m_items);
    }
    QxClientRedundantSubscription* old = nullptr;
    {
        // With no reference left the lock is skipped by passing null. Clearing m_callback here
        // means that a later report finds no observer and ends quietly.
        SyncLock global(locking ? s_globalClientMonitoredItemLock : nullptr);
        old = m_subscription;
        m_subscription = nullptr;
        m_callback = nullptr;
    }
    REDUNDANT_ITEM_LOG(Info, "RedMI (" << static_cast<const void*>(this) << ") clear: old subscription("
                                       << static_cast<const void*>(old) << ")");
    /* Normally none are left (leaving a subscription removes them); one
     * still listed by a plain subscription must not report to this item
     * once it is gone. */
    for (const KwCmnPointer<QxClientMonitoredItem>& item : items) item->clear();
}

// ---------------------------------------------------------------- reports

IClientRedundantMonitoredItemCallback* QxClientRedundantMonitoredItem::heldCallback() {
    // The reference is added under the same lock that clear() uses to drop the link, so the
    // observer cannot disappear between the read and the call. Whoever receives a non-null pointer
    // must call releaseInterface once.
    SyncLock global(s_globalClientMonitoredItemLock);
    IClientRedundantMonitoredItemCallback* callback = m_callback;
    if (callback != nullptr) callback->addRefInterface();
    return callback;
}

// Turns a reporting item into its server index. The subscription's item lock is taken before
// getServerIndexByItem takes m_sync, as the lock order demands, and both are free again before the
// observer is called. Outside a redundant subscription the answer is cNoServer without a search.
unsigned int QxClientRedundantMonitoredItem::reportingServerIndex(QxClientMonitoredItem* item) {
    KwCmnPointer<QxClientRedundantSubscription> subscription = heldSubscription();
    if (subscription.isNull()) return cNoServer;
    subscription->lockMonitoredItems();
    const unsigned int serverIndex = getServerIndexByItem(item);
    subscription->unlockMonitoredItems();
    return serverIndex;
}

// The index is worked out before the observer is fetched, so it is the position at the time of the
// report; a switchover during the callback does not change it.
void QxClientRedundantMonitoredItem::onStateChange(QxClientMonitoredItem* item, bool connected) {
    onStateChange_Callback(connected, reportingServerIndex(item));
}

void QxClientRedundantMonitoredItem::onError(QxClientMonitoredItem* item, tagEnumStatusCode status) {
    onError_Callback(status, reportingServerIndex(item));
}

void QxClientRedundantMonitoredItem::onStateChange_Callback(bool connected, unsigned int serverIndex) {
    IClientRedundantMonitoredItemCallback* callback = heldCallback();
    if (callback == nullptr) return;
    // Runs with no lock held, so the observer may call back into this item. If it calls clear()
    // here, the reference taken above still keeps the observer valid until releaseInterface.
    callback->onStateChange(this, connected, serverIndex);
    callback->releaseInterface();
}

// Takes the same path as the state change. The status goes through unchanged, and a report is
// delivered even when the index is cNoServer, so observers must not use the index unchecked.
void QxClientRedundantMonitoredItem::onError_Callback(tagEnumStatusCode status, unsigned int serverIndex) {
    IClientRedundantMonitoredItemCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onError(this, status, serverIndex);
    callback->releaseInterface();
}

#undef REDUNDANT_ITEM_LOG
