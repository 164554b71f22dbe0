/*
 * Implements the client's subscriptions and monitored items, plain and redundant, as thin wrappers
 * over core objects reached through flat C functions. An object either constructs its core and
 * hands itself over as the twin, or attaches to a core it is given; from then on settings are read
 * and written in the core through the helper templates at the top. The plain item shows node id,
 * filters and index range as views on the core's records, while the redundant item copies them out
 * and takes a server index for what differs per server. Navigation between items, subscriptions
 * and sessions asks the core for its neighbour and then looks up that neighbour's twin. A
 * condition refresh follows that path to the session and calls the server's method through it.
 */
#include "api/client/subscription.h"

#include "api/client/recordtransfer.h"
#include "api/client/session.h"
#include "api/statics.h"
#include "api/value.h"
#include "api/values/nodeid.h"
#include "capi/QxClientMonitoredItemApi.h"
#include "capi/QxClientRedundantMonitoredItemApi.h"
#include "capi/QxClientRedundantSubscriptionApi.h"
#include "capi/QxClientSubscriptionApi.h"
#include "core/types/filterstructs.h"
#include "core/types/nodeidstruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {
namespace Client {

namespace {

// The answer for an object without core. The methods that take a pointer test it first, so a null
// argument on an object without core answers BadInvalidArgument and not this.
const tagEnumStatusCode cNoCoreApiClientSubscription = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
const tagEnumStatusCode cInvalidArgumentApiClientSubscription = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
// Used by the two conditionRefresh methods when there is no session twin to call through or it is
// not connected.
const tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
const tagEnumStatusCode cNothingToDo = static_cast<tagEnumStatusCode>(OpcUa_BadNothingToDo);
const tagEnumStatusCode cOutOfMemoryApiClientSubscription = static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);

/* A flat getter's value; the type's empty value when there is no core
 * object or the getter fails (it then writes nothing). */
template <class T, class Flat, class Getter>
T ValueOf(void* core, Getter getter) {
    // Value-initialised, so a getter that fails without writing leaves 0 or false to be returned.
    // Flat is what the C function writes and T what the caller sees: the enum getters write an
    // unsigned int that is cast at the end, so the flat function never gets a pointer to an enum.
    Flat value = Flat();
    // For an enum, T() is the enumerator with value 0, whatever that one means; a caller cannot
    // tell it from a real answer of 0.
    if (core == nullptr) return T();
    (void)getter(core, &value);
    return static_cast<T>(value);
}

// Turns the status of a flat setter, which the caller has already obtained, into the API's status.
// Without core the answer is BadInternalError whatever status was passed in.
tagEnumStatusCode Setter(void* core, unsigned int status) { return core == nullptr ? cNoCoreApiClientSubscription : QxStatus(status); }

/* A per-server value: the flat getter writes it only on success, so the
 * caller's value is left as it was on a bad status. */
template <class T, class Getter>
tagEnumStatusCode ServerValue(void* core, T* value, unsigned int serverIndex, Getter getter) {
    // The missing core is reported before the null out-pointer, the reverse of the order that the
    // pointer setters below use.
    if (core == nullptr) return cNoCoreApiClientSubscription;
    if (value == nullptr) return cInvalidArgumentApiClientSubscription;
    // The getter writes into a local copy, so even one that wrote something before failing could
    // not disturb the caller's value. If the caller holds 7 and the getter answers a bad status,
    // the caller still holds 7.
    T answer = *value;
    const tagEnumStatusCode status = QxStatus(getter(core, &answer, serverIndex));
    // Only a bad status holds the value back; an uncertain one still delivers it, so a caller
    // should test for bad and not for equality with Good.
    if (!OpcUa_IsBad(status)) *value = answer;
    return status;
}

// The index that stands for "no server". It differs from 0xFFFFFFFF, which as an argument selects
// the current primary; mixing the two up would turn "none" into "the primary".
const unsigned int cNoServerApiClientSubscription = 0xFFFFFFFEu;

/* Connects the items through the flat function: an empty vector answers
 * BadNothingToDo and leaves the caller's statuses alone; otherwise results,
 * when given, is emptied and gets one status per item when the core
 * answered them. */
template <class Items, class Connect>
tagEnumStatusCode ConnectItems(void* core, const Items& items, std::vector<tagEnumStatusCode>* results,
                               Connect connect) {
    // Tested before results is emptied and before the core is looked at: an empty vector on an
    // object without core answers BadNothingToDo too, and old statuses in results survive.
    if (items.empty()) return cNothingToDo;
    // Emptied ahead of the remaining exits, so after a missing core or a failed handle array the
    // caller finds no statuses left over from an earlier call.
    if (results != nullptr) results->clear();
    if (core == nullptr) return cNoCoreApiClientSubscription;
    // The flat function takes a plain array of core handles, not API pointers. The array is a
    // local object and has to outlive the connect call below, which reads it through get().
    Transfer::HandleArray handles(items);
    if (!handles.ok()) return cOutOfMemoryApiClientSubscription;
    // The flat function supplies this array itself. It stays null when no per-item statuses were
    // answered, which is how the code below tells that case from a list of bad statuses.
    unsigned int* statuses = nullptr;
    const unsigned int result = connect(core, handles.count(), handles.get(), &statuses);
    // The overall result is not consulted here: statuses that came back are copied even when the
    // call as a whole answered a bad status, so the caller can see which items failed.
    if (results != nullptr && statuses != nullptr) {
        results->reserve(items.size());
        // Entry i belongs to items[i]. With three items of which the second was refused, results
        // holds three entries and only results[1] is bad. The loop relies on the core answering
        // one status for each item passed.
        for (size_t i = 0; i < items.size(); ++i) results->push_back(static_cast<tagEnumStatusCode>(statuses[i]));
    }
    // The array now belongs to this function and must go back through the library's own release
    // function. This runs also when the caller passed no results, since the core is asked for the
    // statuses either way.
    QxFreeMemory(statuses);
    return QxStatus(result);
}

/* Calls ConditionRefresh for the subscription id through the session (the
 * plain one, or the redundant one with a server index): the Call's status
 * when bad, else the method's when bad, else the Call's. */
template <class S, class... Index>
tagEnumStatusCode RefreshConditions(S& session, unsigned int id, Index... serverIndex) {
    // The method takes one input argument, the subscription id, and it must be a UInt32 variant: a
    // server checks the argument's type as well as its value.
    std::vector<Value> input(1);
    input[0].setUInt32(id);
    std::vector<Value> output;
    std::vector<tagEnumStatusCode> inputResults;
    // Starts as Good, so that a call which leaves it untouched counts as no complaint from the
    // method, and the Call's own status decides.
    tagEnumStatusCode methodStatus = static_cast<tagEnumStatusCode>(OpcUa_Good);
    // serverIndex... expands to nothing for the plain session and to one trailing argument for the
    // redundant one, so one template serves both callMethod signatures. The method's output and
    // the per-argument results are received because the signature asks for them, and are then
    // dropped.
    const tagEnumStatusCode status =
        session.callMethod(Statics::ObjectTypeId_ConditionType, Statics::MethodNodeId_ConditionRefreshMethod, input,
                           output, inputResults, &methodStatus, serverIndex...);
    // The service status comes first because a method status means nothing when the Call itself
    // failed.
    if (OpcUa_IsBad(status)) return status;
    // The Call can succeed while the method refuses, for instance over an unknown subscription id:
    // the service is then Good and the method bad, and the bad one is returned. When neither is
    // bad the Call's status goes out, and an uncertain method status is not reported.
    return OpcUa_IsBad(methodStatus) ? methodStatus : status;
}

}  // namespace

