/*
 * Resolves opaque handles to monitored items, subscriptions and sessions of the core server,
 * forwards the call and turns its outcome into a flat status code. When QxFlat::core yields null,
 * QxHandles::refusal chooses the answer, except in the getters that return a struct pointer, which
 * answer null. Small templates hold the shared order of checks for texts, lists, event reports and
 * change records, while a lambda supplies the core call. Nodes, subscriptions and sessions handed
 * out singly pass through QxFlat::handle, so that the caller can give them back to other flat
 * functions.
 */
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

typedef QxServerMonitoredItem ItemServerSessionApi;

// These texts are the class part of the trace records. They play no role in resolving a handle,
// which depends on the template argument alone.
constexpr const char* cItem = "MonitoredItem";
constexpr const char* cSubscription = "Subscription";
constexpr const char* cSession = "Session";

// The list getters, the diagnostic query and the client handle switch pass this as their answer
// for a null handle, where the other checks written out here use BadInternalError. It also answers
// a null out-pointer in the list getters and in QxSSessionGetTimeout. Callers can see the
// difference, so the two codes are not interchangeable.
unsigned int invalidArgumentServerSessionApi() { return OpcUa_BadInvalidArgument; }

// A copy of the text from the installed allocator; null out-pointer or handle as the accessors answer them.
template <typename F>
unsigned int textServerSessionApi(void* session, char** out, F read) {
    QxServerSession* s = QxFlat::core<QxServerSession>(session);
    if (s == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (out == nullptr) return OpcUa_BadInternalError;
    // The text is held in a local string that ends with this call, so the caller needs a copy of
    // its own. allocString receives a plain C string, hence the copy stops at the first null
    // character. The caller's pointer is written on success alone: after BadOutOfMemory or an
    // earlier return it still holds its old value.
    const std::string value = read(s);
    char* copy = allocString(value.c_str());
    if (copy == nullptr) return OpcUa_BadOutOfMemory;
    *out = copy;
    return OpcUa_Good;
}

/* The list getters: the entry record, then the null answers (the handle and
 * both out-pointers are the caller's, never dereferenced when null). */
template <typename T, typename F>
unsigned int listServerSessionApi(const char* className, const char* method, void* object, unsigned int* count, void*** array,
                  F call) {
    // The record comes before the tests, so a call with a null handle appears in the trace too.
    // The early returns leave the caller's count and array untouched; past them, filling both is
    // the job of the lambda. Its status is converted but not traced here.
    QxApiTrace::entry(className, method);
    T* target = QxFlat::core<T>(object);
    if (target == nullptr) return QxHandles::refusal(object, invalidArgumentServerSessionApi());
    if (count == nullptr || array == nullptr) return invalidArgumentServerSessionApi();
    return QxFlat::code(call(target));
}

/* The event reports: a null item or event answers BadInternalError without
 * a record; a handle of another class is refused, never cast. */
template <typename F>
unsigned int reportServerSessionApi(void* item, const void* argument, F call) {
    ItemServerSessionApi* target = QxFlat::core<ItemServerSessionApi>(item);
    if (target == nullptr) return QxHandles::refusal(item, OpcUa_BadInternalError);
    if (argument == nullptr) return OpcUa_BadInternalError;
    // Only a status produced by the lambda reaches the trace. An event handle without an IEvent
    // part becomes BadInvalidArgument inside the lambda and so passes through here, whereas a null
    // event has already returned above. The three report functions share the method name
    // "reportEvent", so a record does not tell which of them was called.
    return QxApiTrace::setterResult(cItem, "reportEvent", QxFlat::code(call(target)));
}


// Runs a reader on a change record that may be null. The record is a plain struct and not a
// handle, so there is no lookup and no refusal; a null record means the reader does not run and
// the out-value keeps its old content.
template <typename F>
unsigned int change(const MonitoringChangeStruct* record, F read) {
    if (record == nullptr) return OpcUa_BadInternalError;
    read(*record);
    return OpcUa_Good;
}

}  // namespace

// ---------------------------------------------------------------- monitored item

unsigned int QxSMonitoredItemGetNode(void* item, void** node) {
    // QxFlat::handle is the counterpart of the QxFlat::core lookup: the node leaves as an opaque
    // handle, not as a core pointer.
    return QxFlat::get<ItemServerSessionApi>(item, node, [](ItemServerSessionApi* i) { return QxFlat::handle(i->getNode_API()); });
}

