/* The allocator of everything the core hands across the flat interface and of
 * the content of its internal records. An application may install its own
 * allocate, reallocate and free functions at library start. */
#ifndef QX_MEMORY_H_
#define QX_MEMORY_H_

#include <stddef.h>

#include "ostrik_export.h"

OSTRIK_BEGIN_EXTERN_C

typedef void* (*QxAllocateFunction)(size_t size);
typedef void* (*QxReallocateFunction)(void* pointer, size_t size);
typedef void (*QxFreeFunction)(void* pointer);

/* Installs the three functions. They work as a set: memory from one allocator
 * must never reach another's free or reallocate, so either all three are given
 * (answer 0) or none is installed: all three null gives the system heap
 * (answer 0), a partial set leaves the system heap in place and answers
 * BadInvalidArgument (0x80AB0000). */
OSTRIK_EXPORT unsigned int QxInitializeMemorySystem(QxAllocateFunction allocate,
                                                    QxReallocateFunction reallocate,
                                                    QxFreeFunction freeFunction);
OSTRIK_EXPORT void QxUninitializeMemorySystem(void);
OSTRIK_EXPORT void* QxAllocateMemory(size_t size);
OSTRIK_EXPORT void* QxReallocateMemory(void* pointer, size_t size);
OSTRIK_EXPORT void* QxAllocateMemoryInitialized(size_t size);
OSTRIK_EXPORT void QxFreeMemory(void* pointer);
/* Non-zero while no functions are installed: the blocks come from and go
 * back to the system heap (malloc and free). */
OSTRIK_EXPORT int QxMemoryIsSystemHeap(void);

OSTRIK_END_EXTERN_C

#endif