// ---------------------------------------------------------------- MonitoredItem

MonitoredItem::MonitoredItem() {
    // The core gets this object's address as its twin while the constructor is still running. If
    // no core comes back the object stays usable but detached: value getters answer 0 or false and
    // the pointer setters answer BadInternalError.
    void* core = QxCMonitoredItem_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    // Has to come after attachCore, because it takes the records from getCoreHandle; run earlier,
    // it would bind the four views to nothing.
    initMembers();
}
// Wraps a core item that already exists instead of constructing one. A null handle is accepted and
// gives the same detached object as a failed construction.
MonitoredItem::MonitoredItem(void* coreItem) {
    if (coreItem != nullptr) attachCore(coreItem);
    initMembers();
}
// The flag only selects this overload. The views are still initialised, here with null records, so
// that the getters returning their addresses have something defined to show.
MonitoredItem::MonitoredItem(bool) { initMembers(); }
MonitoredItem::~MonitoredItem() {}
ObjectPointer<MonitoredItem> MonitoredItem::create() { return ObjectPointer<MonitoredItem>(new MonitoredItem()); }

// Without a core item the views show no record: their getters answer empty values.
void MonitoredItem::initMembers() {
    // The views hold no copy: each is pointed at the record inside the core item, so they depend
    // on the core staying attached. A change of the core handle has to be followed by another call
    // of this method.
    void* core = getCoreHandle();
    m_nodeId.initInner(core != nullptr ? QxCMonitoredItemGetNodeIdHandle(core) : nullptr);
    m_filter.initInner(core != nullptr ? QxCMonitoredItemGetFilterHandle(core) : nullptr);
    m_eventFilter.initInner(core != nullptr ? QxCMonitoredItemGetEventFilterHandle(core) : nullptr);
    m_indexRange.initInner(core != nullptr ? QxCMonitoredItemGetIndexRangeHandle(core) : nullptr);
}

