/* The flat functions of the plain client subscription. */
#include "capi/QxClientSubscriptionApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientmonitoreditem.h"
#include "core/client/qxclientsession.h"
#include "core/client/qxclientsubscription.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "qx_enumerations.h"

using namespace QxClientFlatCalls;

namespace {

using Sub = QxClientSubscription;
using Item = QxClientMonitoredItem;

static_assert(sizeof(tagEnumStatusCode) == sizeof(unsigned int), "a status array is an array of u32");

}  // namespace

void* QxCSubscription_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    Sub* subscription = new (std::nothrow) Sub(twin, &s_QxClientSubscriptionApiCallbacks);
    if (subscription == nullptr) return nullptr;
    if (addReference) subscription->addRef();
    return static_cast<ApiObject*>(subscription);
}

unsigned int QxCSubscriptionGetSession(void* subscription, void** outSession) {
    return getter<Sub>(subscription, outSession, [](Sub* s) { return handleOf(s->getSession_API()); });
}

unsigned int QxCSubscriptionGetPublishingInterval(void* subscription, double* outInterval) {
    return getter<Sub>(subscription, outInterval, [](Sub* s) { return s->getPublishingInterval_API(); });
}

unsigned int QxCSubscriptionSetPublishingInterval(void* subscription, double interval) {
    return store<Sub>(subscription, [&](Sub* s) { s->setPublishingInterval_API(interval); });
}

unsigned int QxCSubscriptionGetRevisedPublishingInterval(void* subscription, double* outInterval) {
    return getter<Sub>(subscription, outInterval, [](Sub* s) { return s->getRevisedPublishingInterval_API(); });
}

unsigned int QxCSubscriptionGetLifeTimeCount(void* subscription, unsigned int* outCount) {
    return getter<Sub>(subscription, outCount, [](Sub* s) { return s->getLifeTimeCount_API(); });
}

unsigned int QxCSubscriptionSetLifeTimeCount(void* subscription, unsigned int count) {
    return store<Sub>(subscription, [&](Sub* s) { s->setLifeTimeCount_API(count); });
}

unsigned int QxCSubscriptionGetRevisedLifeTimeCount(void* subscription, unsigned int* outCount) {
    return getter<Sub>(subscription, outCount, [](Sub* s) { return s->getRevisedLifeTimeCount_API(); });
}

unsigned int QxCSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* outCount) {
    return getter<Sub>(subscription, outCount, [](Sub* s) { return s->getMaxKeepAliveCount_API(); });
}

unsigned int QxCSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count) {
    return store<Sub>(subscription, [&](Sub* s) { s->setMaxKeepAliveCount_API(count); });
}

unsigned int QxCSubscriptionGetRevisedMaxKeepAliveCount(void* subscription, unsigned int* outCount) {
    return getter<Sub>(subscription, outCount, [](Sub* s) { return s->getRevisedMaxKeepAliveCount_API(); });
}

unsigned int QxCSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* outCount) {
    return getter<Sub>(subscription, outCount, [](Sub* s) { return s->getMaxNotificationsPerPublish_API(); });
}

unsigned int QxCSubscriptionSetMaxNotificationsPerPublish(void* subscription, unsigned int count) {
    return store<Sub>(subscription, [&](Sub* s) { s->setMaxNotificationsPerPublish_API(count); });
}

unsigned int QxCSubscriptionGetPublishingEnabled(void* subscription, bool* outEnabled) {
    return getter<Sub>(subscription, outEnabled, [](Sub* s) { return s->getPublishingEnabled_API(); });
}

unsigned int QxCSubscriptionSetPublishingEnabled(void* subscription, bool enabled) {
    return setter<Sub>(subscription, "Subscription::setPublishingEnabled() ",
                       [&](Sub* s) { return s->setPublishingEnabled_API(enabled); });
}

unsigned int QxCSubscriptionGetPriority(void* subscription, unsigned char* outPriority) {
    return getter<Sub>(subscription, outPriority, [](Sub* s) { return s->getPriority_API(); });
}

unsigned int QxCSubscriptionSetPriority(void* subscription, unsigned char priority) {
    return store<Sub>(subscription, [&](Sub* s) { s->setPriority_API(priority); });
}

unsigned int QxCSubscriptionGetId(void* subscription, unsigned int* outId) {
    return getter<Sub>(subscription, outId, [](Sub* s) { return s->getId_API(); });
}

unsigned int QxCSubscriptionGetDiagnosticInformation(void* subscription, unsigned int* outItems,
                                                     unsigned int* outMessages, unsigned int* outDataChanges,
                                                     unsigned int* outEvents) {
    Sub* target = coreOf<Sub>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, cInvalidArgument);
    return code(target->getDiagnosticInformation(outItems, outMessages, outDataChanges, outEvents));
}

