#include "core/client/qxclientmonitoreditemapicallbackproxy.h"

#include "nalto_log.h"

using NaltoUtil::SyncLock;

QxClientMonitoredItemApiCallbackProxy s_QxClientMonitoredItemApiCallbacks;

namespace {

void NotTriggered(const char* operation) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxClientMonitoredItemApiCallbackProxy",
                  "Failed to trigger API callback function Client::MonitoredItem::" << operation << "()");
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
    auto function = table().onStatusChange;
    if (function == nullptr) return NotTriggered("onStateChange");
    function(item, connected);
}

void QxClientMonitoredItemApiCallbackProxy::onError(QxClientMonitoredItem* item, tagEnumStatusCode status) {
    auto function = table().onError;
    if (function == nullptr) return NotTriggered("onError");
    function(item, status);
}
