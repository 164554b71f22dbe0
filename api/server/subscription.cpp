/*
 * Puts C++ twins over the flat C interface of an OPC UA server core, for subscriptions, their
 * monitored items and the requests that create, modify or delete them. Parameters are read from
 * and written to the core at each call; what the twins keep themselves is little more than an
 * item's views of its core records and the item a request has fetched. A service call enters
 * through a handle method, whose default gathers the requests' items, runs the matching
 * on-operation, writes a bad result into the requests and then completes them. That order matters,
 * because a request must carry its status before it is completed. Flat calls report success as 0;
 * the read helpers turn any other answer into zero, null or an empty list.
 */
#include "api/server/subscription.h"

#include "api/server/basenode.h"
#include "api/server/event.h"
#include "api/server/nodetwins.h"
#include "api/server/session.h"
#include "api/server/standins.h"
#include "api/values/datavalue.h"
#include "api/values/eventfieldlist.h"

#include "capi/QxApiObjectRegistry.h"
#include "capi/QxServerBrowseApi.h"
#include "capi/QxServerRequestStatusApi.h"
#include "capi/QxServerSessionApi.h"
#include "capi/QxServerTransactionApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace Server {

namespace {

// Tests the top bit, which marks a bad OPC UA status: 0x80AB0000 & 0x80000000 is nonzero, so it is
// bad, while 0 (good) and 0x40000000 (uncertain) are not. An uncertain answer is therefore treated
// like a good one by the request handling below.
bool isBadApiServerSubscription(tagEnumStatusCode statusApiServerSubscription) { return (static_cast<unsigned int>(statusApiServerSubscription) & 0x80000000u) != 0; }
// Several functions below have a parameter or local of this same name, which hides the helper
// inside them; that is why they spell out the static_cast instead of calling it.
tagEnumStatusCode statusApiServerSubscription(unsigned int code) { return static_cast<tagEnumStatusCode>(code); }
// Decides alone whether an item counts as an event item or a data item, see isDataItem and
// isEventItem.
constexpr unsigned int cAttributeEventNotifierApiServerSubscription = 12;

// One plain value read through a flat getter; the type's zero after a failure.
template <class T, class Core>
T readValue(void* core, unsigned int (*get)(void*, Core*)) {
    // Core is deduced from the getter's out parameter, so the C type and the public type T may
    // differ and are bridged by the cast at the end.
    Core value = Core();
    // Any nonzero status counts as a failure, and whatever the getter wrote into value is then
    // ignored. The caller gets 0 or false and cannot tell it from a real 0 or false.
    if (get(core, &value) != 0) return T();
    return static_cast<T>(value);
}

// The twins of a core list the flat layer hands out (one core reference each); empty after a failure.
template <class T>
std::vector<ObjectPointer<T>> twinList(void* core, unsigned int (*list)(void*, unsigned int*, void***)) {
    unsigned int count = 0;
    void** cores = nullptr;
    if (list(core, &count, &cores) != 0) {
        // The output of a failed call still goes through adoptAll, with false as the last
        // argument, so cores is not simply dropped here. The result is ignored and the caller sees
        // an empty list.
        NodeTwins::adoptAll<T>(cores, count, false);
        return std::vector<ObjectPointer<T>>();
    }
    return NodeTwins::adoptAll<T>(cores, count, true);
}

// A vector of pointers to T does not convert to a vector of pointers to const T, so a new vector
// is built element by element. The two lists share the items but not their storage.
template <class T>
std::vector<ObjectPointer<const T>> constList(const std::vector<ObjectPointer<T>>& list) {
    return std::vector<ObjectPointer<const T>>(list.begin(), list.end());
}

// The twin of a core object a flat getter hands out with one reference; null after a failure.
template <class T>
ObjectPointer<T> twinOfApiServerSubscription(void* core, unsigned int (*get)(void*, void**)) {
    void* found = nullptr;
    // A failing getter may have touched found, so it is reset and adopt sees null instead of a
    // stray pointer.
    if (get(core, &found) != 0) found = nullptr;
    return NodeTwins::adopt<T>(found);
}

// The items of the requests (a request without one adds none), each held while the list lives.
template <class Request>
struct RequestItems {
    // Requests that are null or have no item are skipped, so positions in items need not match
    // positions in requests: of three requests whose second has no item, two items remain, and
    // items[1] belongs to the third request.
    explicit RequestItems(const std::vector<ObjectPointer<Request>>& requests) {
        held.reserve(requests.size());
        items.reserve(requests.size());
        for (const ObjectPointer<Request>& request : requests) {
            if (request.get() == nullptr) continue;
            ObjectPointer<MonitoredItem> item = request->getMonitoredItem();
            if (item.get() == nullptr) continue;
            held.push_back(item);
            items.push_back(item.get());
        }
    }
    // Owns the references that keep the raw pointers in items valid; both vectors are filled in
    // step, so entry i of one is entry i of the other.
    std::vector<ObjectPointer<MonitoredItem>> held;
    std::vector<MonitoredItem*> items;
};

// Every request takes a bad status first, then each is completed.
template <class Request>
void completeAllApiServerSubscription(const std::vector<ObjectPointer<Request>>& requests, tagEnumStatusCode statusApiServerSubscription) {
    for (const ObjectPointer<Request>& request : requests) {
        if (request.get() == nullptr) continue;
        // Set before complete(), so the request is completed with it. A status that is not bad is
        // not written, and the request keeps the one it already has.
        if (isBadApiServerSubscription(statusApiServerSubscription)) request->setStatusCode(statusApiServerSubscription);
        request->complete();
    }
}

}  // namespace

