#include "capi/QxServerSessionApi.h"

#include <cstring>
#include <string>

#include "capi/QxEventParts.h"
#include "capi/QxFlatShapes.h"
#include "capi/QxInit.h"
#include "core/server/ievent.h"
#include "core/server/qxserverbaseevent.h"
#include "core/server/qxserverbaseeventnotification.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxservermonitoreditem.h"
#include "core/server/qxserversession.h"
#include "core/server/qxserversubscription.h"
#include "core/types/datavaluestruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/servicestructs.h"

namespace {

typedef QxServerMonitoredItem Item;
typedef QxServerSubscription Subscription;
typedef QxServerSession Session;

constexpr const char* cItem = "MonitoredItem";
constexpr const char* cSubscription = "Subscription";
constexpr const char* cSession = "Session";

unsigned int invalidArgument() { return OpcUa_BadInvalidArgument; }

// A copy of the text from the installed allocator; null out-pointer or handle as the accessors answer them.
template <typename F>
unsigned int text(void* session, char** out, F read) {
    Session* s = QxFlat::core<Session>(session);
    if (s == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (out == nullptr) return OpcUa_BadInternalError;
    const std::string value = read(s);
    char* copy = allocString(value.c_str());
    if (copy == nullptr) return OpcUa_BadOutOfMemory;
    *out = copy;
    return OpcUa_Good;
}

/* The list getters: the entry record, then the null answers (the handle and
 * both out-pointers are the caller's, never dereferenced when null). */
template <typename T, typename F>
unsigned int list(const char* className, const char* method, void* object, unsigned int* count, void*** array,
                  F call) {
    QxApiTrace::entry(className, method);
    T* target = QxFlat::core<T>(object);
    if (target == nullptr) return QxHandles::refusal(object, invalidArgument());
    if (count == nullptr || array == nullptr) return invalidArgument();
    return QxFlat::code(call(target));
}

/* The event reports: a null item or event answers BadInternalError without
 * a record; a handle of another class is refused, never cast. */
template <typename F>
unsigned int report(void* item, const void* argument, F call) {
    Item* target = QxFlat::core<Item>(item);
    if (target == nullptr) return QxHandles::refusal(item, OpcUa_BadInternalError);
    if (argument == nullptr) return OpcUa_BadInternalError;
    return QxApiTrace::setterResult(cItem, "reportEvent", QxFlat::code(call(target)));
}


template <typename F>
unsigned int change(const MonitoringChangeStruct* record, F read) {
    if (record == nullptr) return OpcUa_BadInternalError;
    read(*record);
    return OpcUa_Good;
}

}  // namespace

// ---------------------------------------------------------------- monitored item

unsigned int QxSMonitoredItemGetNode(void* item, void** node) {
    return QxFlat::get<Item>(item, node, [](Item* i) { return QxFlat::handle(i->getNode_API()); });
}

unsigned int QxSMonitoredItemGetAttributeId(void* item, unsigned int* attributeId) {
    return QxFlat::get<Item>(item, attributeId,
                             [](Item* i) { return static_cast<unsigned int>(i->getAttributeId_API()); });
}

unsigned int QxSMonitoredItemGetSubscription(void* item, void** subscription) {
    return QxFlat::get<Item>(item, subscription, [](Item* i) { return QxFlat::handle(i->getSubscription_API()); });
}

unsigned int QxSMonitoredItemGetTimestampsToReturn(void* item, unsigned int* timestamps) {
    return QxFlat::get<Item>(item, timestamps,
                             [](Item* i) { return static_cast<unsigned int>(i->getTimestampsToReturn_API()); });
}

unsigned int QxSMonitoredItemGetMonitoringMode(void* item, unsigned int* mode) {
    return QxFlat::get<Item>(item, mode, [](Item* i) { return static_cast<unsigned int>(i->getMonitoringMode_API()); });
}

unsigned int QxSMonitoredItemGetSamplingInterval(void* item, double* interval) {
    return QxFlat::get<Item>(item, interval, [](Item* i) { return i->getSamplingInterval_API(); });
}

unsigned int QxSMonitoredItemGetDiscardOldest(void* item, bool* discardOldest) {
    return QxFlat::get<Item>(item, discardOldest, [](Item* i) { return i->getDiscardOldest(); });
}

unsigned int QxSMonitoredItemGetQueueSize(void* item, unsigned int* queueSize) {
    return QxFlat::get<Item>(item, queueSize, [](Item* i) { return i->getQueueSize_API(); });
}

unsigned int QxSMonitoredItemGetId(void* item, unsigned int* id) {
    return QxFlat::get<Item>(item, id, [](Item* i) { return i->getMonitoredItemId(); });
}

unsigned int QxSMonitoredItemReportDataChange(void* item, const DataValueStruct* value, bool checkUserAccess) {
    Item* target = QxFlat::core<Item>(item);
    if (target == nullptr) return QxHandles::refusal(item, OpcUa_BadInternalError);
    if (value == nullptr) return OpcUa_BadInternalError;
    return QxFlat::code(target->reportDataChange_API(*value, checkUserAccess));
}

const NodeIdStruct* QxSMonitoredItemGetNodeIdHandle(void* item) {
    Item* target = QxFlat::core<Item>(item);
    return target == nullptr ? nullptr : target->getNodeIdHandle_API();
}

const DataChangeFilterStruct* QxSMonitoredItemGetFilterHandle(void* item) {
    Item* target = QxFlat::core<Item>(item);
    return target == nullptr ? nullptr : target->getFilterHandle_API();
}

const EventFilterStruct* QxSMonitoredItemGetEventFilterHandle(void* item) {
    Item* target = QxFlat::core<Item>(item);
    return target == nullptr ? nullptr : target->getEventFilterHandle_API();
}

const NumericRangeStruct* QxSMonitoredItemGetIndexRangeHandle(void* item) {
    Item* target = QxFlat::core<Item>(item);
    return target == nullptr ? nullptr : target->getIndexRangeHandle_API();
}

unsigned int QxSMonitoredItemSetSamplingInterval(void* item, double interval) {
    return QxFlat::setter<Item>(cItem, "setSamplingInterval", item,
                                [&](Item* i) { return i->setSamplingInterval_API(interval); });
}

unsigned int QxSMonitoredItemSetQueueSize(void* item, unsigned int queueSize) {
    return QxFlat::setter<Item>(cItem, "setQueueSize", item, [&](Item* i) { return i->setQueueSize_API(queueSize); });
}

unsigned int QxSMonitoredItemReportEventByBaseEvent(void* item, void* event, bool applyFilter) {
    return report(item, event, [&](Item* i) {
        IEvent* part = QxEventParts::ofEventNode(event);
        return part == nullptr ? QxStatus(OpcUa_BadInvalidArgument) : i->reportEvent_API(part, applyFilter);
    });
}

unsigned int QxSMonitoredItemReportEventByBaseEventNotification(void* item, void* notification, bool applyFilter) {
    return report(item, notification, [&](Item* i) {
        IEvent* part = QxEventParts::ofNotification(notification);
        return part == nullptr ? QxStatus(OpcUa_BadInvalidArgument) : i->reportEvent_API(part, applyFilter);
    });
}

unsigned int QxSMonitoredItemReportEventByFields(void* item, const EventFieldListStruct* fields) {
    return report(item, fields, [&](Item* i) { return i->reportEvent_API(fields); });
}

unsigned int QxSMonitoredItemGetTriggeredMonitoredItems(void* item, unsigned int* count, void*** items) {
    return list<Item>(cItem, "getTriggeredMonitoredItems", item, count, items,
                      [&](Item* i) { return i->getTriggeredMonitoredItems_API(count, items); });
}

// ---------------------------------------------------------------- subscription

unsigned int QxSSubscriptionGetPublishingInterval(void* subscription, double* interval) {
    return QxFlat::get<Subscription>(subscription, interval,
                                     [](Subscription* s) { return s->getPublishingInterval_API(); });
}

unsigned int QxSSubscriptionGetLifetimeCount(void* subscription, unsigned int* count) {
    return QxFlat::get<Subscription>(subscription, count, [](Subscription* s) { return s->getMaxLifetimeCount_API(); });
}

unsigned int QxSSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* count) {
    return QxFlat::get<Subscription>(subscription, count,
                                     [](Subscription* s) { return s->getMaxKeepAliveCount_API(); });
}