unsigned int QxCSubscriptionGetMonitoredItems(void* subscription, unsigned int* outCount, void*** outItems) {
    QxClientTrace::entry("Subscription::getMonitoredItems(...) ");
    Sub* target = coreOf<Sub>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, cInternal);
    // The core tests the allocation: BadOutOfMemory, a count of 0 and no array.
    const unsigned int status = code(target->getMonitoredItems_API(outCount, outItems));
    if (!QxClientTrace::isBad(status)) toHandles<Item>(*outCount, *outItems);
    return status;
}

unsigned int QxCSubscriptionRemoveAllMonitoredItems(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("Subscription::removeAllMonitoredItems(...) ", subscription, outStatus,
                          [](Sub* s) { return s->removeAllMonitoredItems_API(); });
}

unsigned int QxCSubscriptionConnectMonitoredItems(void* subscription, unsigned int count, void** items,
                                                  unsigned int** outStatuses) {
    QxClientTrace::entry("Subscription::connectMonitoredItems(...) ");
    Sub* target = coreOf<Sub>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, cInternal);
    std::vector<Item*> list;
    if (!itemsOf(count, items, list)) return cInvalidArgument;
    return code(target->connectMonitoredItems_API(count, list.empty() ? nullptr : list.data(),
                                                  statusArrayOf(outStatuses)));
}

unsigned int QxCSubscriptionConnect(void* subscription, bool deep, unsigned int* outStatus) {
    // The modify flag makes Connected the target first; this is no reconnect.
    return operation<Sub>("Subscription::connect(...) ", subscription, outStatus,
                          [&](Sub* s) { return s->connect_API(deep, false, true); });
}

unsigned int QxCSubscriptionDisconnect(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("Subscription::disconnect(...) ", subscription, outStatus,
                          [](Sub* s) { return s->disconnect_API(true, false); });
}

unsigned int QxCSubscriptionAddMonitoredItems(void* subscription, unsigned int count, void** items,
                                              unsigned int* outStatus) {
    return itemOperation<Sub, Item>("Subscription::addMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [](Sub* s, unsigned int n, Item** list) {
                                        return s->addMonitoredItems_API(n, list, true);
                                    });
}

unsigned int QxCSubscriptionRemoveMonitoredItems(void* subscription, unsigned int count, void** items,
                                                 unsigned int* outStatus) {
    return itemOperation<Sub, Item>(
        "Subscription::removeMonitoredItems(...) ", subscription, count, items, outStatus,
        [](Sub* s, unsigned int n, Item** list) { return s->removeMonitoredItems_API(n, list); });
}

unsigned int QxCSubscriptionUpdateMonitoredItems(void* subscription, unsigned int count, void** items,
                                                 unsigned int* outStatus) {
    return itemOperation<Sub, Item>(
        "Subscription::updateMonitoredItems(...) ", subscription, count, items, outStatus,
        [](Sub* s, unsigned int n, Item** list) { return s->updateMonitoredItems_API(n, list); });
}

unsigned int QxCSubscriptionUpdateChangedMonitoredItems(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("Subscription::updateChangedMonitoredItems(...) ", subscription, outStatus,
                          [](Sub* s) { return s->updateChangedMonitoredItems_API(); });
}

unsigned int QxCSubscriptionEnablePublishing(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("Subscription::enablePublishing(...) ", subscription, outStatus,
                          [](Sub* s) { return s->enablePublishing_API(); });
}

unsigned int QxCSubscriptionDisablePublishing(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("Subscription::disablePublishing(...) ", subscription, outStatus,
                          [](Sub* s) { return s->disablePublishing_API(); });
}

unsigned int QxCSubscriptionUpdate(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("Subscription::update(...) ", subscription, outStatus,
                          [](Sub* s) { return s->update_API(); });
}

unsigned int QxCSubscriptionIsConnected(void* subscription, bool* outConnected) {
    QxClientTrace::entry("Subscription::isConnected(...) ");
    return getter<Sub>(subscription, outConnected, [](Sub* s) { return s->isConnected_API(); });
}

unsigned int QxCSubscriptionSetAllMonitoredItemsMonitoringMode(void* subscription, unsigned int mode,
                                                               unsigned int* outStatus) {
    return operation<Sub>("Subscription::setAllMonitoredItemsMonitoringMode(...) ", subscription, outStatus,
                          [&](Sub* s) {
                              return s->setAllMonitoredItemsMonitoringMode_API(
                                  static_cast<tagEnumMonitoringMode>(mode));
                          });
}

unsigned int QxCSubscriptionSetMonitoredItemsMonitoringMode(void* subscription, unsigned int count, void** items,
                                                            unsigned int mode, unsigned int* outStatus) {
    return itemOperation<Sub, Item>("Subscription::setMonitoredItemsMonitoringMode(...) ", subscription, count, items,
                                    outStatus, [&](Sub* s, unsigned int n, Item** list) {
                                        return s->setMonitoredItemsMonitoringMode_API(
                                            n, list, static_cast<tagEnumMonitoringMode>(mode));
                                    });
}

unsigned int QxCSubscriptionEnableRepublish(void* subscription, bool enable) {
    QxClientTrace::entry("Subscription::enableRepublishing(...) ");
    return store<Sub>(subscription, [&](Sub* s) { s->enableRepublishing_API(enable); });
}
