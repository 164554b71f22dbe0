/* The library's process-wide statics: the global locks, the type dependency
 * map, the eight object pools and the core's singletons. Statics::init makes
 * them at library start, after the allocator is installed and before any
 * thread of the core exists; Statics::uninit tears them down at library end,
 * after every thread of the core has been joined.
 *
 * Each pool global is declared with its item type; the holders of these locks
 * test the pointer before they lock (SyncLock does), so a lock that could not
 * be made, or that is gone, is simply not taken. */
#ifndef QX_STATICS_H_
#define QX_STATICS_H_

#include <atomic>

#include "nalto_sync.h"
#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"

// The lifetime of core objects and their link to their public twins, the
// address space's node data; also the lock of every pass of the global scheduler.
extern OSTRIK_EXPORT NaltoUtil::Sync* s_LifeTimeSemaphore;
// The link between client monitored items and their subscriptions.
extern OSTRIK_EXPORT NaltoUtil::Sync* s_globalClientMonitoredItemLock;
// The data type descriptions.
extern OSTRIK_EXPORT NaltoUtil::Sync* s_dataTypeLock;
// Access to internal value records (taken after s_LifeTimeSemaphore).
extern OSTRIK_EXPORT NaltoUtil::Sync* s_structAccessSync;
// The one lock of all eight object pools.
extern OSTRIK_EXPORT NaltoUtil::Sync* s_ItemServerSema;

class OSTRIK_EXPORT Statics {
public:
    /* Creates everything in order: the four global locks, the type
     * dependency map, the pools' lock and the eight pools, the map's lock, the
     * localized text manager, then the trace, the stack adapter, the event
     * registry, the application object and the server diagnostics. Answers
     * the status of the localized text manager's creation; statics that are
     * already up answer BadInvalidState and are left as they are. */
    static tagEnumStatusCode init();
    /* Releases the singletons from the last created to the first, then
     * destroys the pools, the map and the locks, leaving every global null.
     * Answers the status of the localized text manager's destruction. */
    static tagEnumStatusCode uninit();

    /* True from the start of init to the end of uninit. Atomic: the flat
     * functions read it on any thread to refuse calls outside QxInit/QxExit. */
    static std::atomic<bool> initialized;
};

#endif