unsigned int QxSMonitoredItemGetAttributeId(void* item, unsigned int* attributeId) {
    // The flat signature carries plain integers, so the core's value is cast. The timestamps
    // choice and the monitoring mode below are treated the same way.
    return QxFlat::get<ItemServerSessionApi>(item, attributeId,
                             [](ItemServerSessionApi* i) { return static_cast<unsigned int>(i->getAttributeId_API()); });
}

unsigned int QxSMonitoredItemGetSubscription(void* item, void** subscription) {
    return QxFlat::get<ItemServerSessionApi>(item, subscription, [](ItemServerSessionApi* i) { return QxFlat::handle(i->getSubscription_API()); });
}

unsigned int QxSMonitoredItemGetTimestampsToReturn(void* item, unsigned int* timestamps) {
    return QxFlat::get<ItemServerSessionApi>(item, timestamps,
                             [](ItemServerSessionApi* i) { return static_cast<unsigned int>(i->getTimestampsToReturn_API()); });
}

unsigned int QxSMonitoredItemGetMonitoringMode(void* item, unsigned int* mode) {
    return QxFlat::get<ItemServerSessionApi>(item, mode, [](ItemServerSessionApi* i) { return static_cast<unsigned int>(i->getMonitoringMode_API()); });
}

unsigned int QxSMonitoredItemGetSamplingInterval(void* item, double* interval) {
    return QxFlat::get<ItemServerSessionApi>(item, interval, [](ItemServerSessionApi* i) { return i->getSamplingInterval_API(); });
}

unsigned int QxSMonitoredItemGetDiscardOldest(void* item, bool* discardOldest) {
    return QxFlat::get<ItemServerSessionApi>(item, discardOldest, [](ItemServerSessionApi* i) { return i->getDiscardOldest(); });
}

unsigned int QxSMonitoredItemGetQueueSize(void* item, unsigned int* queueSize) {
    return QxFlat::get<ItemServerSessionApi>(item, queueSize, [](ItemServerSessionApi* i) { return i->getQueueSize_API(); });
}

unsigned int QxSMonitoredItemGetId(void* item, unsigned int* id) {
    return QxFlat::get<ItemServerSessionApi>(item, id, [](ItemServerSessionApi* i) { return i->getMonitoredItemId(); });
}

// Returns the core's status without a trace record, unlike the event reports below. The null test
// on the value has to stay ahead of the call, which dereferences it.
unsigned int QxSMonitoredItemReportDataChange(void* item, const DataValueStruct* value, bool checkUserAccess) {
    ItemServerSessionApi* target = QxFlat::core<ItemServerSessionApi>(item);
    if (target == nullptr) return QxHandles::refusal(item, OpcUa_BadInternalError);
    if (value == nullptr) return OpcUa_BadInternalError;
    return QxFlat::code(target->reportDataChange_API(*value, checkUserAccess));
}

// This and the next three getters have no status to return, so a null handle and a refused one
// both come out as null and cannot be told apart. No copy is made here: the caller receives the
// very pointer the core hands out.
const NodeIdStruct* QxSMonitoredItemGetNodeIdHandle(void* item) {
    ItemServerSessionApi* target = QxFlat::core<ItemServerSessionApi>(item);
    return target == nullptr ? nullptr : target->getNodeIdHandle_API();
}

const DataChangeFilterStruct* QxSMonitoredItemGetFilterHandle(void* item) {
    ItemServerSessionApi* target = QxFlat::core<ItemServerSessionApi>(item);
    return target == nullptr ? nullptr : target->getFilterHandle_API();
}

const EventFilterStruct* QxSMonitoredItemGetEventFilterHandle(void* item) {
    ItemServerSessionApi* target = QxFlat::core<ItemServerSessionApi>(item);
    return target == nullptr ? nullptr : target->getEventFilterHandle_API();
}

const NumericRangeStruct* QxSMonitoredItemGetIndexRangeHandle(void* item) {
    ItemServerSessionApi* target = QxFlat::core<ItemServerSessionApi>(item);
    return target == nullptr ? nullptr : target->getIndexRangeHandle_API();
}