unsigned int QxSSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* count) {
    return QxFlat::get<Subscription>(subscription, count,
                                     [](Subscription* s) { return s->getMaxNotificationsPerPublish_API(); });
}

unsigned int QxSSubscriptionGetPublishingEnabled(void* subscription, bool* enabled) {
    return QxFlat::get<Subscription>(subscription, enabled,
                                     [](Subscription* s) { return s->getPublishingEnabled_API(); });
}

unsigned int QxSSubscriptionGetPriority(void* subscription, unsigned char* priority) {
    return QxFlat::get<Subscription>(subscription, priority, [](Subscription* s) { return s->getPriority_API(); });
}

unsigned int QxSSubscriptionGetId(void* subscription, unsigned int* id) {
    return QxFlat::get<Subscription>(subscription, id, [](Subscription* s) { return s->getId_API(); });
}

unsigned int QxSSubscriptionGetSession(void* subscription, void** session) {
    return QxFlat::get<Subscription>(subscription, session,
                                     [](Subscription* s) { return QxFlat::handle(s->getSession_API()); });
}

unsigned int QxSSubscriptionGetDiagnosticInformation(void* subscription, unsigned int* itemCount) {
    Subscription* target = QxFlat::core<Subscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, invalidArgument());
    return QxFlat::code(target->getDiagnosticInformation(itemCount));
}

