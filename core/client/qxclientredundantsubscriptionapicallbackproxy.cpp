/*
 * Passes the reports of redundant subscriptions on to plain function pointers registered in one
 * shared table. Registering or resetting replaces the whole table under m_lock; a report takes its
 * own copy through table() and calls the entry after the lock is free, so a registered function
 * may itself change the table. A null entry sends the report to the log helper instead. A report
 * that took its copy before a reset can still reach the old function after the reset has returned.
 */
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"

#include "core/client/callbackproxyrecord.h"

using NaltoUtil::SyncLock;

QxClientRedundantSubscriptionApiCallbackProxy s_QxClientRedundantSubscriptionApiCallbacks;

namespace {

// Returns void, so that a handler whose entry is null can log and leave in one return statement.
void NotTriggeredClientRedundantSubscriptionApiCallbackProxy(const _QxClientRedundantSubscriptionCallbackFunctions& table, const char* operation) {
    LogDroppedCallback(AnyCallbackEntrySet(table), "QxClientRedundantSubscriptionApiCallbackProxy", "Client::Subscription::", operation);
}

}  // namespace

// The empty braces set the entries to null, so a report that arrives before any registration is
// logged and not called through a garbage pointer.
QxClientRedundantSubscriptionApiCallbackProxy::QxClientRedundantSubscriptionApiCallbackProxy() : m_functions{} {}

void QxClientRedundantSubscriptionApiCallbackProxy::setTagetFunctions(
    const _QxClientRedundantSubscriptionCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    // The struct is assigned as a whole under the lock: a report sees the old set or the new one,
    // not a mix.
    m_functions = functions;
}

void QxClientRedundantSubscriptionApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    m_functions = _QxClientRedundantSubscriptionCallbackFunctions{};
}

_QxClientRedundantSubscriptionCallbackFunctions QxClientRedundantSubscriptionApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    // The returned copy is complete before the guard lets go of the lock.
    return m_functions;
}

void QxClientRedundantSubscriptionApiCallbackProxy::onStateChange(QxClientRedundantSubscription* subscription,
                                                                  bool connected, unsigned int serverIndex) {
    // The null test, the call and the log all use this one copy. Reading m_functions twice would
    // let a reset slip in between the test and the call.
    const _QxClientRedundantSubscriptionCallbackFunctions entries = table();
    auto function = entries.onStateChange;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy(entries, "onStateChange");
    function(subscription, connected, serverIndex);
}

void QxClientRedundantSubscriptionApiCallbackProxy::onError(QxClientRedundantSubscription* subscription,
                                                            tagEnumStatusCode status, unsigned int serverIndex) {
    const _QxClientRedundantSubscriptionCallbackFunctions entries = table();
    auto function = entries.onError;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy(entries, "onError");
    function(subscription, static_cast<unsigned int>(status), serverIndex);
}

void QxClientRedundantSubscriptionApiCallbackProxy::onDataChange(QxClientRedundantSubscription* subscription,
                                                                 unsigned int count,
                                                                 QxClientRedundantMonitoredItem** items,
                                                                 unsigned int valueCount, DataValueStruct* values,
                                                                 unsigned int serverIndex) {
    const _QxClientRedundantSubscriptionCallbackFunctions entries = table();
    auto function = entries.onDataChange;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy(entries, "onDataChange");
    // Only the pointer type changes: the function gets the same array, whose elements it has to
    // cast back to QxClientRedundantMonitoredItem pointers.
    function(subscription, count, reinterpret_cast<void**>(items), valueCount, values, serverIndex);
}

void QxClientRedundantSubscriptionApiCallbackProxy::onEventsReceived(QxClientRedundantSubscription* subscription,
                                                                     unsigned int count,
                                                                     QxClientRedundantMonitoredItem** items,
                                                                     unsigned int listCount,
                                                                     EventFieldListStruct* lists,
                                                                     unsigned int serverIndex) {
    const _QxClientRedundantSubscriptionCallbackFunctions entries = table();
    auto function = entries.onEventsReceived;
    if (function == nullptr) return NotTriggeredClientRedundantSubscriptionApiCallbackProxy(entries, "onEventsReceived");
    function(subscription, count, reinterpret_cast<void**>(items), listCount, lists, serverIndex);
}
