/* The flat interface's link between core objects and their public twins.
 *
 * A core object travels through the flat interface as a handle: the address
 * of its ApiObject part. An application object that stands for a core object
 * registers itself as the twin; while it is registered the core object holds
 * one core reference for it. */
#ifndef QX_API_OBJECT_REGISTRY_H_
#define QX_API_OBJECT_REGISTRY_H_

#include "core/application/ApiObject.h"
#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* Adds one core reference to the core object, then stores the twin handle in
 * it under the lifetime lock. A null core object is ignored. */
OSTRIK_EXPORT void QxRegisterApiObject(void* coreObject, void* apiObject);
/* Clears the core object's twin handle under the lifetime lock, then drops the
 * core reference that the registration added (which may delete the object).
 * A null core object is ignored. */
OSTRIK_EXPORT void QxUnregisterApiObject(void* coreObject);
// The class code of the core object; 0 for null.
OSTRIK_EXPORT tagEnumApiClassType QxBGetObjectType(void* coreObject);

OSTRIK_END_EXTERN_C

#endif