unsigned int QxSSubscriptionEnableClientHandleValidation(void* subscription, bool enable) {
    Subscription* target = QxFlat::core<Subscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, invalidArgument());
    target->enableClientHandleValidation_API(enable);
    return OpcUa_Good;
}

unsigned int QxSSubscriptionSetPublishingInterval(void* subscription, double interval) {
    return QxFlat::setter<Subscription>(cSubscription, "setPublishingInterval", subscription,
                                        [&](Subscription* s) { return s->setPublishingInterval_API(interval); });
}

unsigned int QxSSubscriptionSetLifetimeCount(void* subscription, unsigned int count) {
    return QxFlat::setter<Subscription>(cSubscription, "setLifetimeCount", subscription,
                                        [&](Subscription* s) { return s->setMaxLifetimeCount_API(count); });
}

unsigned int QxSSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count) {
    return QxFlat::setter<Subscription>(cSubscription, "setMaxKeepAliveCount", subscription,
                                        [&](Subscription* s) { return s->setMaxKeepAliveCount_API(count); });
}

unsigned int QxSSubscriptionGetMonitoredItems(void* subscription, unsigned int* count, void*** items) {
    return list<Subscription>(cSubscription, "getMonitoredItems", subscription, count, items,
                              [&](Subscription* s) { return s->getMonitoredItems_API(count, items); });
}

// ---------------------------------------------------------------- session

unsigned int QxSSessionGetUserGroupIndex(void* session, unsigned int* index) {
    return QxFlat::get<Session>(session, index, [](Session* s) { return s->getUserGroupIndex_API(); });
}

unsigned int QxSSessionGetMessageSecurityMode(void* session, unsigned int* mode) {
    return QxFlat::get<Session>(session, mode, [](Session* s) { return s->getMessageSecurityMode_API(); });
}

