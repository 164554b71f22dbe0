/*
 * Passes reports of redundant monitored items on to C functions kept in a table. Each report takes
 * a copy of the table under the lock and calls the function after the lock is released, so a slow
 * callback does not block others and may itself replace the table. A report whose entry is empty
 * goes to the log.
 */
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"

#include "core/client/callbackproxyrecord.h"

using NaltoUtil::SyncLock;

QxClientRedundantMonitoredItemApiCallbackProxy s_QxClientRedundantMonitoredItemApiCallbacks;

namespace {

void NotTriggeredClientRedundantMonitoredItemApiCallbackProxy(const _QxClientRedundantMonitoredItemCallbackFunctions& table, const char* operation) {
    // The first argument lets the log tell a wholly empty table from one that lacks just this
    // entry.
    LogDroppedCallback(AnyCallbackEntrySet(table), "QxClientRedundantMonitoredItemApiCallbackProxy", "Client::RedundantMonitoredItem::", operation);
}

}  // namespace

QxClientRedundantMonitoredItemApiCallbackProxy::QxClientRedundantMonitoredItemApiCallbackProxy() : m_functions{} {}

void QxClientRedundantMonitoredItemApiCallbackProxy::setTagetFunctions(
    const _QxClientRedundantMonitoredItemCallbackFunctions& functions) {
    SyncLock guard(m_lock);
    m_functions = functions;
}

void QxClientRedundantMonitoredItemApiCallbackProxy::resetTargetFunctions() {
    SyncLock guard(m_lock);
    // A report that copied the table before this point can still call the old function afterwards.
    m_functions = _QxClientRedundantMonitoredItemCallbackFunctions{};
}

_QxClientRedundantMonitoredItemCallbackFunctions QxClientRedundantMonitoredItemApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    return m_functions;
}

void QxClientRedundantMonitoredItemApiCallbackProxy::onStateChange(QxClientRedundantMonitoredItem* item, bool connected,
                                                                   unsigned int serverIndex) {
    const _QxClientRedundantMonitoredItemCallbackFunctions entries = table();
    // Checked and called from the same copy, so a reset in between cannot turn it null.
    auto function = entries.onStateChange;
    if (function == nullptr) return NotTriggeredClientRedundantMonitoredItemApiCallbackProxy(entries, "onStateChange");
    function(item, connected, serverIndex);
}

void QxClientRedundantMonitoredItemApiCallbackProxy::onError(QxClientRedundantMonitoredItem* item,
                                                             tagEnumStatusCode status, unsigned int serverIndex) {
    const _QxClientRedundantMonitoredItemCallbackFunctions entries = table();
    auto function = entries.onError;
    if (function == nullptr) return NotTriggeredClientRedundantMonitoredItemApiCallbackProxy(entries, "onError");
    // The table's function takes the status as a plain unsigned number.
    function(item, static_cast<unsigned int>(status), serverIndex);
}
