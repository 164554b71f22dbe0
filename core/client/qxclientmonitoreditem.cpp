/*
 * Holds what a client asked for one monitored item next to what the server granted, and carries
 * the item's news to its observer. Setters store the wish and mark the item changed where a modify
 * could carry it; the service code later reads those values and writes back the id, revised
 * values, state and mode. Errors and state changes go out as events posted to the item, come back
 * through processEvent and end in a call on the observer. References that a change displaces are
 * moved into locals declared outside the lock scopes, because dropping the last one may run a
 * destructor that needs those same locks.
 */
#include "core/client/clientinternal.h"
#include "core/client/qxclientmonitoreditem.h"

#include <stdint.h>

#include <utility>

#include "core/application/qxeventdispatcher.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"
#include "qx_statics.h"

using NaltoUtil::SyncLock;

namespace {

// Packs one number into an event addressed to the item, so the caller, which may hold locks, does
// not run the observer itself. Answers BadInternalError when no event can be had; otherwise the
// answer is that of the post.
tagEnumStatusCode postToSelf(QxClientMonitoredItem* item, uint32_t code, uint64_t argument) {
    QxEvent* event = QxEvent::createEvent(item);
    if (event == nullptr) return QxStatus(OpcUa_BadInternalError);
    event->m_typeCode = code;
    event->m_argument1 = argument;
    return QxEventDispatcher::postOrDestroy(event);
}

// Undoes the array built by postOutOfSyncEvent: one reference per non-null entry, then the array
// itself. The array must not be used afterwards.
void releaseItems(QxClientMonitoredItem** items, uint64_t count) {
    if (items == nullptr) return;
    for (uint64_t i = 0; i < count; ++i)
        if (items[i] != nullptr) items[i]->release();
    QxFreeMemory(items);
}

// Locals of this type receive the link lists by swap, which empties the member without releasing a
// single item while the locks are held.
typedef std::vector<KwCmnPointer<QxClientMonitoredItem>> Links;

}  // namespace

/* The subscription's lock (when the item has a subscription), then the
 * item's own: the link is read under the global lock, which is let go
 * first, and the subscription is held by a reference for as long as its
 * lock is. */
class QxClientMonitoredItemFieldGuard {
public:
    // If the link changes after it was read here, the guard stays on the subscription it read and
    // unlocks that same one. The item's own lock, taken in either case, is what keeps two writers
    // of the item's fields apart.
    QxClientMonitoredItemFieldGuard(const QxClientMonitoredItem& item, NaltoUtil::Sync& itemSync)
        : m_itemSync(itemSync) {
        {
            SyncLock global(s_globalClientMonitoredItemLock);
            m_subscription = item.subscriptionForGuard();
        }
        if (!m_subscription.isNull()) m_subscription->getLock().lock();
        m_itemSync.lock();
    }
    // Unlocks in the reverse order of the constructor. The reference in m_subscription is dropped
    // only after this body has run, so the lock being released still exists even if this was the
    // last reference.
    ~QxClientMonitoredItemFieldGuard() {
        m_itemSync.unlock();
        if (!m_subscription.isNull()) m_subscription->getLock().unlock();
    }
    QxClientMonitoredItemFieldGuard(const QxClientMonitoredItemFieldGuard&) = delete;
    QxClientMonitoredItemFieldGuard& operator=(const QxClientMonitoredItemFieldGuard&) = delete;

private:
    NaltoUtil::Sync& m_itemSync;
    KwCmnPointer<QxClientSubscription> m_subscription;
};

// Holds both locks to the end of the enclosing scope, so a value computed in a return statement is
// still read under them. It must not be used while the global lock or the item's own lock is held,
// as that would reverse the lock order.
#define FIELD_GUARD QxClientMonitoredItemFieldGuard fieldGuard(*this, m_sync)

QxClientMonitoredItem::QxClientMonitoredItem(IClientMonitoredItemCallback* callback)
    : QxClientMonitoredItem(nullptr, callback) {}