// Returns the address of the member view, so the pointer is not null even without core, and it is
// good only as long as this item exists. A later setNodeId rebinds the same view, so a pointer
// obtained earlier shows the new id.
const INodeId* MonitoredItem::getNodeId() const { return &m_nodeId; }
tagEnumStatusCode MonitoredItem::setNodeId(const INodeId* nodeId) {
    if (nodeId == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    // The status is kept and not returned at once, because the view has to be bound again first.
    const unsigned int status =
        QxCMonitoredItemSetNodeId(getCoreHandle(), static_cast<const NodeIdStruct*>(nodeId->getInternHandle()));
    // Done after a refused set as well as an accepted one: the view follows whatever record the
    // core reports now, instead of relying on the old address still being the right one.
    m_nodeId.initInner(QxCMonitoredItemGetNodeIdHandle(getCoreHandle()));
    return QxStatus(status);
}
// Forwards to the pointer form, whose null test cannot trigger from here. The other reference
// overloads in this file work the same way.
tagEnumStatusCode MonitoredItem::setNodeId(const INodeId& nodeId) { return setNodeId(&nodeId); }

const IDataChangeFilter* MonitoredItem::getFilter() const { return &m_filter; }
// Same steps as setNodeId: null argument, then missing core, then the set, then rebinding the
// view. The data change filter and the event filter are separate records in the core, each with
// its own view.
tagEnumStatusCode MonitoredItem::setFilter(const IDataChangeFilter* filter) {
    if (filter == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    const unsigned int status = QxCMonitoredItemSetFilter(
        getCoreHandle(), static_cast<const DataChangeFilterStruct*>(filter->getInternHandle()));
    m_filter.initInner(QxCMonitoredItemGetFilterHandle(getCoreHandle()));
    return QxStatus(status);
}
tagEnumStatusCode MonitoredItem::setFilter(const IDataChangeFilter& filter) { return setFilter(&filter); }

const IEventFilter* MonitoredItem::getEventFilter() const { return &m_eventFilter; }
tagEnumStatusCode MonitoredItem::setEventFilter(const IEventFilter* filter) {
    if (filter == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    const unsigned int status = QxCMonitoredItemSetEventFilter(
        getCoreHandle(), static_cast<const EventFilterStruct*>(filter->getInternHandle()));
    // The event filter's view gives access to nested clauses, so binding it again matters most
    // here: parts reached through an older record may no longer match what the core now holds.
    m_eventFilter.initInner(QxCMonitoredItemGetEventFilterHandle(getCoreHandle()));
    return QxStatus(status);
}
tagEnumStatusCode MonitoredItem::setEventFilter(const IEventFilter& filter) { return setEventFilter(&filter); }

const INumericRange* MonitoredItem::getIndexRange() const { return &m_indexRange; }
tagEnumStatusCode MonitoredItem::setIndexRange(const INumericRange* range) {
    if (range == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    const unsigned int status = QxCMonitoredItemSetIndexRange(
        getCoreHandle(), static_cast<const NumericRangeStruct*>(range->getInternHandle()));
    m_indexRange.initInner(QxCMonitoredItemGetIndexRangeHandle(getCoreHandle()));
    return QxStatus(status);
}
// Takes the concrete NumericRange, unlike the other reference overloads, which take the interface;
// a caller holding only an INumericRange uses the pointer form.
tagEnumStatusCode MonitoredItem::setIndexRange(const NumericRange& range) { return setIndexRange(&range); }

// Without core this answers 0, which is no OPC UA attribute, since attribute ids start at 1.
tagEnumAttributeId MonitoredItem::getAttributeId() const {
    return ValueOf<tagEnumAttributeId, unsigned int>(getCoreHandle(), QxCMonitoredItemGetAttributeId);
}
tagEnumStatusCode MonitoredItem::setAttributeId(tagEnumAttributeId attributeId) {
    return Setter(getCoreHandle(), QxCMonitoredItemSetAttributeId(getCoreHandle(), attributeId));
}
tagEnumMonitoringMode MonitoredItem::getMonitoringMode() const {
    return ValueOf<tagEnumMonitoringMode, unsigned int>(getCoreHandle(), QxCMonitoredItemGetMonitoringMode);
}
tagEnumStatusCode MonitoredItem::setMonitoringMode(tagEnumMonitoringMode mode) {
    return Setter(getCoreHandle(), QxCMonitoredItemSetMonitoringMode(getCoreHandle(), mode));
}
double MonitoredItem::getSamplingInterval() const {
    return ValueOf<double, double>(getCoreHandle(), QxCMonitoredItemGetSamplingInterval);
}
tagEnumStatusCode MonitoredItem::setSamplingInterval(double interval) {
    return Setter(getCoreHandle(), QxCMonitoredItemSetSamplingInterval(getCoreHandle(), interval));
}
// The revised values are what the server settled on and may differ from the requested ones, which
// is why they have a getter of their own and no setter.
double MonitoredItem::getRevisedSamplingInterval() const {
    return ValueOf<double, double>(getCoreHandle(), QxCMonitoredItemGetRevisedSamplingInterval);
}
unsigned int MonitoredItem::getQueueSize() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCMonitoredItemGetQueueSize);
}
tagEnumStatusCode MonitoredItem::setQueueSize(unsigned int size) {
    return Setter(getCoreHandle(), QxCMonitoredItemSetQueueSize(getCoreHandle(), size));
}
unsigned int MonitoredItem::getRevisedQueueSize() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCMonitoredItemGetRevisedQueueSize);
}
bool MonitoredItem::getDiscardOldest() const {
    return ValueOf<bool, bool>(getCoreHandle(), QxCMonitoredItemGetDiscardOldest);
}
tagEnumStatusCode MonitoredItem::setDiscardOldest(bool discardOldest) {
    return Setter(getCoreHandle(), QxCMonitoredItemSetDiscardOldest(getCoreHandle(), discardOldest));
}
unsigned int MonitoredItem::getId() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCMonitoredItemGetId);
}
bool MonitoredItem::isConnected() const {
    return ValueOf<bool, bool>(getCoreHandle(), QxCMonitoredItemIsConnected);
}
ObjectPointer<Subscription> MonitoredItem::getSubscription() {
    // Stays null when there is no core or the flat getter writes nothing. What comes back is a
    // core handle, not an API object, and twinOf turns it into the object that registered itself
    // for it.
    void* subscription = nullptr;
    if (getCoreHandle() != nullptr) (void)QxCMonitoredItemGetSubscription(getCoreHandle(), &subscription);
    return Transfer::twinOf<Subscription>(subscription);
}
ObjectPointer<const Subscription> MonitoredItem::getSubscription() const {
    // The const_cast is only there to share one lookup; the non-const version changes nothing in
    // the item and the result is narrowed to a const pointer on return.
    return const_cast<MonitoredItem*>(this)->getSubscription();
}
void MonitoredItem::onError(tagEnumStatusCode) {}
void MonitoredItem::onStatusChange(bool) {}

