#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"

#include "nalto_log.h"

using NaltoUtil::SyncLock;

QxClientRedundantMonitoredItemApiCallbackProxy s_QxClientRedundantMonitoredItemApiCallbacks;

namespace {

void NotTriggeredClientRedundantMonitoredItemApiCallbackProxy(const char* operation) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                  "QxClientRedundantMonitoredItemApiCallbackProxy",
                  "Failed to trigger API callback function Client::RedundantMonitoredItem::" << operation << "()");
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
    m_functions = _QxClientRedundantMonitoredItemCallbackFunctions{};
}

_QxClientRedundantMonitoredItemCallbackFunctions QxClientRedundantMonitoredItemApiCallbackProxy::table() {
    SyncLock guard(m_lock);
    return m_functions;
}

void QxClientRedundantMonitoredItemApiCallbackProxy::onStateChange(QxClientRedundantMonitoredItem* item, bool connected,
                                                                   unsigned int serverIndex) {
    auto function = table().onStateChange;
    if (function == nullptr) return NotTriggeredClientRedundantMonitoredItemApiCallbackProxy("onStateChange");
    function(item, connected, serverIndex);
}

void QxClientRedundantMonitoredItemApiCallbackProxy::onError(QxClientRedundantMonitoredItem* item,
                                                             tagEnumStatusCode status, unsigned int serverIndex) {
    auto function = table().onError;
    if (function == nullptr) return NotTriggeredClientRedundantMonitoredItemApiCallbackProxy("onError");
    function(item, static_cast<unsigned int>(status), serverIndex);
}
