/* The library's life cycle under the object interface: QxInit at load,
 * QxExit at unload. Neither runs while another flat function is in progress. */
#ifndef QX_INIT_H_
#define QX_INIT_H_

#include <stddef.h>

#include "ostrik_export.h"

class ByteStringStruct;

OSTRIK_BEGIN_EXTERN_C

/* Installs the three memory functions (a null one leaves the process heap's
 * in place), creates the transaction completion lock, runs the statics
 * set-up and initialises the stack adapter. A failure to install the
 * functions ends it at once with that status; otherwise it answers the
 * stack adapter's status, or the statics' failure when the adapter is fine.
 * A second call without QxExit in between answers BadInvalidState and
 * changes nothing: the allocator, locks and singletons in use stay. */
OSTRIK_EXPORT unsigned int QxInit(void* (*allocate)(size_t), void* (*reallocate)(void*, size_t),
                                  void (*freeMemory)(void*));
/* Terminates the stack adapter, tears the statics down, destroys the
 * transaction completion lock and removes the memory functions; answers the
 * status of the statics tear-down. No failure stops it early. */
OSTRIK_EXPORT unsigned int QxExit(void);
/* Frees the calling thread's cryptography library state; a thread of the
 * application that used the library calls it before it ends. */
OSTRIK_EXPORT void QxThreadCleanup(void);
/* Seeds the random number generator with the given bytes; Bad (0x80000000)
 * while the library is not started, BadInvalidArgument for a null seed. */
OSTRIK_EXPORT unsigned int QxSeedPrngState(const ByteStringStruct* seed);

/* A copy of text (an empty one for null) from the installed allocator, which
 * the receiver frees with QxFreeMemory; null only when the allocator has no
 * memory. */
OSTRIK_EXPORT char* allocString(const char* text);
/* As allocString, but null for a null or empty text. */
OSTRIK_EXPORT char* duplicateQxBString(const char* text);

OSTRIK_END_EXTERN_C

#endif