// ---------------------------------------------------------------- RedundantMonitoredItem

RedundantMonitoredItem::RedundantMonitoredItem() {
    // As for the plain item, except that there is no initMembers to follow: this class binds no
    // views, and its structured settings are read into objects of the caller on each request.
    void* core = QxCRedundantMonitoredItem_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
RedundantMonitoredItem::RedundantMonitoredItem(void* coreItem) {
    if (coreItem != nullptr) attachCore(coreItem);
}
RedundantMonitoredItem::RedundantMonitoredItem(bool) {}
RedundantMonitoredItem::~RedundantMonitoredItem() {}
ObjectPointer<RedundantMonitoredItem> RedundantMonitoredItem::create() {
    return ObjectPointer<RedundantMonitoredItem>(new RedundantMonitoredItem());
}

NodeId RedundantMonitoredItem::getNodeId() const {
    // The core fills the record inside this local object, which is then returned by value, so the
    // answer does not follow later changes as the plain item's view does. It stays a default
    // NodeId without core, and since the status is dropped, a failure cannot be told from an empty
    // id.
    NodeId nodeId;
    if (getCoreHandle() != nullptr)
        (void)QxCRedundantMonitoredItemGetNodeId(getCoreHandle(), static_cast<NodeIdStruct*>(nodeId.getInternHandle()));
    return nodeId;
}
tagEnumStatusCode RedundantMonitoredItem::setNodeId(const INodeId* nodeId) {
    if (nodeId == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    // No rebinding step follows, in contrast to the plain item, because there is no view that
    // could be left pointing at an old record.
    return QxStatus(QxCRedundantMonitoredItemSetNodeId(getCoreHandle(),
                                                       static_cast<const NodeIdStruct*>(nodeId->getInternHandle())));
}
tagEnumStatusCode RedundantMonitoredItem::setNodeId(const INodeId& nodeId) { return setNodeId(&nodeId); }

NumericRange RedundantMonitoredItem::getIndexRange() const {
    NumericRange range;
    if (getCoreHandle() != nullptr)
        (void)QxCRedundantMonitoredItemGetIndexRange(getCoreHandle(),
                                                     static_cast<NumericRangeStruct*>(range.getInternHandle()));
    return range;
}
tagEnumStatusCode RedundantMonitoredItem::setIndexRange(const INumericRange* range) {
    if (range == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    return QxStatus(QxCRedundantMonitoredItemSetIndexRange(
        getCoreHandle(), static_cast<const NumericRangeStruct*>(range->getInternHandle())));
}
tagEnumStatusCode RedundantMonitoredItem::setIndexRange(const NumericRange& range) { return setIndexRange(&range); }

// The core writes straight into the caller's filter, without the intermediate copy that
// ServerValue makes, and the status is returned so that the caller can tell whether the filter was
// filled.
tagEnumStatusCode RedundantMonitoredItem::getFilter(DataChangeFilter& filter) const {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    return QxStatus(QxCRedundantMonitoredItemGetFilter(getCoreHandle(),
                                                       static_cast<DataChangeFilterStruct*>(filter.getInternHandle())));
}
tagEnumStatusCode RedundantMonitoredItem::setFilter(const IDataChangeFilter* filter) {
    if (filter == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    return QxStatus(QxCRedundantMonitoredItemSetFilter(
        getCoreHandle(), static_cast<const DataChangeFilterStruct*>(filter->getInternHandle())));
}
tagEnumStatusCode RedundantMonitoredItem::setFilter(const IDataChangeFilter& filter) { return setFilter(&filter); }

tagEnumStatusCode RedundantMonitoredItem::getEventFilter(EventFilter& filter) const {
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    // The status is held back until the views have been refreshed, which happens on a failure too;
    // otherwise the filter's members could still refer to clauses that the core has replaced in
    // the record.
    const unsigned int status =
        QxCRedundantMonitoredItemGetEventFilter(getCoreHandle(), static_cast<EventFilterStruct*>(filter.getInternHandle()));
    // The record may have new clauses: the filter's views follow it.
    filter.initMembers();
    return QxStatus(status);
}
tagEnumStatusCode RedundantMonitoredItem::setEventFilter(const IEventFilter* filter) {
    if (filter == nullptr) return cInvalidArgumentApiClientSubscription;
    if (getCoreHandle() == nullptr) return cNoCoreApiClientSubscription;
    return QxStatus(QxCRedundantMonitoredItemSetEventFilter(
        getCoreHandle(), static_cast<const EventFilterStruct*>(filter->getInternHandle())));
}
tagEnumStatusCode RedundantMonitoredItem::setEventFilter(const IEventFilter& filter) { return setEventFilter(&filter); }

tagEnumAttributeId RedundantMonitoredItem::getAttributeId() const {
    return ValueOf<tagEnumAttributeId, unsigned int>(getCoreHandle(), QxCRedundantMonitoredItemGetAttributeId);
}
tagEnumStatusCode RedundantMonitoredItem::setAttributeId(tagEnumAttributeId attributeId) {
    return Setter(getCoreHandle(), QxCRedundantMonitoredItemSetAttributeId(getCoreHandle(), attributeId));
}
tagEnumMonitoringMode RedundantMonitoredItem::getMonitoringMode() const {
    return ValueOf<tagEnumMonitoringMode, unsigned int>(getCoreHandle(), QxCRedundantMonitoredItemGetMonitoringMode);
}
tagEnumStatusCode RedundantMonitoredItem::setMonitoringMode(tagEnumMonitoringMode mode) {
    return Setter(getCoreHandle(), QxCRedundantMonitoredItemSetMonitoringMode(getCoreHandle(), mode));
}
double RedundantMonitoredItem::getSamplingInterval() const {
    return ValueOf<double, double>(getCoreHandle(), QxCRedundantMonitoredItemGetSamplingInterval);
}
tagEnumStatusCode RedundantMonitoredItem::setSamplingInterval(double interval) {
    return Setter(getCoreHandle(), QxCRedundantMonitoredItemSetSamplingInterval(getCoreHandle(), interval));
}
unsigned int RedundantMonitoredItem::getQueueSize() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCRedundantMonitoredItemGetQueueSize);
}
tagEnumStatusCode RedundantMonitoredItem::setQueueSize(unsigned int size) {
    return Setter(getCoreHandle(), QxCRedundantMonitoredItemSetQueueSize(getCoreHandle(), size));
}
bool RedundantMonitoredItem::getDiscardOldest() const {
    return ValueOf<bool, bool>(getCoreHandle(), QxCRedundantMonitoredItemGetDiscardOldest);
}
tagEnumStatusCode RedundantMonitoredItem::setDiscardOldest(bool discardOldest) {
    return Setter(getCoreHandle(), QxCRedundantMonitoredItemSetDiscardOldest(getCoreHandle(), discardOldest));
}
unsigned int RedundantMonitoredItem::getPrimaryServerIndex() const {
    unsigned int index = cNoServerApiClientSubscription;
    if (getCoreHandle() == nullptr) return index;
    // The constant is returned here and not index, so the answer on a failure does not depend on
    // what the getter may have written before it failed.
    if (OpcUa_IsBad(QxCRedundantMonitoredItemGetPrimaryServerIndex(getCoreHandle(), &index))) return cNoServerApiClientSubscription;
    return index;
}

// Ids, connection state and revised values belong to one server each, so these getters take an
// index and report a status, unlike the settings above, which are shared. The out-arguments are
// references, so ServerValue's null test does not come into play for them.
tagEnumStatusCode RedundantMonitoredItem::getId(unsigned int& id, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), &id, serverIndex, QxCRedundantMonitoredItemGetId);
}
tagEnumStatusCode RedundantMonitoredItem::isConnected(bool& connected, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), &connected, serverIndex, QxCRedundantMonitoredItemIsConnected);
}
tagEnumStatusCode RedundantMonitoredItem::getRevisedSamplingInterval(double& interval, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), &interval, serverIndex, QxCRedundantMonitoredItemGetRevisedSamplingInterval);
}
tagEnumStatusCode RedundantMonitoredItem::getRevisedQueueSize(unsigned int& size, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), &size, serverIndex, QxCRedundantMonitoredItemGetRevisedQueueSize);
}