// ---------------------------------------------------------------- monitored item

MonitoredItem::MonitoredItem(void* handle)
    : m_hasNodeId(false), m_hasIndexRange(false), m_dataChangeFilter(nullptr), m_eventFilter(nullptr) {
    // The handle must be attached first, because initMembers reads the records through
    // getCoreHandle.
    attachCore(handle);
    initMembers();
}
MonitoredItem::~MonitoredItem() {}

void MonitoredItem::onSetTriggering(const std::vector<MonitoredItem*>&, const std::vector<MonitoredItem*>&) {}

// Fetches the record pointers again and rebinds the views to them. Without a core handle every
// pointer becomes null and both flags false, so the getters answer null. Calling it again is
// allowed and needed whenever the core has replaced a record, since the old pointers are not
// refreshed in any other way.
void MonitoredItem::initMembers() {
    void* core = getCoreHandle();
    const NodeIdStruct* nodeId = core != nullptr ? QxSMonitoredItemGetNodeIdHandle(core) : nullptr;
    const NumericRangeStruct* range = core != nullptr ? QxSMonitoredItemGetIndexRangeHandle(core) : nullptr;
    // initInner wants a pointer to non-const, hence the casts here and below; the views leave this
    // class only as pointers to const interfaces.
    m_nodeId.initInner(const_cast<NodeIdStruct*>(nodeId));
    m_hasNodeId = nodeId != nullptr;
    m_indexRange.initInner(const_cast<NumericRangeStruct*>(range));
    m_hasIndexRange = range != nullptr;
    m_dataChangeFilter = core != nullptr ? QxSMonitoredItemGetFilterHandle(core) : nullptr;
    m_eventFilter = core != nullptr ? QxSMonitoredItemGetEventFilterHandle(core) : nullptr;
    m_filterView.initInner(const_cast<DataChangeFilterStruct*>(m_dataChangeFilter));
    m_eventFilterView.initInner(const_cast<EventFilterStruct*>(m_eventFilter));
}

// Points at a member, so the address stays the same over a later initMembers while the NodeId it
// shows may change. The flag makes an item without a NodeId answer null instead of an unbound
// view.
const INodeId* MonitoredItem::getNodeId() const { return m_hasNodeId ? &m_nodeId : nullptr; }
const INumericRange* MonitoredItem::getIndexRange() const { return m_hasIndexRange ? &m_indexRange : nullptr; }
const DataChangeFilterStruct* MonitoredItem::getDataChangeFilterRecord() const { return m_dataChangeFilter; }
const EventFilterStruct* MonitoredItem::getEventFilterRecord() const { return m_eventFilter; }
// Needs both a record and the right kind of item. getDataChangeFilterRecord checks only the first,
// so it can return a record where this returns null.
const IDataChangeFilter* MonitoredItem::getFilter() const {
    return m_dataChangeFilter != nullptr && isDataItem() ? &m_filterView : nullptr;
}
const IEventFilter* MonitoredItem::getEventFilter() const {
    return m_eventFilter != nullptr && isEventItem() ? &m_eventFilterView : nullptr;
}

