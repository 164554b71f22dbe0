/* The flat functions of the redundant client subscription. */
#include "capi/QxClientRedundantSubscriptionApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "qx_enumerations.h"

// Turns flat calls on an opaque handle into method calls on the core's redundant subscription. The
// construct function makes the core object and hands it out as a handle; the other functions
// resolve that handle to the core object, call one _API method and return a status code. Most of
// this goes through the QxClientFlatCalls templates, which receive the trace text, the handle and
// a lambda with the actual call. Functions that work on item lists also convert between item
// handles and core items. Values a server may revise are read with a server index, while requested
// values have none.
void* QxCRedundantSubscription_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    // The nothrow form makes a failed allocation return null, so that no bad_alloc crosses the
    // flat interface. The callback table is handed over at construction together with twin, the
    // caller's own pointer.
    QxClientRedundantSubscription* subscription = new (std::nothrow) QxClientRedundantSubscription(twin, &s_QxClientRedundantSubscriptionApiCallbacks);
    if (subscription == nullptr) return nullptr;
    // Taken before the handle leaves, so the caller already holds the extra reference on return.
    // With addReference false the count stays as the constructor left it.
    if (addReference) subscription->addRef();
    // A void pointer loses its type, and a base subobject may lie at another address than the
    // whole object. Casting to ApiObject first fixes which address a handle holds. Returning the
    // derived pointer directly could make later casts from the handle wrong.
    return static_cast<ApiObject*>(subscription);
}

// Uses the plain getter, without a trace text. The core returns a session object, which handleOf
// converts, so that the caller receives a handle and not a core pointer.
unsigned int QxCRedundantSubscriptionGetSession(void* subscription, void** outSession) {
    return QxClientFlatCalls::getter<QxClientRedundantSubscription>(subscription, outSession, [](QxClientRedundantSubscription* s) { return QxClientFlatCalls::handleOf(s->getSession_API()); });
}

// Written out instead of using a template because the array needs a second step after the core
// call: its entries have to become handles.
unsigned int QxCRedundantSubscriptionGetMonitoredItems(void* subscription, unsigned int* outCount, void*** outItems) {
    QxClientTrace::entry("RedundantSubscription::getMonitoredItems(...) ");
    QxClientRedundantSubscription* target = QxClientFlatCalls::coreOf<QxClientRedundantSubscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, QxClientFlatCalls::cInternal);
    const unsigned int status = QxClientFlatCalls::code(target->getMonitoredItems_API(outCount, outItems));
    // The test is for bad, not for good, so an uncertain status still gets its items converted.
    // After a bad status the count and array are not touched, since they need not have been
    // filled. The conversion works on the caller's array in place.
    if (!QxClientTrace::isBad(status)) QxClientFlatCalls::toHandles<QxClientRedundantMonitoredItem>(*outCount, *outItems);
    return status;
}

// The lambda captures by reference, here and in the functions below. That is valid only because it
// is used during the call; it must not be stored to run after this function has returned.
unsigned int QxCRedundantSubscriptionRemoveAllMonitoredItems(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::removeAllMonitoredItems(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->removeAllMonitoredItems_API(); });
}

// Reports one status per item through outStatuses and has no single outStatus, so the return value
// describes the call as a whole and the array the individual items.
unsigned int QxCRedundantSubscriptionConnectMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int** outStatuses) {
    QxClientTrace::entry("RedundantSubscription::connectMonitoredItems(...) ");
    QxClientRedundantSubscription* target = QxClientFlatCalls::coreOf<QxClientRedundantSubscription>(subscription);
    // The handle is tested before the items are looked at, so a bad handle wins over a bad item
    // list. outStatuses is not written on this path.
    if (target == nullptr) return QxHandles::refusal(subscription, QxClientFlatCalls::cInternal);
    std::vector<QxClientRedundantMonitoredItem*> list;
    // The core needs typed item pointers, so the handles are converted into a local list first. If
    // that fails, the call ends here and the core sees none of the items, not even those that were
    // valid.
    if (!QxClientFlatCalls::itemsOf(count, items, list)) return QxClientFlatCalls::cInvalidArgument;
    // For an empty list the core gets an explicit null, because data() of an empty vector may or
    // may not be null. The list lives only until this function returns.
    return QxClientFlatCalls::code(target->connectMonitoredItems_API(count, list.empty() ? nullptr : list.data(),
                                                  QxClientFlatCalls::statusArrayOf(outStatuses)));
}

