/*
 * Passes subscription callbacks on to a replaceable table of function pointers. Each callback
 * takes its own copy of the table, picks its entry from that copy, and either calls it with the
 * arguments unchanged or has the drop logged under the operation's name. The lock covers only the
 * copying, so the registered function runs without it and may itself set or reset the table.
 */
#include "core/client/qxclientsubscriptionapicallbackproxy.h"

#include "core/client/callbackproxyrecord.h"

using NaltoUtil::SyncLock;

QxClientSubscriptionApiCallbackProxy s_QxClientSubscriptionApiCallbacks;

namespace {

// Works on the caller's copy, so the report rests on the same table in which the entry was null.
void NotTriggeredClientSubscriptionApiCallbackProxy(const _QxClientSubscriptionCallbackFunctions& table, const char* operation) {
    LogDroppedCallback(AnyCallbackEntrySet(table), "QxClientSubscriptionApiCallbackProxy", "Client::Subscription::", operation);
}

}  // namespace

// The empty braces null the four pointers, so a callback that comes before any registration is
// logged, not called.
QxClientSubscriptionApiCallbackProxy::QxClientSubscriptionApiCallbackProxy() : m_functions{} {}

void QxClientSubscriptionApiCallbackProxy::setTagetFunctions(const _QxClientSubscriptionCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    m_functions = functions;
}

// A callback that copied the table before the reset still calls the old function, which must stay
// callable until such calls have returned.
void QxClientSubscriptionApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    m_functions = _QxClientSubscriptionCallbackFunctions{};
}

// The copy is complete before the guard unlocks, so no caller sees a mix of old and new entries.
_QxClientSubscriptionCallbackFunctions QxClientSubscriptionApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    return m_functions;
}

void QxClientSubscriptionApiCallbackProxy::onStateChange(QxClientSubscription* subscription, bool connected) {
    const _QxClientSubscriptionCallbackFunctions entries = table();
    auto function = entries.onStateChange;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy(entries, "onStateChange");
    function(subscription, connected);
}

void QxClientSubscriptionApiCallbackProxy::onError(QxClientSubscription* subscription, tagEnumStatusCode status) {
    const _QxClientSubscriptionCallbackFunctions entries = table();
    auto function = entries.onError;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy(entries, "onError");
    function(subscription, status);
}

// Both counts and arrays go through unchecked; nothing is copied or freed here.
void QxClientSubscriptionApiCallbackProxy::onDataChange(QxClientSubscription* subscription, unsigned int count,
                                                        QxClientMonitoredItem** items, unsigned int valueCount,
                                                        DataValueStruct* values) {
    const _QxClientSubscriptionCallbackFunctions entries = table();
    auto function = entries.onDataChange;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy(entries, "onDataChange");
    function(subscription, count, items, valueCount, values);
}

void QxClientSubscriptionApiCallbackProxy::onEventsReceived(QxClientSubscription* subscription, unsigned int count,
                                                            QxClientMonitoredItem** items, unsigned int listCount,
                                                            EventFieldListStruct* lists) {
    const _QxClientSubscriptionCallbackFunctions entries = table();
    auto function = entries.onEventsReceived;
    if (function == nullptr) return NotTriggeredClientSubscriptionApiCallbackProxy(entries, "onEventsReceived");
    function(subscription, count, items, listCount, lists);
}
