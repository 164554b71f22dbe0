#include "qx_statics.h"

#include <new>

#include "QxTrace.h"
#include "nalto_log.h"
#include "qx_enumerations.h"

#include "core/application/qxapplication.h"
#include "core/application/qxevent.h"
#include "core/application/qxlocalizedtextmanager.h"
#include "core/server/datavaluereport.h"
#include "core/server/eventregistry.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdiagnostics.h"
#include "core/server/servernotificationmessage.h"
#include "core/stackadapter/foundationstack.h"
#include "synchedreusableitemserver.h"

using NaltoUtil::Sync;

std::atomic<bool> Statics::initialized{false};

Sync* s_LifeTimeSemaphore = nullptr;
Sync* s_globalClientMonitoredItemLock = nullptr;
Sync* s_dataTypeLock = nullptr;
Sync* s_structAccessSync = nullptr;
Sync* s_ItemServerSema = nullptr;

SynchedReusableItemServer<DataChangeNotification>* s_DataChangeNotificationServer = nullptr;
SynchedReusableItemServer<StatusChangeNotification>* s_StatusChangeNotificationServer = nullptr;
SynchedReusableItemServer<EventNotificationList>* s_EventNotificationListServer = nullptr;
SynchedReusableItemServer<EventNotificationList::EventFieldList>* s_EventFieldListServer = nullptr;
SynchedReusableItemServer<DataValueReport>* s_DataValueReportServer = nullptr;
SynchedReusableItemServer<ValueReport>* s_ValueReportServer = nullptr;
SynchedReusableItemServer<MonitoredItemNotification>* s_MonitoredItemNotificationServer = nullptr;
SynchedReusableItemServer<QxEvent>* s_EventServer = nullptr;

namespace {

template <class T>
void createPool(SynchedReusableItemServer<T>*& pool) {
    pool = new (std::nothrow) SynchedReusableItemServer<T>();
}

// Frees the pool's idle items (under the pools' lock) and the pool.
template <class T>
void destroyPool(SynchedReusableItemServer<T>*& pool) {
    delete pool;
    pool = nullptr;
}

void destroyLock(Sync*& lock) {
    delete lock;
    lock = nullptr;
}

}  // namespace

tagEnumStatusCode Statics::init() {
    // A second start would replace locks and pools that their holders still use.
    if (initialized) return QxStatus(OpcUa_BadInvalidState);
    initialized = true;

    s_LifeTimeSemaphore = new (std::nothrow) Sync();
    s_globalClientMonitoredItemLock = new (std::nothrow) Sync();
    s_dataTypeLock = new (std::nothrow) Sync();
    s_structAccessSync = new (std::nothrow) Sync();

    g_TypesDependencyMap = new (std::nothrow) TypesDependencyMap();

    s_ItemServerSema = new (std::nothrow) Sync();
    createPool(s_DataChangeNotificationServer);
    createPool(s_StatusChangeNotificationServer);
    createPool(s_EventNotificationListServer);
    createPool(s_EventFieldListServer);
    createPool(s_DataValueReportServer);
    createPool(s_ValueReportServer);
    createPool(s_MonitoredItemNotificationServer);
    createPool(s_EventServer);

    QxServerBaseNode::m_typeDependencyMapSync = new (std::nothrow) Sync();

    const tagEnumStatusCode status = QxLocalizedTextManager::create();

    QxTrace::getInstance();
    /* The platform layer, the stack and the adapter's thread start with the
     * library; a library without them still loads, its failure logged. */
    const tagEnumStatusCode stackStatus = FoundationStack::replaceInstance(new FoundationStack())->initialize();
    if (QxStatusIsBad(stackStatus)) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Statics",
                      "Failed to initialize foundation stack: " << QxGetEnumStatusCodeString(stackStatus));
    }
    EventRegistry::create();
    QxApplication::setInstance(new QxApplication());
    // Reads the application's default diagnostics update interval.
    QxServerDiagnostics::setInstance(new QxServerDiagnostics());

    return status;
}

tagEnumStatusCode Statics::uninit() {
    // A holder that still has a reference keeps its object alive.
    QxServerDiagnostics::setInstance(nullptr);
    QxApplication::setInstance(nullptr);
    EventRegistry::destroy();
    /* Terminated while still installed (a channel's last release finds its
     * registry through the singleton), then uninstalled under the singleton's
     * lock: a thread ending meanwhile reads it through instance(). */
    KwCmnPointer<FoundationStack> stack = FoundationStack::installedInstance();
    if (!stack.isNull()) {
        const tagEnumStatusCode stackStatus = stack->terminate();
        if (QxStatusIsBad(stackStatus)) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "Statics",
                          "Failed to terminate foundation stack: " << QxGetEnumStatusCodeString(stackStatus));
        }
    }
    FoundationStack::replaceInstance(nullptr);
    stack = nullptr;

    QxTrace::releaseInstance();
    const tagEnumStatusCode status = QxLocalizedTextManager::destroy();

    // The message kept for reuse gives its records back while their pools are there.
    ServerNotificationMessage::freeSpare();
    // The list records first: clearing them returns their parts to the later pools.
    destroyPool(s_DataChangeNotificationServer);
    destroyPool(s_StatusChangeNotificationServer);
    destroyPool(s_EventNotificationListServer);
    destroyPool(s_EventFieldListServer);
    destroyPool(s_DataValueReportServer);
    destroyPool(s_ValueReportServer);
    destroyPool(s_MonitoredItemNotificationServer);
    destroyPool(s_EventServer);
    destroyLock(s_ItemServerSema);

    // The map holds pointers only; the NodeIds belong to their nodes.
    if (g_TypesDependencyMap != nullptr) g_TypesDependencyMap->clear();
    delete g_TypesDependencyMap;
    g_TypesDependencyMap = nullptr;

    destroyLock(s_structAccessSync);
    destroyLock(s_dataTypeLock);
    destroyLock(s_globalClientMonitoredItemLock);
    destroyLock(s_LifeTimeSemaphore);
    destroyLock(QxServerBaseNode::m_typeDependencyMapSync);

    initialized = false;
    return status;
}