ObjectPointer<RedundantSubscription> RedundantMonitoredItem::getSubscription() {
    void* subscription = nullptr;
    if (getCoreHandle() != nullptr) (void)QxCRedundantMonitoredItemGetSubscription(getCoreHandle(), &subscription);
    return Transfer::twinOf<RedundantSubscription>(subscription);
}
ObjectPointer<const RedundantSubscription> RedundantMonitoredItem::getSubscription() const {
    return const_cast<RedundantMonitoredItem*>(this)->getSubscription();
}
void RedundantMonitoredItem::onError(tagEnumStatusCode, unsigned int) {}
void RedundantMonitoredItem::onStatusChange(bool, unsigned int) {}

// ---------------------------------------------------------------- Subscription

Subscription::Subscription() {
    // Unlike the plain item, a subscription shows its settings as plain values only, so attaching
    // the core completes the construction.
    void* core = QxCSubscription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
Subscription::Subscription(void* coreSubscription) {
    if (coreSubscription != nullptr) attachCore(coreSubscription);
}
Subscription::Subscription(bool) {}
Subscription::~Subscription() {}
ObjectPointer<Subscription> Subscription::create() { return ObjectPointer<Subscription>(new Subscription()); }

double Subscription::getPublishingInterval() const {
    return ValueOf<double, double>(getCoreHandle(), QxCSubscriptionGetPublishingInterval);
}
tagEnumStatusCode Subscription::setPublishingInterval(double interval) {
    return Setter(getCoreHandle(), QxCSubscriptionSetPublishingInterval(getCoreHandle(), interval));
}
double Subscription::getRevisedPublishingInterval() const {
    return ValueOf<double, double>(getCoreHandle(), QxCSubscriptionGetRevisedPublishingInterval);
}
unsigned int Subscription::getLifeTimeCount() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCSubscriptionGetLifeTimeCount);
}
tagEnumStatusCode Subscription::setLifeTimeCount(unsigned int count) {
    return Setter(getCoreHandle(), QxCSubscriptionSetLifeTimeCount(getCoreHandle(), count));
}
unsigned int Subscription::getRevisedLifeTimeCount() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCSubscriptionGetRevisedLifeTimeCount);
}
unsigned int Subscription::getMaxKeepAliveCount() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCSubscriptionGetMaxKeepAliveCount);
}
tagEnumStatusCode Subscription::setMaxKeepAliveCount(unsigned int count) {
    return Setter(getCoreHandle(), QxCSubscriptionSetMaxKeepAliveCount(getCoreHandle(), count));
}
unsigned int Subscription::getRevisedMaxKeepAliveCount() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCSubscriptionGetRevisedMaxKeepAliveCount);
}
unsigned int Subscription::getMaxNotificationsPerPublish() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCSubscriptionGetMaxNotificationsPerPublish);
}
tagEnumStatusCode Subscription::setMaxNotificationsPerPublish(unsigned int count) {
    return Setter(getCoreHandle(), QxCSubscriptionSetMaxNotificationsPerPublish(getCoreHandle(), count));
}
bool Subscription::getPublishingEnabled() const {
    return ValueOf<bool, bool>(getCoreHandle(), QxCSubscriptionGetPublishingEnabled);
}
tagEnumStatusCode Subscription::setPublishingEnabled(bool enabled) {
    return Setter(getCoreHandle(), QxCSubscriptionSetPublishingEnabled(getCoreHandle(), enabled));
}
// Answered from a flag in this object and not from the core, so it reports what was last accepted
// through this object. The flag is atomic, so it may be read on one thread while another sets it.
bool Subscription::getRePublishingEnabled() const { return m_rePublishingEnabled.load(); }
tagEnumStatusCode Subscription::setRePublishingEnabled(bool enabled) {
    const tagEnumStatusCode status = Setter(getCoreHandle(), QxCSubscriptionEnableRepublish(getCoreHandle(), enabled));
    // The flag is changed only after the core agreed. If enabling was accepted and a later attempt
    // to disable answers a bad status, the getter keeps saying true, in line with the core.
    if (!OpcUa_IsBad(status)) m_rePublishingEnabled.store(enabled);
    return status;
}
unsigned char Subscription::getPriority() const {
    return ValueOf<unsigned char, unsigned char>(getCoreHandle(), QxCSubscriptionGetPriority);
}
tagEnumStatusCode Subscription::setPriority(unsigned char priority) {
    return Setter(getCoreHandle(), QxCSubscriptionSetPriority(getCoreHandle(), priority));
}
unsigned int Subscription::getId() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCSubscriptionGetId);
}
bool Subscription::isConnected() const {
    return ValueOf<bool, bool>(getCoreHandle(), QxCSubscriptionIsConnected);
}

