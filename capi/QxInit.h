/* The library's life cycle under the object interface: QxInit at load,
 * QxExit at unload. Neither runs while another flat function is in progress. */
#ifndef QX_INIT_H_
#define QX_INIT_H_

#include <stddef.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* Installs the three memory functions (a null one leaves the process heap's
 * in place), creates the transaction completion lock, runs the statics
 * set-up and initialises the stack adapter. A failure to install the
 * functions ends it at once with that status; otherwise it answers the
 * stack adapter's status. */
OSTRIK_EXPORT unsigned int QxInit(void* (*allocate)(size_t), void* (*reallocate)(void*, size_t),
                                  void (*freeMemory)(void*));
/* Terminates the stack adapter, tears the statics down, destroys the
 * transaction completion lock and removes the memory functions; answers the
 * status of the statics tear-down. No failure stops it early. */
OSTRIK_EXPORT unsigned int QxExit(void);

OSTRIK_END_EXTERN_C

#endif