unsigned int MonitoredItem::getId() const { return readValue<unsigned int>(getCoreHandle(), &QxSMonitoredItemGetId); }
// The getter hands out one core reference, which goes to adopt together with the pointer; nothing
// is released here.
ObjectPointer<BaseNode> MonitoredItem::getNode() { return twinOfApiServerSubscription<BaseNode>(getCoreHandle(), &QxSMonitoredItemGetNode); }
ObjectPointer<const BaseNode> MonitoredItem::getNode() const { return const_cast<MonitoredItem*>(this)->getNode(); }
ObjectPointer<Subscription> MonitoredItem::getSubscription() {
    return twinOfApiServerSubscription<Subscription>(getCoreHandle(), &QxSMonitoredItemGetSubscription);
}
ObjectPointer<const Subscription> MonitoredItem::getSubscription() const {
    return const_cast<MonitoredItem*>(this)->getSubscription();
}
unsigned int MonitoredItem::getAttributeId() const {
    return readValue<unsigned int>(getCoreHandle(), &QxSMonitoredItemGetAttributeId);
}
// Asks the core each time. A failed read gives attribute 0, and 0 != 12, so such an item counts as
// a data item and isEventItem answers false.
bool MonitoredItem::isDataItem() const { return getAttributeId() != cAttributeEventNotifierApiServerSubscription; }
bool MonitoredItem::isEventItem() const { return getAttributeId() == cAttributeEventNotifierApiServerSubscription; }
tagEnumTimestampsToReturn MonitoredItem::getTimestampsToReturn() const {
    return readValue<tagEnumTimestampsToReturn>(getCoreHandle(), &QxSMonitoredItemGetTimestampsToReturn);
}
tagEnumMonitoringMode MonitoredItem::getMonitoringMode() const {
    return readValue<tagEnumMonitoringMode>(getCoreHandle(), &QxSMonitoredItemGetMonitoringMode);
}
double MonitoredItem::getSamplingInterval() const {
    return readValue<double>(getCoreHandle(), &QxSMonitoredItemGetSamplingInterval);
}
unsigned int MonitoredItem::getQueueSize() const {
    return readValue<unsigned int>(getCoreHandle(), &QxSMonitoredItemGetQueueSize);
}
// The cast to bool turns any nonzero value of the C type into true.
bool MonitoredItem::getDiscardOldest() const {
    return readValue<bool>(getCoreHandle(), &QxSMonitoredItemGetDiscardOldest);
}
// Nothing is cached in the twin, so a getSamplingInterval afterwards shows what the core made of
// the value, which need not be the one passed in.
tagEnumStatusCode MonitoredItem::setSamplingInterval(double interval) {
    return statusApiServerSubscription(QxSMonitoredItemSetSamplingInterval(getCoreHandle(), interval));
}
tagEnumStatusCode MonitoredItem::setQueueSize(unsigned int queueSize) {
    return statusApiServerSubscription(QxSMonitoredItemSetQueueSize(getCoreHandle(), queueSize));
}
std::vector<ObjectPointer<MonitoredItem>> MonitoredItem::getTriggeredMonitoredItems() {
    return twinList<MonitoredItem>(getCoreHandle(), &QxSMonitoredItemGetTriggeredMonitoredItems);
}
std::vector<ObjectPointer<const MonitoredItem>> MonitoredItem::getTriggeredMonitoredItems() const {
    return constList(const_cast<MonitoredItem*>(this)->getTriggeredMonitoredItems());
}
// The cast from the untyped handle compiles for any type, so it holds only as long as the value's
// internal handle is a DataValueStruct.
tagEnumStatusCode MonitoredItem::reportDataChange(const IDataValue& value, bool applyChecks) {
    return statusApiServerSubscription(QxSMonitoredItemReportDataChange(
        getCoreHandle(), static_cast<const DataValueStruct*>(value.getInternHandle()), applyChecks));
}
// The event is taken by value, which holds it for the length of the call. A null event is passed
// on as a null handle, and the core's status is the answer.
tagEnumStatusCode MonitoredItem::reportEvent(ObjectPointer<BaseEvent> event, bool applyFilter) {
    return statusApiServerSubscription(QxSMonitoredItemReportEventByBaseEvent(
        getCoreHandle(), event.get() != nullptr ? event->getCoreHandle() : nullptr, applyFilter));
}
tagEnumStatusCode MonitoredItem::reportEvent(ObjectPointer<BaseEventNotification> event, bool applyFilter) {
    return statusApiServerSubscription(QxSMonitoredItemReportEventByBaseEventNotification(
        getCoreHandle(), event.get() != nullptr ? event->getCoreHandle() : nullptr, applyFilter));
}
tagEnumStatusCode MonitoredItem::reportEvent(const IEventFieldList& fields) {
    return statusApiServerSubscription(QxSMonitoredItemReportEventByFields(
        getCoreHandle(), static_cast<const EventFieldListStruct*>(fields.getInternHandle())));
}