// The method text is passed for the trace record and omits the _API suffix of the core call, so it
// must be kept in step by hand when a setter is renamed.
unsigned int QxSMonitoredItemSetSamplingInterval(void* item, double interval) {
    return QxFlat::setter<ItemServerSessionApi>(cItem, "setSamplingInterval", item,
                                [&](ItemServerSessionApi* i) { return i->setSamplingInterval_API(interval); });
}

unsigned int QxSMonitoredItemSetQueueSize(void* item, unsigned int queueSize) {
    return QxFlat::setter<ItemServerSessionApi>(cItem, "setQueueSize", item, [&](ItemServerSessionApi* i) { return i->setQueueSize_API(queueSize); });
}

unsigned int QxSMonitoredItemReportEventByBaseEvent(void* item, void* event, bool applyFilter) {
    return reportServerSessionApi(item, event, [&](ItemServerSessionApi* i) {
        // The event arrives as an opaque handle, so its IEvent part has to be looked up and not
        // cast from the void pointer. Without a part the core is not called. The explicit QxStatus
        // gives both branches of the conditional a common type.
        IEvent* part = QxEventParts::ofEventNode(event);
        return part == nullptr ? QxStatus(OpcUa_BadInvalidArgument) : i->reportEvent_API(part, applyFilter);
    });
}

unsigned int QxSMonitoredItemReportEventByBaseEventNotification(void* item, void* notification, bool applyFilter) {
    return reportServerSessionApi(item, notification, [&](ItemServerSessionApi* i) {
        // Follows the same path as the event node variant, but a notification handle needs its own
        // lookup. The two are not interchangeable, although both yield an IEvent.
        IEvent* part = QxEventParts::ofNotification(notification);
        return part == nullptr ? QxStatus(OpcUa_BadInvalidArgument) : i->reportEvent_API(part, applyFilter);
    });
}

unsigned int QxSMonitoredItemReportEventByFields(void* item, const EventFieldListStruct* fields) {
    // The field list is a plain struct, so only the item's handle is resolved and the pointer goes
    // on as it is. There is no applyFilter choice on this path.
    return reportServerSessionApi(item, fields, [&](ItemServerSessionApi* i) { return i->reportEvent_API(fields); });
}

unsigned int QxSMonitoredItemGetTriggeredMonitoredItems(void* item, unsigned int* count, void*** items) {
    // The caller's pointers go straight to the core, whose parameters already have the void
    // pointer shape. Compare QxSSessionGetSubscriptions, which has to convert each element itself.
    return listServerSessionApi<ItemServerSessionApi>(cItem, "getTriggeredMonitoredItems", item, count, items,
                      [&](ItemServerSessionApi* i) { return i->getTriggeredMonitoredItems_API(count, items); });
}

// ---------------------------------------------------------------- subscription

unsigned int QxSSubscriptionGetPublishingInterval(void* subscription, double* interval) {
    return QxFlat::get<QxServerSubscription>(subscription, interval,
                                     [](QxServerSubscription* s) { return s->getPublishingInterval_API(); });
}

unsigned int QxSSubscriptionGetLifetimeCount(void* subscription, unsigned int* count) {
    // The flat name says lifetime count where the core says maximum lifetime count. The setter
    // below uses the same core naming, so both work on one setting.
    return QxFlat::get<QxServerSubscription>(subscription, count, [](QxServerSubscription* s) { return s->getMaxLifetimeCount_API(); });
}

unsigned int QxSSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* count) {
    return QxFlat::get<QxServerSubscription>(subscription, count,
                                     [](QxServerSubscription* s) { return s->getMaxKeepAliveCount_API(); });
}

unsigned int QxSSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* count) {
    return QxFlat::get<QxServerSubscription>(subscription, count,
                                     [](QxServerSubscription* s) { return s->getMaxNotificationsPerPublish_API(); });
}

unsigned int QxSSubscriptionGetPublishingEnabled(void* subscription, bool* enabled) {
    return QxFlat::get<QxServerSubscription>(subscription, enabled,
                                     [](QxServerSubscription* s) { return s->getPublishingEnabled_API(); });
}

unsigned int QxSSubscriptionGetPriority(void* subscription, unsigned char* priority) {
    return QxFlat::get<QxServerSubscription>(subscription, priority, [](QxServerSubscription* s) { return s->getPriority_API(); });
}

