#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"

#include "nalto_log.h"

using NaltoUtil::SyncLock;

QxClientRedundantSubscriptionApiCallbackProxy s_QxClientRedundantSubscriptionApiCallbacks;

namespace {

void NotTriggeredClientRedundantSubscriptionApiCallbackProxy(const char* operation) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "QxClientRedundantSubscriptionApiCallbackProxy",
                  "Failed to trigger API callback function Client::Subscription::" << operation << "()");
}

}  // namespace

QxClientRedundantSubscriptionApiCallbackProxy::QxClientRedundantSubscriptionApiCallbackProxy() : m_functions{} {}

void QxClientRedundantSubscriptionApiCallbackProxy::setTagetFunctions(
    const _QxClientRedundantSubscriptionCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    m_functions = functions;
}

void QxClientRedundantSubscriptionApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    m_functions = _QxClientRedundantSubscriptionCallbackFunctions{};
}

_QxClientRedundantSubscriptionCallbackFunctions QxClientRedundantSubscriptionApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    return m_functions;
}

void QxClientRedundantSubscriptionApiCallbackProxy::onStateChange(QxClientRedundantSubscription* subscription,
                                                                  bool connected, unsigned int serverIndex) {
    auto function = table().onStateChange;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy("onStateChange");
    function(subscription, connected, serverIndex);
}

void QxClientRedundantSubscriptionApiCallbackProxy::onError(QxClientRedundantSubscription* subscription,
                                                            tagEnumStatusCode status, unsigned int serverIndex) {
    auto function = table().onError;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy("onError");
    function(subscription, static_cast<unsigned int>(status), serverIndex);
}

void QxClientRedundantSubscriptionApiCallbackProxy::onDataChange(QxClientRedundantSubscription* subscription,
                                                                 unsigned int count,
                                                                 QxClientRedundantMonitoredItem** items,
                                                                 unsigned int valueCount, DataValueStruct* values,
                                                                 unsigned int serverIndex) {
    auto function = table().onDataChange;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy("onDataChange");
    function(subscription, count, reinterpret_cast<void**>(items), valueCount, values, serverIndex);
}

void QxClientRedundantSubscriptionApiCallbackProxy::onEventsReceived(QxClientRedundantSubscription* subscription,
                                                                     unsigned int count,
                                                                     QxClientRedundantMonitoredItem** items,
                                                                     unsigned int listCount,
                                                                     EventFieldListStruct* lists,
                                                                     unsigned int serverIndex) {
    auto function = table().onEventsReceived;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy("onEventsReceived");
    function(subscription, count, reinterpret_cast<void**>(items), listCount, lists, serverIndex);
}
