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

const tagEnumStatusCode cNoCore = static_cast<tagEnumStatusCode>(OpcUa_BadInternalError);
const tagEnumStatusCode cInvalidArgument = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidArgument);
const tagEnumStatusCode cInvalidState = static_cast<tagEnumStatusCode>(OpcUa_BadInvalidState);
const tagEnumStatusCode cNothingToDo = static_cast<tagEnumStatusCode>(OpcUa_BadNothingToDo);
const tagEnumStatusCode cOutOfMemory = static_cast<tagEnumStatusCode>(OpcUa_BadOutOfMemory);

/* A flat getter's value; the type's empty value when there is no core
 * object or the getter fails (it then writes nothing). */
template <class T, class Flat, class Getter>
T ValueOf(void* core, Getter getter) {
    Flat value = Flat();
    if (core == nullptr) return T();
    (void)getter(core, &value);
    return static_cast<T>(value);
}

tagEnumStatusCode Setter(void* core, unsigned int status) { return core == nullptr ? cNoCore : QxStatus(status); }

}  // namespace

// ---------------------------------------------------------------- MonitoredItem

MonitoredItem::MonitoredItem() {
    void* core = QxCMonitoredItem_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
    initMembers();
}
MonitoredItem::MonitoredItem(void* coreItem) {
    if (coreItem != nullptr) attachCore(coreItem);
    initMembers();
}
MonitoredItem::MonitoredItem(bool) { initMembers(); }
MonitoredItem::~MonitoredItem() {}
ObjectPointer<MonitoredItem> MonitoredItem::create() { return ObjectPointer<MonitoredItem>(new MonitoredItem()); }

// Without a core item the views show no record: their getters answer empty values.
void MonitoredItem::initMembers() {
    void* core = getCoreHandle();
    m_nodeId.initInner(core != nullptr ? QxCMonitoredItemGetNodeIdHandle(core) : nullptr);
    m_filter.initInner(core != nullptr ? QxCMonitoredItemGetFilterHandle(core) : nullptr);
    m_eventFilter.initInner(core != nullptr ? QxCMonitoredItemGetEventFilterHandle(core) : nullptr);
    m_indexRange.initInner(core != nullptr ? QxCMonitoredItemGetIndexRangeHandle(core) : nullptr);
}

const INodeId* MonitoredItem::getNodeId() const { return &m_nodeId; }
tagEnumStatusCode MonitoredItem::setNodeId(const INodeId* nodeId) {
    if (nodeId == nullptr) return cInvalidArgument;
    if (getCoreHandle() == nullptr) return cNoCore;
    const unsigned int status =
        QxCMonitoredItemSetNodeId(getCoreHandle(), static_cast<const NodeIdStruct*>(nodeId->getInternHandle()));
    m_nodeId.initInner(QxCMonitoredItemGetNodeIdHandle(getCoreHandle()));
    return QxStatus(status);
}
tagEnumStatusCode MonitoredItem::setNodeId(const INodeId& nodeId) { return setNodeId(&nodeId); }

const IDataChangeFilter* MonitoredItem::getFilter() const { return &m_filter; }
tagEnumStatusCode MonitoredItem::setFilter(const IDataChangeFilter* filter) {
    if (filter == nullptr) return cInvalidArgument;
    if (getCoreHandle() == nullptr) return cNoCore;
    const unsigned int status = QxCMonitoredItemSetFilter(
        getCoreHandle(), static_cast<const DataChangeFilterStruct*>(filter->getInternHandle()));
    m_filter.initInner(QxCMonitoredItemGetFilterHandle(getCoreHandle()));
    return QxStatus(status);
}
tagEnumStatusCode MonitoredItem::setFilter(const IDataChangeFilter& filter) { return setFilter(&filter); }

const IEventFilter* MonitoredItem::getEventFilter() const { return &m_eventFilter; }
tagEnumStatusCode MonitoredItem::setEventFilter(const IEventFilter* filter) {
    if (filter == nullptr) return cInvalidArgument;
    if (getCoreHandle() == nullptr) return cNoCore;
    const unsigned int status = QxCMonitoredItemSetEventFilter(
        getCoreHandle(), static_cast<const EventFilterStruct*>(filter->getInternHandle()));
    m_eventFilter.initInner(QxCMonitoredItemGetEventFilterHandle(getCoreHandle()));
    return QxStatus(status);
}
tagEnumStatusCode MonitoredItem::setEventFilter(const IEventFilter& filter) { return setEventFilter(&filter); }