// ---------------------------------------------------------------- requests

MonitoredItemRequest::MonitoredItemRequest(void* handle, Kind kind)
    : DataRequest(handle), m_kind(kind), m_itemTaken(false) {}
MonitoredItemRequest::~MonitoredItemRequest() {}

// Fetches the item once and remembers the outcome, even when there is none: m_itemTaken is
// separate from m_item, so a null result is not looked up again. The lock is held for the first
// look and for storing, not for the fetch in between.
ObjectPointer<MonitoredItem> MonitoredItemRequest::getMonitoredItem() {
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        if (m_itemTaken) return m_item;
    }
    void* core = nullptr;
    // Starts as a failure, so a kind that matches no case leads to a null item.
    unsigned int found = OpcUa_BadInternalError;
    switch (m_kind) {
    case Create: found = QxSCreateMonitoredItemRequestGetMonitoredItem(getCoreHandle(), &core); break;
    case Modify: found = QxSModifyMonitoredItemRequestGetMonitoredItem(getCoreHandle(), &core); break;
    case Delete: found = QxSDeleteMonitoredItemRequestGetMonitoredItem(getCoreHandle(), &core); break;
    }
    ObjectPointer<MonitoredItem> item;
    if (found == 0 && core != nullptr) {
        // The twin is made (perhaps by the application's Creator) outside this request's lock.
        Base* twin = static_cast<Base*>(QxGetApiHandle(core, true));
        // A twin of another class gives null here. The reference is given back through twin, not
        // item, so it is released in that case too, and item is set first so that the twin is
        // still held when release() runs.
        item = dynamic_cast<MonitoredItem*>(twin);
        if (twin != nullptr) twin->release();
    }
    // Two threads may both find nothing stored and both fetch. The first to get here stores its
    // item; the second drops its own and returns the stored one, so every caller gets the same
    // answer.
    std::lock_guard<std::mutex> guard(m_itemLock);
    if (!m_itemTaken) {
        m_item = item;
        m_itemTaken = true;
    }
    return m_item;
}

// Two statuses are involved: call says whether the read worked, the other is the request's result.
// If call is 0 and the result is 0x80AB0000, the answer is 0x80AB0000; if call is nonzero, the
// answer is call itself and the result is not looked at.
tagEnumStatusCode MonitoredItemRequest::getStatusCode() const {
    unsigned int statusApiServerSubscription = 0;
    unsigned int call = OpcUa_BadInternalError;
    switch (m_kind) {
    case Create: call = QxSCreateMonitoredItemRequestGetStatusCode(getCoreHandle(), &statusApiServerSubscription); break;
    case Modify: call = QxSModifyMonitoredItemRequestGetStatusCode(getCoreHandle(), &statusApiServerSubscription); break;
    case Delete: call = QxSDeleteMonitoredItemRequestGetStatusCode(getCoreHandle(), &statusApiServerSubscription); break;
    }
    return static_cast<tagEnumStatusCode>(call != 0 ? call : statusApiServerSubscription);
}

// Answers whether the status could be stored, not the status itself: storing a bad one
// successfully still returns good.
tagEnumStatusCode MonitoredItemRequest::setStatusCode(tagEnumStatusCode statusApiServerSubscription) {
    unsigned int call = OpcUa_BadInternalError;
    switch (m_kind) {
    case Create: call = QxSCreateMonitoredItemRequestSetStatusCode(getCoreHandle(), statusApiServerSubscription); break;
    case Modify: call = QxSModifyMonitoredItemRequestSetStatusCode(getCoreHandle(), statusApiServerSubscription); break;
    case Delete: call = QxSDeleteMonitoredItemRequestSetStatusCode(getCoreHandle(), statusApiServerSubscription); break;
    }
    return static_cast<tagEnumStatusCode>(call);
}