unsigned int QxSSubscriptionGetId(void* subscription, unsigned int* id) {
    return QxFlat::get<QxServerSubscription>(subscription, id, [](QxServerSubscription* s) { return s->getId_API(); });
}

unsigned int QxSSubscriptionGetSession(void* subscription, void** session) {
    return QxFlat::get<QxServerSubscription>(subscription, session,
                                     [](QxServerSubscription* s) { return QxFlat::handle(s->getSession_API()); });
}

unsigned int QxSSubscriptionGetDiagnosticInformation(void* subscription, unsigned int* itemCount) {
    QxServerSubscription* target = QxFlat::core<QxServerSubscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, invalidArgumentServerSessionApi());
    return QxFlat::code(target->getDiagnosticInformation(itemCount));
}

unsigned int QxSSubscriptionEnableClientHandleValidation(void* subscription, bool enable) {
    QxServerSubscription* target = QxFlat::core<QxServerSubscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, invalidArgumentServerSessionApi());
    // The core call gives no status to this function, so a handle that resolves is answered with
    // Good for either value of the switch.
    target->enableClientHandleValidation_API(enable);
    return OpcUa_Good;
}

unsigned int QxSSubscriptionSetPublishingInterval(void* subscription, double interval) {
    return QxFlat::setter<QxServerSubscription>(cSubscription, "setPublishingInterval", subscription,
                                        [&](QxServerSubscription* s) { return s->setPublishingInterval_API(interval); });
}

unsigned int QxSSubscriptionSetLifetimeCount(void* subscription, unsigned int count) {
    return QxFlat::setter<QxServerSubscription>(cSubscription, "setLifetimeCount", subscription,
                                        [&](QxServerSubscription* s) { return s->setMaxLifetimeCount_API(count); });
}

unsigned int QxSSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count) {
    return QxFlat::setter<QxServerSubscription>(cSubscription, "setMaxKeepAliveCount", subscription,
                                        [&](QxServerSubscription* s) { return s->setMaxKeepAliveCount_API(count); });
}

unsigned int QxSSubscriptionGetMonitoredItems(void* subscription, unsigned int* count, void*** items) {
    return listServerSessionApi<QxServerSubscription>(cSubscription, "getMonitoredItems", subscription, count, items,
                              [&](QxServerSubscription* s) { return s->getMonitoredItems_API(count, items); });
}

// ---------------------------------------------------------------- session

unsigned int QxSSessionGetUserGroupIndex(void* session, unsigned int* index) {
    return QxFlat::get<QxServerSession>(session, index, [](QxServerSession* s) { return s->getUserGroupIndex_API(); });
}

unsigned int QxSSessionGetMessageSecurityMode(void* session, unsigned int* mode) {
    return QxFlat::get<QxServerSession>(session, mode, [](QxServerSession* s) { return s->getMessageSecurityMode_API(); });
}

unsigned int QxSSessionGetSecurityPolicy(void* session, char** policyUri) {
    return textServerSessionApi(session, policyUri, [](QxServerSession* s) { return s->getSecurityPolicy_API(); });
}