unsigned int QxCRedundantSubscriptionConnect(void* subscription, bool deep, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::connect(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->connect_API(deep); });
}

unsigned int QxCRedundantSubscriptionDisconnect(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::disconnect(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->disconnect_API(); });
}

// itemOperation stands between the caller's untyped handles and the core: the lambda receives n
// and list, already typed as monitored items, and must use these and not the outer count and
// items. The same holds for the other item functions below.
unsigned int QxCRedundantSubscriptionAddMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientRedundantSubscription, QxClientRedundantMonitoredItem>("RedundantSubscription::addMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [&](QxClientRedundantSubscription* s, unsigned int n, QxClientRedundantMonitoredItem** list) { return s->addMonitoredItems_API(n, list); });
}

unsigned int QxCRedundantSubscriptionRemoveMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientRedundantSubscription, QxClientRedundantMonitoredItem>("RedundantSubscription::removeMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [&](QxClientRedundantSubscription* s, unsigned int n, QxClientRedundantMonitoredItem** list) { return s->removeMonitoredItems_API(n, list); });
}

// Works on the items the caller names. UpdateChangedMonitoredItems takes no list and leaves the
// choice to the core.
unsigned int QxCRedundantSubscriptionUpdateMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientRedundantSubscription, QxClientRedundantMonitoredItem>("RedundantSubscription::updateMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [&](QxClientRedundantSubscription* s, unsigned int n, QxClientRedundantMonitoredItem** list) { return s->updateMonitoredItems_API(n, list); });
}

unsigned int QxCRedundantSubscriptionUpdateChangedMonitoredItems(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::updateChangedMonitoredItems(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->updateChangedMonitoredItems_API(); });
}

unsigned int QxCRedundantSubscriptionEnablePublishing(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::enablePublishing(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->enablePublishing_API(); });
}

unsigned int QxCRedundantSubscriptionDisablePublishing(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::disablePublishing(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->disablePublishing_API(); });
}

// The setters built on tracedStore get no status from the core, whereas this call does, both as
// the return value and in outStatus.
unsigned int QxCRedundantSubscriptionUpdate(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::update(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->update_API(); });
}

// The core method takes outConnected itself and returns a status, so tracedStatus is used and not
// tracedGetter. The null argument means that no second trace text is given. The answer can differ
// between servers, hence the index.
unsigned int QxCRedundantSubscriptionIsConnected(void* subscription, bool* outConnected, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantSubscription>("RedundantSubscription::isConnected(...) ", subscription, nullptr, [&](QxClientRedundantSubscription* s) { return s->isConnected_API(outConnected, serverIndex); });
}

// The number is cast to the enumeration without a range test here, so the core receives whatever
// value the caller passed.
unsigned int QxCRedundantSubscriptionSetAllMonitoredItemsMonitoringMode(void* subscription, unsigned int mode, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientRedundantSubscription>("RedundantSubscription::setAllMonitoredItemsMonitoringMode(...) ", subscription, outStatus, [&](QxClientRedundantSubscription* s) { return s->setAllMonitoredItemsMonitoringMode_API(static_cast<tagEnumMonitoringMode>(mode)); });
}

// Same cast as for all items, but limited to the given list; mode reaches the core through the
// capture, not through itemOperation.
unsigned int QxCRedundantSubscriptionSetMonitoredItemsMonitoringMode(void* subscription, unsigned int count, void** items, unsigned int mode, unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientRedundantSubscription, QxClientRedundantMonitoredItem>("RedundantSubscription::setMonitoredItemsMonitoringMode(...) ", subscription, count, items, outStatus,
                                    [&](QxClientRedundantSubscription* s, unsigned int n, QxClientRedundantMonitoredItem** list) { return s->setMonitoredItemsMonitoringMode_API(n, list, static_cast<tagEnumMonitoringMode>(mode)); });
}

