/* The flat functions of the address space root singleton: its handle (with
 * or without a core reference for the caller), giving a reference back, and
 * making and destroying the root. None writes a trace record. */
#ifndef QX_SERVER_ADDRESS_SPACE_ROOT_API_H_
#define QX_SERVER_ADDRESS_SPACE_ROOT_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* The root, made when there is none; null when it cannot be made. With
 * addReference one core reference is the caller's. */
OSTRIK_EXPORT void* QxSAddressSpaceRootGetHandle(bool addReference);
// Drops one core reference; null does nothing.
OSTRIK_EXPORT void QxSAddressSpaceRootReleaseHandle(void* root);
OSTRIK_EXPORT void QxSAddressSpaceRootCreate(void);
// BadInvalidState without a root; else Good once its nodes are cleared and the singleton let go.
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootDestroy(void);

OSTRIK_END_EXTERN_C

#endif