// Although it returns a list, this getter bypasses the list template: it writes no entry record
// here and answers null pointers with BadInternalError. Both pointers are dereferenced to let the
// core fill the caller's variables directly, so the null test must come first.
unsigned int QxSSessionGetPreferredLocales(void* session, unsigned int* count, char*** locales) {
    QxServerSession* target = QxFlat::core<QxServerSession>(session);
    if (target == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (count == nullptr || locales == nullptr) return OpcUa_BadInternalError;
    return QxFlat::code(target->getPreferredLocales_API(*count, *locales));
}

unsigned int QxSSessionUserClientId(void* session, char** userClientId) {
    return textServerSessionApi(session, userClientId, [](QxServerSession* s) { return s->getUserClientId_API(); });
}

unsigned int QxSSessionGetName(void* session, char** name) {
    return textServerSessionApi(session, name, [](QxServerSession* s) { return s->getName_API(); });
}

unsigned int QxSSessionGetClientPeerInfo(void* session, char** peerInfo) {
    return textServerSessionApi(session, peerInfo, [](QxServerSession* s) { return s->getClientPeerInfo_API(); });
}

// The caller supplies the struct and set fills it with the session's id. The status of set is
// returned, so a failed copy does not look like success.
unsigned int QxSSessionGetId(void* session, NodeIdStruct* id) {
    QxServerSession* target = QxFlat::core<QxServerSession>(session);
    if (target == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (id == nullptr) return OpcUa_BadInternalError;
    return QxFlat::code(id->set(target->getSessionId()));
}

// The two null cases differ: a null session is answered with BadInternalError, a null timeout
// pointer with BadInvalidArgument.
unsigned int QxSSessionGetTimeout(void* session, double* timeout) {
    QxServerSession* target = QxFlat::core<QxServerSession>(session);
    if (target == nullptr) return QxHandles::refusal(session, OpcUa_BadInternalError);
    if (timeout == nullptr) return invalidArgumentServerSessionApi();
    *timeout = target->getTimeout();
    return OpcUa_Good;
}

// No class or method name is passed along, unlike in the setters of items and subscriptions, so no
// record naming this setter can be built from the arguments given here.
unsigned int QxSSessionSetTimeout(void* session, double timeout) {
    return QxFlat::set<QxServerSession>(session, [&](QxServerSession* s) { return s->setTimeout_API(timeout); });
}

unsigned int QxSSessionGetSubscriptions(void* session, unsigned int* count, void*** subscriptions) {
    return listServerSessionApi<QxServerSession>(cSession, "getSubscriptions", session, count, subscriptions, [&](QxServerSession* s) {
        // The core fills an array of subscription pointers, while the caller expects an array of
        // void pointers. The locals bridge the two types and start as null and 0, which is what
        // the caller gets if the core sets neither.
        QxServerSubscription** array = nullptr;
        unsigned int n = 0;
        const tagEnumStatusCode status = s->getSubscriptions_API(n, array);
        // Each element becomes the handle of its subscription, in place (a pointer each).
        static_assert(sizeof(QxServerSubscription*) == sizeof(void*), "a handle in each element's place");
        // With three subscriptions, n is 3 and slots 0 to 2 are each read, converted and
        // overwritten. The loop must run just once over the array, because a converted slot no
        // longer holds a subscription pointer. A null array skips the loop whatever n says.
        for (unsigned int i = 0; array != nullptr && i < n; ++i) {
            void* element = QxFlat::handle(array[i]);
            // Copying the bytes puts a void pointer into a slot declared as a subscription pointer
            // without an assignment between the two types. The size assertion above is what keeps
            // this from spilling into the next slot.
            std::memcpy(&array[i], &element, sizeof element);
        }
        *count = n;
        *subscriptions = static_cast<void**>(static_cast<void*>(array));
        // Count and array have been handed over by now even if this status is bad, unlike after
        // the early returns of the list template, which leave them untouched.
        return status;
    });
}

// ---------------------------------------------------------------- monitoring change record

unsigned int QxSMonitoringChangeGetAttributeId(const MonitoringChangeStruct* change_, unsigned int* attributeId) {
    // The out-pointer is tested before the record because the lambda writes through it without a
    // check of its own. The other three getters of the change record keep the same order.
    if (attributeId == nullptr) return OpcUa_BadInternalError;
    return change(change_, [&](const MonitoringChangeStruct& c) { *attributeId = c.m_attributeId; });
}

unsigned int QxSMonitoringChangeGetMinimumSamplingInterval(const MonitoringChangeStruct* change_, double* interval) {
    if (interval == nullptr) return OpcUa_BadInternalError;
    return change(change_, [&](const MonitoringChangeStruct& c) { *interval = c.m_minimumSamplingInterval; });
}

unsigned int QxSMonitoringChangeGetPreviousState(const MonitoringChangeStruct* change_, unsigned int* state) {
    if (state == nullptr) return OpcUa_BadInternalError;
    // The state is stored in the core's own type and leaves as a plain number, as does the current
    // state below. Reading both getters on one record gives the transition it describes.
    return change(change_,
                  [&](const MonitoringChangeStruct& c) { *state = static_cast<unsigned int>(c.m_previousState); });
}

unsigned int QxSMonitoringChangeGetCurrentState(const MonitoringChangeStruct* change_, unsigned int* state) {
    if (state == nullptr) return OpcUa_BadInternalError;
    return change(change_,
                  [&](const MonitoringChangeStruct& c) { *state = static_cast<unsigned int>(c.m_currentState); });
}