// The trace text says enableRepublishing, after the core method, so search a trace for that name
// and not for the one of this function.
unsigned int QxCRedundantSubscriptionEnableRepublish(void* subscription, bool enable) {
    return QxClientFlatCalls::tracedStore<QxClientRedundantSubscription>("RedundantSubscription::enableRepublishing(...) ", subscription, [&](QxClientRedundantSubscription* s) { s->enableRepublishing_API(enable); });
}

// Returns the requested interval, which is one value for all servers. What a server granted is
// read with GetRevisedPublishingInterval.
unsigned int QxCRedundantSubscriptionGetPublishingInterval(void* subscription, double* outInterval) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantSubscription>("RedundantSubscription::getPublishingInterval(...) ", subscription, outInterval, [](QxClientRedundantSubscription* s) { return s->getPublishingInterval_API(); });
}

// The lambda returns nothing, so the core cannot report an unsuitable interval through this call.
// In OPC UA the interval is in milliseconds and the server may revise it.
unsigned int QxCRedundantSubscriptionSetPublishingInterval(void* subscription, double interval) {
    return QxClientFlatCalls::tracedStore<QxClientRedundantSubscription>("RedundantSubscription::setPublishingInterval(...) ", subscription, [&](QxClientRedundantSubscription* s) { s->setPublishingInterval_API(interval); });
}

