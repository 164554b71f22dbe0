#include "capi/QxCallbackTables.h"

#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "opcua_statuscodes.h"

QxCommonCallbackFunctions s_QxCommonCallbacks = {};
QxServerCallbackFunctions s_QxServerCallbacks = {};

namespace {
template <class Function>
void storeSlot(Function& slot, Function value) {
    __atomic_store_n(&slot, value, __ATOMIC_RELEASE);
}
}  // namespace

unsigned int QxCommonAdvise(const QxCommonCallbackFunctions* table) {
    if (table == nullptr) return OpcUa_BadInvalidArgument;
    storeSlot(s_QxCommonCallbacks.m_QxBApplicationHandleMonitoringChange,
              table->m_QxBApplicationHandleMonitoringChange);
    storeSlot(s_QxCommonCallbacks.m_QxLockObject, table->m_QxLockObject);
    storeSlot(s_QxCommonCallbacks.m_QxUnlockObject, table->m_QxUnlockObject);
    storeSlot(s_QxCommonCallbacks.m_QxCreateApiObject, table->m_QxCreateApiObject);
    storeSlot(s_QxCommonCallbacks.m_QxRegisterApiObject, table->m_QxRegisterApiObject);
    storeSlot(s_QxCommonCallbacks.m_QxUnregisterApiObject, table->m_QxUnregisterApiObject);
    storeSlot(s_QxCommonCallbacks.m_QxUnregisterAll, table->m_QxUnregisterAll);
    storeSlot(s_QxCommonCallbacks.m_QxTraceLogMessage, table->m_QxTraceLogMessage);
    return 0;
}

unsigned int QxServerAdvise(const QxServerCallbackFunctions* table) {
    if (table == nullptr) return OpcUa_BadInvalidArgument;
    // Slot by slot, each store atomic, since core threads may read any slot meanwhile.
    static_assert(sizeof(QxServerCallbackFunctions) % sizeof(void*) == 0, "slots are pointers");
    void* const* source = reinterpret_cast<void* const*>(table);
    void** target = reinterpret_cast<void**>(&s_QxServerCallbacks);
    for (size_t slot = 0; slot < sizeof(QxServerCallbackFunctions) / sizeof(void*); ++slot)
        __atomic_store_n(&target[slot], source[slot], __ATOMIC_RELEASE);
    return 0;
}

unsigned int QxClientAdvise(const _QxClientSessionCallbackFunctions* session,
                            const _QxClientSubscriptionCallbackFunctions* subscription,
                            const _QxClientMonitoredItemCallbackFunctions* /*monitoredItem*/,
                            const _QxClientRedundantSessionCallbackFunctions* /*redundantSession*/,
                            const _QxClientRedundantSubscriptionCallbackFunctions* /*redundantSubscription*/,
                            const _QxClientRedundantMonitoredItemCallbackFunctions* /*redundantMonitoredItem*/) {
    if (session == nullptr || subscription == nullptr) return OpcUa_BadInvalidArgument;
    s_QxClientSessionApiCallbacks.setTagetFunctions(*session);
    s_QxClientSubscriptionApiCallbacks.setTagetFunctions(*subscription);
    return 0;
}