// The observer is stored after init(), which sets it to null. Only the plain pointer is kept, with
// no reference taken, so the observer has to stay alive until init() or clear() forgets it.
QxClientMonitoredItem::QxClientMonitoredItem(void* apiHandle, IClientMonitoredItemCallback* callback)
    : ApiObject(apiHandle) {
    init();
    SyncLock global(s_globalClientMonitoredItemLock);
    m_callback = callback;
}

// A virtual call from a destructor reaches this class's own clear(), not an override in a derived
// class, whose part is already gone by now.
QxClientMonitoredItem::~QxClientMonitoredItem() { clear(); }

void QxClientMonitoredItem::init() {
    // Declared before the m_sync guard, so it is destroyed after that guard has unlocked.
    KwCmnPointer<QxClientSubscription> old;  // let go after the locks
    {
        SyncLock global(s_globalClientMonitoredItemLock);
        old = m_subscription;
        m_subscription = nullptr;
        m_callback = nullptr;
    }
    SyncLock guard(m_sync);
    m_monitoredItemId = 0;
    m_clientHandle = 0;
    m_discardOldest = true;
    m_queueSize = 0;
    m_samplingInterval = 0.0;
    m_revisedQueueSize = 0;
    m_revisedSamplingInterval = 0.0;
    m_monitoringMode = ModeDisabled;
    m_monitoringModeActual = ModeDisabled;
    m_attributeId = 0;
    m_connectionStateTarget = StateConnected;
    m_connectionStateActual = StateDisconnected;
    m_changed = false;
    m_filterType = FilterNone;
}

void QxClientMonitoredItem::clear() {
    // The destructor calls this with no reference left: nobody else can reach the link then.
    const bool locking = getRefCount() > 0;
    // Takes over the link's reference, which keeps the subscription and its lock alive until the
    // unlock further down.
    KwCmnPointer<QxClientSubscription> subscription;
    {
        SyncLock global(locking ? s_globalClientMonitoredItemLock : nullptr);
        subscription = m_subscription;
        m_subscription = nullptr;
        m_callback = nullptr;
    }
    Links toReport, toReportAtServer;  // released after the locks: an item let go may be deleted
    {
        // The locks are taken by hand because the link is already null: FIELD_GUARD would find no
        // subscription and skip its lock, letting a request be built from half-cleared settings.
        if (!subscription.isNull()) subscription->getLock().lock();
        {
            SyncLock guard(m_sync);
            // Has to come before the states are reset below. It only logs, and clearing goes on. A
            // new item, with target Connected and actual Disconnected, passes without a message.
            if (m_connectionStateTarget == StateConnected && m_connectionStateActual == StateConnected)
                ITEM_LOG(Error, "Monitored item has not been disconnected before deleting.");
            m_dataChangeFilter.clear();
            m_eventFilter.clear();
            toReport.swap(m_itemsToReport);
            toReportAtServer.swap(m_itemsToReportAtServer);
            m_monitoredItemId = 0;
            m_clientHandle = 0;
            m_queueSize = 0;
            m_revisedQueueSize = 0;
            m_attributeId = 0;
            m_samplingInterval = 0.0;
            m_revisedSamplingInterval = 0.0;
            m_discardOldest = true;
            m_monitoringMode = ModeDisabled;
            m_monitoringModeActual = ModeDisabled;
            m_nodeId.clear();
            m_connectionStateTarget = StateConnected;
            m_connectionStateActual = StateDisconnected;
            m_changed = false;
            /* No filter, as a new item has: an emptied data change filter
             * would carry the trigger Status and ask the server for status
             * changes only, so that an item used again reported no values. */
            m_filterType = FilterNone;
        }
        if (!subscription.isNull()) subscription->getLock().unlock();
    }
}

tagEnumApiClassType QxClientMonitoredItem::getApiObjectType() const { return ApiClassType_ClientMonitoredItem; }

bool QxClientMonitoredItem::isOfType(tagEnumApiClassType type) const {
    return type == ApiClassType_ClientMonitoredItem;
}

// ---------------------------------------------------------------- subscription link

KwCmnPointer<QxClientSubscription> QxClientMonitoredItem::subscriptionForGuard() const { return m_subscription; }

