/* The flat functions of the plain client subscription. */
#include "capi/QxClientSubscriptionApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "qx_enumerations.h"

namespace {

// Flat C entry points for a client subscription: each takes an opaque handle, turns it back into
// the core QxClientSubscription and forwards to one core method. Most go through the
// QxClientFlatCalls templates: getter copies one value out, store passes a setting in, and
// operation and itemOperation deliver the core's status through an out-parameter. Calls that fit
// none of these shapes unwrap the handle by hand with coreOf and answer a failure through refusal.
// No state is kept here beyond the core object itself. The size check matters because status
// arrays cross this boundary as arrays of unsigned int.
static_assert(sizeof(tagEnumStatusCode) == sizeof(unsigned int), "a status array is an array of u32");

}  // namespace

// Creates the core object and returns the handle that the other functions here take. A nullptr
// result has two causes, a library that is not running and a failed allocation, and the caller
// cannot tell them apart. With addReference true, one addRef() is made on top of the state the
// constructor leaves.
void* QxCSubscription_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    // The nothrow form turns a failed allocation of the object into nullptr, so that bad_alloc
    // does not cross the C boundary. The twin is handed over together with the callback table.
    QxClientSubscription* subscription = new (std::nothrow) QxClientSubscription(twin, &s_QxClientSubscriptionApiCallbacks);
    if (subscription == nullptr) return nullptr;
    if (addReference) subscription->addRef();
    // The cast is needed before the pointer becomes void*: the ApiObject part may lie at another
    // address than the whole object, and coreOf expects exactly that part. Returning subscription
    // directly would compile as well, but could yield a handle that unwraps wrongly.
    return static_cast<ApiObject*>(subscription);
}

// The session goes out as a handle too, so handleOf converts the core pointer instead of letting
// it through raw.
unsigned int QxCSubscriptionGetSession(void* subscription, void** outSession) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outSession, [](QxClientSubscription* s) { return QxClientFlatCalls::handleOf(s->getSession_API()); });
}

unsigned int QxCSubscriptionGetPublishingInterval(void* subscription, double* outInterval) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outInterval, [](QxClientSubscription* s) { return s->getPublishingInterval_API(); });
}

// The lambda given to store has no result, so the return value can tell of the handle but not of
// any verdict by the core on the interval. The same holds for the other setters built on store.
unsigned int QxCSubscriptionSetPublishingInterval(void* subscription, double interval) {
    return QxClientFlatCalls::store<QxClientSubscription>(subscription, [&](QxClientSubscription* s) { s->setPublishingInterval_API(interval); });
}

// Requested and revised values are separate in the core. The revised one is what the server
// settled on, so it can differ from what the setter was given; code that computes timeouts should
// read this one.
unsigned int QxCSubscriptionGetRevisedPublishingInterval(void* subscription, double* outInterval) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outInterval, [](QxClientSubscription* s) { return s->getRevisedPublishingInterval_API(); });
}

unsigned int QxCSubscriptionGetLifeTimeCount(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outCount, [](QxClientSubscription* s) { return s->getLifeTimeCount_API(); });
}

unsigned int QxCSubscriptionSetLifeTimeCount(void* subscription, unsigned int count) {
    return QxClientFlatCalls::store<QxClientSubscription>(subscription, [&](QxClientSubscription* s) { s->setLifeTimeCount_API(count); });
}

// As with the interval, this reads the server's answer and not the number passed to the setter.
// Its unit is publishing intervals: a count of 30 at 1000 ms stands for 30 seconds.
unsigned int QxCSubscriptionGetRevisedLifeTimeCount(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outCount, [](QxClientSubscription* s) { return s->getRevisedLifeTimeCount_API(); });
}

unsigned int QxCSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outCount, [](QxClientSubscription* s) { return s->getMaxKeepAliveCount_API(); });
}

unsigned int QxCSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count) {
    return QxClientFlatCalls::store<QxClientSubscription>(subscription, [&](QxClientSubscription* s) { s->setMaxKeepAliveCount_API(count); });
}

unsigned int QxCSubscriptionGetRevisedMaxKeepAliveCount(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outCount, [](QxClientSubscription* s) { return s->getRevisedMaxKeepAliveCount_API(); });
}

unsigned int QxCSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* outCount) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outCount, [](QxClientSubscription* s) { return s->getMaxNotificationsPerPublish_API(); });
}

unsigned int QxCSubscriptionSetMaxNotificationsPerPublish(void* subscription, unsigned int count) {
    return QxClientFlatCalls::store<QxClientSubscription>(subscription, [&](QxClientSubscription* s) { s->setMaxNotificationsPerPublish_API(count); });
}