// The three request classes differ only in the kind they pass on, which selects the flat functions
// used by the base class. A new kind needs a case in each of its three switches.
CreateMonitoredItemRequest::CreateMonitoredItemRequest(void* handle) : MonitoredItemRequest(handle, Create) {}
CreateMonitoredItemRequest::~CreateMonitoredItemRequest() {}
ModifyMonitoredItemRequest::ModifyMonitoredItemRequest(void* handle) : MonitoredItemRequest(handle, Modify) {}
ModifyMonitoredItemRequest::~ModifyMonitoredItemRequest() {}
DeleteMonitoredItemRequest::DeleteMonitoredItemRequest(void* handle) : MonitoredItemRequest(handle, Delete) {}
DeleteMonitoredItemRequest::~DeleteMonitoredItemRequest() {}

DeleteSubscriptionRequest::DeleteSubscriptionRequest(void* handle) : DataRequest(handle) {}
DeleteSubscriptionRequest::~DeleteSubscriptionRequest() {}
// Follows the same rule as the monitored item requests: a failed read is answered with its own
// status, otherwise with the stored result.
tagEnumStatusCode DeleteSubscriptionRequest::getStatusCode() const {
    unsigned int statusApiServerSubscription = 0;
    const unsigned int call = QxSDeleteSubscriptionRequestGetStatusCode(getCoreHandle(), &statusApiServerSubscription);
    return static_cast<tagEnumStatusCode>(call != 0 ? call : statusApiServerSubscription);
}
tagEnumStatusCode DeleteSubscriptionRequest::setStatusCode(tagEnumStatusCode statusApiServerSubscription) {
    return static_cast<tagEnumStatusCode>(QxSDeleteSubscriptionRequestSetStatusCode(getCoreHandle(), statusApiServerSubscription));
}

// ---------------------------------------------------------------- subscription

Subscription::Subscription(void* handle) { attachCore(handle); }
Subscription::~Subscription() {}

tagEnumStatusCode Subscription::onCreate() { return static_cast<tagEnumStatusCode>(OpcUa_Good); }
tagEnumStatusCode Subscription::onModify() { return static_cast<tagEnumStatusCode>(OpcUa_Good); }
tagEnumStatusCode Subscription::onDelete() { return static_cast<tagEnumStatusCode>(OpcUa_Good); }

