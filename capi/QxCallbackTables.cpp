/*
 * Holds the core's callback tables and fills them when a layer above registers its functions. Each
 * advise function tests its required pointers first and then copies the slots, so the caller's
 * table need not outlive the call. The common, server and redundant tables are written with
 * release stores that pair with the acquire loads in the header's slot readers. Client tables that
 * have a proxy are handed to it through setTagetFunctions.
 */
#include "capi/QxCallbackTables.h"

#include "core/client/qxclientmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantmonitoreditemapicallbackproxy.h"
#include "core/client/qxclientredundantsubscriptionapicallbackproxy.h"
#include "core/client/qxclientsessionapicallbackproxy.h"
#include "core/client/qxclientsubscriptionapicallbackproxy.h"
#include "opcua_statuscodes.h"

// All five tables start with null slots, set before any constructor of a static object runs, so a
// slot read before registration is seen as empty.
QxCommonCallbackFunctions s_QxCommonCallbacks = {};
QxServerCallbackFunctions s_QxServerCallbacks = {};
_QxClientRedundantSessionCallbackFunctions s_QxClientRedundantSessionCallbacks = {};
_QxClientRedundantSubscriptionCallbackFunctions s_QxClientRedundantSubscriptionCallbacks = {};
_QxClientRedundantMonitoredItemCallbackFunctions s_QxClientRedundantMonitoredItemCallbacks = {};

namespace {
// Both arguments must give the same Function type, so pairing slots of different signatures does
// not compile. Two slots of one type, such as lock and unlock, could still be swapped unnoticed.
template <class Function>
void storeSlot(Function& slot, Function value) {
    __atomic_store_n(&slot, value, __ATOMIC_RELEASE);
}

// Slot by slot, each store atomic, since core threads may read any slot meanwhile.
template <class Table>
void storeTable(Table& target, const Table& source) {
    // The loop below counts whole pointers, so a leftover part would be missed. With 8-byte
    // pointers the server table has 320 bytes, which gives 40 slots.
    static_assert(sizeof(Table) % sizeof(void*) == 0, "slots are pointers");
    void* const* from = reinterpret_cast<void* const*>(&source);
    void** to = reinterpret_cast<void**>(&target);
    // The table is not replaced as a whole: during the loop a reader can find slot 0 new and slot
    // 39 still old.
    for (size_t slot = 0; slot < sizeof(Table) / sizeof(void*); ++slot)
        __atomic_store_n(&to[slot], from[slot], __ATOMIC_RELEASE);
}
}  // namespace

unsigned int QxCommonAdvise(const QxCommonCallbackFunctions* table) {
    if (table == nullptr) return OpcUa_BadInvalidArgument;
    // Slots are named one by one here, so a slot added to the common table needs its own line;
    // storeTable finds new ones by size.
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
    storeTable(s_QxServerCallbacks, *table);
    return 0;
}

unsigned int QxClientAdvise(const _QxClientSessionCallbackFunctions* session,
                            const _QxClientSubscriptionCallbackFunctions* subscription,
                            const _QxClientMonitoredItemCallbackFunctions* monitoredItem,
                            const _QxClientRedundantSessionCallbackFunctions* redundantSession,
                            const _QxClientRedundantSubscriptionCallbackFunctions* redundantSubscription,
                            const _QxClientRedundantMonitoredItemCallbackFunctions* redundantMonitoredItem) {
    // Both are tested before anything is stored, so a missing subscription table cannot leave a
    // new session table behind.
    if (session == nullptr || subscription == nullptr) return OpcUa_BadInvalidArgument;
    s_QxClientSessionApiCallbacks.setTagetFunctions(*session);
    s_QxClientSubscriptionApiCallbacks.setTagetFunctions(*subscription);
    if (monitoredItem != nullptr) s_QxClientMonitoredItemApiCallbacks.setTagetFunctions(*monitoredItem);
    if (redundantSession != nullptr) storeTable(s_QxClientRedundantSessionCallbacks, *redundantSession);
    if (redundantSubscription != nullptr) {
        // This table goes to two places, the core's copy and then the proxy; updating just one
        // would let them differ.
        storeTable(s_QxClientRedundantSubscriptionCallbacks, *redundantSubscription);
        s_QxClientRedundantSubscriptionApiCallbacks.setTagetFunctions(*redundantSubscription);
    }
    if (redundantMonitoredItem != nullptr) {
        storeTable(s_QxClientRedundantMonitoredItemCallbacks, *redundantMonitoredItem);
        s_QxClientRedundantMonitoredItemApiCallbacks.setTagetFunctions(*redundantMonitoredItem);
    }
    return 0;
}
