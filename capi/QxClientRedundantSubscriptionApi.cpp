/* The flat functions of the redundant client subscription. */
#include "capi/QxClientRedundantSubscriptionApi.h"

#include <new>

#include "capi/QxClientFlatCalls.h"
#include "core/client/qxclientredundantmonitoreditem.h"
#include "core/client/qxclientredundantsession.h"
#include "core/client/qxclientredundantsubscription.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "qx_enumerations.h"

using namespace QxClientFlatCalls;

namespace {

using Sub = QxClientRedundantSubscription;
using Item = QxClientRedundantMonitoredItem;

}  // namespace

void* QxCRedundantSubscription_Internal_Construct(void* twin, bool addReference) {
    if (!QxHandles::libraryRunning()) return nullptr;  // nothing made that no QxExit would take down
    Sub* subscription = new (std::nothrow) Sub(twin, &s_QxClientRedundantSubscriptionApiCallbacks);
    if (subscription == nullptr) return nullptr;
    if (addReference) subscription->addRef();
    return static_cast<ApiObject*>(subscription);
}

unsigned int QxCRedundantSubscriptionGetSession(void* subscription, void** outSession) {
    return getter<Sub>(subscription, outSession, [](Sub* s) { return handleOf(s->getSession_API()); });
}

unsigned int QxCRedundantSubscriptionGetMonitoredItems(void* subscription, unsigned int* outCount, void*** outItems) {
    QxClientTrace::entry("RedundantSubscription::getMonitoredItems(...) ");
    Sub* target = coreOf<Sub>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, cInternal);
    const unsigned int status = code(target->getMonitoredItems_API(outCount, outItems));
    if (!QxClientTrace::isBad(status)) toHandles<Item>(*outCount, *outItems);
    return status;
}

unsigned int QxCRedundantSubscriptionRemoveAllMonitoredItems(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::removeAllMonitoredItems(...) ", subscription, outStatus, [&](Sub* s) { return s->removeAllMonitoredItems_API(); });
}

unsigned int QxCRedundantSubscriptionConnectMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int** outStatuses) {
    QxClientTrace::entry("RedundantSubscription::connectMonitoredItems(...) ");
    Sub* target = coreOf<Sub>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, cInternal);
    std::vector<Item*> list;
    if (!itemsOf(count, items, list)) return cInvalidArgument;
    return code(target->connectMonitoredItems_API(count, list.empty() ? nullptr : list.data(),
                                                  statusArrayOf(outStatuses)));
}

unsigned int QxCRedundantSubscriptionConnect(void* subscription, bool deep, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::connect(...) ", subscription, outStatus, [&](Sub* s) { return s->connect_API(deep); });
}

unsigned int QxCRedundantSubscriptionDisconnect(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::disconnect(...) ", subscription, outStatus, [&](Sub* s) { return s->disconnect_API(); });
}

unsigned int QxCRedundantSubscriptionAddMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus) {
    return itemOperation<Sub, Item>("RedundantSubscription::addMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [&](Sub* s, unsigned int n, Item** list) { return s->addMonitoredItems_API(n, list); });
}

unsigned int QxCRedundantSubscriptionRemoveMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus) {
    return itemOperation<Sub, Item>("RedundantSubscription::removeMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [&](Sub* s, unsigned int n, Item** list) { return s->removeMonitoredItems_API(n, list); });
}

unsigned int QxCRedundantSubscriptionUpdateMonitoredItems(void* subscription, unsigned int count, void** items, unsigned int* outStatus) {
    return itemOperation<Sub, Item>("RedundantSubscription::updateMonitoredItems(...) ", subscription, count, items, outStatus,
                                    [&](Sub* s, unsigned int n, Item** list) { return s->updateMonitoredItems_API(n, list); });
}

unsigned int QxCRedundantSubscriptionUpdateChangedMonitoredItems(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::updateChangedMonitoredItems(...) ", subscription, outStatus, [&](Sub* s) { return s->updateChangedMonitoredItems_API(); });
}

unsigned int QxCRedundantSubscriptionEnablePublishing(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::enablePublishing(...) ", subscription, outStatus, [&](Sub* s) { return s->enablePublishing_API(); });
}

unsigned int QxCRedundantSubscriptionDisablePublishing(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::disablePublishing(...) ", subscription, outStatus, [&](Sub* s) { return s->disablePublishing_API(); });
}

unsigned int QxCRedundantSubscriptionUpdate(void* subscription, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::update(...) ", subscription, outStatus, [&](Sub* s) { return s->update_API(); });
}

unsigned int QxCRedundantSubscriptionIsConnected(void* subscription, bool* outConnected, unsigned int serverIndex) {
    return tracedStatus<Sub>("RedundantSubscription::isConnected(...) ", subscription, nullptr, [&](Sub* s) { return s->isConnected_API(outConnected, serverIndex); });
}

unsigned int QxCRedundantSubscriptionSetAllMonitoredItemsMonitoringMode(void* subscription, unsigned int mode, unsigned int* outStatus) {
    return operation<Sub>("RedundantSubscription::setAllMonitoredItemsMonitoringMode(...) ", subscription, outStatus, [&](Sub* s) { return s->setAllMonitoredItemsMonitoringMode_API(static_cast<tagEnumMonitoringMode>(mode)); });
}

unsigned int QxCRedundantSubscriptionSetMonitoredItemsMonitoringMode(void* subscription, unsigned int count, void** items, unsigned int mode, unsigned int* outStatus) {
    return itemOperation<Sub, Item>("RedundantSubscription::setMonitoredItemsMonitoringMode(...) ", subscription, count, items, outStatus,
                                    [&](Sub* s, unsigned int n, Item** list) { return s->setMonitoredItemsMonitoringMode_API(n, list, static_cast<tagEnumMonitoringMode>(mode)); });
}

unsigned int QxCRedundantSubscriptionEnableRepublish(void* subscription, bool enable) {
    return tracedStore<Sub>("RedundantSubscription::enableRepublishing(...) ", subscription, [&](Sub* s) { s->enableRepublishing_API(enable); });
}

unsigned int QxCRedundantSubscriptionGetPublishingInterval(void* subscription, double* outInterval) {
    return tracedGetter<Sub>("RedundantSubscription::getPublishingInterval(...) ", subscription, outInterval, [](Sub* s) { return s->getPublishingInterval_API(); });
}

unsigned int QxCRedundantSubscriptionSetPublishingInterval(void* subscription, double interval) {
    return tracedStore<Sub>("RedundantSubscription::setPublishingInterval(...) ", subscription, [&](Sub* s) { s->setPublishingInterval_API(interval); });
}

unsigned int QxCRedundantSubscriptionGetRevisedPublishingInterval(void* subscription, double* outInterval, unsigned int serverIndex) {
    return tracedStatus<Sub>("RedundantSubscription::getRevisedPublishingInterval(...) ", subscription, nullptr, [&](Sub* s) { return s->getRevisedPublishingInterval_API(outInterval, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetLifeTimeCount(void* subscription, unsigned int* outCount) {
    return tracedGetter<Sub>("RedundantSubscription::getLifeTimeCount(...) ", subscription, outCount, [](Sub* s) { return s->getLifeTimeCount_API(); });
}

unsigned int QxCRedundantSubscriptionSetLifeTimeCount(void* subscription, unsigned int count) {
    return tracedStore<Sub>("RedundantSubscription::setLifeTimeCount(...) ", subscription, [&](Sub* s) { s->setLifeTimeCount_API(count); });
}

unsigned int QxCRedundantSubscriptionGetRevisedLifeTimeCount(void* subscription, unsigned int* outCount, unsigned int serverIndex) {
    return tracedStatus<Sub>("RedundantSubscription::getRevisedLifeTimeCount(...) ", subscription, nullptr, [&](Sub* s) { return s->getRevisedLifeTimeCount_API(outCount, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetMaxKeepAliveCount(void* subscription, unsigned int* outCount) {
    return tracedGetter<Sub>("RedundantSubscription::getMaxKeepAliveCount(...) ", subscription, outCount, [](Sub* s) { return s->getMaxKeepAliveCount_API(); });
}

unsigned int QxCRedundantSubscriptionSetMaxKeepAliveCount(void* subscription, unsigned int count) {
    return tracedStore<Sub>("RedundantSubscription::setMaxKeepAliveCount(...) ", subscription, [&](Sub* s) { s->setMaxKeepAliveCount_API(count); });
}

unsigned int QxCRedundantSubscriptionGetRevisedMaxKeepAliveCount(void* subscription, unsigned int* outCount, unsigned int serverIndex) {
    return tracedStatus<Sub>("RedundantSubscription::getRevisedMaxKeepAliveCount(...) ", subscription, nullptr, [&](Sub* s) { return s->getRevisedMaxKeepAliveCount_API(outCount, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetMaxNotificationsPerPublish(void* subscription, unsigned int* outCount) {
    return tracedGetter<Sub>("RedundantSubscription::getMaxNotificationsPerPublish(...) ", subscription, outCount, [](Sub* s) { return s->getMaxNotificationsPerPublish_API(); });
}

unsigned int QxCRedundantSubscriptionSetMaxNotificationsPerPublish(void* subscription, unsigned int count) {
    return tracedStore<Sub>("RedundantSubscription::setMaxNotificationsPerPublish(...) ", subscription, [&](Sub* s) { s->setMaxNotificationsPerPublish_API(count); });
}

unsigned int QxCRedundantSubscriptionGetPublishingEnabled(void* subscription, bool* outEnabled) {
    return tracedGetter<Sub>("RedundantSubscription::getPublishingEnabled(...) ", subscription, outEnabled, [](Sub* s) { return s->getPublishingEnabled_API(); });
}

unsigned int QxCRedundantSubscriptionSetPublishingEnabled(void* subscription, bool enabled) {
    return tracedStatus<Sub>("RedundantSubscription::setPublishingEnabled(...) ", subscription, "RedundantSubscription::setPublishingEnabled() ",
                             [&](Sub* s) { return s->setPublishingEnabled_API(enabled); });
}

unsigned int QxCRedundantSubscriptionGetPriority(void* subscription, unsigned char* outPriority) {
    return tracedGetter<Sub>("RedundantSubscription::getPriority(...) ", subscription, outPriority, [](Sub* s) { return s->getPriority_API(); });
}

unsigned int QxCRedundantSubscriptionSetPriority(void* subscription, unsigned char priority) {
    return tracedStore<Sub>("RedundantSubscription::setPriority(...) ", subscription, [&](Sub* s) { s->setPriority_API(priority); });
}

unsigned int QxCRedundantSubscriptionGetId(void* subscription, unsigned int* outId, unsigned int serverIndex) {
    return tracedStatus<Sub>("RedundantSubscription::getId(...) ", subscription, nullptr, [&](Sub* s) { return s->getId_API(outId, serverIndex); });
}

unsigned int QxCRedundantSubscriptionGetPrimaryServerIndex(void* subscription, unsigned int* outIndex) {
    QxClientTrace::entry("RedundantSubscription::getPrimaryServerIndex(...) ");
    Sub* target = coreOf<Sub>(subscription);
    if (target == nullptr) return QxHandles::refusal(subscription, cInternal);
    if (outIndex == nullptr) return cInternal;
    *outIndex = target->getPrimaryServerIndex_API();
    return 0;
}