// Needs a server index because each server revises the request for itself. For a request of 100 ms
// one server may grant 100 and another 500. The core can refuse, for which reason this returns its
// status instead of a bare value.
unsigned int QxCRedundantSubscriptionGetRevisedPublishingInterval(void* subscription, double* outInterval, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantSubscription>("RedundantSubscription::getRevisedPublishingInterval(...) ", subscription, nullptr, [&](QxClientRedundantSubscription* s) { return s->getRevisedPublishingInterval_API(outInterval, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetLifeTimeCount(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantSubscription>("RedundantSubscription::getLifeTimeCount(...) ", subscription, outCount, [](QxClientRedundantSubscription* s) { return s->getLifeTimeCount_API(); });
}

// Counted in publishing intervals, not in time. OPC UA wants it to be at least three times the
// keep-alive count. At 500 ms and a count of 30, the subscription expires after about 15 seconds
// without a publish request from the client.
unsigned int QxCRedundantSubscriptionSetLifeTimeCount(void* subscription, unsigned int count) {
    return QxClientFlatCalls::tracedStore<QxClientRedundantSubscription>("RedundantSubscription::setLifeTimeCount(...) ", subscription, [&](QxClientRedundantSubscription* s) { s->setLifeTimeCount_API(count); });
}

unsigned int QxCRedundantSubscriptionGetRevisedLifeTimeCount(void* subscription, unsigned int* outCount, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantSubscription>("RedundantSubscription::getRevisedLifeTimeCount(...) ", subscription, nullptr, [&](QxClientRedundantSubscription* s) { return s->getRevisedLifeTimeCount_API(outCount, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantSubscription>("RedundantSubscription::getMaxKeepAliveCount(...) ", subscription, outCount, [](QxClientRedundantSubscription* s) { return s->getMaxKeepAliveCount_API(); });
}

// Also counted in publishing intervals: at 500 ms and a count of 10, an idle subscription sends a
// keep-alive about every 5 seconds. Changing the interval therefore changes this time too, even if
// the count stays the same.
unsigned int QxCRedundantSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count) {
    return QxClientFlatCalls::tracedStore<QxClientRedundantSubscription>("RedundantSubscription::setMaxKeepAliveCount(...) ", subscription, [&](QxClientRedundantSubscription* s) { s->setMaxKeepAliveCount_API(count); });
}

unsigned int QxCRedundantSubscriptionGetRevisedMaxKeepAliveCount(void* subscription, unsigned int* outCount, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantSubscription>("RedundantSubscription::getRevisedMaxKeepAliveCount(...) ", subscription, nullptr, [&](QxClientRedundantSubscription* s) { return s->getRevisedMaxKeepAliveCount_API(outCount, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantSubscription>("RedundantSubscription::getMaxNotificationsPerPublish(...) ", subscription, outCount, [](QxClientRedundantSubscription* s) { return s->getMaxNotificationsPerPublish_API(); });
}

// In OPC UA, 0 means no limit. There is no revised counterpart among these functions, unlike for
// the interval and the two counts.
unsigned int QxCRedundantSubscriptionSetMaxNotificationsPerPublish(void* subscription, unsigned int count) {
    return QxClientFlatCalls::tracedStore<QxClientRedundantSubscription>("RedundantSubscription::setMaxNotificationsPerPublish(...) ", subscription, [&](QxClientRedundantSubscription* s) { s->setMaxNotificationsPerPublish_API(count); });
}

unsigned int QxCRedundantSubscriptionGetPublishingEnabled(void* subscription, bool* outEnabled) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantSubscription>("RedundantSubscription::getPublishingEnabled(...) ", subscription, outEnabled, [](QxClientRedundantSubscription* s) { return s->getPublishingEnabled_API(); });
}

// The one setter here whose core method returns a status, hence tracedStatus and not tracedStore.
// It also passes a second trace text, where the per-server queries pass null. The status is only
// returned, as there is no outStatus like that of EnablePublishing and DisablePublishing.
unsigned int QxCRedundantSubscriptionSetPublishingEnabled(void* subscription, bool enabled) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantSubscription>("RedundantSubscription::setPublishingEnabled(...) ", subscription, "RedundantSubscription::setPublishingEnabled() ",
                             [&](QxClientRedundantSubscription* s) { return s->setPublishingEnabled_API(enabled); });
}

unsigned int QxCRedundantSubscriptionGetPriority(void* subscription, unsigned char* outPriority) {
    return QxClientFlatCalls::tracedGetter<QxClientRedundantSubscription>("RedundantSubscription::getPriority(...) ", subscription, outPriority, [](QxClientRedundantSubscription* s) { return s->getPriority_API(); });
}

// An unsigned char matches the OPC UA Byte, so the range is 0 to 255. Among subscriptions of one
// session that are ready to publish, the higher number goes first.
unsigned int QxCRedundantSubscriptionSetPriority(void* subscription, unsigned char priority) {
    return QxClientFlatCalls::tracedStore<QxClientRedundantSubscription>("RedundantSubscription::setPriority(...) ", subscription, [&](QxClientRedundantSubscription* s) { s->setPriority_API(priority); });
}

// Each server assigns its own subscription id, so an id is of use only together with the index it
// was read for.
unsigned int QxCRedundantSubscriptionGetId(void* subscription, unsigned int* outId, unsigned int serverIndex) {
    return QxClientFlatCalls::tracedStatus<QxClientRedundantSubscription>("RedundantSubscription::getId(...) ", subscription, nullptr, [&](QxClientRedundantSubscription* s) { return s->getId_API(outId, serverIndex); });
}

// Does by hand what the traced templates do: entry record, handle test, then the core call. The
// index can be passed as serverIndex to the per-server functions above, but it is a snapshot and a
// later switchover makes it out of date.
unsigned int QxCRedundantSubscriptionGetPrimaryServerIndex(void* subscription, unsigned int* outIndex) {
    QxClientTrace::entry("RedundantSubscription::getPrimaryServerIndex(...) ");
    QxClientRedundantSubscription* target = QxClientFlatCalls::coreOf<QxClientRedundantSubscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, QxClientFlatCalls::cInternal);
    // Tested after the handle, so with both null the handle's refusal is returned. The same
    // internal error code serves for both cases, and the core is not asked.
    if (outIndex == nullptr) return QxClientFlatCalls::cInternal;
    *outIndex = target->getPrimaryServerIndex_API();
    // Zero is the good status. The core method returns a bare index, so once both tests have
    // passed there is no failure left to report.
    return 0;
}
