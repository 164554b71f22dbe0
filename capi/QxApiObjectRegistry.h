/* The flat interface's link between core objects and their public twins.
 *
 * A core object travels through the flat interface as a handle: the address
 * of its ApiObject part. An application object that stands for a core object
 * registers itself as the twin; while it is registered the core object holds
 * one core reference for it.
 *
 * Lock order: the lifetime lock (s_LifeTimeSemaphore) before the struct lock
 * (s_structAccessSync). The twin field of every core object and the object
 * interface's count of each twin change only under the lifetime lock, so
 * that finding a twin (QxGetApiHandleExtended) and the twin's last release
 * (entering usage, dropping the count, unregistering) exclude each other: a
 * twin on its way out is never handed out again. The registry's bookkeeping
 * slots of the common table (lock, unlock, register, unregister) run under
 * the lifetime lock for that reason; they must not wait for other threads.
 * The create slot never runs under it: it may reach a creator that the
 * application installed. QxGetApiHandleExtended looks up under the lock,
 * creates without it and takes it again to link the new twin only while the
 * core object still has none; a twin that lost that race to another thread
 * is let go through the unlock slot, never handed out, and the winner is
 * handed out instead. A twin that a creator registers is linked only then.
 * The unlock slot must let a losing twin go within that call, on the calling
 * thread (its unregistration is recognised there as the loser's): a loser
 * unregistered later from another thread could not be told from the winner
 * and would clear the winner's link. */
#ifndef QX_API_OBJECT_REGISTRY_H_
#define QX_API_OBJECT_REGISTRY_H_

#include <stdbool.h>

#include "core/application/ApiObject.h"
#include "ostrik_export.h"

class ByteStringStruct;

/* Every function here that takes a core object looks it up among the live
 * objects first (ApiObject::isLive): a freed or foreign address is treated
 * as null and never read. */
OSTRIK_BEGIN_EXTERN_C

/* Adds one core reference to the core object, then stores the twin handle in
 * it under the lifetime lock. A null core object is ignored. A twin that the
 * create slot registers from within QxGetApiHandleExtended is linked by that
 * call once it has seen that no other twin was linked meanwhile. */
OSTRIK_EXPORT void QxRegisterApiObject(void* coreObject, void* apiObject);
/* Clears the core object's twin handle under the lifetime lock, then drops the
 * core reference that the registration added (which may delete the object).
 * A null core object is ignored. */
OSTRIK_EXPORT void QxUnregisterApiObject(void* coreObject);
// The class code of the core object; 0 for null.
OSTRIK_EXPORT tagEnumApiClassType QxBGetObjectType(void* coreObject);

/* The two process-wide recursive locks, taken and released by the calling
 * thread; a release by a thread that does not hold the lock changes nothing.
 * Before the library starts (no lock yet) they do nothing. */
OSTRIK_EXPORT void QxLockLifetimeSemaphore(void);
OSTRIK_EXPORT void QxUnlockLifetimeSemaphore(void);
OSTRIK_EXPORT void QxLockStructSemaphore(void);
OSTRIK_EXPORT void QxUnlockStructSemaphore(void);
// The lifetime lock on behalf of a core object; a null object takes or releases nothing.
OSTRIK_EXPORT void QxEnterUsage(void* coreObject);
OSTRIK_EXPORT void QxLeaveUsage(void* coreObject);

/* Add or drop one core reference and answer the new count (0 when the
 * release deleted the object); null answers 0 and does nothing. */
OSTRIK_EXPORT unsigned int QxBAddRef(void* coreObject);
OSTRIK_EXPORT unsigned int QxBRelease(void* coreObject);

/* The core object's twin with one reference of it for the caller: the one it
 * has (through the lock slot), else a new one from the create slot, whose
 * creation arguments depend on the object's class code. With releaseCoreRef
 * set, one core reference that the caller held is dropped afterwards
 * (a handle out of a handed-out list carries one). Null for a null object,
 * and when no twin can be had. */
OSTRIK_EXPORT void* QxGetApiHandle(void* coreObject, bool releaseCoreRef);
OSTRIK_EXPORT void* QxGetApiHandleExtended(void* coreObject, bool releaseCoreRef, const ByteStringStruct* extension);
/* Hands the twin to the register slot, so that the object interface keeps it
 * alive (as ApiObject::registerApiObject); always 0. */
OSTRIK_EXPORT unsigned int QxProtectApiObject(void* coreObject);
/* Hands the twin to the unlock slot, dropping one of its references. Answers
 * BadInternalError for a null status pointer; otherwise 0, with the status
 * written: BadInvalidArgument for a null object or one without a twin, else
 * Good. */
OSTRIK_EXPORT unsigned int QxReleaseApiRef(void* coreObject, unsigned int* status);

OSTRIK_END_EXTERN_C

/* While one lives on a thread, a twin made there for an object or variable
 * without a type definition is made without the Error record that says so:
 * whoever holds it has reported that node already (the NodeSet2 import
 * warns about each one at its line as it makes it). Library-internal. */
class QxMissingTypeDefinitionReported {
public:
    QxMissingTypeDefinitionReported();
    ~QxMissingTypeDefinitionReported();
    QxMissingTypeDefinitionReported(const QxMissingTypeDefinitionReported&) = delete;
    QxMissingTypeDefinitionReported& operator=(const QxMissingTypeDefinitionReported&) = delete;
};

#endif