unsigned int QxCSubscriptionGetPublishingEnabled(void* subscription, bool* outEnabled) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outEnabled, [](QxClientSubscription* s) { return s->getPublishingEnabled_API(); });
}

// Unlike the plain settings this goes through setter, whose lambda returns the core's status, so a
// refusal by the core can reach the caller. It also supplies the text for the trace.
unsigned int QxCSubscriptionSetPublishingEnabled(void* subscription, bool enabled) {
    return QxClientFlatCalls::setter<QxClientSubscription>(subscription, "Subscription::setPublishingEnabled() ",
                       [&](QxClientSubscription* s) { return s->setPublishingEnabled_API(enabled); });
}

unsigned int QxCSubscriptionGetPriority(void* subscription, unsigned char* outPriority) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outPriority, [](QxClientSubscription* s) { return s->getPriority_API(); });
}

unsigned int QxCSubscriptionSetPriority(void* subscription, unsigned char priority) {
    return QxClientFlatCalls::store<QxClientSubscription>(subscription, [&](QxClientSubscription* s) { s->setPriority_API(priority); });
}

unsigned int QxCSubscriptionGetId(void* subscription, unsigned int* outId) {
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outId, [](QxClientSubscription* s) { return s->getId_API(); });
}

// Four values come back at once, which getter cannot carry, so the handle is unwrapped by hand. On
// a refused handle none of the four outputs is written.
unsigned int QxCSubscriptionGetDiagnosticInformation(void* subscription, unsigned int* outItems,
                                                     unsigned int* outMessages, unsigned int* outDataChanges,
                                                     unsigned int* outEvents) {
    QxClientSubscription* target = QxClientFlatCalls::coreOf<QxClientSubscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, QxClientFlatCalls::cInvalidArgument);
    return QxClientFlatCalls::code(target->getDiagnosticInformation(outItems, outMessages, outDataChanges, outEvents));
}

unsigned int QxCSubscriptionGetMonitoredItems(void* subscription, unsigned int* outCount, void*** outItems) {
    QxClientTrace::entry("Subscription::getMonitoredItems(...) ");
    QxClientSubscription* target = QxClientFlatCalls::coreOf<QxClientSubscription>(subscription);
    // Neither outCount nor outItems is written on this path, so the caller must look at the status
    // before reading them.
    if (target == nullptr) return QxHandles::refusal(subscription, QxClientFlatCalls::cInternal);
    // The core tests the allocation: BadOutOfMemory, a count of 0 and no array.
    const unsigned int status = QxClientFlatCalls::code(target->getMonitoredItems_API(outCount, outItems));
    // The core fills the array with item pointers, while callers need handles, so the entries are
    // converted in the array itself: with a count of 3, three entries are rewritten and no second
    // array is made. The status is tested first because a bad one leaves nothing to convert.
    if (!QxClientTrace::isBad(status)) QxClientFlatCalls::toHandles<QxClientMonitoredItem>(*outCount, *outItems);
    return status;
}

unsigned int QxCSubscriptionRemoveAllMonitoredItems(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::removeAllMonitoredItems(...) ", subscription, outStatus,
                          [](QxClientSubscription* s) { return s->removeAllMonitoredItems_API(); });
}

// Returns one status per item through outStatuses, in place of the single outStatus of the other
// item calls, and therefore does not use itemOperation. Both early returns leave *outStatuses
// untouched.
unsigned int QxCSubscriptionConnectMonitoredItems(void* subscription, unsigned int count, void** items,
                                                  unsigned int** outStatuses) {
    QxClientTrace::entry("Subscription::connectMonitoredItems(...) ");
    QxClientSubscription* target = QxClientFlatCalls::coreOf<QxClientSubscription>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, QxClientFlatCalls::cInternal);
    std::vector<QxClientMonitoredItem*> list;
    // The handles are unwrapped into a local list before the core is called. A count of 3 with a
    // null array stops here, and the core never sees the request.
    if (!QxClientFlatCalls::itemsOf(count, items, list)) return QxClientFlatCalls::cInvalidArgument;
    // An empty list is passed as an explicit nullptr, since data() of an empty vector need not be
    // null. The list dies when this function returns, so its pointer is valid only during the
    // call.
    return QxClientFlatCalls::code(target->connectMonitoredItems_API(count, list.empty() ? nullptr : list.data(),
                                                  QxClientFlatCalls::statusArrayOf(outStatuses)));
}

unsigned int QxCSubscriptionConnect(void* subscription, bool deep, unsigned int* outStatus) {
    // The modify flag makes Connected the target first; this is no reconnect.
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::connect(...) ", subscription, outStatus,
                          [&](QxClientSubscription* s) { return s->connect_API(deep, false, true); });
}

