/*
 * Passes state changes and errors of monitored items on to a replaceable table of functions,
 * through one global object. Setting, resetting and reading the table share one lock, but each
 * event works on its own copy of the table, so m_lock is not held while the target function runs.
 * An event whose entry is null goes to the dropped-callback log instead.
 */
#include "core/client/qxclientmonitoreditemapicallbackproxy.h"

#include "core/client/callbackproxyrecord.h"

using NaltoUtil::SyncLock;

QxClientMonitoredItemApiCallbackProxy s_QxClientMonitoredItemApiCallbacks;

namespace {

void NotTriggered(const _QxClientMonitoredItemCallbackFunctions& table, const char* operation) {
    LogDroppedCallback(AnyCallbackEntrySet(table), "QxClientMonitoredItemApiCallbackProxy", "Client::MonitoredItem::", operation);
}

}  // namespace

QxClientMonitoredItemApiCallbackProxy::QxClientMonitoredItemApiCallbackProxy() : m_functions{} {}

void QxClientMonitoredItemApiCallbackProxy::setTagetFunctions(
    const _QxClientMonitoredItemCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    m_functions = functions;
}

void QxClientMonitoredItemApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    m_functions = _QxClientMonitoredItemCallbackFunctions{};
}

_QxClientMonitoredItemCallbackFunctions QxClientMonitoredItemApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    return m_functions;
}

void QxClientMonitoredItemApiCallbackProxy::onStateChange(QxClientMonitoredItem* item, bool connected) {
    const _QxClientMonitoredItemCallbackFunctions entries = table();
    auto function = entries.onStatusChange;
    // Test and call use the same copy, so a reset in between cannot make the pointer null.
    if (function == nullptr) return NotTriggered(entries, "onStateChange");
    function(item, connected);
}

void QxClientMonitoredItemApiCallbackProxy::onError(QxClientMonitoredItem* item, tagEnumStatusCode status) {
    const _QxClientMonitoredItemCallbackFunctions entries = table();
    auto function = entries.onError;
    if (function == nullptr) return NotTriggered(entries, "onError");
    function(item, status);
}