unsigned int QxSSessionGetSecurityPolicy(void* session, char** policyUri) {
    return text(session, policyUri, [](Session* s) { return s->getSecurityPolicy_API(); });
}

unsigned int QxSSessionGetPreferredLocales(void* session, unsigned int* count, char*** locales) {
    Session* target = QxFlat::core<Session>(session);
    if (target == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (count == nullptr || locales == nullptr) return OpcUa_BadInternalError;
    return QxFlat::code(target->getPreferredLocales_API(*count, *locales));
}

unsigned int QxSSessionUserClientId(void* session, char** userClientId) {
    return text(session, userClientId, [](Session* s) { return s->getUserClientId_API(); });
}

unsigned int QxSSessionGetName(void* session, char** name) {
    return text(session, name, [](Session* s) { return s->getName_API(); });
}

unsigned int QxSSessionGetClientPeerInfo(void* session, char** peerInfo) {
    return text(session, peerInfo, [](Session* s) { return s->getClientPeerInfo_API(); });
}

unsigned int QxSSessionGetId(void* session, NodeIdStruct* id) {
    Session* target = QxFlat::core<Session>(session);
    if (target == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (id == nullptr) return OpcUa_BadInternalError;
    return QxFlat::code(id->set(target->getSessionId()));
}

unsigned int QxSSessionGetTimeout(void* session, double* timeout) {
    Session* target = QxFlat::core<Session>(session);
    if (target == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (timeout == nullptr) return invalidArgument();
    *timeout = target->getTimeout();
    return OpcUa_Good;
}

unsigned int QxSSessionSetTimeout(void* session, double timeout) {
    return QxFlat::set<Session>(session, [&](Session* s) { return s->setTimeout_API(timeout); });
}

unsigned int QxSSessionGetSubscriptions(void* session, unsigned int* count, void*** subscriptions) {
    return list<Session>(cSession, "getSubscriptions", session, count, subscriptions, [&](Session* s) {
        QxServerSubscription** array = nullptr;
        unsigned int n = 0;
        const tagEnumStatusCode status = s->getSubscriptions_API(n, array);
        // Each element becomes the handle of its subscription, in place (a pointer each).
        static_assert(sizeof(QxServerSubscription*) == sizeof(void*), "a handle in each element's place");
        for (unsigned int i = 0; array != nullptr && i < n; ++i) {
            void* element = QxFlat::handle(array[i]);
            std::memcpy(&array[i], &element, sizeof element);
        }
        *count = n;
        *subscriptions = static_cast<void**>(static_cast<void*>(array));
        return status;
    });
}

// ---------------------------------------------------------------- monitoring change record

unsigned int QxSMonitoringChangeGetAttributeId(const MonitoringChangeStruct* change_, unsigned int* attributeId) {
    if (attributeId == nullptr) return OpcUa_BadInternalError;
    return change(change_, [&](const MonitoringChangeStruct& c) { *attributeId = c.m_attributeId; });
}

unsigned int QxSMonitoringChangeGetMinimumSamplingInterval(const MonitoringChangeStruct* change_, double* interval) {
    if (interval == nullptr) return OpcUa_BadInternalError;
    return change(change_, [&](const MonitoringChangeStruct& c) { *interval = c.m_minimumSamplingInterval; });
}

unsigned int QxSMonitoringChangeGetPreviousState(const MonitoringChangeStruct* change_, unsigned int* state) {
    if (state == nullptr) return OpcUa_BadInternalError;
    return change(change_,
                  [&](const MonitoringChangeStruct& c) { *state = static_cast<unsigned int>(c.m_previousState); });
}

unsigned int QxSMonitoringChangeGetCurrentState(const MonitoringChangeStruct* change_, unsigned int* state) {
    if (state == nullptr) return OpcUa_BadInternalError;
    return change(change_,
                  [&](const MonitoringChangeStruct& c) { *state = static_cast<unsigned int>(c.m_currentState); });
}
