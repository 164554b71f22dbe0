#include "core/client/qxclientsubscriptionapicallbackproxy.h"

#include "nalto_log.h"

using NaltoUtil::SyncLock;

QxClientSubscriptionApiCallbackProxy s_QxClientSubscriptionApiCallbacks;

namespace {

void NotTriggeredClientSubscriptionApiCallbackProxy(const char* operation) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientSubscriptionApiCallbackProxy",
                  "Failed to trigger API callback function Client::Subscription::" << operation << "()");
}

}  // namespace

QxClientSubscriptionApiCallbackProxy::QxClientSubscriptionApiCallbackProxy() : m_functions{} {}

void QxClientSubscriptionApiCallbackProxy::setTagetFunctions(const _QxClientSubscriptionCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    m_functions = functions;
}

void QxClientSubscriptionApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    m_functions = _QxClientSubscriptionCallbackFunctions{};
}

_QxClientSubscriptionCallbackFunctions QxClientSubscriptionApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    return m_functions;
}

void QxClientSubscriptionApiCallbackProxy::onStateChange(QxClientSubscription* subscription, bool connected) {
    auto function = table().onStateChange;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy("onStateChange");
    function(subscription, connected);
}

void QxClientSubscriptionApiCallbackProxy::onError(QxClientSubscription* subscription, tagEnumStatusCode status) {
    auto function = table().onError;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy("onError");
    function(subscription, status);
}

void QxClientSubscriptionApiCallbackProxy::onDataChange(QxClientSubscription* subscription, unsigned int count,
                                                        QxClientMonitoredItem** items, unsigned int valueCount,
                                                        DataValueStruct* values) {
    auto function = table().onDataChange;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy("onDataChange");
    function(subscription, count, items, valueCount, values);
}

void QxClientSubscriptionApiCallbackProxy::onEventsReceived(QxClientSubscription* subscription, unsigned int count,
                                                            QxClientMonitoredItem** items, unsigned int listCount,
                                                            EventFieldListStruct* lists) {
    auto function = table().onEventsReceived;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy("onEventsReceived");
    function(subscription, count, items, listCount, lists);
}