const INumericRange* MonitoredItem::getIndexRange() const { return &m_indexRange; }
tagEnumStatusCode MonitoredItem::setIndexRange(const INumericRange* range) {
    if (range == nullptr) return cInvalidArgument;
    if (getCoreHandle() == nullptr) return cNoCore;
    const unsigned int status = QxCMonitoredItemSetIndexRange(
        getCoreHandle(), static_cast<const NumericRangeStruct*>(range->getInternHandle()));
    m_indexRange.initInner(QxCMonitoredItemGetIndexRangeHandle(getCoreHandle()));
    return QxStatus(status);
}
tagEnumStatusCode MonitoredItem::setIndexRange(const NumericRange& range) { return setIndexRange(&range); }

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
    void* subscription = nullptr;
    if (getCoreHandle() != nullptr) (void)QxCMonitoredItemGetSubscription(getCoreHandle(), &subscription);
    return Transfer::twinOf<Subscription>(subscription);
}
ObjectPointer<const Subscription> MonitoredItem::getSubscription() const {
    return const_cast<MonitoredItem*>(this)->getSubscription();
}
void MonitoredItem::onError(tagEnumStatusCode) {}
void MonitoredItem::onStatusChange(bool) {}

// ---------------------------------------------------------------- RedundantMonitoredItem

RedundantMonitoredItem::RedundantMonitoredItem() {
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
void RedundantMonitoredItem::onError(tagEnumStatusCode, unsigned int) {}
void RedundantMonitoredItem::onStatusChange(bool, unsigned int) {}

// ---------------------------------------------------------------- Subscription

Subscription::Subscription() {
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
bool Subscription::getRePublishingEnabled() const { return m_rePublishingEnabled.load(); }
tagEnumStatusCode Subscription::setRePublishingEnabled(bool enabled) {
    const tagEnumStatusCode status = Setter(getCoreHandle(), QxCSubscriptionEnableRepublish(getCoreHandle(), enabled));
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
    return addMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>(1, item));
}
tagEnumStatusCode Subscription::removeMonitoredItem(ObjectPointer<MonitoredItem> item) {
    return removeMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>(1, item));
}

tagEnumStatusCode Subscription::connectMonitoredItems(std::vector<ObjectPointer<MonitoredItem>>& items,
                                                      std::vector<tagEnumStatusCode>* results) {
    if (results != nullptr) results->clear();
    if (items.empty()) return cNothingToDo;
    if (getCoreHandle() == nullptr) return cNoCore;
    Transfer::HandleArray handles(items);
    if (!handles.ok()) return cOutOfMemory;
    unsigned int* statuses = nullptr;
    const unsigned int result =
        QxCSubscriptionConnectMonitoredItems(getCoreHandle(), handles.count(), handles.get(), &statuses);
    if (results != nullptr && statuses != nullptr) {
        results->reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i) results->push_back(static_cast<tagEnumStatusCode>(statuses[i]));
    }
    QxFreeMemory(statuses);
    return QxStatus(result);
}

std::vector<ObjectPointer<MonitoredItem>> Subscription::getMonitoredItems() {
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
    if (session.get() == nullptr || !session->isConnected()) return cInvalidState;
    std::vector<Value> input(1);
    input[0].setUInt32(getId());
    std::vector<Value> output;
    std::vector<tagEnumStatusCode> inputResults;
    tagEnumStatusCode methodStatus = static_cast<tagEnumStatusCode>(OpcUa_Good);
    const tagEnumStatusCode status = session->callMethod(Statics::ObjectTypeId_ConditionType,
                                                         Statics::MethodNodeId_ConditionRefreshMethod, input, output,
                                                         inputResults, &methodStatus);
    if (OpcUa_IsBad(status)) return status;
    return OpcUa_IsBad(methodStatus) ? methodStatus : status;
}
void Subscription::onDataChange(const std::vector<MonitoredItem*>&, const std::vector<DataValue>&) {}
void Subscription::onEventsReceived(const std::vector<MonitoredItem*>&, const std::vector<EventFieldList>&) {}
void Subscription::onError(tagEnumStatusCode) {}
void Subscription::onStatusChange(bool) {}

// ---------------------------------------------------------------- RedundantSubscription

RedundantSubscription::RedundantSubscription() {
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
void RedundantSubscription::onDataChange(const std::vector<RedundantMonitoredItem*>&, const std::vector<DataValue>&,
                                         unsigned int) {}
void RedundantSubscription::onEventsReceived(const std::vector<RedundantMonitoredItem*>&,
                                             const std::vector<EventFieldList>&, unsigned int) {}
void RedundantSubscription::onError(tagEnumStatusCode, unsigned int) {}
void RedundantSubscription::onStatusChange(bool, unsigned int) {}

}  // namespace Client
}  // namespace Velquin