// Stores the link first and touches the fields second, so the guard below locks the new
// subscription, or just the item when it is leaving. Passing the subscription it already has
// exchanges nothing but still marks the item changed.
void QxClientMonitoredItem::setSubscription(const KwCmnPointer<QxClientSubscription>& subscription) {
    KwCmnPointer<QxClientSubscription> old;  // let go after the lock: it may be the last reference
    {
        SyncLock global(s_globalClientMonitoredItemLock);
        if (m_subscription.get() != subscription.get()) {
            old = m_subscription;
            m_subscription = subscription;
        }
    }
    // Filled only when leaving, since a link is meaningful only between items of one subscription.
    // Declared outside the guard's scope so that the linked items are released after the unlock.
    Links toReport, toReportAtServer;
    {
        FIELD_GUARD;
        m_changed = true;
        if (subscription.isNull()) {
            toReport.swap(m_itemsToReport);
            toReportAtServer.swap(m_itemsToReportAtServer);
        }
    }
}

KwCmnPointer<QxClientSubscription> QxClientMonitoredItem::getSubscription() {
    SyncLock global(s_globalClientMonitoredItemLock);
    return m_subscription;
}

// The reference is added while the global lock is still held; otherwise another thread could clear
// the link and drop the last reference between the read and the addRef. The caller must release
// what it gets.
QxClientSubscription* QxClientMonitoredItem::getSubscription_API() {
    SyncLock global(s_globalClientMonitoredItemLock);
    QxClientSubscription* subscription = m_subscription.get();
    if (subscription != nullptr) subscription->addRef();
    return subscription;
}

// ---------------------------------------------------------------- settings