// A vector of one: a null pointer passes one empty handle.
tagEnumStatusCode Subscription::addMonitoredItem(ObjectPointer<MonitoredItem> item) {
    // Going through the vector form keeps one path to the core for single and multiple items, so
    // both follow the same rules on duplicates, null pointers and failures.
    return addMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>(1, item));
}
tagEnumStatusCode Subscription::removeMonitoredItem(ObjectPointer<MonitoredItem> item) {
    return removeMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>(1, item));
}

tagEnumStatusCode Subscription::connectMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>& items,
                                                      std::vector<tagEnumStatusCode>* results) {
    // The items are only read, although the parameter is not const. The returned status concerns
    // the request as a whole; a caller who needs to know which items were connected has to pass
    // results.
    return ConnectItems(getCoreHandle(), items, results, QxCSubscriptionConnectMonitoredItems);
}

std::vector<ObjectPointer<MonitoredItem>> Subscription::getMonitoredItems() {
    // Asks the core for its list and translates each handle to its twin, so the vector is built
    // anew on every call and adding to it does not add to the subscription.
    return Transfer::twinsOf<MonitoredItem>(getCoreHandle(), QxCSubscriptionGetMonitoredItems);
}

ObjectPointer<Session> Subscription::getSession() {
    void* session = nullptr;
    if (getCoreHandle() != nullptr) (void)QxCSubscriptionGetSession(getCoreHandle(), &session);
    return Transfer::twinOf<Session>(session);
}
ObjectPointer<const Session> Subscription::getSession() const { return const_cast<Subscription*>(this)->getSession(); }