// onDelete runs even when request is null. Its bad status goes into the request before completion
// and is not returned, so the caller sees good in either case.
tagEnumStatusCode Subscription::handleDelete(ObjectPointer<DeleteSubscriptionRequest> request) {
    const tagEnumStatusCode statusApiServerSubscription = onDelete();
    if (request.get() != nullptr) {
        if (isBadApiServerSubscription(statusApiServerSubscription)) request->setStatusCode(statusApiServerSubscription);
        request->complete();
    }
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Subscription::onCreateMonitoredItems(const std::vector<MonitoredItem*>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}
tagEnumStatusCode Subscription::onModifyMonitoredItems(const std::vector<MonitoredItem*>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}
tagEnumStatusCode Subscription::onDeleteMonitoredItems(const std::vector<MonitoredItem*>&) {
    return static_cast<tagEnumStatusCode>(OpcUa_Good);
}

tagEnumStatusCode Subscription::handleCreateMonitoredItems(
    const std::vector<ObjectPointer<CreateMonitoredItemRequest>>& requests) {
    // Without requests onCreateMonitoredItems is not called at all. Requests that merely lack
    // items do not stop here: the operation then runs with an empty list.
    if (requests.empty()) return static_cast<tagEnumStatusCode>(OpcUa_Good);
    // Lives to the end of the function, so the pointers stay valid while the operation runs and
    // the requests are completed.
    RequestItems<CreateMonitoredItemRequest> items(requests);
    const tagEnumStatusCode statusApiServerSubscription = onCreateMonitoredItems(items.items);
    completeAllApiServerSubscription(requests, statusApiServerSubscription);
    // Unlike modify and delete, a bad status is also returned, although the requests have already
    // been completed with it.
    return statusApiServerSubscription;
}

tagEnumStatusCode Subscription::handleModifyMonitoredItems(
    const std::vector<ObjectPointer<ModifyMonitoredItemRequest>>& requests) {
    // There is no early return for an empty list here, so an override of onModifyMonitoredItems
    // must accept an empty vector.
    RequestItems<ModifyMonitoredItemRequest> items(requests);
    // The argument is evaluated first, so the operation has finished before the first request is
    // completed. If it answers 0x80AB0000, each request gets that status and this function still
    // returns good.
    completeAllApiServerSubscription(requests, onModifyMonitoredItems(items.items));
    return statusApiServerSubscription(OpcUa_Good);
}

tagEnumStatusCode Subscription::handleDeleteMonitoredItems(
    const std::vector<ObjectPointer<DeleteMonitoredItemRequest>>& requests) {
    // Holds the items, so the pointers given to onDeleteMonitoredItems stay valid for the whole
    // call. The operation runs for an empty list as well.
    RequestItems<DeleteMonitoredItemRequest> items(requests);
    completeAllApiServerSubscription(requests, onDeleteMonitoredItems(items.items));
    return statusApiServerSubscription(OpcUa_Good);
}

std::vector<tagEnumInitialValueProvider> Subscription::onProvideInitialValues(const std::vector<MonitoredItem*>& items) {
    // Sized from items to keep one entry per item: three items give three entries of value 0, and
    // no items give an empty vector.
    return std::vector<tagEnumInitialValueProvider>(items.size(), static_cast<tagEnumInitialValueProvider>(0));
}

unsigned int Subscription::getId() const { return readValue<unsigned int>(getCoreHandle(), &QxSSubscriptionGetId); }
ObjectPointer<Session> Subscription::getSession() {
    return twinOfApiServerSubscription<Session>(getCoreHandle(), &QxSSubscriptionGetSession);
}
ObjectPointer<const Session> Subscription::getSession() const { return const_cast<Subscription*>(this)->getSession(); }
double Subscription::getPublishingInterval() const {
    return readValue<double>(getCoreHandle(), &QxSSubscriptionGetPublishingInterval);
}
unsigned int Subscription::getLifetimeCount() const {
    return readValue<unsigned int>(getCoreHandle(), &QxSSubscriptionGetLifetimeCount);
}
unsigned int Subscription::getMaxKeepAliveCount() const {
    return readValue<unsigned int>(getCoreHandle(), &QxSSubscriptionGetMaxKeepAliveCount);
}
unsigned int Subscription::getMaxNotificationsPerPublish() const {
    return readValue<unsigned int>(getCoreHandle(), &QxSSubscriptionGetMaxNotificationsPerPublish);
}
bool Subscription::getPublishingEnabled() const {
    return readValue<bool>(getCoreHandle(), &QxSSubscriptionGetPublishingEnabled);
}
unsigned char Subscription::getPriority() const {
    return readValue<unsigned char>(getCoreHandle(), &QxSSubscriptionGetPriority);
}
// Nothing is checked here; the interval goes to the core unchanged and its status comes back.
tagEnumStatusCode Subscription::setPublishingInterval(double interval) {
    return statusApiServerSubscription(QxSSubscriptionSetPublishingInterval(getCoreHandle(), interval));
}
tagEnumStatusCode Subscription::setLifetimeCount(unsigned int count) {
    return statusApiServerSubscription(QxSSubscriptionSetLifetimeCount(getCoreHandle(), count));
}
tagEnumStatusCode Subscription::setMaxKeepAliveCount(unsigned int count) {
    return statusApiServerSubscription(QxSSubscriptionSetMaxKeepAliveCount(getCoreHandle(), count));
}
// Can be const because it changes a setting in the core and no member of the twin. A missing core
// handle is answered here, before the flat call.
tagEnumStatusCode Subscription::enableClientHandleValidation(bool enable) const {
    void* core = getCoreHandle();
    if (core == nullptr) return statusApiServerSubscription(OpcUa_BadInvalidArgument);
    return statusApiServerSubscription(QxSSubscriptionEnableClientHandleValidation(core, enable));
}
// A snapshot of the moment: the vector holds its items, but does not follow items added or removed
// afterwards.
std::vector<ObjectPointer<MonitoredItem>> Subscription::getMonitoredItems() {
    return twinList<MonitoredItem>(getCoreHandle(), &QxSSubscriptionGetMonitoredItems);
}
std::vector<ObjectPointer<const MonitoredItem>> Subscription::getMonitoredItems() const {
    return constList(const_cast<Subscription*>(this)->getMonitoredItems());
}

}  // namespace Server
}  // namespace Velquin