tagEnumStatusCode QxClientMonitoredItem::setNodeId_API(const NodeIdStruct* nodeId) {
    if (nodeId == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FIELD_GUARD;
    // The changed mark is left alone here and for the index range: an OPC UA modify request
    // carries sampling, queue and filter settings, while the node and range are fixed when the
    // item is created.
    return m_nodeId.set(*nodeId);
}

tagEnumStatusCode QxClientMonitoredItem::setIndexRange_API(const NumericRangeStruct* indexRange) {
    if (indexRange == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FIELD_GUARD;
    return m_indexRange.set(*indexRange);
}

tagEnumStatusCode QxClientMonitoredItem::setAttributeId_API(tagEnumAttributeId attributeId) {
    SyncLock guard(m_sync);
    m_attributeId = static_cast<unsigned int>(attributeId);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientMonitoredItem::setSamplingInterval_API(double interval) {
    FIELD_GUARD;
    m_changed = true;
    m_samplingInterval = interval;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientMonitoredItem::setQueueSize_API(unsigned int queueSize) {
    FIELD_GUARD;
    m_changed = true;
    // The wish and the server's answer are kept apart: after asking for 10 and being granted 5,
    // getQueueSize_API answers 10 and getRevisedQueueSize_API answers 5.
    m_queueSize = queueSize;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientMonitoredItem::setDiscardOldest_API(bool discardOldest) {
    FIELD_GUARD;
    m_changed = true;
    m_discardOldest = discardOldest;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode QxClientMonitoredItem::setFilter_API(const DataChangeFilterStruct* filter) {
    if (filter == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FIELD_GUARD;
    m_changed = true;  // before the copy: a failed copy still leaves the item to be modified
    m_eventFilter.clear();
    // The type switches before the copy, so after a failed copy the data change filter is the one
    // in force and the earlier event filter is already emptied.
    m_filterType = FilterDataChange;
    return m_dataChangeFilter.set(*filter);
}

tagEnumStatusCode QxClientMonitoredItem::setEventFilter_API(const EventFilterStruct* filter) {
    if (filter == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    FIELD_GUARD;
    m_changed = true;
    m_dataChangeFilter.clear();
    m_filterType = FilterEvent;
    return m_eventFilter.set(*filter);
}

// Records the intention only: no request is sent, no event is posted and the actual state stays.
void QxClientMonitoredItem::setConnectionStateTarget(tagEnumObjectState state) {
    SyncLock guard(m_sync);
    m_connectionStateTarget = static_cast<unsigned int>(state);
}

void QxClientMonitoredItem::setMonitoringModeRequested(tagEnumMonitoringMode mode) {
    FIELD_GUARD;
    m_monitoringMode = static_cast<unsigned int>(mode);
}

// In OPC UA the server returns this number, chosen by the client, in its notifications, which is
// how a value finds its item.
void QxClientMonitoredItem::setClientHandle(unsigned int clientHandle) {
    FIELD_GUARD;
    m_clientHandle = clientHandle;
}

// All four fields change under one guard, so no reader holding the item's lock sees the new id
// with old revised values. The connection state is not touched; setConnectionStateActual or
// changeConnectionState records it.
void QxClientMonitoredItem::setCreated(unsigned int monitoredItemId, double revisedSamplingInterval,
                                       unsigned int revisedQueueSize) {
    FIELD_GUARD;
    m_monitoredItemId = monitoredItemId;
    m_revisedSamplingInterval = revisedSamplingInterval;
    m_revisedQueueSize = revisedQueueSize;
    m_changed = false;
}

void QxClientMonitoredItem::setChanged(bool changed) {
    FIELD_GUARD;
    m_changed = changed;
}

void QxClientMonitoredItem::setRevised(double revisedSamplingInterval, unsigned int revisedQueueSize) {
    FIELD_GUARD;
    m_revisedSamplingInterval = revisedSamplingInterval;
    m_revisedQueueSize = revisedQueueSize;
}

void QxClientMonitoredItem::setConnectionStateActual(tagEnumObjectState state) {
    FIELD_GUARD;
    m_connectionStateActual = static_cast<unsigned int>(state);
    // Tests the state stored on the line above, so the order matters. With Reporting (2)
    // requested, connected gives an actual mode of 2 and disconnected gives 0. Unlike
    // changeConnectionState, the links held at the server stay.
    m_monitoringModeActual = m_connectionStateActual == StateConnected ? m_monitoringMode : ModeDisabled;
}

// ---------------------------------------------------------------- getters

#define ITEM_READ(type, expression) \
    SyncLock guard(m_sync);         \
    return static_cast<type>(expression)

// The item's own lock is enough for reading one field, because the writers hold it too, also
// through FIELD_GUARD. Two getters called in a row may still see the values before and after a
// change.
tagEnumAttributeId QxClientMonitoredItem::getAttributeId_API() { ITEM_READ(tagEnumAttributeId, m_attributeId); }
tagEnumMonitoringMode QxClientMonitoredItem::getMonitoringMode_API() {
    ITEM_READ(tagEnumMonitoringMode, m_monitoringMode);
}
tagEnumMonitoringMode QxClientMonitoredItem::getMonitoringModeActual() {
    ITEM_READ(tagEnumMonitoringMode, m_monitoringModeActual);
}
unsigned int QxClientMonitoredItem::getQueueSize_API() { ITEM_READ(unsigned int, m_queueSize); }
unsigned int QxClientMonitoredItem::getRevisedQueueSize_API() { ITEM_READ(unsigned int, m_revisedQueueSize); }
bool QxClientMonitoredItem::getDiscardOldest_API() { ITEM_READ(bool, m_discardOldest); }
tagEnumObjectState QxClientMonitoredItem::getConnectionStateTarget() {
    ITEM_READ(tagEnumObjectState, m_connectionStateTarget);
}
tagEnumObjectState QxClientMonitoredItem::getConnectionStateActual() {
    ITEM_READ(tagEnumObjectState, m_connectionStateActual);
}
bool QxClientMonitoredItem::isConnected_API() { ITEM_READ(bool, m_connectionStateActual == StateConnected); }
unsigned int QxClientMonitoredItem::getMonitoredItemId() { ITEM_READ(unsigned int, m_monitoredItemId); }
unsigned int QxClientMonitoredItem::getClientHandle() { ITEM_READ(unsigned int, m_clientHandle); }
bool QxClientMonitoredItem::isChanged() { ITEM_READ(bool, m_changed); }
unsigned int QxClientMonitoredItem::getFilterType() { ITEM_READ(unsigned int, m_filterType); }

// Waits for the subscription's lock as well, so it must not be called with the item's own lock
// held.
double QxClientMonitoredItem::getSamplingInterval_API() {
    FIELD_GUARD;
    return m_samplingInterval;
}

double QxClientMonitoredItem::getRevisedSamplingInterval_API() {
    FIELD_GUARD;
    return m_revisedSamplingInterval;
}

tagEnumStatusCode QxClientMonitoredItem::getNodeId(OpcUa_NodeId& out) {
    FIELD_GUARD;
    return m_nodeId.get(out);
}

// With no range set, `out` is not written at all, so the caller must have initialised it.
tagEnumStatusCode QxClientMonitoredItem::getIndexRange(OpcUa_String& out) {
    FIELD_GUARD;
    if (m_indexRange.getCount() == 0) return QxStatus(OpcUa_Good);  // the whole value: no text
    return m_indexRange.get(out);
}

// Searches the requested links by object identity. A link found here need not be at the server
// yet; hasItemToReportAtServer answers that.
bool QxClientMonitoredItem::hasItemToReport(QxClientMonitoredItem* item) {
    SyncLock guard(m_sync);
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReport)
        if (entry.get() == item) return true;
    return false;
}

bool QxClientMonitoredItem::hasItemToReportAtServer(QxClientMonitoredItem* item) {
    SyncLock guard(m_sync);
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReportAtServer)
        if (entry.get() == item) return true;
    return false;
}

// The lock keeps the type and the filter it selects together, as a filter setter changes both
// under it. The setters store only the three named types, so the default branch answers for a
// value none of them writes.
tagEnumStatusCode QxClientMonitoredItem::getFilterExtensionObject(OpcUa_ExtensionObject& out) const {
    SyncLock guard(m_sync);
    switch (m_filterType) {
        case FilterDataChange:
            return m_dataChangeFilter.getOpcUaExtensionObject(out);
        case FilterEvent:
            return m_eventFilter.getOpcUaExtensionObject(out, PreferredLocales());
        case FilterNone:
            return QxStatus(OpcUa_Good);
        default:
            return QxStatus(OpcUa_BadInternalError);
    }
}

// ---------------------------------------------------------------- events

void QxClientMonitoredItem::processEvent(QxEvent* event) {
    if (event == nullptr) return;
    switch (event->m_typeCode) {
        case 200:
            // Reverses the widening done by postOnErrorEvent: the status sits in the low 32 bits
            // of the argument.
            onError_Callback(QxStatus(static_cast<unsigned int>(event->m_argument1)));
            break;
        case 201:
            onStateChange_Callback(event->m_argument1 != 0);
            break;
        default:
            ITEM_LOG(Error, "Dropped an event of type " << event->m_typeCode);
            break;
    }
}

tagEnumStatusCode QxClientMonitoredItem::postOnErrorEvent(tagEnumStatusCode status) {
    // Going through unsigned int keeps the widening to 64 bits free of sign extension:
    // BadInternalError, 0x80020000, travels as 0x0000000080020000.
    return postToSelf(this, 200, static_cast<unsigned int>(status));
}

tagEnumStatusCode QxClientMonitoredItem::postOnStateChangeEvent(bool connected) {
    return postToSelf(this, 201, connected ? 1 : 0);
}

// Gathers one reference per item and one on the subscription, so that they outlive the wait in the
// queue, and hands them to the event. Each early return leaves the reference counts as they were.
tagEnumStatusCode QxClientMonitoredItem::postOutOfSyncEvent(QxClientSession* session,
                                                            QxClientSubscription* subscription,
                                                            const std::set<QxClientMonitoredItem*>& items) {
    if (session == nullptr || subscription == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    QxClientMonitoredItem** array = nullptr;
    uint64_t count = 0;
    if (!items.empty()) {
        array = static_cast<QxClientMonitoredItem**>(QxAllocateMemoryInitialized(items.size() * sizeof(*array)));
        if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        for (QxClientMonitoredItem* item : items) {
            // A null member takes a slot without a reference, so the count equals the size of the
            // set and whoever reads the array has to expect a null entry.
            if (item != nullptr) item->addRef();
            array[count++] = item;
        }
    }
    QxEvent* event = QxEvent::createEvent(session);
    if (event == nullptr) {
        // No event owns the array yet, so it is given back here. The subscription's reference is
        // taken only after this point and needs no undoing.
        releaseItems(array, count);
        return QxStatus(OpcUa_BadInternalError);
    }
    subscription->addRef();
    event->m_typeCode = 202;
    event->m_argument1 = reinterpret_cast<uintptr_t>(subscription);
    event->m_argument2 = count;
    event->m_argument3 = reinterpret_cast<uintptr_t>(array);
    // Set before the post, so the event already knows how to give its references back when it is
    // destroyed.
    event->m_freeFunction = &QxClientMonitoredItem::freeOutOfSyncEventData;
    return QxEventDispatcher::postOrDestroy(event);
}

void QxClientMonitoredItem::freeOutOfSyncEventData(QxEvent* event) {
    if (event == nullptr || event->m_typeCode != 202) return;
    QxClientSubscription* subscription = reinterpret_cast<QxClientSubscription*>(event->m_argument1);
    QxClientMonitoredItem** items = reinterpret_cast<QxClientMonitoredItem**>(event->m_argument3);
    const uint64_t count = event->m_argument2;
    // The arguments are zeroed before anything is released, so a second call for the same event
    // finds no subscription and no array and does nothing.
    event->m_argument1 = 0;
    event->m_argument2 = 0;
    event->m_argument3 = 0;
    if (subscription != nullptr) subscription->release();
    releaseItems(items, count);
}

// clear() forgets the observer under this same lock, so a caller gets either null or an observer
// already held by a reference, not one that vanishes in between.
IClientMonitoredItemCallback* QxClientMonitoredItem::heldCallback() {
    SyncLock global(s_globalClientMonitoredItemLock);
    IClientMonitoredItemCallback* callback = m_callback;
    if (callback != nullptr) callback->addRefInterface();
    return callback;
}

// Works on the local pointer throughout: the observer may call clear() on this item during the
// call, which empties m_callback but must not keep the reference from being dropped.
void QxClientMonitoredItem::onError_Callback(tagEnumStatusCode status) {
    IClientMonitoredItemCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onError(this, status);
    callback->releaseInterface();
}

void QxClientMonitoredItem::onStateChange_Callback(bool connected) {
    IClientMonitoredItemCallback* callback = heldCallback();
    if (callback == nullptr) return;
    callback->onStateChange(this, connected);
    callback->releaseInterface();
}

// ---------------------------------------------------------------- connection state

void QxClientMonitoredItem::changeConnectionState(bool connected) {
    Links atServer;  // let go after the locks: an item let go may be deleted
    {
        FIELD_GUARD;
        m_connectionStateActual = connected ? StateConnected : StateDisconnected;
        m_monitoringModeActual = connected ? m_monitoringMode : ModeDisabled;
        // The server no longer holds the links; the requested ones stay to be sent after the next create.
        if (!connected) atServer.swap(m_itemsToReportAtServer);
    }
    // Posted after the guard's scope, so no lock of the item or its subscription is held by this
    // method while the event is queued.
    postOnStateChangeEvent(connected);
}

void QxClientMonitoredItem::setMonitoredItemId(unsigned int id) {
    FIELD_GUARD;
    m_monitoredItemId = id;
}

// The requested mode is left as it is, so the two differ for as long as the server has not
// accepted the request.
void QxClientMonitoredItem::setMonitoringModeActual(tagEnumMonitoringMode mode) {
    FIELD_GUARD;
    m_monitoringModeActual = static_cast<unsigned int>(mode);
}

// Both lists are copied under one lock, so they belong to the same moment. Sets ignore order and
// repeats: requested A, B against B, A at the server is in step, while A, B against A alone is
// not.
bool QxClientMonitoredItem::linksInStep() {
    SyncLock guard(m_sync);
    std::set<QxClientMonitoredItem*> requested, atServer;
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReport) requested.insert(entry.get());
    for (const KwCmnPointer<QxClientMonitoredItem>& entry : m_itemsToReportAtServer) atServer.insert(entry.get());
    return requested == atServer;
}