tagEnumStatusCode Subscription::conditionRefresh() {
    ObjectPointer<Session> session = getSession();
    // The null test has to stand first, since a subscription not yet added to a session has none
    // to ask. Checking the connection here answers BadInvalidState without sending a request that
    // could not succeed.
    if (session.get() == nullptr || !session->isConnected()) return cInvalidState;
    // The id is read only after the connection check, because the server assigns it when the
    // subscription is created there.
    return RefreshConditions(*session, getId());
}
// The bodies of the notification methods are empty: data, events, errors and state changes that
// end up here are dropped without a trace.
void Subscription::onDataChange(const std::vector<MonitoredItem*>&, const std::vector<DataValue>&) {}
void Subscription::onEventsReceived(const std::vector<MonitoredItem*>&, const std::vector<EventFieldList>&) {}
void Subscription::onError(tagEnumStatusCode) {}
void Subscription::onStatusChange(bool) {}

// ---------------------------------------------------------------- RedundantSubscription

RedundantSubscription::RedundantSubscription() {
    // The twin is registered in the same way as for the plain subscription, but with a core that
    // spans all servers of the redundant session.
    void* core = QxCRedundantSubscription_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}
RedundantSubscription::RedundantSubscription(void* coreSubscription) {
    if (coreSubscription != nullptr) attachCore(coreSubscription);
}
RedundantSubscription::RedundantSubscription(bool) {}
RedundantSubscription::~RedundantSubscription() {}
ObjectPointer<RedundantSubscription> RedundantSubscription::create() {
    return ObjectPointer<RedundantSubscription>(new RedundantSubscription());
}

double RedundantSubscription::getPublishingInterval() const {
    return ValueOf<double, double>(getCoreHandle(), QxCRedundantSubscriptionGetPublishingInterval);
}
tagEnumStatusCode RedundantSubscription::setPublishingInterval(double interval) {
    return Setter(getCoreHandle(), QxCRedundantSubscriptionSetPublishingInterval(getCoreHandle(), interval));
}
unsigned int RedundantSubscription::getLifeTimeCount() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCRedundantSubscriptionGetLifeTimeCount);
}
tagEnumStatusCode RedundantSubscription::setLifeTimeCount(unsigned int count) {
    return Setter(getCoreHandle(), QxCRedundantSubscriptionSetLifeTimeCount(getCoreHandle(), count));
}
unsigned int RedundantSubscription::getMaxKeepAliveCount() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCRedundantSubscriptionGetMaxKeepAliveCount);
}
tagEnumStatusCode RedundantSubscription::setMaxKeepAliveCount(unsigned int count) {
    return Setter(getCoreHandle(), QxCRedundantSubscriptionSetMaxKeepAliveCount(getCoreHandle(), count));
}
unsigned int RedundantSubscription::getMaxNotificationsPerPublish() const {
    return ValueOf<unsigned int, unsigned int>(getCoreHandle(), QxCRedundantSubscriptionGetMaxNotificationsPerPublish);
}
tagEnumStatusCode RedundantSubscription::setMaxNotificationsPerPublish(unsigned int count) {
    return Setter(getCoreHandle(), QxCRedundantSubscriptionSetMaxNotificationsPerPublish(getCoreHandle(), count));
}
bool RedundantSubscription::getPublishingEnabled() const {
    return ValueOf<bool, bool>(getCoreHandle(), QxCRedundantSubscriptionGetPublishingEnabled);
}
tagEnumStatusCode RedundantSubscription::setPublishingEnabled(bool enabled) {
    return Setter(getCoreHandle(), QxCRedundantSubscriptionSetPublishingEnabled(getCoreHandle(), enabled));
}
bool RedundantSubscription::getRePublishingEnabled() const { return m_rePublishingEnabled.load(); }
tagEnumStatusCode RedundantSubscription::setRePublishingEnabled(bool enabled) {
    const tagEnumStatusCode status =
        Setter(getCoreHandle(), QxCRedundantSubscriptionEnableRepublish(getCoreHandle(), enabled));
    // Same rule as in the plain subscription: a refused change leaves the flag at the last
    // accepted value. There is one flag for the whole subscription, not one for each server.
    if (!OpcUa_IsBad(status)) m_rePublishingEnabled.store(enabled);
    return status;
}
unsigned char RedundantSubscription::getPriority() const {
    return ValueOf<unsigned char, unsigned char>(getCoreHandle(), QxCRedundantSubscriptionGetPriority);
}
tagEnumStatusCode RedundantSubscription::setPriority(unsigned char priority) {
    return Setter(getCoreHandle(), QxCRedundantSubscriptionSetPriority(getCoreHandle(), priority));
}
unsigned int RedundantSubscription::getPrimaryServerIndex() const {
    // Preset to the "no server" index so that the early return without core answers the same as a
    // failed getter.
    unsigned int index = cNoServerApiClientSubscription;
    if (getCoreHandle() == nullptr) return index;
    if (OpcUa_IsBad(QxCRedundantSubscriptionGetPrimaryServerIndex(getCoreHandle(), &index))) return cNoServerApiClientSubscription;
    return index;
}

