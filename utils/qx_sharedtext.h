/* The process's store of shared texts, beside the allocator of qx_memory.h
 * (whose free and reallocate know its texts). Internal to the library: not
 * exported. */
#ifndef QX_SHAREDTEXT_H_
#define QX_SHAREDTEXT_H_

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

/* The process's kept copy of a text that many records carry alike (the
 * browse names of the diagnostics nodes the server makes for every session), or
 * null when the text is null, longer than 255 bytes or the store is full (the
 * caller then copies it as usual). A kept copy is never freed: QxFreeMemory
 * passes over it and QxReallocateMemory answers an own copy, so a record that
 * holds one is cleared and written like any other. The text must not be
 * written in place. Any thread; takes a leaf lock of its own. */
const char* QxSharedText(const char* text);
// Non-zero for a text of that store.
int QxIsSharedText(const void* pointer);

OSTRIK_END_EXTERN_C

#endif