// Both flags are fixed here, so a flat caller has no choice such as the deep argument of connect.
unsigned int QxCSubscriptionDisconnect(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::disconnect(...) ", subscription, outStatus,
                          [](QxClientSubscription* s) { return s->disconnect_API(true, false); });
}

// The third argument of the core call is fixed to true and is not open to flat callers; the remove
// and update calls have no such argument.
unsigned int QxCSubscriptionAddMonitoredItems(void* subscription, unsigned int count, void** items,
                                              unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientSubscription, QxClientMonitoredItem>("Subscription::addMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [](QxClientSubscription* s, unsigned int n, QxClientMonitoredItem** list) {
                                        return s->addMonitoredItems_API(n, list, true);
                                    });
}

unsigned int QxCSubscriptionRemoveMonitoredItems(void* subscription, unsigned int count, void** items,
                                                 unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientSubscription, QxClientMonitoredItem>(
        "Subscription::removeMonitoredItems(...) ", subscription, count, items, outStatus,
        [](QxClientSubscription* s, unsigned int n, QxClientMonitoredItem** list) { return s->removeMonitoredItems_API(n, list); });
}

unsigned int QxCSubscriptionUpdateMonitoredItems(void* subscription, unsigned int count, void** items,
                                                 unsigned int* outStatus) {
    return QxClientFlatCalls::itemOperation<QxClientSubscription, QxClientMonitoredItem>(
        "Subscription::updateMonitoredItems(...) ", subscription, count, items, outStatus,
        [](QxClientSubscription* s, unsigned int n, QxClientMonitoredItem** list) { return s->updateMonitoredItems_API(n, list); });
}

// Takes no item list, in contrast to QxCSubscriptionUpdateMonitoredItems: which items count as
// changed is decided in the core.
unsigned int QxCSubscriptionUpdateChangedMonitoredItems(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::updateChangedMonitoredItems(...) ", subscription, outStatus,
                          [](QxClientSubscription* s) { return s->updateChangedMonitoredItems_API(); });
}

unsigned int QxCSubscriptionEnablePublishing(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::enablePublishing(...) ", subscription, outStatus,
                          [](QxClientSubscription* s) { return s->enablePublishing_API(); });
}

unsigned int QxCSubscriptionDisablePublishing(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::disablePublishing(...) ", subscription, outStatus,
                          [](QxClientSubscription* s) { return s->disablePublishing_API(); });
}

unsigned int QxCSubscriptionUpdate(void* subscription, unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::update(...) ", subscription, outStatus,
                          [](QxClientSubscription* s) { return s->update_API(); });
}

unsigned int QxCSubscriptionIsConnected(void* subscription, bool* outConnected) {
    QxClientTrace::entry("Subscription::isConnected(...) ");
    return QxClientFlatCalls::getter<QxClientSubscription>(subscription, outConnected, [](QxClientSubscription* s) { return s->isConnected_API(); });
}

// The mode travels as a plain unsigned int to keep the enum out of the C signature. The cast
// changes only the type, and no value is tested in this function.
unsigned int QxCSubscriptionSetAllMonitoredItemsMonitoringMode(void* subscription, unsigned int mode,
                                                               unsigned int* outStatus) {
    return QxClientFlatCalls::operation<QxClientSubscription>("Subscription::setAllMonitoredItemsMonitoringMode(...) ", subscription, outStatus,
                          [&](QxClientSubscription* s) {
                              return s->setAllMonitoredItemsMonitoringMode_API(
                                  static_cast<tagEnumMonitoringMode>(mode));
                          });
}

unsigned int QxCSubscriptionSetMonitoredItemsMonitoringMode(void* subscription, unsigned int count, void** items,
                                                            unsigned int mode, unsigned int* outStatus) {
    // The lambda captures mode by reference, so it has to run before this function returns; it
    // must not be kept for later use.
    return QxClientFlatCalls::itemOperation<QxClientSubscription, QxClientMonitoredItem>("Subscription::setMonitoredItemsMonitoringMode(...) ", subscription, count, items,
                                    outStatus, [&](QxClientSubscription* s, unsigned int n, QxClientMonitoredItem** list) {
                                        return s->setMonitoredItemsMonitoringMode_API(
                                            n, list, static_cast<tagEnumMonitoringMode>(mode));
                                    });
}

// The trace text reads enableRepublishing, not the exported name, so search a trace for that word.
// The entry is written before the handle is examined, and a call with a null handle is traced as
// well.
unsigned int QxCSubscriptionEnableRepublish(void* subscription, bool enable) {
    QxClientTrace::entry("Subscription::enableRepublishing(...) ");
    return QxClientFlatCalls::store<QxClientSubscription>(subscription, [&](QxClientSubscription* s) { s->enableRepublishing_API(enable); });
}