// The out-arguments of this group are pointers passed on unchecked, so a null one reaches
// ServerValue and answers BadInvalidArgument, where the redundant item's reference versions cannot
// get that far.
tagEnumStatusCode RedundantSubscription::getRevisedPublishingInterval(double* interval, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), interval, serverIndex, QxCRedundantSubscriptionGetRevisedPublishingInterval);
}
tagEnumStatusCode RedundantSubscription::getRevisedLifeTimeCount(unsigned int* count, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), count, serverIndex, QxCRedundantSubscriptionGetRevisedLifeTimeCount);
}
tagEnumStatusCode RedundantSubscription::getRevisedMaxKeepAliveCount(unsigned int* count,
                                                                     unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), count, serverIndex, QxCRedundantSubscriptionGetRevisedMaxKeepAliveCount);
}
tagEnumStatusCode RedundantSubscription::getId(unsigned int* id, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), id, serverIndex, QxCRedundantSubscriptionGetId);
}
tagEnumStatusCode RedundantSubscription::isConnected(bool* connected, unsigned int serverIndex) const {
    return ServerValue(getCoreHandle(), connected, serverIndex, QxCRedundantSubscriptionIsConnected);
}
bool RedundantSubscription::isConnected() const {
    // 0xFFFFFFFF asks about the primary. The status is dropped on purpose: without core or primary
    // the value stays false, because ServerValue leaves it alone on a bad status, and "not
    // connected" is then the right answer.
    bool connected = false;
    (void)isConnected(&connected, 0xFFFFFFFFu);
    return connected;
}

// A vector of one: a null pointer passes one empty handle.
tagEnumStatusCode RedundantSubscription::addMonitoredItem(ObjectPointer<RedundantMonitoredItem> item) {
    return addMonitoredItems(std::vector<ObjectPointer<RedundantMonitoredItem>>(1, item));
}
tagEnumStatusCode RedundantSubscription::removeMonitoredItem(ObjectPointer<RedundantMonitoredItem> item) {
    return removeMonitoredItems(std::vector<ObjectPointer<RedundantMonitoredItem>>(1, item));
}

tagEnumStatusCode RedundantSubscription::connectMonitoredItems(std::vector<ObjectPointer<RedundantMonitoredItem>>& items,
                                                               std::vector<tagEnumStatusCode>* results) {
    return ConnectItems(getCoreHandle(), items, results, QxCRedundantSubscriptionConnectMonitoredItems);
}

std::vector<ObjectPointer<RedundantMonitoredItem>> RedundantSubscription::getMonitoredItems() {
    return Transfer::twinsOf<RedundantMonitoredItem>(getCoreHandle(), QxCRedundantSubscriptionGetMonitoredItems);
}

ObjectPointer<RedundantSession> RedundantSubscription::getSession() {
    void* session = nullptr;
    if (getCoreHandle() != nullptr) (void)QxCRedundantSubscriptionGetSession(getCoreHandle(), &session);
    return Transfer::twinOf<RedundantSession>(session);
}
ObjectPointer<const RedundantSession> RedundantSubscription::getSession() const {
    return const_cast<RedundantSubscription*>(this)->getSession();
}

tagEnumStatusCode RedundantSubscription::conditionRefresh(unsigned int serverIndex) {
    ObjectPointer<RedundantSession> session = getSession();
    // The session's own state is its primary's, whichever server is asked.
    if (session.get() == nullptr || !session->isConnected()) return cInvalidState;
    unsigned int id = 0;
    // Each server hands out its own subscription id, so the id must be read with the same index
    // that the call below uses; another server's id would name a different subscription there or
    // none at all. A bad status, such as for an index out of range, ends the refresh before a
    // request is made.
    const tagEnumStatusCode idStatus = getId(&id, serverIndex);
    if (OpcUa_IsBad(idStatus)) return idStatus;
    // The trailing index makes the template call the redundant session's callMethod, which sends
    // the request to that server and not necessarily to the primary.
    return RefreshConditions(*session, id, serverIndex);
}
// Empty like the plain versions. The last argument of these notification methods is the index of
// the server concerned.
void RedundantSubscription::onDataChange(const std::vector<RedundantMonitoredItem*>&, const std::vector<DataValue>&,
                                         unsigned int) {}
void RedundantSubscription::onEventsReceived(const std::vector<RedundantMonitoredItem*>&,
                                             const std::vector<EventFieldList>&, unsigned int) {}
void RedundantSubscription::onError(tagEnumStatusCode, unsigned int) {}
void RedundantSubscription::onStatusChange(bool, unsigned int) {}

}  // namespace Client
}  // namespace Velquin
